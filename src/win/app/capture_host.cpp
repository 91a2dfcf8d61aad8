#include "win/app/capture_host.h"

#include <string>

#include "core/capture/screen_grabber.h"
#include "win/app/main_window.h"
#include "win/capture/area_frame.h"
#include "win/capture/color_panel.h"
#include "win/capture/control_frame.h"
#include "win/capture/desktop.h"
#include "win/capture/selection_window.h"
#include "win/capture/sound.h"
#include "win/image/captured_images.h"
#include "win/output/clipboard.h"
#include "win/output/printer.h"
#include "win/output/writers.h"

namespace tivolen::win {

namespace {

// Shows and hides the windows of the capture modes.
class WindowModeViews final : public capture::ModeViews {
public:
    // The struct of window pointers is copied, the main window is held by reference. None of these
    // windows is owned here, so they must outlive the views.
    WindowModeViews(MainWindow& main, const ModeWindows& w) : main_(main), w_(w) {}

    bool regionFrameShowing() override { return ::IsWindowVisible(w_.regionFrame->hwnd()) != FALSE; }
    void enableRegionPulse(bool enabled) override { w_.regionFrame->enablePulse(enabled); }
    void showRegionFrame() override { w_.regionFrame->showFrame(); }
    void closeRegionFrame() override { w_.regionFrame->closeFrame(); }
    bool browserShowing() override { return ::IsWindowVisible(w_.browser) != FALSE; }
    void showBrowser() override { ::ShowWindow(w_.browser, SW_SHOW); }
    // Through the window's own close, which does nothing more once the mode is no longer 3.
    void closeBrowser() override { ::SendMessageW(w_.browser, WM_CLOSE, 0, 0); }
    void enableColorTimer(bool enabled) override { main_.colorPanel().enableColorTimer(enabled); }
    void showColorPanel(bool visible) override {
        ::ShowWindow(main_.control(app::MainControl::Panel_Color), visible ? SW_SHOW : SW_HIDE);
    }
    void showControlFrame() override { w_.controlFrame->showFrame(); }
    void closeControlFrame() override { w_.controlFrame->closeFrame(); }
    void enableControlTimer(bool enabled) override { w_.controlFrame->enableFollowing(enabled); }

private:
    MainWindow& main_;
    ModeWindows w_;
};

}  // namespace

struct CaptureHost::Parts {
    Parts(MainWindow& main, const ModeWindows& windows, capture::UploadWindow& uploadWindow,
          Win32DesktopOps::FullPageRenderer renderFullPage)
        : desktop([frame = windows.regionFrame] { return frame ? frame->hwnd() : nullptr; },
                  std::move(renderFullPage)),
          grabber(desktop),
          clipboard(main.hwnd()),
          printer(main.hwnd()),
          views(main, windows),
          upload(uploadWindow),
          command(main.state(),
                  capture::CaptureServices{sound, grabber, images, writers, clipboard, printer, upload,
                                           main.colorPanel(), files, windows.selection}) {}

    ResourceSound sound;
    Win32DesktopOps desktop;
    capture::ScreenGrabber grabber;
    BitmapImages images;
    Win32ImageWriters writers;
    Win32Clipboard clipboard;
    Win32Printer printer;
    WindowModeViews views;
    capture::UploadWindow& upload;
    Win32OutputFiles files;
    capture::CaptureCommand command;
};

CaptureHost::CaptureHost(MainWindow& main, const ModeWindows& windows, capture::UploadWindow& upload,
                         Win32DesktopOps::FullPageRenderer renderFullPage)
    : parts_(std::make_unique<Parts>(main, windows, upload, std::move(renderFullPage))) {}
// Defined here because unique_ptr needs the complete Parts type to delete it, and the header only
// declares it.
CaptureHost::~CaptureHost() = default;
capture::CaptureCommand& CaptureHost::command() {
    return parts_->command;
}
capture::ModeViews& CaptureHost::views() {
    return parts_->views;
}

}  // namespace tivolen::win
