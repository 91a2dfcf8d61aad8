#include "core/capture/capture_command.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/failure.h"

namespace tivolen::capture {

namespace {

// Releases the capture's image on every way out of the handler, the error paths included.
class ImageGuard {
public:
    explicit ImageGuard(CapturedImages& images) : images_(images), image_(images.createImage()) {}
    ~ImageGuard() { images_.releaseImage(image_); }
    ImageGuard(const ImageGuard&) = delete;
    ImageGuard& operator=(const ImageGuard&) = delete;
    ImageHandle get() const { return image_; }

private:
    CapturedImages& images_;
    ImageHandle image_;
};

}  // namespace

std::uint8_t JpegQuality(int qualityIndex) {
    if (qualityIndex < 0 || qualityIndex >= app::kJpegQualityCount) return 80;
    return static_cast<std::uint8_t>(100 - 10 * qualityIndex);
}

output::NameKind NameKindFor(const app::MainState& state) {
    return state.Ext_Append ? output::NameKind::Sequential : output::NameKind::DateTime;
}

PrintScaleXY PrintScale(int printerDpiX, int printerDpiY, int screenPixelsPerInch) {
    if (screenPixelsPerInch <= 0) return {};
    // A printer coarser than the screen would truncate to 0 and print an empty page; one dot
    // per pixel prints the image larger than on screen, which is what the user wants instead.
    return {std::max(1, printerDpiX / screenPixelsPerInch), std::max(1, printerDpiY / screenPixelsPerInch)};
}

CaptureCommand::CaptureCommand(const app::MainState& state, const CaptureServices& services)
    : state_(state), s_(services) {}

CaptureCommand::~CaptureCommand() {
    releaseFrozen();
}

void CaptureCommand::playSoundQuietly() noexcept {
    IgnoreFailure("a missing sound device must never cost the user a capture",
                  [&] { s_.sound.playCaptureSound(); });
}

void CaptureCommand::WMHotKey() {
    if (busy_) return;  // dropped: no sound, nothing queued
    busy_ = true;

    const int mode = state_.Combo_Area;
    if (mode == kModeRegionSelect) {
        beginRegionSelection();
        return;
    }
    const int target = state_.Combo_SaveTo;
    bool uploading = false;
    bool delivered = false;
    std::string path;
    {
        // A capture that fails is over: the next hot key may start another.
        ScopeExit notBusy([&] { busy_ = false; });
        if (state_.Snd_Before) playSoundQuietly();
        const output::NameKind kind = NameKindFor(state_);
        if (mode == kModeColor) {
            const std::string text = s_.colorPanel.labelColorText();
            s_.colorPanel.insertColorAtTop(text);
            s_.clipboard.copyTextToClipboard(text);
            delivered = true;
            reportRecord({mode, target, {}, {}, {}, text});
        } else {
            ImageGuard image(s_.images);
            s_.grabber.grabScreen(mode, state_.Mouse_Capture, state_.All_Monitors, image.get());
            // Nothing to show (a web page without a document, a window that vanished): a file
            // without pixels would only be a broken file, so nothing is delivered.
            const Size size = s_.images.imageSize(image.get());
            if (size.width > 0 && size.height > 0 && editor_) {
                // Delivered later, from the editor, through DeliverImage.
                editor_->openEditor(mode, image.get());
            } else if (size.width > 0 && size.height > 0) {
                path = deliver(target, image.get(), kind);
                uploading = target == kTargetUpload;
                delivered = target >= 0 && target < app::kOutputTargetCount;
                if (delivered) reportRecord({mode, target, path, image.get(), size, {}});
            }
        }
        notBusy.dismiss();
    }

    if (delivered) reportDelivered(mode, target, path);
    // The upload window finishes the capture when its upload has ended, successfully or not.
    if (uploading) return;
    FinishCapture();
}

void CaptureCommand::releaseFrozen() noexcept {
    if (frozen_ == ImageHandle{}) return;
    s_.images.releaseImage(std::exchange(frozen_, ImageHandle{}));
}

void CaptureCommand::beginRegionSelection() {
    ScopeExit notBusy([&] {
        releaseFrozen();
        busy_ = false;
    });
    if (!s_.regionSelection) return;
    if (state_.Snd_Before) playSoundQuietly();
    frozen_ = s_.images.createImage();
    s_.grabber.grabScreen(kModeRegionSelect, state_.Mouse_Capture, state_.All_Monitors, frozen_);
    const Size size = s_.images.imageSize(frozen_);
    if (size.width <= 0 || size.height <= 0) return;
    s_.regionSelection->choose(frozen_, [this](std::optional<Rect> part) { regionChosen(part); });
    notBusy.dismiss();
}

void CaptureCommand::regionChosen(std::optional<Rect> part) {
    if (!busy_ || frozen_ == ImageHandle{}) return;  // not ours: no selection is under way
    ScopeExit notBusy([&] {
        releaseFrozen();
        busy_ = false;
    });
    // Cancelled: nothing is delivered, no sound, no word; the next press captures.
    if (!part) return;
    const int mode = kModeRegionSelect;
    const int target = state_.Combo_SaveTo;
    bool uploading = false;
    bool delivered = false;
    std::string path;
    {
        ImageGuard piece(s_.images);
        s_.regionSelection->cut(frozen_, *part, piece.get());
        // The whole screen's picture is not needed while the piece is written.
        releaseFrozen();
        const Size size = s_.images.imageSize(piece.get());
        if (size.width > 0 && size.height > 0 && editor_) {
            // Delivered later, from the editor, through DeliverImage.
            editor_->openEditor(mode, piece.get());
        } else if (size.width > 0 && size.height > 0) {
            path = deliver(target, piece.get(), NameKindFor(state_));
            uploading = target == kTargetUpload;
            delivered = target >= 0 && target < app::kOutputTargetCount;
            if (delivered) reportRecord({mode, target, path, piece.get(), size, {}});
        }
    }
    notBusy.dismiss();
    if (delivered) reportDelivered(mode, target, path);
    if (uploading) return;
    FinishCapture();
}

bool CaptureCommand::DeliverImage(int mode, ImageHandle image) {
    if (busy_) return false;
    busy_ = true;
    const int target = state_.Combo_SaveTo;
    std::string path;
    const bool delivered = target >= 0 && target < app::kOutputTargetCount;
    {
        ScopeExit notBusy([&] { busy_ = false; });
        path = deliver(target, image, NameKindFor(state_));
        if (delivered) reportRecord({mode, target, path, image, s_.images.imageSize(image), {}});
        notBusy.dismiss();
    }
    if (delivered) reportDelivered(mode, target, path);
    if (target != kTargetUpload) FinishCapture();
    return true;
}

void CaptureCommand::reportDelivered(int mode, int target, const std::string& path) noexcept {
    if (!delivered_) return;
    IgnoreFailure("a word about the capture is not worth an error box after a capture that worked",
                  [&] { delivered_(mode, target, path); });
}

void CaptureCommand::reportRecord(const DeliveredCapture& capture) noexcept {
    if (!record_) return;
    IgnoreFailure("the capture worked; its history entry could not be made", [&] { record_(capture); });
}

void CaptureCommand::FinishCapture() {
    if (state_.Snd_After) playSoundQuietly();
    busy_ = false;
}

template <class Write>
std::string CaptureCommand::saveToNewFile(std::string_view extension, output::NameKind kind, Write&& write) {
    const std::string path = output::CreateUniqueFile(
        state_.SaveDir, extension, kind, [this] { return s_.files.now(); },
        [this](const std::string& p) { return s_.files.fileExists(p); },
        [this](const std::string& p) { return s_.files.tryCreateNew(p); },
        [this](const std::string& folder, std::string_view ext) {
            return s_.files.listFileNames(folder, ext);
        });
    // The file is ours and incomplete until written; leaving it would only occupy a number.
    ScopeExit remove([&] { s_.files.removeFile(path); });
    write(path);
    remove.dismiss();
    return path;
}

std::string CaptureCommand::deliver(int target, ImageHandle image, output::NameKind kind) {
    switch (target) {
        case kTargetPng:
            return saveToNewFile("png", kind, [&](const std::string& p) { s_.writers.savePng(image, p); });
        case kTargetBmp:
            return saveToNewFile("bmp", kind, [&](const std::string& p) { s_.writers.saveBmp(image, p); });
        case kTargetJpeg: {
            const std::uint8_t quality = JpegQuality(state_.Combo_JPGQUAL);
            return saveToNewFile("jpg", kind,
                                 [&](const std::string& p) { s_.writers.saveJpeg(image, p, quality); });
        }
        case kTargetGif:
            return saveToNewFile("gif", kind, [&](const std::string& p) { s_.writers.saveGif(image, p); });
        case kTargetClipboard:
            s_.clipboard.copyImageToClipboard(image);
            break;
        case kTargetUpload: {
            const std::string path =
                saveToNewFile("png", kind, [&](const std::string& p) { s_.writers.savePng(image, p); });
            s_.upload.setFilePath(path);
            s_.upload.enableSendTimer(kUploadSendDelayMs);
            s_.upload.show();
            return path;
        }
        case kTargetPrinter:
            print(image);
            break;
        default:
            break;  // no selection: nothing is delivered, the capture still finishes
    }
    return {};
}

void CaptureCommand::print(ImageHandle image) {
    s_.printer.beginDoc();
    {
        // The job is ended in any case; the drawing's error is the one worth reporting.
        ScopeExit endOnFailure([&] {
            IgnoreFailure("the drawing's failure is the one reported", [&] { s_.printer.endDoc(); });
        });
        const PrinterResolution dpi = s_.printer.printerResolution();
        const PrintScaleXY scale = PrintScale(dpi.x, dpi.y, s_.printer.screenPixelsPerInch());
        const Size size = s_.images.imageSize(image);
        s_.printer.stretchDraw(image, {0, 0, size.width * scale.x, size.height * scale.y});
        endOnFailure.dismiss();
    }
    s_.printer.endDoc();
}

void Combo_AreaChange(int mode, ModeViews& views, app::SettingsStore& settings) {
    if (mode == kModeRegion) {
        views.enableRegionPulse(true);
        views.showRegionFrame();
    } else if (views.regionFrameShowing()) {
        views.enableRegionPulse(false);
        views.closeRegionFrame();
    }

    if (mode == kModeWebPage) {
        views.showBrowser();
    } else if (views.browserShowing()) {
        views.closeBrowser();
    }

    const bool color = mode == kModeColor;
    views.enableColorTimer(color);
    views.showColorPanel(color);

    if (mode == kModeControl) {
        views.showControlFrame();
        views.enableControlTimer(true);
    } else {
        views.closeControlFrame();
        views.enableControlTimer(false);
    }

    if (IsStoredMode(mode)) settings.write(app::kAreaValue, std::to_string(mode));
}

}  // namespace tivolen::capture
