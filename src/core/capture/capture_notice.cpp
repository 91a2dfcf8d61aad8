#include "core/capture/capture_notice.h"

#include "core/app/settings.h"
#include "core/capture/capture_command.h"

namespace tivolen::capture {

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
            return {std::string(name) + " 파일을 저장했습니다\n" + FolderOfPath(path), std::string(path)};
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
