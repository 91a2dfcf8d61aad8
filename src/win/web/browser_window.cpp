/*
 * Builds and runs the browser window: history buttons, address box and go button on top, the page
 * in the middle, a status bar below. The panels pass their controls' notifications to the
 * top-level window, where onCommand and drawButton serve them, while the browser control reports
 * back through the WB methods. Sizes flow from layout() to the panels, whose resize callbacks
 * place what lies on them. Closing only hides the window, so it can be shown again with its page,
 * and the functions at the end hand that live page to the full-page capture.
 */
#include "win/web/browser_window.h"

#include <commctrl.h>

#include <algorithm>

#include "core/capture/capture_command.h"
#include "core/failure.h"
#include "core/web/page_step.h"
#include "win/app/app_ui.h"
#include "win/common/text.h"
#include "win/image/captured_images.h"
#include "win/web/document_access.h"
#include "win/web/full_page_render.h"

namespace tivolen::win {

namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// An application window: its own taskbar button, although it has no owner.
constexpr DWORD kExStyle = WS_EX_APPWINDOW;
// Sizes are in pixels at 96 dots per inch and go through scaled() for the window's resolution.
// Only the first create call takes the client size unscaled, as the resolution is not known before
// the window exists.
constexpr int kClientWidth = 671;
constexpr int kClientHeight = 554;
constexpr int kToolBarHeight = 33;
constexpr int kStatusBarHeight = 19;
constexpr int kHistoryPanelWidth = 57;
constexpr int kGoPanelWidth = 29;
constexpr int kButtonSide = 25;
constexpr int kPopupWidth = 121;
constexpr int kPopupHeight = 33;
constexpr int kPopupRightGap = 20;

}  // namespace

// A borderless panel: a plain background in its colour, children laid out by its owner. The
// notifications of the controls on it go on to the browser window, which handles them all.
class WebPanel : public Window {
public:
    static constexpr const wchar_t* kClassName = L"TivolenWebPanel";

    // `parent` is the window the panel lies in, `form` the one that receives its controls'
    // notifications. They differ for nested panels, which so reach the browser window in one step.
    WebPanel(HWND parent, HWND form, COLORREF color, bool visible, std::function<void()> onResize = {})
        : form_(form), color_(color), brush_(::CreateSolidBrush(color)), onResize_(std::move(onResize)) {
        registerWindowClass(kClassName, 0, nullptr, nullptr, nullptr);
        // WM_SIZE can arrive during this call and run the callback before the owner has stored its
        // pointer to the panel. The resize handlers therefore test their pointers.
        create(kClassName, L"", WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | (visible ? WS_VISIBLE : 0), 0,
               0, 0, 10, 10, parent);
    }

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case WM_ERASEBKGND: {
                RECT r{};
                ::GetClientRect(hwnd(), &r);
                ::FillRect(reinterpret_cast<HDC>(wParam), &r, brush_.get());
                return 1;
            }
            case WM_CTLCOLORSTATIC:
                ::SetBkColor(reinterpret_cast<HDC>(wParam), color_);
                // The label gets the panel's colour behind its text and around it. Windows does
                // not free the returned brush, so it has to live as long as the panel does.
                return reinterpret_cast<LRESULT>(brush_.get());
            case WM_SIZE:
                if (onResize_) onResize_();
                return 0;
            case WM_COMMAND:
            case WM_DRAWITEM:
            case WM_NOTIFY:
                // Controls notify their direct parent, which is the panel. The message is sent
                // rather than posted, because lParam may point to data valid only during the call
                // and the result has to go back.
                return ::SendMessageW(form_, message, wParam, lParam);
            default:
                break;
        }
        return defaultHandling(message, wParam, lParam);
    }

private:
    HWND form_;
    COLORREF color_;
    BrushHandle brush_;
    std::function<void()> onResize_;
};

// The stored address without surrounding control characters or blanks as TrimControl removes them;
// when nothing is left, the default address.
std::string WebHomeAddress(app::SettingsStore& settings) {
    std::string home = app::TrimControl(settings.read(kWebHomeValue));
    return home.empty() ? kDefaultWebHome : home;
}

BrowserWindow::BrowserWindow(app::SettingsStore& settings, ModeList modeList)
    : settings_(settings), modeList_(std::move(modeList)) {
    registerWindowClass(kClassName, 0, SharedAppIcon(), nullptr, ::GetSysColorBrush(COLOR_BTNFACE));
    create(kClassName, L"WBFrm", kStyle, kExStyle, CW_USEDEFAULT, CW_USEDEFAULT, kClientWidth, kClientHeight,
           nullptr);
    // The outer size that gives the client area its size at the window's resolution.
    RECT outer{0, 0, scaled(kClientWidth), scaled(kClientHeight)};
    ::AdjustWindowRectExForDpi(&outer, kStyle, FALSE, kExStyle, static_cast<UINT>(dpi()));
    ::SetWindowPos(hwnd(), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The WM_SIZE messages of the calls above came before any panel existed, and layout() ignored
    // them; createControls() ends with a layout of its own.
    createControls();
    // Comes after the controls, because it starts the first navigation, and the event handlers use
    // the address box, the notice and the browser without testing for them.
    FormCreate();
}

BrowserWindow::~BrowserWindow() {
    // If the window is already destroyed, its timers went with it.
    if (hwnd()) ::KillTimer(hwnd(), kTimerPopup);
}

HWND BrowserWindow::Panel1() const {
    return panel1_ ? panel1_->hwnd() : nullptr;
}
HWND BrowserWindow::Panel2() const {
    return panel2_ ? panel2_->hwnd() : nullptr;
}
HWND BrowserWindow::Panel3() const {
    return panel3_ ? panel3_->hwnd() : nullptr;
}
HWND BrowserWindow::Panel4() const {
    return panel4_ ? panel4_->hwnd() : nullptr;
}
HWND BrowserWindow::Panel5() const {
    return panel5_ ? panel5_->hwnd() : nullptr;
}
HWND BrowserWindow::Panel_Popup() const {
    return popup_ ? popup_->hwnd() : nullptr;
}

// ---- creation -------------------------------------------------------------------------------

void BrowserWindow::createControls() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    // Controls start at a nominal 10 x 10 and are placed later. For a child window the menu
    // parameter carries the identifier, which comes back in WM_COMMAND and in the CtlID of
    // WM_DRAWITEM.
    auto child = [&](HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle,
                     int id) {
        return ::CreateWindowExW(exStyle, cls, text, WS_CHILD | style, 0, 0, 10, 10, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };

    panel1_ = std::make_unique<WebPanel>(hwnd(), hwnd(), face, true);
    panel3_ = std::make_unique<WebPanel>(panel1_->hwnd(), hwnd(), face, true);
    // Both history buttons start disabled; WBCommandStateChange enables them when the control
    // reports history in their direction.
    back_ =
        child(panel3_->hwnd(), WC_BUTTONW, L"", WS_VISIBLE | WS_DISABLED | BS_OWNERDRAW, 0, kIdButtonBack);
    forward_ =
        child(panel3_->hwnd(), WC_BUTTONW, L"", WS_VISIBLE | WS_DISABLED | BS_OWNERDRAW, 0, kIdButtonForward);
    panel4_ = std::make_unique<WebPanel>(panel1_->hwnd(), hwnd(), face, true);
    go_ = child(panel4_->hwnd(), WC_BUTTONW, L"", WS_VISIBLE | BS_OWNERDRAW, 0, kIdButtonGo);
    panel5_ = std::make_unique<WebPanel>(panel1_->hwnd(), hwnd(), face, true, [this] { Panel5Resize(); });
    edit_ = child(panel5_->hwnd(), WC_EDITW, Widen(WebHomeAddress(settings_)).c_str(),
                  WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, kIdEditUrl);
    ::SetWindowSubclass(edit_, &BrowserWindow::editProc, 1, reinterpret_cast<DWORD_PTR>(this));

    // Built from the outside in, since each window needs its parent's handle: panel, scroll box,
    // browser control. Panel2Resize can run in between and skips what is not there yet.
    panel2_ = std::make_unique<WebPanel>(hwnd(), hwnd(), face, true, [this] { Panel2Resize(); });
    scrollBox_ = std::make_unique<ScrollBox>(panel2_->hwnd(), 0, 0, 10, 10);
    wb_ = std::make_unique<BrowserControl>(scrollBox_->hwnd(), static_cast<BrowserEvents&>(*this));
    scrollBox_->setContent(wb_->hwnd());
    // Created hidden; WBNewWindow2 shows it and the timer hides it again.
    popup_ = std::make_unique<WebPanel>(panel2_->hwnd(), hwnd(), kPopupColor, false);
    label_ = child(popup_->hwnd(), WC_STATICW, L"Popup Remove", WS_VISIBLE | SS_CENTER, 0, 0);
    // The notice lies over the page.
    ::SetWindowPos(popup_->hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    // Placed by layout(), not by the status bar itself, so it keeps its height of 19.
    status_ = child(hwnd(), STATUSCLASSNAMEW, L"",
                    WS_VISIBLE | SBARS_SIZEGRIP | CCS_NOPARENTALIGN | CCS_NORESIZE, 0, 0);
    layout();
}

void BrowserWindow::applyFont() {
    LOGFONTW lf{};
    if (!::SystemParametersInfoForDpi(SPI_GETICONTITLELOGFONT, sizeof lf, &lf, 0, static_cast<UINT>(dpi())))
        return;
    FontHandle font(::CreateFontIndirectW(&lf));
    if (!font) return;
    for (HWND w : {edit_, label_, status_})
        ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    // The former font is replaced only now, after the controls were given the new one. A control
    // goes on using the handle it was given, so freeing the old font earlier would leave them with
    // a deleted one.
    font_ = std::move(font);
}

void BrowserWindow::layout() {
    // WM_SIZE already arrives while the window is being built; until the status bar, the last
    // control made, exists there is nothing to lay out.
    if (!panel1_ || !panel2_ || !status_) return;
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    // At 96 dots per inch a client area of 671 x 554 leaves 671 - 57 - 29 = 585 for the address
    // panel's width and 554 - 33 - 19 = 502 for the page's height. Both are held at 0 or more when
    // the window gets very small.
    const int width = client.right;
    const int height = client.bottom;
    const int tool = scaled(kToolBarHeight);
    const int statusHeight = scaled(kStatusBarHeight);
    const int button = scaled(kButtonSide);

    ::MoveWindow(panel1_->hwnd(), 0, 0, width, tool, TRUE);
    ::MoveWindow(panel3_->hwnd(), 0, 0, scaled(kHistoryPanelWidth), tool, TRUE);
    ::MoveWindow(back_, 0, scaled(2), button, button, TRUE);
    ::MoveWindow(forward_, scaled(25), scaled(2), button, button, TRUE);
    ::MoveWindow(panel4_->hwnd(), width - scaled(kGoPanelWidth), 0, scaled(kGoPanelWidth), tool, TRUE);
    ::MoveWindow(go_, scaled(3), scaled(1), button, button, TRUE);
    ::MoveWindow(panel5_->hwnd(), scaled(kHistoryPanelWidth), 0,
                 std::max(0, width - scaled(kHistoryPanelWidth) - scaled(kGoPanelWidth)), tool, TRUE);

    ::MoveWindow(status_, 0, height - statusHeight, width, statusHeight, TRUE);
    ::MoveWindow(panel2_->hwnd(), 0, tool, width, std::max(0, height - tool - statusHeight), TRUE);
}

// ---- handlers ----------------------------------------------------------------------------------

void BrowserWindow::FormCreate() {
    applyFont();
    // The page area shows a blank page until the user loads one.
    IgnoreFailure("without a browser control the window still opens; the address box's Enter reports it",
                  [&] { wb_->Navigate(L"about:blank"); });
    Panel5Resize();
}

// Web-page mode captures the page of this window, so if it is selected at closing, the list goes
// back to full screen. Any other mode stays selected. Both callbacks are optional and are tested
// before use.
void BrowserWindow::FormClose() {
    if (modeList_.selectedMode && modeList_.selectedMode() == capture::kModeWebPage &&
        modeList_.resetToFullScreen)
        modeList_.resetToFullScreen();
}

void BrowserWindow::Panel5Resize() {
    // The panel's resize callback can run before the panel pointer or the edit is set.
    if (!panel5_ || !edit_) return;
    RECT r{};
    ::GetClientRect(panel5_->hwnd(), &r);
    ::MoveWindow(edit_, 0, scaled(4), r.right, scaled(21), TRUE);
}

void BrowserWindow::Panel2Resize() {
    if (!panel2_) return;
    RECT r{};
    ::GetClientRect(panel2_->hwnd(), &r);
    // ScrollBox1 fills the page area; the notice keeps 20 pixels from its right edge.
    if (scrollBox_) ::MoveWindow(scrollBox_->hwnd(), 0, 0, r.right, r.bottom, TRUE);
    if (popup_) {
        // With a page area 671 wide at 96 dots per inch the notice starts at 671 - 121 - 20 = 530.
        const int popupWidth = scaled(kPopupWidth);
        ::MoveWindow(popup_->hwnd(), r.right - popupWidth - scaled(kPopupRightGap), 0, popupWidth,
                     scaled(kPopupHeight), TRUE);
        // The label leaves the same margin on all sides: 8 + 105 + 8 = 121 across and 8 + 17 + 8 =
        // 33 down.
        if (label_) ::MoveWindow(label_, scaled(8), scaled(8), scaled(105), scaled(17), TRUE);
    }
}

void BrowserWindow::Edit_URLEnter() {
    // Posted: the edit sets its own selection while it takes the focus, after this handler.
    ::PostMessageW(edit_, EM_SETSEL, 0, -1);
}

// Enter acts as a click on the go button and takes the same way through onCommand. Setting the key
// to 0 tells editProc to drop the character.
void BrowserWindow::Edit_URLKeyPress(wchar_t& key) {
    if (key != L'\r') return;
    key = 0;  // the edit never sees Enter, so it does not beep
    ::SendMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(kIdButtonGo, BN_CLICKED), reinterpret_cast<LPARAM>(go_));
}

// A failure is let through here, unlike in the two history handlers, so a missing control does not
// pass in silence.
void BrowserWindow::Button_GOClick() {
    // Exactly as typed: no trimming, no check, no scheme added.
    wb_->Navigate(WindowText(edit_));
}

void BrowserWindow::Button_BackClick() {
    IgnoreFailure("no history in that direction: nothing to do", [&] { wb_->GoBack(); });
}

void BrowserWindow::Button_ForwardClick() {
    IgnoreFailure("no history in that direction: nothing to do", [&] { wb_->GoForward(); });
}

void BrowserWindow::Timer_PopupTimer() {
    ::KillTimer(hwnd(), kTimerPopup);
    // A window timer repeats until it is killed, so the first tick ends it. Clearing the flag lets
    // the next blocked window start it again.
    popupTimerOn_ = false;
    ::ShowWindow(popup_->hwnd(), SW_HIDE);
}

void BrowserWindow::WBCommandStateChange(long command, bool enable) {
    // The control reports each direction on its own; other command codes change nothing.
    if (command == CSC_NAVIGATEFORWARD)
        ::EnableWindow(forward_, enable);
    else if (command == CSC_NAVIGATEBACK)
        ::EnableWindow(back_, enable);
}

void BrowserWindow::WBTitleChange(const std::wstring& text) {
    const std::wstring caption = text + L" - " + AppTitle();
    ::SetWindowTextW(hwnd(), caption.c_str());
}

void BrowserWindow::WBNewWindow2(bool& cancel) {
    // The event sink writes this back to the control, which then opens no window. The notice is
    // shown without activation, so the user's focus stays where it was.
    cancel = true;
    ::SetWindowPos(popup_->hwnd(), HWND_TOP, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // A timer already running is not restarted: the notice goes about a second after the first
    // blocked window of a burst.
    if (!popupTimerOn_) {
        ::SetTimer(hwnd(), kTimerPopup, kPopupIntervalMs, nullptr);
        // With windows blocked at 0 and at half a second, the notice goes after about one second,
        // not one and a half.
        popupTimerOn_ = true;
    }
}

void BrowserWindow::WBDocumentComplete() {
    // Every completion, frames included, shows the top-level document's address.
    ::SetWindowTextW(edit_, wb_->LocationURL().c_str());
    int frameIndex = web::kNoFrame;
    ComPtr<IWebBrowser2> browser;
    // If the control reports no window of its own, the host window around it is searched instead.
    const HWND control = wb_->controlWindow() ? wb_->controlWindow() : wb_->hwnd();
    // Any result but S_OK leaves the caption as it was.
    if (BrowserFromWindow(control, browser) != S_OK) return;
    const int step = PageStep(hwnd(), browser.Get(), frameIndex);
    ::SetWindowTextW(hwnd(), std::to_wstring(step).c_str());
}

// ---- showing and closing ---------------------------------------------------------------------

void BrowserWindow::show() {
    ::ShowWindow(hwnd(), SW_SHOW);
    ::SetForegroundWindow(hwnd());
}

// Sent as WM_CLOSE, so it does the same as the title bar's close button, and the window is hidden
// by the time this returns. The object stays usable, and show() brings the window back.
void BrowserWindow::close() {
    ::SendMessageW(hwnd(), WM_CLOSE, 0, 0);
}

bool BrowserWindow::preTranslateMessage(MSG& message) {
    // wb_ is still null while the window is being built.
    return wb_ && wb_->preTranslateMessage(message);
}

// ---- drawing ---------------------------------------------------------------------------------

void BrowserWindow::drawButton(const DRAWITEMSTRUCT& item) {
    const HDC dc = item.hDC;
    const RECT r = item.rcItem;
    ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
    const bool enabled = (item.itemState & ODS_DISABLED) == 0;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    if (pressed) {
        RECT edge = r;
        ::DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
    }
    // A 16 x 16 picture in the middle (at 96 dots per inch), one pixel lower while pressed.
    const int side = scaled(16);
    // On a 25-pixel button a 16-pixel picture starts (25 - 16) / 2 = 4 pixels in, or 5 while
    // pressed.
    const int left = r.left + (r.right - r.left - side) / 2 + (pressed ? 1 : 0);
    const int top = r.top + (r.bottom - r.top - side) / 2 + (pressed ? 1 : 0);
    // Maps a point of the 16 x 16 design grid to the screen, so the shapes below grow with the
    // resolution. With a side of 32, P(8, 8) lies 16 pixels from the picture's corner.
    auto P = [&](int x, int y) { return POINT{left + ::MulDiv(x, side, 16), top + ::MulDiv(y, side, 16)}; };

    const COLORREF fill = enabled ? RGB(46, 125, 210) : ::GetSysColor(COLOR_GRAYTEXT);
    const COLORREF line = enabled ? RGB(20, 60, 120) : ::GetSysColor(COLOR_BTNSHADOW);
    PenHandle pen(::CreatePen(PS_SOLID, 1, line));
    BrushHandle brush(::CreateSolidBrush(fill));
    // Declared after the pen and brush and so destroyed before them: a GDI object must not be
    // deleted while it is selected into a device context.
    SelectGuard selectPen(dc, pen.get());
    SelectGuard selectBrush(dc, brush.get());

    switch (item.CtlID) {
        case kIdButtonBack: {
            const POINT arrow[] = {P(1, 8), P(8, 1), P(8, 5), P(15, 5), P(15, 11), P(8, 11), P(8, 15)};
            ::Polygon(dc, arrow, static_cast<int>(std::size(arrow)));
            break;
        }
        case kIdButtonForward: {
            // The back arrow mirrored: each x becomes 16 - x, so the tip moves from 1 to 15.
            const POINT arrow[] = {P(15, 8), P(8, 1), P(8, 5), P(1, 5), P(1, 11), P(8, 11), P(8, 15)};
            ::Polygon(dc, arrow, static_cast<int>(std::size(arrow)));
            break;
        }
        case kIdButtonGo: {
            // A magnifying glass: a pale lens in a dark ring, and a thick handle to the lower right.
            const COLORREF ring = enabled ? RGB(40, 40, 40) : ::GetSysColor(COLOR_GRAYTEXT);
            PenHandle ringPen(::CreatePen(PS_SOLID, std::max(1, scaled(2)), ring));
            BrushHandle lens(::CreateSolidBrush(enabled ? RGB(200, 230, 255) : ::GetSysColor(COLOR_BTNFACE)));
            {
                // The inner block ends the selection of the ring pen and lens brush before the
                // handle's pen is selected.
                SelectGuard p(dc, ringPen.get());
                SelectGuard b(dc, lens.get());
                const POINT a = P(1, 1), b2 = P(11, 11);
                ::Ellipse(dc, a.x, a.y, b2.x, b2.y);
            }
            PenHandle handle(::CreatePen(PS_SOLID, std::max(1, scaled(3)), ring));
            SelectGuard p(dc, handle.get());
            // The lens has its centre at (6, 6) and a radius of 5, so its rim crosses the diagonal
            // near 9.5. The handle starts just outside it.
            const POINT from = P(10, 10), to = P(15, 15);
            ::MoveToEx(dc, from.x, from.y, nullptr);
            ::LineTo(dc, to.x, to.y);
            break;
        }
        default:
            break;
    }
}

// ---- messages -----------------------------------------------------------------------------------

LRESULT CALLBACK BrowserWindow::editProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR self) {
    // Windows calls this directly, so an exception must not leave it; after a failure the
    // message's result is 0.
    return Guarded(edit, LRESULT{0}, [&]() -> LRESULT {
        switch (message) {
            case WM_CHAR: {
                wchar_t key = static_cast<wchar_t>(wParam);
                reinterpret_cast<BrowserWindow*>(self)->Edit_URLKeyPress(key);
                // Returning without DefSubclassProc is what keeps the character from the edit.
                if (key == 0) return 0;
                // The handler may also replace the key, so its value is what goes on to the edit.
                wParam = key;
                break;
            }
            // The subclass has to be removed before the window is gone, and this is the last
            // message it receives. The message still goes on down the chain.
            case WM_NCDESTROY:
                ::RemoveWindowSubclass(edit, &BrowserWindow::editProc, id);
                break;
            default:
                break;
        }
        return ::DefSubclassProc(edit, message, wParam, lParam);
    });
}

void BrowserWindow::onCommand(int id, int code) {
    switch (id) {
        case kIdButtonGo:
            // An owner-drawn button also reports double clicks under the same identifier with
            // another code; those do nothing here.
            if (code == BN_CLICKED) Button_GOClick();
            return;
        case kIdButtonBack:
            if (code == BN_CLICKED) Button_BackClick();
            return;
        case kIdButtonForward:
            if (code == BN_CLICKED) Button_ForwardClick();
            return;
        case kIdEditUrl:
            if (code == EN_SETFOCUS) Edit_URLEnter();
            return;
        default:
            return;
    }
}

LRESULT BrowserWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            layout();
            return 0;
        case WM_COMMAND:
            onCommand(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_DRAWITEM:
            drawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            // TRUE says that the item was drawn; the panel that forwarded the message returns it
            // in turn.
            return TRUE;
        case WM_TIMER:
            if (wParam == kTimerPopup) Timer_PopupTimer();
            return 0;
        case WM_SHOWWINDOW:
            // The message comes before the window appears, so the user does not see it jump to the
            // centre.
            if (wParam) centreOnFirstShow();
            break;
        case WM_CLOSE:
            // The default handling would destroy the window. Returning 0 after hiding it keeps the
            // page and the controls alive.
            FormClose();
            ::ShowWindow(hwnd(), SW_HIDE);
            return 0;
        case WM_DPICHANGED: {
            applyFont();
            moveToSuggestedRect(lParam);
            // Needed even if the move left the size unchanged, as the scaled measures depend on
            // the resolution.
            layout();
            return 0;
        }
        default:
            break;
    }
    return defaultHandling(message, wParam, lParam);
}

// ---- the web-page capture ------------------------------------------------------------------

void RenderFullPage(BrowserWindow& window, capture::ImageHandle image) noexcept {
    // Calls the overload that works on the control, the scroll box and the image's holder.
    // browser() is null without a control and is passed on like that.
    RenderFullPage(window.WB().browser(), window.ScrollBox1(), HolderOf(image));
}

std::function<void(capture::ImageHandle)> FullPageRendererFor(BrowserWindow& window) {
    // The window is captured by reference, so the returned function must not be called after the
    // window object is gone. A merely hidden window still serves.
    return [&window](capture::ImageHandle image) { RenderFullPage(window, image); };
}

}  // namespace tivolen::win
