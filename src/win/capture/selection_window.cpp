#include "win/capture/selection_window.h"

#include <windowsx.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/capture/color_picker.h"
#include "core/error.h"
#include "win/common/error.h"
#include "win/common/text.h"
#include "win/image/captured_images.h"

namespace tivolen::win {

namespace {

constexpr DWORD kStyle = WS_POPUP;
// No taskbar button, above every ordinary window.
constexpr DWORD kExStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
constexpr int kBandRows = 64;
constexpr COLORREF kAccent = RGB(0, 162, 255);
constexpr COLORREF kBoxBack = RGB(24, 24, 24);
constexpr COLORREF kGrid = RGB(70, 70, 70);
// Deep enough for any real dialog; a window tree deeper than this is not worth outlining.
constexpr int kMaxDepth = 12;
constexpr std::size_t kMaxWindows = 20000;
constexpr ULONGLONG kWarpSettleMs = 300;

void AddWindow(capture::WindowSnapshot& out, HWND w, int parent, int depth) {
    if (out.size() >= kMaxWindows) return;
    RECT r{};
    if (!::GetWindowRect(w, &r)) return;
    const bool visible = ::IsWindowVisible(w) != FALSE;
    const bool minimized = ::IsIconic(w) != FALSE;
    out.push_back({{r.left, r.top, r.right - r.left, r.bottom - r.top}, parent, visible, minimized});
    const int self = static_cast<int>(out.size()) - 1;
    if (!visible || minimized || depth >= kMaxDepth) return;
    for (HWND c = ::GetWindow(w, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
        AddWindow(out, c, self, depth + 1);
}

void Fill(HDC dc, const RECT& r, COLORREF colour) {
    ::SetBkColor(dc, colour);
    ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

void Frame(HDC dc, const RECT& r, COLORREF colour) {
    Fill(dc, {r.left, r.top, r.right, r.top + 1}, colour);
    Fill(dc, {r.left, r.bottom - 1, r.right, r.bottom}, colour);
    Fill(dc, {r.left, r.top, r.left + 1, r.bottom}, colour);
    Fill(dc, {r.right - 1, r.top, r.right, r.bottom}, colour);
}

RECT Grown(const RECT& r, int by) {
    return {r.left - by, r.top - by, r.right + by, r.bottom + by};
}

}  // namespace

capture::WindowSnapshot SnapshotWindows() {
    capture::WindowSnapshot out;
    for (HWND w = ::GetTopWindow(nullptr); w; w = ::GetWindow(w, GW_HWNDNEXT))
        if (::IsWindowVisible(w)) AddWindow(out, w, -1, 0);
    return out;
}

SelectionWindow::SelectionWindow() {
    registerWindowClass(kClassName, CS_DBLCLKS, nullptr, nullptr, nullptr);
    create(kClassName, L"영역선택", kStyle, kExStyle, 0, 0, 1, 1, nullptr);
}

SelectionWindow::~SelectionWindow() {
    if (frozenDc_) ::SelectObject(frozenDc_.get(), frozenOld_);
    if (bandDc_) ::SelectObject(bandDc_.get(), bandOld_);
}

void SelectionWindow::prepareMetrics() {
    LOGFONTW lf{};
    ::SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof lf, &lf, 0);
    const int systemDpi = static_cast<int>(::GetDpiForSystem());
    if (systemDpi && dpi() != systemDpi) lf.lfHeight = ::MulDiv(lf.lfHeight, dpi(), systemDpi);
    lf.lfWeight = FW_SEMIBOLD;
    font_.reset(::CreateFontIndirectW(&lf));
    lf.lfWeight = FW_NORMAL;
    wcscpy_s(lf.lfFaceName, L"Consolas");
    smallFont_.reset(::CreateFontIndirectW(&lf));

    metrics_.handle = scaled(7) | 1;
    metrics_.candidateOutline = std::max(2, scaled(2));
    metrics_.gap = scaled(16);
    const int zoom = capture::kMagnifierSpan * capture::kMagnifierZoom;
    metrics_.magnifier = {zoom + 2, zoom + 2 + scaled(38)};
    metrics_.labelSize = [this](const std::string& text) {
        const std::wstring w = Widen(text);
        SIZE s{};
        const WindowDc dc(hwnd());
        if (dc) {
            SelectGuard font(dc.get(), font_.get());
            ::GetTextExtentPoint32W(dc.get(), w.c_str(), static_cast<int>(w.size()), &s);
        }
        return Size{static_cast<int>(s.cx) + scaled(12), static_cast<int>(s.cy) + scaled(6)};
    };
}

void SelectionWindow::choose(capture::ImageHandle frozen, std::function<void(std::optional<Rect>)> done) {
    const HBITMAP bitmap = BitmapOf(frozen);
    BITMAP info{};
    if (!bitmap || !::GetObjectW(bitmap, sizeof info, &info))
        throw Error("No picture of the screen to select from");
    screen_ = {::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
               static_cast<int>(info.bmWidth), static_cast<int>(info.bmHeight)};
    frozenSize_ = {screen_.width, screen_.height};

    // The window order is read before this window shows, so it can never be a candidate.
    capture::SelectSetup setup;
    setup.screen = screen_;
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR, HDC, LPRECT r, LPARAM data) -> BOOL {
            return Guarded(nullptr, BOOL{FALSE}, [&] {
                reinterpret_cast<std::vector<Rect>*>(data)->push_back(
                    {r->left, r->top, r->right - r->left, r->bottom - r->top});
                return TRUE;
            });
        },
        reinterpret_cast<LPARAM>(&setup.monitors));
    setup.windows = SnapshotWindows();
    setup.remembered = remembered_;
    POINT p{};
    ::GetCursorPos(&p);
    setup.pointer = {p.x, p.y};
    setup.dragDistance = std::max(::GetSystemMetrics(SM_CXDRAG), 2);

    if (!bandDc_ || bandWidth_ < screen_.width) {
        if (bandDc_) ::SelectObject(bandDc_.get(), bandOld_);
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), screen_.width, -kBandRows, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        band_.reset(::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
        bandDc_.reset(::CreateCompatibleDC(nullptr));
        if (!band_ || !bandDc_) ThrowSystemResourceError();
        bandOld_ = ::SelectObject(bandDc_.get(), band_.get());
        bandBits_ = static_cast<std::uint32_t*>(bits);
        bandWidth_ = screen_.width;
    }
    // Last of what can fail: the picture is selected here only when nothing after it can throw,
    // so the command never gets back a bitmap still held by a DC.
    MemoryDc frozenDc(::CreateCompatibleDC(nullptr));
    if (!frozenDc) ThrowSystemResourceError();
    frozenOld_ = ::SelectObject(frozenDc.get(), bitmap);
    if (!frozenOld_ || frozenOld_ == HGDI_ERROR) ThrowSystemResourceError();
    frozenDc_ = std::move(frozenDc);

    done_ = std::move(done);
    previousForeground_ = ::GetForegroundWindow();
    ::SetWindowPos(hwnd(), HWND_TOPMOST, screen_.left, screen_.top, screen_.width, screen_.height,
                   SWP_NOACTIVATE | SWP_NOREDRAW);
    prepareMetrics();
    setup.gripReach = std::max(3, scaled(5));
    selector_ = std::make_unique<capture::RegionSelector>(std::move(setup));
    scene_ = capture::SceneOf(*selector_, metrics_);
    ::ShowWindow(hwnd(), SW_SHOW);
    ::SetForegroundWindow(hwnd());
    ::SetFocus(hwnd());
    // On the screen before the press's handler returns: the frozen picture replaces the live one
    // at once.
    ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void SelectionWindow::cut(capture::ImageHandle source, const Rect& part, capture::ImageHandle target) {
    SizeImage(target, part.width, part.height);
    const HBITMAP from = BitmapOf(source), to = BitmapOf(target);
    if (!from || !to) return;
    MemoryDc src(::CreateCompatibleDC(nullptr)), dst(::CreateCompatibleDC(nullptr));
    if (!src || !dst) ThrowSystemResourceError();
    SelectGuard a(src.get(), from), b(dst.get(), to);
    if (!::BitBlt(dst.get(), 0, 0, part.width, part.height, src.get(), part.left, part.top, SRCCOPY))
        ThrowLastError("Cannot copy the selected part of the screen");
}

capture::ScreenPoint SelectionWindow::toDesktop(LPARAM lParam) const {
    return {GET_X_LPARAM(lParam) + screen_.left, GET_Y_LPARAM(lParam) + screen_.top};
}

RECT SelectionWindow::toClient(const Rect& r) const {
    const int x = r.left - screen_.left, y = r.top - screen_.top;
    return {x, y, x + r.width, y + r.height};
}

void SelectionWindow::update() {
    if (!selector_) return;
    if (const auto warp = selector_->takePointerWarp()) {
        warpedTo_ = warp;
        warpedAt_ = ::GetTickCount64();
        ::SetCursorPos(warp->x, warp->y);
    }
    if (selector_->finished()) {
        finish();
        return;
    }
    capture::SelectionScene next = capture::SceneOf(*selector_, metrics_);
    for (const Rect& r : capture::SceneDamage(scene_, next, screen_, metrics_)) {
        const RECT c = toClient(r);
        ::InvalidateRect(hwnd(), &c, FALSE);
    }
    scene_ = std::move(next);
    POINT p{};
    ::GetCursorPos(&p);
    ::SetCursor(cursorFor({p.x, p.y}));
}

void SelectionWindow::finish() {
    std::optional<Rect> chosen = selector_->chosen();
    selector_.reset();
    scene_ = {};
    if (::GetCapture() == hwnd()) ::ReleaseCapture();
    ::ShowWindow(hwnd(), SW_HIDE);
    // The window the user was working in gets the keyboard back, whatever lay under this one.
    if (previousForeground_ && ::IsWindow(previousForeground_)) ::SetForegroundWindow(previousForeground_);
    previousForeground_ = nullptr;
    // The picture goes back to the command before it cuts from it.
    ::SelectObject(frozenDc_.get(), frozenOld_);
    frozenDc_.reset();
    if (chosen) {
        remembered_ = *chosen;
        chosen->left -= screen_.left;
        chosen->top -= screen_.top;
    }
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done(chosen);
}

HCURSOR SelectionWindow::cursorFor(capture::ScreenPoint p) const {
    const wchar_t* shape = IDC_CROSS;
    switch (selector_ ? selector_->gripAt(p) : capture::Grip::None) {
        case capture::Grip::Body:
            shape = IDC_SIZEALL;
            break;
        case capture::Grip::Left:
        case capture::Grip::Right:
            shape = IDC_SIZEWE;
            break;
        case capture::Grip::Top:
        case capture::Grip::Bottom:
            shape = IDC_SIZENS;
            break;
        case capture::Grip::TopLeft:
        case capture::Grip::BottomRight:
            shape = IDC_SIZENWSE;
            break;
        case capture::Grip::TopRight:
        case capture::Grip::BottomLeft:
            shape = IDC_SIZENESW;
            break;
        case capture::Grip::None:
            break;
    }
    return ::LoadCursorW(nullptr, shape);
}

// ---- painting ---------------------------------------------------------------------------------

void SelectionWindow::paint() {
    // The update region's own rectangles: two small changes far apart (the crosshair's lines,
    // the magnifier) are not painted as the large box around both.
    std::vector<RECT> parts;
    RegionHandle update(::CreateRectRgn(0, 0, 0, 0));
    if (update && ::GetUpdateRgn(hwnd(), update.get(), FALSE) > NULLREGION) {
        const DWORD bytes = ::GetRegionData(update.get(), 0, nullptr);
        std::vector<unsigned char> data(bytes);
        auto* region = reinterpret_cast<RGNDATA*>(data.data());
        if (bytes && ::GetRegionData(update.get(), bytes, region) && region->rdh.nCount <= 64) {
            const RECT* r = reinterpret_cast<const RECT*>(region->Buffer);
            parts.assign(r, r + region->rdh.nCount);
        }
    }
    PAINTSTRUCT ps;
    const HDC dc = ::BeginPaint(hwnd(), &ps);
    if (dc && selector_ && frozenDc_) {
        if (parts.empty()) parts.push_back(ps.rcPaint);
        for (const RECT& r : parts) paintArea(dc, r);
    } else if (dc) {
        Fill(dc, ps.rcPaint, RGB(0, 0, 0));
    }
    ::EndPaint(hwnd(), &ps);
}

void SelectionWindow::paintArea(HDC target, const RECT& rawArea) {
    const RECT area{std::max<LONG>(rawArea.left, 0), std::max<LONG>(rawArea.top, 0),
                    std::min<LONG>(rawArea.right, screen_.width),
                    std::min<LONG>(rawArea.bottom, screen_.height)};
    const int width = area.right - area.left;
    if (width <= 0 || area.bottom <= area.top) return;
    std::optional<RECT> bright;
    if (scene_.selection) bright = toClient(*scene_.selection);
    const HDC band = bandDc_.get();
    for (int top = area.top; top < area.bottom; top += kBandRows) {
        const int rows = std::min<int>(kBandRows, area.bottom - top);
        ::BitBlt(band, 0, 0, width, rows, frozenDc_.get(), area.left, top, SRCCOPY);
        ::GdiFlush();
        for (int y = 0; y < rows; ++y) {
            std::uint32_t* row = bandBits_ + static_cast<std::size_t>(y) * bandWidth_;
            const int sy = top + y;
            if (bright && sy >= bright->top && sy < bright->bottom) {
                const int l = std::clamp<int>(bright->left - area.left, 0, width);
                const int r = std::clamp<int>(bright->right - area.left, 0, width);
                capture::DarkenPixels(row, l);
                capture::DarkenPixels(row + r, width - r);
            } else {
                capture::DarkenPixels(row, width);
            }
        }
        // The overlays are drawn in client coordinates; the band's origin is moved under them.
        ::SetViewportOrgEx(band, -area.left, -top, nullptr);
        const RegionHandle clip(::CreateRectRgn(0, 0, width, rows));
        ::SelectClipRgn(band, clip.get());
        drawOverlays(band);
        ::SelectClipRgn(band, nullptr);
        ::SetViewportOrgEx(band, 0, 0, nullptr);
        ::BitBlt(target, area.left, top, width, rows, band, 0, 0, SRCCOPY);
    }
}

void SelectionWindow::drawOverlays(HDC dc) {
    if (scene_.remembered) {
        const RECT r = Grown(toClient(*scene_.remembered), 1);
        PenHandle dash(::CreatePen(PS_DOT, 1, RGB(255, 255, 255)));
        SelectGuard pen(dc, dash.get());
        SelectGuard brush(dc, ::GetStockObject(NULL_BRUSH));
        ::SetBkMode(dc, OPAQUE);
        ::SetBkColor(dc, RGB(0, 0, 0));
        ::Rectangle(dc, r.left, r.top, r.right, r.bottom);
    }
    if (scene_.candidate) {
        const RECT r = toClient(*scene_.candidate);
        for (int i = 0; i < metrics_.candidateOutline; ++i) Frame(dc, Grown(r, -i), kAccent);
    }
    if (scene_.selection) {
        const RECT r = toClient(*scene_.selection);
        Frame(dc, Grown(r, 1), kAccent);
        if (scene_.handles) {
            const int h = metrics_.handle;
            const int xs[] = {r.left - 1, (r.left + r.right) / 2, r.right};
            const int ys[] = {r.top - 1, (r.top + r.bottom) / 2, r.bottom};
            for (int iy = 0; iy < 3; ++iy)
                for (int ix = 0; ix < 3; ++ix) {
                    if (ix == 1 && iy == 1) continue;
                    const RECT sq{xs[ix] - h / 2, ys[iy] - h / 2, xs[ix] - h / 2 + h, ys[iy] - h / 2 + h};
                    Fill(dc, sq, RGB(255, 255, 255));
                    Frame(dc, sq, kAccent);
                }
        }
    }
    if (scene_.crosshair) {
        const int x = scene_.crosshair->x - screen_.left, y = scene_.crosshair->y - screen_.top;
        // Inverted, so the line shows on any colour.
        ::PatBlt(dc, 0, y, screen_.width, 1, DSTINVERT);
        ::PatBlt(dc, x, 0, 1, y, DSTINVERT);
        ::PatBlt(dc, x, y + 1, 1, screen_.height - y - 1, DSTINVERT);
    }
    if (scene_.label) drawLabel(dc, *scene_.label, Widen(scene_.labelText));
    if (scene_.magnifier) drawMagnifier(dc, *scene_.magnifier, scene_.magnified);
}

void SelectionWindow::drawLabel(HDC dc, const Rect& box, const std::wstring& text) {
    RECT r = toClient(box);
    Fill(dc, r, kBoxBack);
    SelectGuard font(dc, font_.get());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(255, 255, 255));
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void SelectionWindow::drawMagnifier(HDC dc, const Rect& box, capture::ScreenPoint at) {
    const RECT outer = toClient(box);
    Fill(dc, outer, kBoxBack);
    Frame(dc, outer, RGB(255, 255, 255));
    const int zoom = capture::kMagnifierZoom, span = capture::kMagnifierSpan;
    const RECT cells{outer.left + 1, outer.top + 1, outer.left + 1 + zoom * span,
                     outer.top + 1 + zoom * span};
    Fill(dc, cells, RGB(0, 0, 0));
    // Only the part of the neighbourhood that lies on the picture; beyond it stays black.
    const int sx = at.x - screen_.left - span / 2, sy = at.y - screen_.top - span / 2;
    const int x0 = std::max(sx, 0), y0 = std::max(sy, 0);
    const int x1 = std::min(sx + span, frozenSize_.width), y1 = std::min(sy + span, frozenSize_.height);
    if (x1 > x0 && y1 > y0) {
        ::SetStretchBltMode(dc, COLORONCOLOR);
        ::StretchBlt(dc, cells.left + (x0 - sx) * zoom, cells.top + (y0 - sy) * zoom, (x1 - x0) * zoom,
                     (y1 - y0) * zoom, frozenDc_.get(), x0, y0, x1 - x0, y1 - y0, SRCCOPY);
    }
    for (int i = 1; i < span; ++i) {
        Fill(dc, {cells.left + i * zoom, cells.top, cells.left + i * zoom + 1, cells.bottom}, kGrid);
        Fill(dc, {cells.left, cells.top + i * zoom, cells.right, cells.top + i * zoom + 1}, kGrid);
    }
    const RECT centre{cells.left + (span / 2) * zoom, cells.top + (span / 2) * zoom,
                      cells.left + (span / 2 + 1) * zoom + 1, cells.top + (span / 2 + 1) * zoom + 1};
    Frame(dc, Grown(centre, 1), RGB(0, 0, 0));
    Frame(dc, centre, RGB(255, 255, 255));

    // The pointer's screen position and the centre pixel's colour, as the colour picker writes it.
    const COLORREF colour = ::GetPixel(frozenDc_.get(), at.x - screen_.left, at.y - screen_.top);
    const std::wstring position = std::to_wstring(at.x) + L", " + std::to_wstring(at.y);
    const std::wstring hex = Widen(capture::ColorText(colour == CLR_INVALID ? 0xFFFFFFFFu : colour));
    SelectGuard font(dc, smallFont_.get());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(255, 255, 255));
    const int lineTop = cells.bottom + scaled(2), line = (outer.bottom - lineTop) / 2;
    RECT first{outer.left + scaled(6), lineTop, outer.right - scaled(4), lineTop + line};
    ::DrawTextW(dc, position.c_str(), static_cast<int>(position.size()), &first,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    const int swatch = std::max(line - scaled(6), 4);
    const RECT sw{first.left, first.bottom + (line - swatch) / 2, first.left + swatch,
                  first.bottom + (line - swatch) / 2 + swatch};
    Fill(dc, sw, colour == CLR_INVALID ? RGB(255, 255, 255) : colour);
    Frame(dc, sw, RGB(255, 255, 255));
    RECT second{sw.right + scaled(6), first.bottom, outer.right - scaled(4), first.bottom + line};
    ::DrawTextW(dc, hex.c_str(), static_cast<int>(hex.size()), &second, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
}

// ---- messages -------------------------------------------------------------------------------------

LRESULT SelectionWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    const bool ctrl = (::GetKeyState(VK_CONTROL) & 0x8000) != 0;
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            paint();
            return 0;
        case WM_MOUSEMOVE:
            if (selector_) {
                // After a key's nudge the moves still queued from before it, and the one the
                // nudge itself makes, may arrive after the next nudge and would put the pointer
                // back: moves are ignored until the pointer is seen where it was sent, for a
                // moment at most.
                const capture::ScreenPoint at = toDesktop(lParam);
                if (warpedTo_) {
                    if (at == *warpedTo_ || ::GetTickCount64() - warpedAt_ > kWarpSettleMs) warpedTo_.reset();
                    if (warpedTo_ || at == selector_->pointer()) return 0;
                }
                selector_->pointerMove(at, (wParam & MK_CONTROL) != 0);
                update();
            }
            return 0;
        case WM_LBUTTONDOWN:
            if (selector_) {
                ::SetCapture(hwnd());
                selector_->buttonDown(toDesktop(lParam), (wParam & MK_CONTROL) != 0);
                update();
            }
            return 0;
        case WM_LBUTTONUP:
            if (selector_) {
                if (::GetCapture() == hwnd()) ::ReleaseCapture();
                selector_->buttonUp(toDesktop(lParam), (wParam & MK_CONTROL) != 0);
                update();
            }
            return 0;
        case WM_LBUTTONDBLCLK:
            if (selector_) {
                ::SetCapture(hwnd());
                selector_->doubleClick(toDesktop(lParam), (wParam & MK_CONTROL) != 0);
                update();
            }
            return 0;
        case WM_RBUTTONDOWN:
            return 0;
        case WM_RBUTTONUP:
            // On the release, so the button's other half does not reach a window beneath.
            if (selector_) {
                selector_->rightClick();
                update();
            }
            return 0;
        case WM_CONTEXTMENU:
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            if (selector_) {
                const bool shift = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
                switch (wParam) {
                    case VK_LEFT:
                        selector_->key(capture::SelectKey::Left, shift, ctrl);
                        break;
                    case VK_RIGHT:
                        selector_->key(capture::SelectKey::Right, shift, ctrl);
                        break;
                    case VK_UP:
                        selector_->key(capture::SelectKey::Up, shift, ctrl);
                        break;
                    case VK_DOWN:
                        selector_->key(capture::SelectKey::Down, shift, ctrl);
                        break;
                    case VK_RETURN:
                        selector_->key(capture::SelectKey::Enter, shift, ctrl);
                        break;
                    case VK_SPACE:
                        selector_->key(capture::SelectKey::Space, shift, ctrl);
                        break;
                    case VK_ESCAPE:
                        selector_->key(capture::SelectKey::Escape, shift, ctrl);
                        break;
                    case 'M':
                        selector_->key(capture::SelectKey::Magnifier, shift, ctrl);
                        break;
                    case VK_CONTROL:
                        selector_->ctrlChanged(true);
                        break;
                    default:
                        return message == WM_SYSKEYDOWN ? defaultHandling(message, wParam, lParam) : 0;
                }
                update();
            }
            return 0;
        case WM_KEYUP:
            if (selector_ && wParam == VK_CONTROL) {
                selector_->ctrlChanged(false);
                update();
            }
            return 0;
        case WM_SETCURSOR:
            if (LOWORD(lParam) == HTCLIENT) {
                POINT p{};
                ::GetCursorPos(&p);
                ::SetCursor(cursorFor({p.x, p.y}));
                return TRUE;
            }
            break;
        case WM_DISPLAYCHANGE:
            // The frozen picture no longer matches the monitors.
            if (selector_) {
                selector_->screensChanged();
                update();
            }
            return 0;
        case WM_CLOSE:
            if (selector_) {
                selector_->key(capture::SelectKey::Escape, false, false);
                update();
            }
            return 0;
        case WM_DPICHANGED:
            return 0;  // it covers the virtual screen in pixels whatever the monitors' scale
        default:
            break;
    }
    return defaultHandling(message, wParam, lParam);
}

}  // namespace tivolen::win
