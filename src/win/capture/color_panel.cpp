/*
 * Samples the screen pixel under the mouse pointer on a timer, shows it as text and as a filled
 * swatch, and keeps a list of colour texts that can be copied or deleted from a popup menu. Each
 * timer step writes the label and shapeColor_; the label is then the only store of the sampled
 * text, which labelColorText reads back. The list box likewise holds its entries as plain strings,
 * and drawing a row works out its swatch from that string, so no second copy has to be kept in
 * step. Positions are held at 96 dots per inch and scaled in layout, which takes effect only once
 * the three child controls exist.
 */
#include "win/capture/color_panel.h"

#include <commctrl.h>
#include <windowsx.h>

#include "core/failure.h"
#include "win/common/text.h"
#include "win/output/clipboard.h"

namespace tivolen::win {

namespace {

// Positions in the panel at 96 dots per inch: left, top, right, bottom.
constexpr RECT kShapeColor{0, 0, 25, 17};
constexpr RECT kLabelColor{32, 2, 97, 19};
constexpr RECT kListBoxColor{0, 20, 129, 90};
constexpr int kFontHeight = 11;

// LB_GETTEXTLEN leaves out the terminating null that LB_GETTEXT writes, hence the extra element: a
// 7-character entry gets a buffer of 8 and is cut back to 7. An index the list refuses gives an
// empty string.
std::wstring ListText(HWND list, int index) {
    const LRESULT length = ::SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == LB_ERR) return {};
    std::wstring s(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got =
        ::SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(s.data()));
    s.resize(got == LB_ERR ? 0 : static_cast<std::size_t>(got));
    return s;
}

void Fill(HDC dc, const RECT& r, COLORREF color) {
    BrushHandle brush(::CreateSolidBrush(color));
    ::FillRect(dc, &r, brush.get());
}

}  // namespace

// There are two failure results: nullopt when the pointer position can't be read, and CLR_INVALID
// when there is no screen DC or GetPixel finds no pixel there. The timer step skips only the
// first; CLR_INVALID goes on to ColorText and ShapeColor like a colour.
std::optional<COLORREF> PixelUnderCursor() {
    WindowDc screen(nullptr);
    POINT p{};
    if (!::GetCursorPos(&p)) return std::nullopt;
    return screen ? ::GetPixel(screen.get(), p.x, p.y) : CLR_INVALID;
}

ColorPanelWindow::ColorPanelWindow(HWND parent, capture::Clipboard* clipboard) : clipboard_(clipboard) {
    // A clipboard passed in stays the caller's and must outlive the panel. With null, the panel
    // makes its own on the top-level window above parent and keeps it in ownClipboard_.
    if (!clipboard_) {
        ownClipboard_ = std::make_unique<Win32Clipboard>(::GetAncestor(parent, GA_ROOT));
        clipboard_ = ownClipboard_.get();
    }
    registerWindowClass(kClassName, 0, nullptr, nullptr, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    create(kClassName, L"", WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 0, 10, 10, parent);

    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // The 10 x 10 size is a placeholder until layout runs. For a child window the menu parameter
    // carries the control id, which WM_DRAWITEM and WM_MEASUREITEM later report as CtlID.
    auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex, int id) {
        return ::CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, hwnd(),
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };
    shape_ = make(L"STATIC", L"", SS_OWNERDRAW, 0, kIdShape);
    label_ = make(L"STATIC", Widen(capture::kInitialColorText).c_str(), SS_LEFT | SS_NOPREFIX, 0, kIdLabel);
    // LBS_HASSTRINGS makes the owner-drawn list store the texts itself; without it LB_GETTEXT
    // would not return them. LBS_NOINTEGRALHEIGHT keeps the height layout sets instead of rounding
    // it to whole rows.
    list_ = make(
        WC_LISTBOXW, L"",
        WS_VSCROLL | WS_TABSTOP | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
        WS_EX_CLIENTEDGE, kIdList);

    menu_.reset(::CreatePopupMenu());
    ::AppendMenuW(menu_.get(), MF_STRING, kIdColorCopy, L"복사");
    ::AppendMenuW(menu_.get(), MF_STRING, kIdColorDelete, L"삭제");
    // The WM_SIZE sent during creation was ignored for want of children, so the first real
    // placement has to be asked for here.
    layout();
}

ColorPanelWindow::~ColorPanelWindow() {
    enableColorTimer(false);
}

void ColorPanelWindow::layout() {
    // The panel's own creation sends WM_SIZE before its children exist.
    if (!shape_ || !label_ || !list_) return;
    // Width and height are differences of scaled edges, not scaled lengths, so equal edges land on
    // the same pixel whatever the rounding. At 96 dots per inch the label is 97 - 32 = 65 wide and
    // 19 - 2 = 17 high.
    auto place = [&](HWND w, const RECT& r) {
        ::MoveWindow(w, scaled(r.left), scaled(r.top), scaled(r.right) - scaled(r.left),
                     scaled(r.bottom) - scaled(r.top), TRUE);
    };
    // Plain resizes skip this block. The row height belongs in it because a fixed-height list asks
    // for its measure only once, at creation.
    if (fontDpi_ != dpi()) {
        fontDpi_ = dpi();
        LOGFONTW lf{};
        // A negative height asks for the character height without internal leading: -11 at 96 dots
        // per inch.
        lf.lfHeight = -scaled(kFontHeight);
        lf.lfWeight = FW_NORMAL;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
        // The scalable Courier, so the digits stay sharp at every resolution.
        wcscpy(lf.lfFaceName, L"Courier New");
        // The controls hold only the handle and the panel keeps ownership. Since reset deletes the
        // previous font, both controls must be given the new one.
        font_.reset(::CreateFontIndirectW(&lf));
        ::SendMessageW(label_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
        ::SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
        ::SendMessageW(list_, LB_SETITEMHEIGHT, 0, scaled(capture::kEntryHeight));
    }
    place(shape_, kShapeColor);
    place(label_, kLabelColor);
    place(list_, kListBoxColor);
}

std::string ColorPanelWindow::labelColorText() {
    return Narrow(WindowText(label_));
}

void ColorPanelWindow::insertColorAtTop(const std::string& text) {
    ::SendMessageW(list_, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(Widen(text).c_str()));
}

std::vector<std::string> ColorPanelWindow::entries() const {
    std::vector<std::string> out;
    const LRESULT count = ::SendMessageW(list_, LB_GETCOUNT, 0, 0);
    // Top row first. An LB_ERR count is -1, so the loop doesn't run and the result is empty.
    for (int i = 0; i < count; ++i) out.push_back(Narrow(ListText(list_, i)));
    return out;
}

void ColorPanelWindow::enableColorTimer(bool enabled) {
    // Without a window there is no timer to change, and timerEnabled_ keeps its value.
    if (!hwnd()) return;
    runTimer(kTimerColor, kColorIntervalMs, enabled);
    timerEnabled_ = enabled;
}

void ColorPanelWindow::Timer_ColorTimer() {
    IgnoreFailure("a step that can't read the screen keeps the last label and swatch", [&] {
        const std::optional<COLORREF> pixel = PixelUnderCursor();
        // Leaves only this step; the timer keeps running and the next step tries again.
        if (!pixel) return;
        const std::wstring text = Widen(capture::ColorText(*pixel));
        // Rewritten only when it changes: at a hundred steps a second, anything else flickers.
        if (text != WindowText(label_)) ::SetWindowTextW(label_, text.c_str());
        const COLORREF fill = capture::ShapeColor(*pixel);
        // Compared separately from the text, so the swatch repaints only when its own colour
        // changes. No erase is needed, as drawShape covers the whole control.
        if (fill != shapeColor_) {
            shapeColor_ = fill;
            ::InvalidateRect(shape_, nullptr, FALSE);
        }
    });
}

void ColorPanelWindow::Color_CopyClick() {
    const LRESULT selected = ::SendMessageW(list_, LB_GETCURSEL, 0, 0);
    if (selected == LB_ERR) return;
    clipboard_->copyTextToClipboard(Narrow(ListText(list_, static_cast<int>(selected))));
}

void ColorPanelWindow::Color_DeleteClick() {
    const LRESULT selected = ::SendMessageW(list_, LB_GETCURSEL, 0, 0);
    if (selected == LB_ERR) return;
    ::SendMessageW(list_, LB_DELETESTRING, static_cast<WPARAM>(selected), 0);
}

void ColorPanelWindow::drawShape(const DRAWITEMSTRUCT& item) const {
    // A rectangle with a 1-pixel black outline, filled with the current colour.
    BrushHandle fill(::CreateSolidBrush(shapeColor_));
    PenHandle outline(::CreatePen(PS_SOLID, 1, RGB(0, 0, 0)));
    // The guards are declared after the brush and pen, so they go first: a GDI object must not be
    // deleted while it is still selected into a DC.
    SelectGuard brush(item.hDC, fill.get());
    SelectGuard pen(item.hDC, outline.get());
    const RECT& r = item.rcItem;
    ::Rectangle(item.hDC, r.left, r.top, r.right, r.bottom);
}

void ColorPanelWindow::ListBox_ColorDrawItem(const DRAWITEMSTRUCT& item) {
    // An empty list with the focus sends item -1, which has no text to draw.
    if (item.itemID == static_cast<UINT>(-1)) return;
    // A change of focus alone is skipped, since no focus rectangle is drawn here.
    if (!(item.itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) return;
    const HDC dc = item.hDC;
    const RECT& r = item.rcItem;
    const capture::EntryLook look = capture::EntryLookFor((item.itemState & ODS_SELECTED) != 0);
    const std::wstring text = ListText(list_, static_cast<int>(item.itemID));

    Fill(dc, r, look.background);
    {
        SelectGuard font(dc, font_.get());
        ::SetBkColor(dc, look.background);
        ::SetTextColor(dc, look.text);
        ::ExtTextOutW(dc, scaled(capture::kEntryTextLeft), r.top + scaled(capture::kEntryTextDown),
                      ETO_CLIPPED | ETO_OPAQUE, &r, text.c_str(), static_cast<UINT>(text.size()), nullptr);
    }
    const int inset = scaled(capture::kSwatchInset);
    // The right edge counts from the list's client edge, not from r.left, while the other three
    // follow the row.
    const RECT box{r.left + inset, r.top + inset, scaled(capture::kSwatchRight), r.bottom - inset};
    Fill(dc, box, capture::SwatchColor(Narrow(text)));
    // The outline runs through all four corners, so on the right and bottom it lies just
    // outside the fill.
    PenHandle black(::CreatePen(PS_SOLID, 1, RGB(0, 0, 0)));
    SelectGuard pen(dc, black.get());
    ::MoveToEx(dc, box.left, box.top, nullptr);
    ::LineTo(dc, box.right, box.top);
    ::LineTo(dc, box.right, box.bottom);
    ::LineTo(dc, box.left, box.bottom);
    ::LineTo(dc, box.left, box.top);
}

void ColorPanelWindow::showPopupMenu(POINT at) {
    // The keyboard menu key reports -1, -1 instead of a position, so the menu opens at the list's
    // top left corner.
    if (at.x == -1 && at.y == -1) {
        RECT r{};
        ::GetWindowRect(list_, &r);
        at = {r.left, r.top};
    }
    // TPM_RETURNCMD hands back the chosen id instead of posting WM_COMMAND, and 0 when the menu is
    // dismissed, which matches neither branch. Both commands act on the selected row, not on the
    // one under the pointer.
    const UINT chosen = static_cast<UINT>(::TrackPopupMenu(
        menu_.get(), TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, hwnd(), nullptr));
    if (chosen == kIdColorCopy)
        Color_CopyClick();
    else if (chosen == kIdColorDelete)
        Color_DeleteClick();
}

LRESULT ColorPanelWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
        case WM_DPICHANGED_AFTERPARENT:
            layout();
            return 0;
        case WM_SHOWWINDOW:
            // The panel lies over the output-target controls while it is shown.
            if (wParam)
                ::SetWindowPos(hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            break;
        case WM_TIMER:
            if (wParam == kTimerColor) Timer_ColorTimer();
            return 0;
        case WM_MEASUREITEM: {
            auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            // Sent while the list is still being created, before list_ is assigned, so the control
            // is recognised by its id.
            if (measure->CtlID == static_cast<UINT>(kIdList)) {
                measure->itemHeight = static_cast<UINT>(scaled(capture::kEntryHeight));
                return TRUE;
            }
            break;
        }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item->CtlID == static_cast<UINT>(kIdList))
                ListBox_ColorDrawItem(*item);
            else if (item->CtlID == static_cast<UINT>(kIdShape))
                drawShape(*item);
            return TRUE;
        }
        case WM_CONTEXTMENU:
            if (reinterpret_cast<HWND>(wParam) == list_) {
                showPopupMenu({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                return 0;
            }
            break;
        case WM_COMMAND:
            // A zero lParam marks a menu command; the list's own notifications carry its window
            // handle and are ignored.
            if (LOWORD(wParam) == kIdColorCopy && lParam == 0)
                Color_CopyClick();
            else if (LOWORD(wParam) == kIdColorDelete && lParam == 0)
                Color_DeleteClick();
            return 0;
        case WM_CTLCOLORSTATIC: {
            const HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetBkColor(dc, RGB(255, 255, 255));
            ::SetTextColor(dc, RGB(0, 0, 0));
            // A stock brush, so nobody has to delete it; it matches the class background and keeps
            // the label's box from showing.
            return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
        }
        default:
            break;
    }
    return defaultHandling(message, wParam, lParam);
}

}  // namespace tivolen::win
