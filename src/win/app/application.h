#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "core/app/settings.h"
#include "win/app/main_window.h"
#include "win/capture/area_dialog.h"
#include "win/capture/area_frame.h"
#include "win/capture/control_frame.h"
#include "win/web/browser_window.h"

namespace tivolen::win {

class CaptureHost;

// A window that exists from start to end but has no behaviour of its own yet.
class HiddenWindow : public Window {
public:
    HiddenWindow(const wchar_t* className, const std::wstring& title, DWORD style, DWORD exStyle);
};

// Owns the program's six windows for its whole life, created in the fixed order.
class Application {
public:
    explicit Application(std::wstring firstArgument);
    ~Application();
    int run();
    MainWindow& mainWindow() { return *main_; }

private:
    std::unique_ptr<app::SettingsStore> settings_;
    std::unique_ptr<app::RunEntryStore> runEntry_;
    std::unique_ptr<MainWindow> main_;
    std::unique_ptr<TWBFrm> browser_;
    std::unique_ptr<AreaFrame> areaFrame_;
    std::unique_ptr<Window> uploadBox_;
    std::unique_ptr<ControlFrame> controlFrame_;
    std::unique_ptr<AreaDialog> areaDialog_;
    std::unique_ptr<CaptureHost> capture_;
};

// The command line's first argument after the program's own name; empty when there is none.
std::wstring FirstArgument();

}  // namespace tivolen::win
