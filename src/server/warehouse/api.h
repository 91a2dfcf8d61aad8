#pragma once
// The JSON API (/api/v1/...) for tools other than Tivolen, and the files that set those tools
// up: a custom-uploader file (the ".sxcu" JSON that ShareX and the tools that copied its format
// import) and a shell script for Flameshot and the like on Linux. HTTP stays in server.cpp;
// this is what the answers and files say.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/storage/storage.h"
#include "server/warehouse/metrics.h"

namespace tivolen::server {

struct UploadResult;

// JSON string literal of UTF-8 text, quotes included; control characters, '"', '\\' escaped,
// and '<', '>', '&' too, so that no reply can be read as markup.
std::string JsonString(std::string_view utf8);

// The status an API upload's outcome answers with.
int ApiStatus(UploadOutcome outcome);
// {"error": "..."}
std::string ApiError(std::string_view utf8Message);
// The 201 body: url, raw_url, thumbnail_url, deletion_url, expires_at, width, height, bytes.
// base: the public address, no trailing slash.
std::string ApiUploadReply(const UploadResult& result, const std::string& base);
// GET /api/v1/images/ID: the same fields but the deletion address. expiresAt: 0 for never.
std::string ApiImageReply(const ImageRecord& image, std::int64_t expiresAt, const std::string& base);

// The custom-uploader file for a token; base: the public address, no trailing slash.
std::string SxcuFile(std::string_view name, std::string_view token, const std::string& base);
// The Flameshot script for a token.
std::string FlameshotScript(std::string_view name, std::string_view token, const std::string& base);

}  // namespace tivolen::server
