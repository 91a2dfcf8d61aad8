#pragma once
// The names an image is shown and saved under, made from the name its uploader sent.
#include <string>
#include <string_view>

namespace tivolen::server {

// The file name shown and offered for download: the client's name in UTF-8 (converted from the
// code page when it is not UTF-8), last path component only, control bytes dropped, at most 200
// bytes; "tivolen-<id>.png" when nothing is left.
std::string DisplayFileName(std::string_view clientName, const std::string& codePage, std::string_view id);
// The name a download is saved under: the shown name with ".png" as its extension whatever the
// uploader called it ("invoice.html" saves as "invoice.png"), since the bytes are a PNG and a
// browser picks what opens the file by the name.
std::string DownloadFileName(std::string_view shownName, std::string_view id);

}  // namespace tivolen::server
