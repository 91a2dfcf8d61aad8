#include "win/common/window.h"

#include <exception>

#include "core/app/app_info.h"
#include "win/common/text.h"

namespace tivolen::win {

std::wstring AppTitle() { return Widen(app::kAppTitle); }

void ShowErrorBox(HWND owner, const std::wstring& text) {
    ::MessageBoxW(owner, text.c_str(), AppTitle().c_str(), MB_OK | MB_ICONERROR);
}

void ShowMessage(HWND owner, const std::wstring& text) {
    ::MessageBoxW(owner, text.c_str(), AppTitle().c_str(), MB_OK);
}

Window::~Window() {
    if (hwnd_) {
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
}

void Window::RegisterWindowClass(const wchar_t* className, UINT style, HICON icon, HCURSOR cursor,
                                 HBRUSH background) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = &Window::Procedure;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hIcon = icon;
    wc.hIconSm = icon;
    wc.hCursor = cursor ? cursor : ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = background;
    wc.lpszClassName = className;
    ::RegisterClassExW(&wc);  // a second registration of the same class is harmless
}

void Window::create(const wchar_t* className, const std::wstring& title, DWORD style, DWORD exStyle, int x,
                    int y, int width, int height, HWND parent) {
    ::CreateWindowExW(exStyle, className, title.c_str(), style, x, y, width, height, parent, nullptr,
                      ::GetModuleHandleW(nullptr), this);
}

LRESULT Window::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return defaultHandling(message, wParam, lParam);
}

LRESULT CALLBACK Window::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* self = nullptr;
    if (message == WM_NCCREATE) {
        self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (!self) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    try {
        const LRESULT result = self->handleMessage(message, wParam, lParam);
        if (message == WM_NCDESTROY) {
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            self->hwnd_ = nullptr;
        }
        return result;
    } catch (const std::exception& e) {
        ShowErrorBox(hwnd, Widen(e.what()));
    } catch (...) {
        ShowErrorBox(hwnd, L"Unknown error");
    }
    return 0;
}

}  // namespace tivolen::win
