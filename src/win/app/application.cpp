#include "win/app/application.h"

namespace tivolen::win {

HiddenWindow::HiddenWindow(const wchar_t* className, const std::wstring& title, DWORD style, DWORD exStyle) {
    RegisterWindowClass(className, 0, nullptr, nullptr, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    create(className, title, style, exStyle, CW_USEDEFAULT, CW_USEDEFAULT, 200, 150, nullptr);
}

Application::Application() {
    // The main window first: its creation loads the settings and registers the hot key
    // before any other window exists.
    main_ = std::make_unique<MainWindow>();
    browser_ = std::make_unique<HiddenWindow>(L"TWBFrm", AppTitle(), WS_OVERLAPPEDWINDOW, WS_EX_APPWINDOW);
    areaFrame_ = std::make_unique<HiddenWindow>(L"TAreaFrm", L"", WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
    uploadBox_ = std::make_unique<HiddenWindow>(L"TImgBoxFrm", L"", WS_POPUP | WS_CAPTION, WS_EX_TOPMOST);
    controlFrame_ = std::make_unique<HiddenWindow>(L"TControlFrm", L"", WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
    areaDialog_ = std::make_unique<HiddenWindow>(L"TAreaDialogFrm", L"", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0);
}

int Application::run() {
    ::ShowWindow(main_->hwnd(), SW_SHOW);
    ::UpdateWindow(main_->hwnd());
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

}  // namespace tivolen::win
