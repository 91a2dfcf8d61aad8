#pragma once
// The capture command: what one hot-key press does. It owns the mode and target tables, the
// busy flag, the sounds, the order of the steps and the clean-up after a failure. Everything it
// touches outside (screen, bitmaps, files, clipboard, printer, windows) is an interface that the
// Win32 layer implements with a few lines each and the tests implement with fakes.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/settings.h"
#include "core/geometry.h"
#include "core/output/file_naming.h"

namespace tivolen::capture {

// ---- capture modes: the selected index of Combo_Area ------------------------------------------
inline constexpr int kModeFullScreen = 0;
inline constexpr int kModeActiveWindow = 1;
inline constexpr int kModeRegion = 2;
inline constexpr int kModeWebPage = 3;
inline constexpr int kModeColor = 4;
inline constexpr int kModeControl = 5;
inline constexpr int kModeRegionSelect = 6;  // a region chosen on a frozen picture of every monitor
inline constexpr std::array<std::string_view, app::kCaptureModeCount> kCaptureModeTexts = {
    "전체화면", "활성중 화면", "영역화면", "웹페이지", "색상추출", "컨트롤", "영역선택",
};

// ---- output targets: the selected index of Combo_SaveTo ---------------------------------------
inline constexpr int kTargetPng = 0;
inline constexpr int kTargetBmp = 1;
inline constexpr int kTargetJpeg = 2;
inline constexpr int kTargetGif = 3;
inline constexpr int kTargetClipboard = 4;
inline constexpr int kTargetUpload = 5;  // "이미지창고": a PNG file, then the upload window
inline constexpr int kTargetPrinter = 6;

struct OutputTarget {
    std::string_view text;       // the list entry
    std::string_view extension;  // passed to file naming; empty when no file is written
};
inline constexpr std::array<OutputTarget, app::kOutputTargetCount> kOutputTargets = {{
    {"PNG", "png"},
    {"BMP", "bmp"},
    {"JPG", "jpg"},
    {"GIF", "gif"},
    {"클립보드", ""},
    {"이미지창고", "png"},
    {"프린터", ""},
}};

// ---- JPEG quality: the selected index of Combo_JPGQUAL ---------------------------------------
inline constexpr std::array<std::string_view, app::kJpegQualityCount> kJpegQualityTexts = {
    "100", "90", "80", "70", "60",
};
// 100 - 10 * index, from the index and never from the entry's text. With no selection (only a
// hand-edited stored index gets there) the formula would say 110, which libjpeg would clamp to
// 100; we use the default entry's 80 instead, the quality a fresh installation writes.
std::uint8_t JpegQuality(int qualityIndex);

// Sequential names while Ext_Append is checked, date-and-time names otherwise.
output::NameKind NameKindFor(const app::MainState& state);

// Printer dots per screen pixel, truncated toward zero: 600 / 96 gives 6, not 6.25. A printer
// coarser than the screen gets 1, never 0. With no screen resolution known the scale is 1 too.
struct PrintScaleXY {
    int x = 1;
    int y = 1;
    friend bool operator==(const PrintScaleXY&, const PrintScaleXY&) = default;
};
PrintScaleXY PrintScale(int printerDpiX, int printerDpiY, int screenPixelsPerInch);

// ---- collaborators -----------------------------------------------------------------------------

// A captured bitmap as the platform knows it. The core never looks inside; the Win32 layer
// hands out the address of its own bitmap holder (the grabber resizes the bitmap after creation,
// so a bare HBITMAP value would not stay the same).
enum class ImageHandle : std::uintptr_t {};

// Makes and frees the bitmaps of captures. The command releases each image it made exactly
// once, on success and on failure.
class CapturedImages {
public:
    virtual ~CapturedImages() = default;
    // An empty bitmap in the platform's default format (the screen's colour depth).
    virtual ImageHandle createImage() = 0;
    virtual void releaseImage(ImageHandle image) noexcept = 0;
    virtual Size imageSize(ImageHandle image) = 0;
};

// The capture sound "SOUND1": PlaySoundW(resource, module, SND_RESOURCE | SND_ASYNC). The
// command never waits for it, and ignores anything it throws.
class CaptureSound {
public:
    virtual ~CaptureSound() = default;
    virtual void playCaptureSound() = 0;
};

class Grabber {
public:
    virtual ~Grabber() = default;
    // Sizes the image and fills it from the screen for modes 0, 1, 2, 3, 5 and 6; leaves it
    // untouched for other modes. allMonitors widens mode 0 from the primary monitor to the whole
    // virtual screen; mode 6 always takes the whole virtual screen. Errors propagate.
    virtual void grabScreen(int mode, bool withCursor, bool allMonitors, ImageHandle image) = 0;
};

// The image writers. `path` names the empty file this capture has just created exclusively:
// open it for writing without creating (never with "create always" on another name), so no
// file that existed before the capture can be truncated. Each throws tivolen::Error on failure.
class ImageWriters {
public:
    virtual ~ImageWriters() = default;
    virtual void savePng(ImageHandle image, const std::string& path) = 0;
    virtual void saveBmp(ImageHandle image, const std::string& path) = 0;
    virtual void saveJpeg(ImageHandle image, const std::string& path, std::uint8_t quality) = 0;
    virtual void saveGif(ImageHandle image, const std::string& path) = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void copyImageToClipboard(ImageHandle image) = 0;       // CF_BITMAP
    virtual void copyTextToClipboard(const std::string& text) = 0;  // CF_TEXT
};

// The default printer, one job per call sequence beginDoc .. endDoc. Units are printer dots.
struct PrinterResolution {
    int x = 0;  // LOGPIXELSX
    int y = 0;  // LOGPIXELSY
};
class Printer {
public:
    virtual ~Printer() = default;
    // Starts a job on the default printer: no dialog, no document name.
    virtual void beginDoc() = 0;
    virtual PrinterResolution printerResolution() = 0;
    // The main window's logical pixels per inch (96 at 100 % scaling).
    virtual int screenPixelsPerInch() = 0;
    // Draws the image stretched into dest; (0, 0) is the printable area's top-left corner.
    virtual void stretchDraw(ImageHandle image, const EdgeRect& dest) = 0;
    // Ends the job; the page prints now.
    virtual void endDoc() = 0;
};

// The upload window. Its completion calls CaptureCommand::FinishCapture on the UI thread.
inline constexpr int kUploadSendDelayMs = 500;
class UploadWindow {
public:
    virtual ~UploadWindow() = default;
    virtual void setFilePath(const std::string& path) = 0;
    virtual void enableSendTimer(int intervalMs) = 0;
    virtual void show() = 0;
};

// The colour panel of the main window: Label_Color and ListBox_Color.
class ColorPanel {
public:
    virtual ~ColorPanel() = default;
    // Six uppercase hexadecimal digits, red, green, blue.
    virtual std::string labelColorText() = 0;
    // Inserts the text as entry 0 of ListBox_Color.
    virtual void insertColorAtTop(const std::string& text) = 0;
};

// The file system under the save folder, as far as naming and creating output files need it.
class OutputFiles {
public:
    virtual ~OutputFiles() = default;
    virtual output::LocalTime now() = 0;
    // True when a file (not a folder) exists at the path.
    virtual bool fileExists(const std::string& path) = 0;
    // Names of the regular files in the folder matching "T-*.<extension>" (FindFirstFileW);
    // empty when the folder can't be read. See output::ListFileNames.
    virtual std::vector<std::string> listFileNames(const std::string& folderPrefix,
                                                   std::string_view extension) = 0;
    // Creates an empty file only when nothing exists at the path; false when the path is taken,
    // throws tivolen::Error for other failures.
    virtual bool tryCreateNew(const std::string& path) = 0;
    // Deletes a file this capture created but could not complete; failures are ignored.
    virtual void removeFile(const std::string& path) noexcept = 0;
};

// Mode 6: the frozen picture shown for the user to choose a part of it.
class RegionSelection {
public:
    virtual ~RegionSelection() = default;
    // Shows `frozen` (just grabbed of the whole virtual screen) and returns at once. `done` runs
    // later on the user-interface thread, exactly once: with the chosen rectangle in the image's
    // own coordinates, or with nothing when the user cancelled. The image is only lent until then.
    virtual void choose(ImageHandle frozen, std::function<void(std::optional<Rect>)> done) = 0;
    // Makes `target` (an empty image) a copy of `part` of `source`, pixel for pixel, in the
    // source's colour depth.
    virtual void cut(ImageHandle source, const Rect& part, ImageHandle target) = 0;
};

// "캡쳐 후 편집": "1" hands image captures to the editor; anything else (and no value) is off.
inline constexpr const char* kEditAfterValue = "EDITAFTER";

// The capture editor. While the command has one, every image capture goes to it
// instead of the target, and the capture ends as soon as it has taken the image.
class CaptureEditor {
public:
    virtual ~CaptureEditor() = default;
    // Opens a new editor on a copy of the image; the image itself stays the command's.
    virtual void openEditor(int mode, ImageHandle image) = 0;
};

struct CaptureServices {
    CaptureSound& sound;
    Grabber& grabber;
    CapturedImages& images;
    ImageWriters& writers;
    Clipboard& clipboard;
    Printer& printer;
    UploadWindow& upload;
    ColorPanel& colorPanel;
    OutputFiles& files;
    // Without one, mode 6 captures nothing.
    RegionSelection* regionSelection = nullptr;
};

// One capture at a time. It holds a reference to the main window's MainState, which it reads
// afresh on every press (the user changes lists and menus between captures).
//
// Failures: any exception from a collaborator (but the sound) ends the capture: the image is
// released, a file left half-written is removed, CaptureBusy is cleared, and the exception
// propagates to the window procedure, which shows it in the error box captioned "티볼렌".
// The after-sound does not play for a failed capture: it tells the user "done", and the error
// box is the news instead.
class CaptureCommand {
public:
    CaptureCommand(const app::MainState& state, const CaptureServices& services);
    CaptureCommand(const CaptureCommand&) = delete;
    CaptureCommand& operator=(const CaptureCommand&) = delete;
    ~CaptureCommand();

    // The WM_HOTKEY handler. Its parameters are not examined: every press starts the command.
    void WMHotKey();
    // Ends a capture: the after-sound when Snd_After is checked, then CaptureBusy = false.
    // Called by WMHotKey and, for the upload target, by the upload window's completion.
    void FinishCapture();
    bool CaptureBusy() const { return busy_; }

    // Told after each capture that reached its target: the mode, the target and the file written
    // (empty for the clipboard, the printer and the colour text). Not for a failed capture, and
    // not for one that delivered nothing. What it throws is dropped: the capture has succeeded.
    using DeliveredHook = std::function<void(int mode, int target, const std::string& path)>;
    void onDelivered(DeliveredHook hook) { delivered_ = std::move(hook); }
    // Told of the same captures, before onDelivered and while the captured image still exists
    // (so that a record of the capture can take a thumbnail from it). What it throws is dropped.
    struct DeliveredCapture {
        int mode = 0;
        int target = 0;
        std::string path;       // as onDelivered's
        ImageHandle image{};    // valid only during the call; none for a colour
        Size size;              // the image's size; 0 x 0 for a colour
        std::string colorText;  // the colour picker's text, for the colour mode
    };
    using RecordHook = std::function<void(const DeliveredCapture&)>;
    void onRecord(RecordHook hook) { record_ = std::move(hook); }

    // Image captures go to the editor while one is set; null sends them to the target again.
    void editWith(CaptureEditor* editor) { editor_ = editor; }
    // Delivers an image made elsewhere (the editor's finished picture) to the selected target by
    // the same rules as a capture, CaptureBusy, naming, the upload's finishing and the delivered
    // hook included. False, with nothing done, while a capture or an upload is under way. The
    // image stays the caller's.
    bool DeliverImage(int mode, ImageHandle image);

private:
    // The file written, or empty when the target writes none.
    std::string deliver(int target, ImageHandle image, output::NameKind kind);
    void reportDelivered(int mode, int target, const std::string& path) noexcept;
    void reportRecord(const DeliveredCapture& capture) noexcept;
    template <class Write>
    std::string saveToNewFile(std::string_view extension, output::NameKind kind, Write&& write);
    void print(ImageHandle image);
    void playSoundQuietly() noexcept;
    // Mode 6: the press grabs and shows the frozen picture; the capture goes on when the user
    // has chosen (CaptureBusy stays set until then) and ends without a sound when cancelled.
    void beginRegionSelection();
    void regionChosen(std::optional<Rect> part);
    void releaseFrozen() noexcept;

    const app::MainState& state_;
    CaptureServices s_;
    bool busy_ = false;
    DeliveredHook delivered_;
    RecordHook record_;
    ImageHandle frozen_{};  // mode 6's picture while the user chooses
    CaptureEditor* editor_ = nullptr;
};

// ---- switching modes -----------------------------------------------------------------------

// The windows, frames and timers that a capture mode shows while it is selected.
class ModeViews {
public:
    virtual ~ModeViews() = default;
    // The region frame (TAreaFrm) and its 100 ms pulse timer Timer1.
    virtual bool regionFrameShowing() = 0;
    virtual void enableRegionPulse(bool enabled) = 0;
    virtual void showRegionFrame() = 0;
    virtual void closeRegionFrame() = 0;
    // The browser window (TWBFrm).
    virtual bool browserShowing() = 0;
    virtual void showBrowser() = 0;
    virtual void closeBrowser() = 0;
    // The colour picker: Timer_Color and Panel_Color.
    virtual void enableColorTimer(bool enabled) = 0;
    virtual void showColorPanel(bool visible) = 0;
    // The control frame (TControlFrm) and Timer_Control.
    virtual void showControlFrame() = 0;
    virtual void closeControlFrame() = 0;
    virtual void enableControlTimer(bool enabled) = 0;
};

// Whether a capture-area index is written back as "AREA". Only whole screen, active window and
// the frozen-screen selection (which shows nothing until a press) are: the other modes need a
// frame or window set up by hand and should not come back after a restart, and a list with no
// selection (-1) has nothing to remember.
constexpr bool IsStoredMode(int mode) {
    return mode == kModeFullScreen || mode == kModeActiveWindow || mode == kModeRegionSelect;
}

// The change handler of Combo_Area, for the newly selected mode; stores it when IsStoredMode.
void Combo_AreaChange(int mode, ModeViews& views, app::SettingsStore& settings);

}  // namespace tivolen::capture
