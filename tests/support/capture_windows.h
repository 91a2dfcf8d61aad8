#pragma once
// Helpers of the tests of the capture windows (region frame, size dialog, control frame,
// colour panel): message pumping, the pointer, screen pixels, and plain windows of one colour
// to point at or to look through a hole at.
#include <windows.h>

#include <functional>
#include <string>

#include "core/capture/rect_list.h"

namespace capture_test {

// Every pixel around and inside a width x height window's region against the core's shape of
// it; -1 when the window has no region.
inline int RegionMismatches(HWND w, const tivolen::capture::RectList& shape, int width, int height) {
    const HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    if (::GetWindowRgn(w, region) == ERROR) {
        ::DeleteObject(region);
        return -1;
    }
    int bad = 0;
    for (int y = -2; y < height + 2; ++y)
        for (int x = -2; x < width + 2; ++x)
            if ((::PtInRegion(region, x, y) != FALSE) != tivolen::capture::Contains(shape, x, y)) ++bad;
    ::DeleteObject(region);
    return bad;
}

// Dispatches everything waiting, then keeps doing so for `ms` milliseconds.
inline void Pump(int ms = 0) {
    const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(ms);
    do {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (ms > 0) ::Sleep(5);
    } while (::GetTickCount64() < end);
}

// Pumps until `done` holds or `ms` milliseconds have passed; the last answer of `done`.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 2000) {
    const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(ms);
    while (!done()) {
        if (::GetTickCount64() >= end) return false;
        Pump(10);
    }
    return true;
}

// Moves the pointer and waits until the system reports it there and it stays there: under
// Wine the X server's answer to an earlier move can arrive late and put the old position back
// for a moment, so one matching reading is not enough.
inline bool MovePointer(int x, int y, int ms = 10000) {
    const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(ms);
    int steady = 0;
    for (int i = 0; ::GetTickCount64() < end; ++i) {
        if (steady == 0 && i % 20 == 0 && !::SetCursorPos(x, y)) return false;
        Pump();
        POINT p{};
        steady = ::GetCursorPos(&p) && p.x == x && p.y == y ? steady + 1 : 0;
        if (steady >= 5) return true;
        ::Sleep(10);
    }
    return false;
}

// A left click at a screen point through the system's input queue, as a person makes it.
inline void ClickAt(int x, int y) {
    INPUT in[3] = {};
    for (INPUT& i : in) {
        i.type = INPUT_MOUSE;
        i.mi.dx =
            static_cast<LONG>((static_cast<long long>(x) * 65535 + ::GetSystemMetrics(SM_CXSCREEN) / 2) /
                              (::GetSystemMetrics(SM_CXSCREEN) - 1));
        i.mi.dy =
            static_cast<LONG>((static_cast<long long>(y) * 65535 + ::GetSystemMetrics(SM_CYSCREEN) / 2) /
                              (::GetSystemMetrics(SM_CYSCREEN) - 1));
    }
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    ::SendInput(3, in, sizeof(INPUT));
}

// Brings a window of this thread to the foreground and waits until it has the keyboard focus.
inline bool Activate(HWND w, int ms = 10000) {
    int tries = 0;
    return PumpUntil(
        [&] {
            if (::GetForegroundWindow() == w && ::GetFocus() == w) return true;
            if (tries++ % 20 == 0) ::SetForegroundWindow(w);
            return false;
        },
        ms);
}

inline COLORREF ScreenPixel(int x, int y) {
    const HDC screen = ::GetDC(nullptr);
    const COLORREF c = ::GetPixel(screen, x, y);
    ::ReleaseDC(nullptr, screen);
    return c;
}

// Waits until the screen shows `color` at (x, y): mapping and painting reach the X server
// asynchronously.
inline bool WaitForPixel(int x, int y, COLORREF color, int ms = 3000) {
    return PumpUntil([&] { return ScreenPixel(x, y) == color; }, ms);
}

inline std::wstring ClassOf(HWND w) {
    wchar_t name[128] = {};
    ::GetClassNameW(w, name, 128);
    return name;
}

inline std::wstring TextOf(HWND w) {
    wchar_t text[256] = {};
    ::GetWindowTextW(w, text, 256);
    return text;
}

// A window's rectangle relative to its parent's client area.
inline RECT RectInParent(HWND w) {
    RECT r{};
    ::GetWindowRect(w, &r);
    ::MapWindowPoints(nullptr, ::GetParent(w), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// A topmost popup of one colour, without a taskbar button.
class SolidWindow {
public:
    SolidWindow(int left, int top, int width, int height, COLORREF color) : color_(color) {
        static const ATOM atom = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &SolidWindow::Proc;
            wc.hInstance = ::GetModuleHandleW(nullptr);
            wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
            wc.lpszClassName = L"TivolenCaptureTestSolid";
            return ::RegisterClassW(&wc);
        }();
        (void)atom;
        hwnd_ = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE,
                                  L"TivolenCaptureTestSolid", L"solid", WS_POPUP | WS_VISIBLE, left, top,
                                  width, height, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
        ::UpdateWindow(hwnd_);
    }
    ~SolidWindow() { ::DestroyWindow(hwnd_); }
    SolidWindow(const SolidWindow&) = delete;
    SolidWindow& operator=(const SolidWindow&) = delete;
    HWND hwnd() const { return hwnd_; }
    COLORREF color() const { return color_; }

private:
    static LRESULT CALLBACK Proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE)
            ::SetWindowLongPtrW(
                w, GWLP_USERDATA,
                reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        auto* self = reinterpret_cast<SolidWindow*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
        if (message == WM_ERASEBKGND) return 1;
        if (message == WM_PAINT && self) {
            PAINTSTRUCT ps;
            const HDC dc = ::BeginPaint(w, &ps);
            const HBRUSH brush = ::CreateSolidBrush(self->color_);
            ::FillRect(dc, &ps.rcPaint, brush);
            ::DeleteObject(brush);
            ::EndPaint(w, &ps);
            return 0;
        }
        return ::DefWindowProcW(w, message, wParam, lParam);
    }
    COLORREF color_;
    HWND hwnd_ = nullptr;
};

// Sets Shift and Ctrl in this thread's keyboard state, which GetKeyState reads; restores the
// previous state when it goes.
class HeldModifiers {
public:
    HeldModifiers(bool shift, bool ctrl) {
        ::GetKeyboardState(saved_);
        BYTE keys[256];
        ::GetKeyboardState(keys);
        keys[VK_SHIFT] = shift ? 0x80 : 0;
        keys[VK_LSHIFT] = shift ? 0x80 : 0;
        keys[VK_CONTROL] = ctrl ? 0x80 : 0;
        keys[VK_LCONTROL] = ctrl ? 0x80 : 0;
        ::SetKeyboardState(keys);
    }
    ~HeldModifiers() { ::SetKeyboardState(saved_); }
    HeldModifiers(const HeldModifiers&) = delete;
    HeldModifiers& operator=(const HeldModifiers&) = delete;

private:
    BYTE saved_[256] = {};
};

}  // namespace capture_test
