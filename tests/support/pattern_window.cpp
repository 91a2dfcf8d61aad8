#include "support/pattern_window.h"

#include <vector>

namespace e2e {

namespace {

LRESULT CALLBACK PatternProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(hwnd, &ps);
        RECT client;
        ::GetClientRect(hwnd, &client);
        const int w = client.right, h = client.bottom;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto c = PatternWindow::Expected(x, y);
                pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                       static_cast<std::size_t>(x)] =
                    (static_cast<std::uint32_t>(c.r) << 16) | (static_cast<std::uint32_t>(c.g) << 8) | c.b;
            }
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        ::SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, 0,
                            static_cast<UINT>(h), pixels.data(), &bi, DIB_RGB_COLORS);
        ::EndPaint(hwnd, &ps);
        return 0;
    }
    if (message == WM_CLOSE) {
        ::DestroyWindow(hwnd);
        return 0;
    }
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

tivolen::image::Rgb PatternWindow::Expected(int x, int y) {
    return {static_cast<std::uint8_t>(x * 5 + 17), static_cast<std::uint8_t>(y * 7 + 3),
            static_cast<std::uint8_t>((x + y) * 3)};
}

PatternWindow::PatternWindow(int left, int top, int width, int height, bool popup) {
    ready_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([=, this] { threadMain(left, top, width, height, popup); });
    ::WaitForSingleObject(ready_, 10000);
}

PatternWindow::~PatternWindow() {
    if (hwnd_) ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
    ::CloseHandle(ready_);
}

void PatternWindow::threadMain(int left, int top, int width, int height, bool popup) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PatternProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TivolenTestPattern";
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    ::RegisterClassW(&wc);
    const DWORD style = popup ? WS_POPUP : WS_OVERLAPPEDWINDOW;
    hwnd_ = ::CreateWindowExW(WS_EX_TOPMOST, L"TivolenTestPattern", L"pattern", style, left, top, width,
                              height, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ::ShowWindow(hwnd_, SW_SHOW);
    ::UpdateWindow(hwnd_);
    ::SetEvent(ready_);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    hwnd_ = nullptr;
}

RECT PatternWindow::rect() const {
    RECT r{};
    ::GetWindowRect(hwnd_, &r);
    return r;
}

bool PatternWindow::onScreen() const {
    RECT r = rect();
    POINT origin{0, 0};
    ::ClientToScreen(hwnd_, &origin);
    HDC screen = ::GetDC(nullptr);
    bool ok = true;
    for (const POINT p : {POINT{1, 1}, POINT{7, 3}, POINT{20, 11}}) {
        if (origin.x + p.x >= r.right || origin.y + p.y >= r.bottom) continue;
        const COLORREF c = ::GetPixel(screen, origin.x + p.x, origin.y + p.y);
        const auto e = Expected(p.x, p.y);
        if (GetRValue(c) != e.r || GetGValue(c) != e.g || GetBValue(c) != e.b) ok = false;
    }
    ::ReleaseDC(nullptr, screen);
    return ok;
}

}  // namespace e2e
