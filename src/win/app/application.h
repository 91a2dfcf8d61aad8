#pragma once
#include <windows.h>

#include <memory>

#include "win/app/main_window.h"

namespace tivolen::win {

// A window that exists from start to end but has no behaviour of its own yet.
class HiddenWindow : public Window {
public:
    HiddenWindow(const wchar_t* className, const std::wstring& title, DWORD style, DWORD exStyle);
};

// Owns the program's six windows for its whole life, created in the fixed order.
class Application {
public:
    Application();
    int run();
    MainWindow& mainWindow() { return *main_; }

private:
    std::unique_ptr<MainWindow> main_;
    std::unique_ptr<Window> browser_;
    std::unique_ptr<Window> areaFrame_;
    std::unique_ptr<Window> uploadBox_;
    std::unique_ptr<Window> controlFrame_;
    std::unique_ptr<Window> areaDialog_;
};

}  // namespace tivolen::win
