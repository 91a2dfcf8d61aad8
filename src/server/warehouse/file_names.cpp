// The shown and the saved name of an image.
#include "server/warehouse/file_names.h"

#include "core/net/ascii.h"
#include "server/warehouse/text.h"

namespace tivolen::server {

std::string DisplayFileName(std::string_view clientName, const std::string& codePage, std::string_view id) {
    std::string utf8 = IsValidUtf8(clientName) ? std::string(clientName) : ToUtf8(clientName, codePage);
    // Both separators count, since "C:\shots\a.png" can come from a Windows client. The cut
    // follows the conversion because in some code pages, Shift-JIS for one, the second byte of a
    // character can equal a backslash.
    const std::size_t cut = utf8.find_last_of("\\/");
    if (cut != std::string::npos) utf8.erase(0, cut + 1);
    std::string clean;
    for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
    if (clean.size() > 200) {
        // Byte 200 may fall inside a multi-byte character; the loop below drops bytes until the
        // text is valid again.
        clean.resize(200);
        while (!clean.empty() && !IsValidUtf8(clean)) clean.pop_back();
    }
    if (clean.empty() || clean == "." || clean == "..") clean = "tivolen-" + std::string(id) + ".png";
    return clean;
}

std::string DownloadFileName(std::string_view shownName, std::string_view id) {
    std::string name(shownName);
    // Lower case serves the test only: "Shot.PNG" is returned as it is. The length check sends a
    // bare ".png" on to the fallback name.
    if (net::AsciiLower(name).ends_with(".png") && name.size() > 4) return name;
    // The last extension goes; a name that is all extension (".html") has no stem left.
    const std::size_t dot = name.rfind('.');
    // Only the last extension is replaced: "a.tar.gz" becomes "a.tar.png".
    if (dot != std::string::npos) name.erase(dot);
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    if (name.empty()) return "tivolen-" + std::string(id) + ".png";
    return name + ".png";
}

}  // namespace tivolen::server
