#include "win/capture/area_frame.h"

#include <windowsx.h>

#include <algorithm>

#include "win/app/app_ui.h"
#include "win/capture/buffered_paint.h"
#include "win/common/handle.h"
#include "win/common/text.h"

namespace tivolen::win {

namespace {

constexpr DWORD kFrameStyle = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU;
// Its own taskbar button (that is where its caption shows) and above every ordinary window.
constexpr DWORD kFrameExStyle = WS_EX_TOPMOST | WS_EX_APPWINDOW;

constexpr const wchar_t* kLabelClass = L"TivolenAreaLabel";
constexpr const wchar_t* kCloseButtonClass = L"TivolenAreaCloseButton";

// The label's font: Tahoma, 11 pixels high. The frame is not scaled with the screen's dots per
// inch, and neither is its label.
FontHandle MakeLabelFont(bool underline) {
    LOGFONTW lf{};
    lf.lfHeight = -11;
    lf.lfWeight = FW_NORMAL;
    lf.lfUnderline = underline ? TRUE : FALSE;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = DEFAULT_QUALITY;
    wcscpy(lf.lfFaceName, L"Tahoma");
    return FontHandle(::CreateFontIndirectW(&lf));
}

HCURSOR LoadZoneCursor(capture::ZoneCursor which) {
    switch (which) {
        case capture::ZoneCursor::SizeWestEast:
            return ::LoadCursorW(nullptr, IDC_SIZEWE);
        case capture::ZoneCursor::SizeNorthSouth:
            return ::LoadCursorW(nullptr, IDC_SIZENS);
        case capture::ZoneCursor::SizeNorthWestSouthEast:
            return ::LoadCursorW(nullptr, IDC_SIZENWSE);
        case capture::ZoneCursor::SizeNorthEastSouthWest:
            return ::LoadCursorW(nullptr, IDC_SIZENESW);
        case capture::ZoneCursor::Arrow:
            break;
    }
    return ::LoadCursorW(nullptr, IDC_ARROW);
}

void Fill(HDC dc, const RECT& r, COLORREF color) {
    BrushHandle brush(::CreateSolidBrush(color));
    ::FillRect(dc, &r, brush.get());
}

// Halfway between a colour and white (hot) or black (pressed), for the close button's looks.
COLORREF Blend(COLORREF c, int toward, int percent) {
    auto mix = [&](int v) { return v + (toward - v) * percent / 100; };
    return RGB(mix(GetRValue(c)), mix(GetGValue(c)), mix(GetBValue(c)));
}

}  // namespace

// ---- Label1: the size label ------------------------------------------------------------------

// A window of its own so that it takes its own mouse input (a press on it opens the size
// dialog instead of moving the frame) and so that its text can be read from outside.
class AreaFrameLabel : public Window {
public:
    AreaFrameLabel(AreaFrame& frame, HWND parent) : frame_(frame) {
        registerWindowClass(kLabelClass, 0, nullptr, ::LoadCursorW(nullptr, IDC_HAND), nullptr);
        plain_ = MakeLabelFont(false);
        underlined_ = MakeLabelFont(true);
        create(kLabelClass, L"", WS_CHILD | WS_VISIBLE, 0, capture::kSizeLabelLeft, capture::kSizeLabelTop, 1,
               1, parent);
    }

    // Sets the text and sizes the label to it.
    void setText(const std::wstring& text) {
        ::SetWindowTextW(hwnd(), text.c_str());
        SIZE extent{0, 0};
        WindowDc dc(hwnd());
        if (dc) {
            SelectGuard font(dc.get(), plain_.get());
            ::GetTextExtentPoint32W(dc.get(), text.c_str(), static_cast<int>(text.size()), &extent);
        }
        ::SetWindowPos(hwnd(), nullptr, 0, 0, extent.cx, extent.cy,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        invalidate();
    }
    std::wstring text() const { return WindowText(hwnd()); }

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case WM_ERASEBKGND:
                return 1;
            case WM_PAINT:
                PaintBuffered(hwnd(), [&](HDC dc, const RECT& r) {
                    Fill(dc, r, frame_.currentColor());
                    SelectGuard font(dc, hover_ ? underlined_.get() : plain_.get());
                    ::SetBkMode(dc, TRANSPARENT);
                    ::SetTextColor(dc, RGB(255, 255, 255));
                    const std::wstring t = text();
                    ::TextOutW(dc, 0, 0, t.c_str(), static_cast<int>(t.size()));
                });
                return 0;
            case WM_MOUSEMOVE:
                if (!hover_) {
                    hover_ = true;
                    trackMouseLeave();
                    invalidate();
                }
                return 0;
            case WM_MOUSELEAVE:
                hover_ = false;
                invalidate();
                return 0;
            case WM_LBUTTONDOWN:
            case WM_RBUTTONDOWN:
            case WM_MBUTTONDOWN:
            case WM_XBUTTONDOWN:
                if (frame_.onLabelPressed) frame_.onLabelPressed();
                return message == WM_XBUTTONDOWN ? TRUE : 0;
            default:
                break;
        }
        return defaultHandling(message, wParam, lParam);
    }

private:
    AreaFrame& frame_;
    FontHandle plain_;
    FontHandle underlined_;
    bool hover_ = false;
};

// ---- the close button ------------------------------------------------------------------------

// 15 x 15 with a black cross on the frame's colour; lighter under the pointer, darker while
// pressed. Like a tool button it never takes the focus, and it closes on release inside it.
class AreaFrameCloseButton : public Window {
public:
    AreaFrameCloseButton(AreaFrame& frame, HWND parent) : frame_(frame) {
        registerWindowClass(kCloseButtonClass, 0, nullptr, nullptr, nullptr);
        create(kCloseButtonClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, capture::kCloseButtonTop,
               capture::kCloseButtonSize, capture::kCloseButtonSize, parent);
    }

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case WM_ERASEBKGND:
                return 1;
            case WM_PAINT:
                PaintBuffered(hwnd(), [&](HDC dc, const RECT& r) { draw(dc, r); });
                return 0;
            case WM_MOUSEMOVE: {
                const bool inside = contains(lParam);
                if (!hot_) {
                    trackMouseLeave();
                }
                if (inside != hot_) {
                    hot_ = inside;
                    invalidate();
                }
                return 0;
            }
            case WM_MOUSELEAVE:
                hot_ = false;
                invalidate();
                return 0;
            case WM_LBUTTONDOWN:
            case WM_LBUTTONDBLCLK:
                pressed_ = true;
                ::SetCapture(hwnd());
                invalidate();
                return 0;
            case WM_LBUTTONUP: {
                const bool click = pressed_ && contains(lParam);
                pressed_ = false;
                if (::GetCapture() == hwnd()) ::ReleaseCapture();
                invalidate();
                if (click) ::SendMessageW(::GetParent(hwnd()), WM_CLOSE, 0, 0);
                return 0;
            }
            case WM_CAPTURECHANGED:
                if (pressed_) {
                    pressed_ = false;
                    invalidate();
                }
                return 0;
            default:
                break;
        }
        return defaultHandling(message, wParam, lParam);
    }

private:
    bool contains(LPARAM lParam) const {
        RECT r{};
        ::GetClientRect(hwnd(), &r);
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        return ::PtInRect(&r, p) != FALSE;
    }

    void draw(HDC dc, const RECT& r) const {
        const COLORREF base = frame_.currentColor();
        const bool down = pressed_ && hot_;
        Fill(dc, r, down ? Blend(base, 0, 30) : hot_ ? Blend(base, 255, 35) : base);
        if (hot_ || pressed_) {
            BrushHandle edge(::CreateSolidBrush(RGB(0, 0, 0)));
            ::FrameRect(dc, &r, edge.get());
        }
        // A cross of two 2-pixel diagonals, 7 pixels across, in the middle.
        PenHandle pen(::CreatePen(PS_SOLID, 1, RGB(0, 0, 0)));
        SelectGuard select(dc, pen.get());
        const int o = down ? 1 : 0;
        for (int d = 0; d < 2; ++d) {
            ::MoveToEx(dc, 4 + d + o, 4 + o, nullptr);
            ::LineTo(dc, 11 + d + o, 11 + o);
            ::MoveToEx(dc, 10 + d + o, 4 + o, nullptr);
            ::LineTo(dc, 3 + d + o, 11 + o);
        }
    }

    AreaFrame& frame_;
    bool hot_ = false;
    bool pressed_ = false;
};

// ---- the frame -------------------------------------------------------------------------------

AreaFrame::AreaFrame() {
    registerWindowClass(kClassName, 0, SharedAppIcon(), nullptr, nullptr);
    cursor_ = ::LoadCursorW(nullptr, IDC_ARROW);
    create(kClassName, L"영역지정 - " + AppTitle(), kFrameStyle, kFrameExStyle, 0, 0,
           capture::kRegionStartWidth, capture::kRegionStartHeight, nullptr);
    label_ = std::make_unique<AreaFrameLabel>(*this, hwnd());
    closeButton_ = std::make_unique<AreaFrameCloseButton>(*this, hwnd());
    FormResize();
    enablePulse(true);
}

AreaFrame::~AreaFrame() {
    // The children are destroyed with the frame's window; drop our objects first so that no
    // message reaches a half-destroyed frame through them.
    closeButton_.reset();
    label_.reset();
}

RECT AreaFrame::outerRect() const {
    RECT r{};
    ::GetWindowRect(hwnd(), &r);
    return r;
}

SIZE AreaFrame::clientSize() const {
    RECT r{};
    ::GetClientRect(hwnd(), &r);
    return {r.right, r.bottom};
}

HWND AreaFrame::labelWindow() const {
    return label_ ? label_->hwnd() : nullptr;
}
HWND AreaFrame::closeButtonWindow() const {
    return closeButton_ ? closeButton_->hwnd() : nullptr;
}
std::wstring AreaFrame::labelText() const {
    return label_ ? label_->text() : std::wstring();
}

void AreaFrame::enablePulse(bool enabled) {
    runTimer(kTimer1, kPulseIntervalMs, enabled);
    pulseEnabled_ = enabled;
}

void AreaFrame::showFrame() {
    ::ShowWindow(hwnd(), SW_SHOW);
    // Above every other always-on-top window too, even when the system refuses us the
    // activation (another program is in the foreground).
    ::SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetForegroundWindow(hwnd());
}

void AreaFrame::closeFrame() {
    enablePulse(false);
    ::ShowWindow(hwnd(), SW_HIDE);
    if (onClosed) onClosed();
}

void AreaFrame::setFrameSize(int width, int height) {
    const Size size = capture::ClampFrameSize({width, height});
    ::SetWindowPos(hwnd(), nullptr, 0, 0, size.width, size.height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void AreaFrame::Timer1Timer() {
    color_ = pulse_.tick();
    // Only the colour changes: repaint, but leave the window region alone.
    ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void AreaFrame::FormResize() {
    const SIZE size = clientSize();
    if (size.cx != shapeSize_.cx || size.cy != shapeSize_.cy) {
        shapeSize_ = size;
        SetWindowShape(hwnd(), CutWindowRegion(size.cx, size.cy, capture::RegionFrameCuts(size.cx, size.cy)));
    }
    if (closeButton_)
        ::SetWindowPos(closeButton_->hwnd(), nullptr, size.cx - capture::kCloseButtonFromRight,
                       capture::kCloseButtonTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (label_) label_->setText(Widen(capture::SizeLabelText(size.cx, size.cy)));
}

bool AreaFrame::FormKeyDown(WPARAM key) {
    capture::Arrow arrow;
    switch (key) {
        case VK_UP:
            arrow = capture::Arrow::Up;
            break;
        case VK_DOWN:
            arrow = capture::Arrow::Down;
            break;
        case VK_LEFT:
            arrow = capture::Arrow::Left;
            break;
        case VK_RIGHT:
            arrow = capture::Arrow::Right;
            break;
        default:
            return false;
    }
    const bool shift = ::GetKeyState(VK_SHIFT) < 0;
    const bool ctrl = ::GetKeyState(VK_CONTROL) < 0;
    const RECT r = outerRect();
    const Rect next = capture::ApplyNudge({r.left, r.top, r.right - r.left, r.bottom - r.top},
                                          capture::NudgeForKey(arrow, shift, ctrl));
    ::SetWindowPos(hwnd(), nullptr, next.left, next.top, next.width, next.height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

void AreaFrame::FormMouseMove(int x, int y) {
    const SIZE size = clientSize();
    cursor_ = LoadZoneCursor(capture::CursorForZone(capture::HitZone(x, y, size.cx, size.cy)));
    ::SetCursor(cursor_);
}

void AreaFrame::FormMouseDown(int x, int y) {
    const SIZE size = clientSize();
    // The system's own move or sizing loop runs inside this call, as if a caption or a
    // border had been dragged; our resize handling runs at every step of it.
    ::SendMessageW(hwnd(), WM_SYSCOMMAND,
                   capture::SysCommandForZone(capture::HitZone(x, y, size.cx, size.cy)), 0);
}

void AreaFrame::FormShow() {
    centreOnFirstShow();
}

void AreaFrame::paint() {
    PaintBuffered(hwnd(), [&](HDC dc, const RECT& r) { Fill(dc, r, color_); });
}

LRESULT AreaFrame::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            paint();
            return 0;
        case WM_TIMER:
            if (wParam == kTimer1) Timer1Timer();
            return 0;
        case WM_SIZE:
            FormResize();
            return 0;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize = {capture::kRegionMinWidth, capture::kRegionMinHeight};
            return 0;
        }
        case WM_WINDOWPOSCHANGING: {
            // The size constraints hold for every way of sizing, not only the sizing loop.
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            if (!(pos->flags & SWP_NOSIZE)) {
                const Size size = capture::ClampFrameSize({pos->cx, pos->cy});
                pos->cx = size.width;
                pos->cy = size.height;
            }
            break;
        }
        case WM_SHOWWINDOW:
            if (wParam) FormShow();
            break;
        case WM_DPICHANGED:
            return 0;  // the frame keeps its pixel size on every screen
        case WM_MOUSEMOVE:
            FormMouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return 0;
        case WM_SETCURSOR:
            if (reinterpret_cast<HWND>(wParam) == hwnd() && LOWORD(lParam) == HTCLIENT) {
                ::SetCursor(cursor_);
                return TRUE;
            }
            break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            FormMouseDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return 0;
        case WM_KEYDOWN:
            FormKeyDown(wParam);
            return 0;
        // With Alt held the arrows arrive as system keys; they nudge all the same (Alt is not
        // looked at). Every other system key, Alt+F4 among them, keeps its usual meaning.
        case WM_SYSKEYDOWN:
            if (FormKeyDown(wParam)) return 0;
            break;
        case WM_CLOSE:
            closeFrame();
            return 0;
        default:
            break;
    }
    return defaultHandling(message, wParam, lParam);
}

}  // namespace tivolen::win
