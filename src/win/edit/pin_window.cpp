#include "win/edit/pin_window.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include "win/app/app_ui.h"
#include "win/edit/picture_bitmap.h"

namespace tivolen::win {

namespace {

constexpr double kMinZoom = 0.1;
constexpr double kMaxZoom = 8.0;
constexpr double kZoomStep = 1.25;

}  // namespace

PinWindow::PinWindow(const image::PixelBuffer& picture, POINT at, std::function<void()> closed)
    : bitmap_(BitmapFromPicture(picture)),
      width_(picture.width()),
      height_(picture.height()),
      closed_(std::move(closed)) {
    registerWindowClass(kClassName, CS_DBLCLKS | CS_DROPSHADOW, SharedAppIcon(),
                        ::LoadCursorW(nullptr, IDC_SIZEALL), nullptr);
    create(kClassName, AppTitle(), WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, at.x, at.y, width_, height_,
           nullptr);
    ::ShowWindow(hwnd(), SW_SHOW);
    ::SetForegroundWindow(hwnd());
    ::SetFocus(hwnd());
}

void PinWindow::FormPaint() {
    PAINTSTRUCT ps;
    const HDC dc = ::BeginPaint(hwnd(), &ps);
    if (dc) {
        RECT client{};
        ::GetClientRect(hwnd(), &client);
        MemoryDc memory(::CreateCompatibleDC(dc));
        if (memory) {
            SelectGuard select(memory.get(), bitmap_.get());
            if (client.right == width_ && client.bottom == height_) {
                ::BitBlt(dc, 0, 0, width_, height_, memory.get(), 0, 0, SRCCOPY);
            } else {
                ::SetStretchBltMode(dc, zoom_ < 1.0 ? HALFTONE : COLORONCOLOR);
                ::SetBrushOrgEx(dc, 0, 0, nullptr);
                ::StretchBlt(dc, 0, 0, client.right, client.bottom, memory.get(), 0, 0, width_, height_,
                             SRCCOPY);
            }
        }
    }
    ::EndPaint(hwnd(), &ps);
}

void PinWindow::zoomBy(int wheelDelta) {
    const double next =
        std::clamp(wheelDelta > 0 ? zoom_ * kZoomStep : zoom_ / kZoomStep, kMinZoom, kMaxZoom);
    if (next == zoom_) return;
    zoom_ = next;
    const int w = std::max(1, static_cast<int>(std::lround(width_ * zoom_)));
    const int h = std::max(1, static_cast<int>(std::lround(height_ * zoom_)));
    // The top-left corner stays where the user put it.
    ::SetWindowPos(hwnd(), nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    invalidate();
}

LRESULT PinWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            FormPaint();
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDOWN: {
            // In screen coordinates throughout: a move queued before the window last moved
            // carries client coordinates of its old place.
            const DWORD at = ::GetMessagePos();
            RECT r{};
            ::GetWindowRect(hwnd(), &r);
            grip_ = {GET_X_LPARAM(at) - r.left, GET_Y_LPARAM(at) - r.top};
            dragging_ = true;
            ::SetCapture(hwnd());
            return 0;
        }
        case WM_MOUSEMOVE:
            if (dragging_) {
                const DWORD at = ::GetMessagePos();
                ::SetWindowPos(hwnd(), nullptr, GET_X_LPARAM(at) - grip_.x, GET_Y_LPARAM(at) - grip_.y, 0, 0,
                               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return 0;
        case WM_LBUTTONUP:
            if (dragging_) ::ReleaseCapture();
            return 0;
        case WM_CAPTURECHANGED:
            dragging_ = false;
            return 0;
        case WM_LBUTTONDBLCLK:
            ::DestroyWindow(hwnd());
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) ::DestroyWindow(hwnd());
            return 0;
        case WM_MOUSEWHEEL:
            zoomBy(GET_WHEEL_DELTA_WPARAM(wParam));
            return 0;
        case WM_NCDESTROY: {
            const LRESULT result = defaultHandling(message, wParam, lParam);
            if (closed_) closed_();
            return result;
        }
        default:
            break;
    }
    return defaultHandling(message, wParam, lParam);
}

}  // namespace tivolen::win
