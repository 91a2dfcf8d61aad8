#pragma once
// The warehouse's HTML pages (UTF-8) and the style sheet and script they share. Each page is a
// function of what it shows; none reads a store or a clock, so the bytes a page sends depend on
// its arguments alone.
#include <cstdint>
#include <string>
#include <vector>

#include "server/storage/storage.h"
#include "server/warehouse/releases.h"

namespace tivolen::server {

// The viewer's style sheet and script, served from /static/ (the page's policy allows no inline
// code or style).
const std::string& ViewerCss();
const std::string& ViewerJs();

// base: the address the links start with, no trailing slash. csrf: the delete form's token,
// empty when the browser does not own the image (then there is no delete button). now: for
// the time left before the image expires.
std::string ViewerPage(const ImageRecord& image, const std::string& base, const std::string& csrf,
                       std::int64_t now);
// GET on a deletion address: the preview and a "삭제" button that posts to the same address.
std::string DeleteConfirmPage(const ImageRecord& image, const std::string& deletePath);
std::string NotFoundPage();
// 410: the image's time ran out.
std::string ExpiredPage(const ImageRecord& image);
// 403: this network may not view images here.
std::string ViewForbiddenPage();
std::string DeletedPage();
// The homepage: what Tivolen is, the release files, and how to point Tivolen at this server.
std::string HomePage(const std::string& base, const std::string& hostPort,
                     const std::vector<Release>& releases);

}  // namespace tivolen::server
