/*
 * Keeps a red popup, cut into brackets by a window region, around the window under the pointer. A
 * timer tick reads the pointer, the window beneath it and the popup's own rectangle, and hands
 * both rectangles to the core, which answers with a new rectangle or nothing. A move that changes
 * the size comes back as WM_SIZE, where the region is cut again. Painting only fills with red; the
 * region gives the shape.
 */
#include "win/capture/control_frame.h"

#include <optional>

#include "core/capture/color_value.h"
#include "win/capture/buffered_paint.h"
#include "win/common/handle.h"

namespace tivolen::win {

namespace {

constexpr DWORD kStyle = WS_POPUP;
// No taskbar button and not among the windows offered for switching; above ordinary windows.
constexpr DWORD kExStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;

}  // namespace

ControlFrame::ControlFrame() {
    registerWindowClass(kClassName, 0, nullptr, nullptr, nullptr);
    create(kClassName, L"컨트롤 영역", kStyle, kExStyle, 0, 0, capture::kControlFrameStartWidth,
           capture::kControlFrameStartHeight, nullptr);
    // The region has to be there before the first show; if WM_SIZE already came during creation,
    // the size check makes this a no-op.
    FormResize();
}

RECT ControlFrame::outerRect() const {
    RECT r{};
    ::GetWindowRect(hwnd(), &r);
    return r;
}

void ControlFrame::showFrame() {
    ::ShowWindow(hwnd(), SW_SHOWNOACTIVATE);
    // Above every other always-on-top window, without taking the activation.
    ::SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void ControlFrame::closeFrame() {
    ::ShowWindow(hwnd(), SW_HIDE);
}

void ControlFrame::enableFollowing(bool enabled) {
    runTimer(kTimerControl, kFollowIntervalMs, enabled);
    following_ = enabled;
}

void ControlFrame::Timer_ControlTimer() {
    POINT p{};
    if (!::GetCursorPos(&p)) return;
    const HWND target = ::WindowFromPoint(p);
    // Points outside the region don't hit the frame, so it is found here only when a bracket
    // itself is under the pointer.
    if (!target || (target == hwnd() && !followOwnBrackets_)) return;
    RECT t{};
    std::optional<Rect> found;
    // Right and bottom are exclusive: edges 100 and 500 give a width of 400. A target that has
    // just closed leaves this empty.
    if (::GetWindowRect(target, &t)) found = Rect{t.left, t.top, t.right - t.left, t.bottom - t.top};
    const RECT now = outerRect();
    const auto next =
        capture::FollowStep(found, {now.left, now.top, now.right - now.left, now.bottom - now.top});
    if (!next) return;
    // One move for the four values; a size change rebuilds the shape through WM_SIZE.
    ::SetWindowPos(hwnd(), nullptr, next->left, next->top, next->width, next->height,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

void ControlFrame::FormResize() {
    RECT r{};
    ::GetClientRect(hwnd(), &r);
    if (r.right == shapeSize_.cx && r.bottom == shapeSize_.cy) return;
    shapeSize_ = {r.right, r.bottom};
    // Regions count from the window's corner, not the client area's; the two agree because the
    // style has no border or caption.
    SetWindowShape(hwnd(), CutWindowRegion(r.right, r.bottom, capture::BracketCuts(r.right, r.bottom)));
}

void ControlFrame::FormShow() {
    centreOnFirstShow();
}

LRESULT ControlFrame::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            PaintBuffered(hwnd(), [](HDC dc, const RECT& r) {
                BrushHandle red(::CreateSolidBrush(capture::kFrameRed));
                ::FillRect(dc, &r, red.get());
            });
            return 0;
        case WM_SIZE:
            FormResize();
            return 0;
        case WM_SHOWWINDOW:
            if (wParam) FormShow();
            break;
        case WM_TIMER:
            if (wParam == kTimerControl) Timer_ControlTimer();
            return 0;
        case WM_DPICHANGED:
            return 0;  // it takes its size from the target, not from the screen
        default:
            break;
    }
    return defaultHandling(message, wParam, lParam);
}

}  // namespace tivolen::win
