#include "core/capture/capture_notice.h"

#include "core/app/settings.h"
#include "core/capture/capture_command.h"

#include <algorithm>
#include <vector>

namespace tivolen::capture {

namespace {

// UTF-8 characters with their UTF-16 lengths, so the balloon's limit is counted as Windows counts.
struct Char {
    std::size_t at, bytes, units;
};

std::vector<Char> Chars(std::string_view s) {
    std::vector<Char> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        n = std::min(n, s.size() - i);
        out.push_back({i, n, n == 4 ? 2u : 1u});
        i += n;
    }
    return out;
}

}  // namespace

std::string ShortenInTheMiddle(std::string_view text, std::size_t maxUnits) {
    const std::vector<Char> chars = Chars(text);
    std::size_t total = 0;
    for (const Char& c : chars) total += c.units;
    if (total <= maxUnits) return std::string(text);
    if (maxUnits == 0) return {};
    // Two thirds of what is kept from the end: a path's end names the file.
    const std::size_t keep = maxUnits - 1;  // "…" is one unit
    std::size_t tailUnits = keep - keep / 3, headUnits = keep / 3;
    std::size_t tail = chars.size(), used = 0;
    while (tail > 0 && used + chars[tail - 1].units <= tailUnits) used += chars[--tail].units;
    headUnits += tailUnits - used;
    std::size_t head = 0;
    used = 0;
    while (head < tail && used + chars[head].units <= headUnits) used += chars[head++].units;
    const std::size_t headEnd = head < chars.size() ? chars[head].at : text.size();
    const std::size_t tailStart = tail < chars.size() ? chars[tail].at : text.size();
    return std::string(text.substr(0, headEnd)) + "…" + std::string(text.substr(tailStart));
}

std::string FolderOfPath(std::string_view path) {
    return app::ExeFolder(path);
}

CaptureNotice NoticeForCapture(int mode, int target, std::string_view path) {
    // The colour mode always ends on the clipboard, whatever the target list says.
    if (mode == kModeColor) return {kClipboardNoticeText, {}};
    switch (target) {
        case kTargetPng:
        case kTargetBmp:
        case kTargetJpeg:
        case kTargetGif: {
            if (path.empty()) return {};
            const std::size_t cut = path.find_last_of('\\');
            const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
            // Both lines fit the balloon, whatever their lengths: each loses its middle, never
            // the file's name or the end of the folder.
            std::string first =
                ShortenInTheMiddle(std::string(name) + " 파일을 저장했습니다", kBalloonTextMax / 2);
            std::size_t units = 0;
            for (const Char& c : Chars(first)) units += c.units;
            return {first + "\n" + ShortenInTheMiddle(FolderOfPath(path), kBalloonTextMax - units - 1),
                    std::string(path)};
        }
        case kTargetClipboard:
            return {kClipboardNoticeText, {}};
        case kTargetPrinter:
            return {kPrintNoticeText, {}};
        default:
            return {};
    }
}

CaptureNotice NoticeForUpload(bool linkCopied) {
    return {linkCopied ? kLinkOpenedAndCopiedText : kLinkOpenedText, {}};
}

}  // namespace tivolen::capture
