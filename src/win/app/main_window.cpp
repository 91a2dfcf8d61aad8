#include "win/app/main_window.h"

#include "../../../res/resource.h"
#include "core/app/app_info.h"
#include "win/app/foreground.h"

namespace tivolen::win {

namespace {

// Client size at 96 dots per inch; the window scales with the screen's resolution.
constexpr int kClientWidth = 145;
constexpr int kClientHeight = 172;
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

}  // namespace

MainWindow::MainWindow() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    HICON icon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_MAINICON));
    RegisterWindowClass(kClassName, 0, icon, nullptr, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));

    const UINT dpi = ::GetDpiForSystem();
    RECT r{0, 0, ::MulDiv(kClientWidth, static_cast<int>(dpi), 96), ::MulDiv(kClientHeight, static_cast<int>(dpi), 96)};
    ::AdjustWindowRectEx(&r, kStyle, FALSE, 0);
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int x = (::GetSystemMetrics(SM_CXSCREEN) - w) / 2, y = (::GetSystemMetrics(SM_CYSCREEN) - h) / 2;
    create(kClassName, AppTitle(), kStyle, 0, x, y, w, h, nullptr);
}

void MainWindow::hideToTray() {
    if (!::IsIconic(hwnd())) ::ShowWindow(hwnd(), SW_MINIMIZE);
    ::ShowWindow(hwnd(), SW_HIDE);
}

void MainWindow::restoreFromTray() {
    if (::IsIconic(hwnd())) ::ShowWindow(hwnd(), SW_RESTORE);
    ::ShowWindow(hwnd(), SW_SHOW);
}

void MainWindow::WMUser(WPARAM wParam) {
    if (wParam != app::kRestoreRequest) return;
    restoreFromTray();
    ForceForeground(hwnd());
}

LRESULT MainWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_USER:
            WMUser(wParam);
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            return defaultHandling(message, wParam, lParam);
    }
}

}  // namespace tivolen::win
