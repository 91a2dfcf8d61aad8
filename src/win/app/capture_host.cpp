#include "win/app/capture_host.h"

#include <string>

#include "core/capture/screen_grabber.h"
#include "win/app/main_window.h"
#include "win/capture/captured_images.h"
#include "win/capture/desktop.h"
#include "win/capture/sound.h"
#include "win/output/clipboard.h"
#include "win/output/printer.h"
#include "win/output/writers.h"

namespace tivolen::win {

namespace {

// Shows and hides the windows of the capture modes.
class WindowModeViews final : public capture::ModeViews {
public:
    WindowModeViews(MainWindow& main, const ModeWindows& w) : main_(main), w_(w) {}

    bool regionFrameShowing() override { return ::IsWindowVisible(w_.regionFrame) != FALSE; }
    void enableRegionPulse(bool) override {}
    void showRegionFrame() override { ::ShowWindow(w_.regionFrame, SW_SHOWNOACTIVATE); }
    void closeRegionFrame() override { ::ShowWindow(w_.regionFrame, SW_HIDE); }
    bool browserShowing() override { return ::IsWindowVisible(w_.browser) != FALSE; }
    void showBrowser() override { ::ShowWindow(w_.browser, SW_SHOW); }
    void closeBrowser() override { ::ShowWindow(w_.browser, SW_HIDE); }
    void enableColorTimer(bool) override {}
    void showColorPanel(bool visible) override {
        ::ShowWindow(main_.control(app::MainControl::Panel_Color), visible ? SW_SHOW : SW_HIDE);
    }
    void showControlFrame() override { ::ShowWindow(w_.controlFrame, SW_SHOWNOACTIVATE); }
    void closeControlFrame() override { ::ShowWindow(w_.controlFrame, SW_HIDE); }
    void enableControlTimer(bool) override {}

private:
    MainWindow& main_;
    ModeWindows w_;
};

// The colour panel until the colour picker arrives: white, and a list kept in memory.
class PanelColors final : public capture::ColorPanel {
public:
    std::string labelColorText() override { return "FFFFFF"; }
    void insertColorAtTop(const std::string& text) override { colors_.insert(colors_.begin(), text); }

private:
    std::vector<std::string> colors_;
};

}  // namespace

struct CaptureHost::Parts {
    Parts(MainWindow& main, const ModeWindows& windows, capture::UploadWindow& uploadWindow)
        : desktop([frame = windows.regionFrame] { return frame; }),
          grabber(desktop),
          clipboard(main.hwnd()),
          printer(main.hwnd()),
          views(main, windows),
          upload(uploadWindow),
          command(main.state(), capture::CaptureServices{sound, grabber, images, writers, clipboard, printer, upload,
                                                         colors, files}) {}

    ResourceSound sound;
    Win32DesktopOps desktop;
    capture::ScreenGrabber grabber;
    BitmapImages images;
    Win32ImageWriters writers;
    Win32Clipboard clipboard;
    Win32Printer printer;
    WindowModeViews views;
    PanelColors colors;
    capture::UploadWindow& upload;
    Win32OutputFiles files;
    capture::CaptureCommand command;
};

CaptureHost::CaptureHost(MainWindow& main, const ModeWindows& windows, capture::UploadWindow& upload)
    : parts_(std::make_unique<Parts>(main, windows, upload)) {}
CaptureHost::~CaptureHost() = default;
capture::CaptureCommand& CaptureHost::command() { return parts_->command; }
capture::ModeViews& CaptureHost::views() { return parts_->views; }

}  // namespace tivolen::win
