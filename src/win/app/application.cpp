#include "win/app/application.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include "win/app/capture_host.h"
#include "win/app/registry.h"
#include "win/output/upload_window.h"

namespace tivolen::win {

HiddenWindow::HiddenWindow(const wchar_t* className, const std::wstring& title, DWORD style, DWORD exStyle) {
    RegisterWindowClass(className, 0, nullptr, nullptr, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    create(className, title, style, exStyle, CW_USEDEFAULT, CW_USEDEFAULT, 200, 150, nullptr);
}

std::wstring FirstArgument() {
    int count = 0;
    wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::wstring first = args && count > 1 ? args[1] : L"";
    if (args) ::LocalFree(args);
    return first;
}

Application::Application(std::wstring firstArgument) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);

    settings_ = std::make_unique<RegistrySettingsStore>();
    runEntry_ = std::make_unique<RegistryRunEntryStore>();
    // The main window first: its creation loads the settings and registers the hot key
    // before any other window exists.
    main_ = std::make_unique<MainWindow>(*settings_, *runEntry_, ModulePath(), std::move(firstArgument));
    browser_ = std::make_unique<HiddenWindow>(L"TWBFrm", AppTitle(), WS_OVERLAPPEDWINDOW, WS_EX_APPWINDOW);
    areaFrame_ = std::make_unique<HiddenWindow>(L"TAreaFrm", L"", WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
    // The upload ends a capture through the main window, on this thread, when it is done.
    auto uploadBox = std::make_unique<UploadBoxWindow>(
        *settings_, [main = main_->hwnd()] { ::SendMessageW(main, kMsgFinishCapture, 0, 0); });
    UploadBoxWindow& upload = *uploadBox;
    uploadBox_ = std::move(uploadBox);
    controlFrame_ = std::make_unique<HiddenWindow>(L"TControlFrm", L"", WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
    areaDialog_ = std::make_unique<HiddenWindow>(L"TAreaDialogFrm", L"", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0);

    capture_ = std::make_unique<CaptureHost>(
        *main_, ModeWindows{areaFrame_->hwnd(), browser_->hwnd(), controlFrame_->hwnd()}, upload);
    main_->attachCapture(&capture_->command(), &capture_->views());
}

Application::~Application() {
    if (main_) main_->attachCapture(nullptr, nullptr);
}

int Application::run() {
    // Shown when the loop starts; "/start" hides it again a moment later.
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
