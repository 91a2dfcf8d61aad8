/*
 * Runs a small topmost form that sets the inner width and height of an AreaFrame. Pressing the
 * frame's label calls openFromLabel(), which fills both fields from the frame's present size and
 * runs the form; Button1Click() turns the fields back into an outer size and gives it to the
 * frame. The edits are subclassed, so typed characters, the up and down keys and leaving a field
 * pass through fieldMessage(), while the arrow controls report to onSpin(). The frame has to
 * outlive the dialog, whose destructor still writes to it.
 */
#include "win/capture/area_dialog.h"

#include <commctrl.h>

#include <vector>

#include "win/capture/area_frame.h"
#include "win/common/text.h"

namespace tivolen::win {

namespace {

// Single border with only a close box; above every ordinary window.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kDialogExStyle = WS_EX_TOPMOST;

// The layout at 96 dots per inch; scaled with the dialog's screen like the main window.
constexpr int kClientWidth = 108, kClientHeight = 107;
constexpr RECT kLabel1{8, 8, 39, 23}, kLabel2{8, 32, 39, 47};
// Each edit gives up the right end of its field to the arrows: it spans 40 to 80 and they span 80
// to 97.
constexpr int kFieldLeft = 40, kFieldRight = 97, kSpinWidth = 17, kFieldHeight = 21;
constexpr int kField1Top = 8, kField2Top = 32;
constexpr RECT kButton1{8, 72, 97, 97};

char32_t UserDecimalSeparator() {
    wchar_t sep[8] = {};
    // The count returned includes the terminating null, so 1 or less means no separator was read
    // and the point stands in. Only the first character of a longer one is used.
    if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, sep, 8) > 1) return sep[0];
    return U'.';
}

}  // namespace

// The limits come from the primary screen's size once, at construction. The frame's window must
// exist already, as it becomes the owner, and the label callback is set last because it needs the
// controls.
AreaDialog::AreaDialog(AreaFrame& frame)
    : frame_(frame),
      widthLimits_(capture::WidthFieldLimits(::GetSystemMetrics(SM_CXSCREEN))),
      heightLimits_(capture::HeightFieldLimits(::GetSystemMetrics(SM_CYSCREEN))),
      decimalSeparator_(UserDecimalSeparator()) {
    registerWindowClass(kClassName, 0, nullptr, nullptr, ::GetSysColorBrush(COLOR_BTNFACE));
    create(kClassName, L"영역범위", kDialogStyle, kDialogExStyle, 0, 0, 200, 150, frame.hwnd());
    createControls();
    layout();
    frame_.onLabelPressed = [this] { openFromLabel(); };
}

// The callback holds this object's address, so it must be gone before the object is.
AreaDialog::~AreaDialog() {
    frame_.onLabelPressed = nullptr;
}

void AreaDialog::createControls() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex, int id) {
        return ::CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, hwnd(),
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };
    label1_ = make(L"STATIC", L"가로 :", SS_LEFT | SS_NOPREFIX, 0, 0);
    label2_ = make(L"STATIC", L"세로 :", SS_LEFT | SS_NOPREFIX, 0, 0);
    edit1_ = make(WC_EDITW, L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, kIdEdit1);
    // Without UDS_SETBUDDYINT the control does not write to the edit; onSpin() does that.
    spin1_ = make(UPDOWN_CLASSW, L"", UDS_NOTHOUSANDS, 0, kIdSpin1);
    edit2_ = make(WC_EDITW, L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, kIdEdit2);
    spin2_ = make(UPDOWN_CLASSW, L"", UDS_NOTHOUSANDS, 0, kIdSpin2);
    button1_ = make(WC_BUTTONW, L"확인", WS_TABSTOP | BS_PUSHBUTTON, 0, kIdButton1);
    // The arrows only report which way they were pressed: the field's own value, read by the
    // field's rules, is what steps. Keeping the control's position in the middle of a range
    // means it never stops reporting at an end.
    for (HWND spin : {spin1_, spin2_}) {
        ::SendMessageW(spin, UDM_SETRANGE32, static_cast<WPARAM>(-100), 100);
        ::SendMessageW(spin, UDM_SETPOS32, 0, 0);
    }
    for (HWND field : {edit1_, edit2_})
        ::SetWindowSubclass(field, &AreaDialog::fieldProc, 1, reinterpret_cast<DWORD_PTR>(this));
}

void AreaDialog::layout() {
    const int dpi = this->dpi();
    auto place = [&](HWND w, int l, int t, int r, int b) {
        ::MoveWindow(w, scaled(l), scaled(t), scaled(r) - scaled(l), scaled(b) - scaled(t), FALSE);
    };
    place(label1_, kLabel1.left, kLabel1.top, kLabel1.right, kLabel1.bottom);
    place(label2_, kLabel2.left, kLabel2.top, kLabel2.right, kLabel2.bottom);
    place(edit1_, kFieldLeft, kField1Top, kFieldRight - kSpinWidth, kField1Top + kFieldHeight);
    place(spin1_, kFieldRight - kSpinWidth, kField1Top, kFieldRight, kField1Top + kFieldHeight);
    place(edit2_, kFieldLeft, kField2Top, kFieldRight - kSpinWidth, kField2Top + kFieldHeight);
    place(spin2_, kFieldRight - kSpinWidth, kField2Top, kFieldRight, kField2Top + kFieldHeight);
    place(button1_, kButton1.left, kButton1.top, kButton1.right, kButton1.bottom);

    // The desktop's icon-title font, at this screen's resolution.
    LOGFONTW lf{};
    ::SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof lf, &lf, 0);
    const int systemDpi = static_cast<int>(::GetDpiForSystem());
    // The font's height fits the system resolution and is converted to the dialog's: -12 at 96
    // becomes -15 at 120.
    if (systemDpi && dpi != systemDpi) lf.lfHeight = ::MulDiv(lf.lfHeight, dpi, systemDpi);
    font_.reset(::CreateFontIndirectW(&lf));
    for (HWND w : {label1_, label2_, edit1_, edit2_, button1_})
        ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);

    RECT r{0, 0, scaled(kClientWidth), scaled(kClientHeight)};
    ::AdjustWindowRectExForDpi(&r, kDialogStyle, FALSE, kDialogExStyle, static_cast<UINT>(dpi));
    ::SetWindowPos(hwnd(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int AreaDialog::widthValue() const {
    return capture::SpinFieldValue(Narrow(WindowText(edit1_)), widthLimits_);
}
int AreaDialog::heightValue() const {
    return capture::SpinFieldValue(Narrow(WindowText(edit2_)), heightLimits_);
}

void AreaDialog::fill(int innerWidth, int innerHeight) {
    ::SetWindowTextW(edit1_, std::to_wstring(innerWidth).c_str());
    ::SetWindowTextW(edit2_, std::to_wstring(innerHeight).c_str());
}

// Undoes FrameSizeForInner(): the outer size for an empty inner area is the frame's own share, and
// subtracting it leaves the inner size. If that share were 6 by 6, an outer 206 by 106 would show
// 200 and 100.
bool AreaDialog::openFromLabel() {
    const RECT r = frame_.outerRect();
    const Size outer{r.right - r.left, r.bottom - r.top};
    const Size none = capture::FrameSizeForInner(0, 0);
    fill(outer.width - none.width, outer.height - none.height);
    return showModal();
}

// Does not fill the fields: they show the text they last held unless fill() ran before.
bool AreaDialog::showModal() {
    return runForm(edit1_);
}

void AreaDialog::Button1Click() {
    const Size size = capture::FrameSizeForInner(widthValue(), heightValue());
    frame_.setFrameSize(size.width, size.height);
    closeForm(true);
}

const capture::SpinLimits& AreaDialog::limitsOf(HWND field) const {
    return field == edit2_ ? heightLimits_ : widthLimits_;
}

// Steps from the text as it stands, even when half typed, by the field's own limits; the result
// replaces the text and is selected.
void AreaDialog::stepField(HWND field, int delta) {
    const int value = capture::StepSpin(Narrow(WindowText(field)), delta, limitsOf(field));
    ::SetWindowTextW(field, std::to_wstring(value).c_str());
    ::SendMessageW(field, EM_SETSEL, 0, -1);
}

void AreaDialog::onSpin(const NMUPDOWN& change) {
    const HWND field = change.hdr.hwndFrom == spin2_ ? edit2_ : edit1_;
    // Moving the focus first makes the other field handle WM_KILLFOCUS and tidy its text before
    // this one steps.
    if (::GetFocus() != field) ::SetFocus(field);
    // Only the sign counts: the control raises iDelta while an arrow is held, and a value of 5
    // still steps by 1.
    stepField(field, change.iDelta > 0 ? 1 : -1);
}

LRESULT CALLBACK AreaDialog::fieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                       DWORD_PTR self) {
    // The last message a window gets: the subclass is removed here, without touching the dialog
    // object.
    if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(field, &AreaDialog::fieldProc, 1);
        return ::DefSubclassProc(field, message, wParam, lParam);
    }
    return Guarded(field, LRESULT{0}, [&] {
        return reinterpret_cast<AreaDialog*>(self)->fieldMessage(field, message, wParam, lParam);
    });
}

LRESULT AreaDialog::fieldMessage(HWND field, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_GETDLGCODE: {
            LRESULT code = ::DefSubclassProc(field, message, wParam, lParam);
            // Enter is the field's to refuse (with a beep), not the dialog's to take as "확인".
            const auto* msg = reinterpret_cast<const MSG*>(lParam);
            if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) code |= DLGC_WANTMESSAGE;
            return code;
        }
        case WM_CHAR:
            // Backspace and Ctrl+V come as characters too and go through this test; pasted text
            // does not, and is dealt with when the value is read or the field is left.
            if (!capture::SpinAcceptsChar(static_cast<char32_t>(wParam), decimalSeparator_)) {
                ::MessageBeep(MB_OK);
                return 0;
            }
            break;
        case WM_KEYDOWN:
            if (wParam == VK_UP || wParam == VK_DOWN) {
                stepField(field, wParam == VK_UP ? 1 : -1);
                return 0;
            }
            break;
        case WM_KILLFOCUS:
            // An empty result leaves the text alone. The message still goes on to the edit, which
            // must give up its caret.
            if (const auto text = capture::TextAfterLeaving(Narrow(WindowText(field)), limitsOf(field)))
                ::SetWindowTextW(field, Widen(*text).c_str());
            break;
        default:
            break;
    }
    return ::DefSubclassProc(field, message, wParam, lParam);
}

LRESULT AreaDialog::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == kIdButton1 && (HIWORD(wParam) == BN_CLICKED || lParam == 0))
                Button1Click();
            else if (LOWORD(wParam) == IDCANCEL)
                closeForm(false);
            return 0;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->code == UDN_DELTAPOS) {
                onSpin(*reinterpret_cast<const NMUPDOWN*>(lParam));
                return TRUE;  // the control's own position stays where it is
            }
            break;
        }
        default:
            break;
    }
    // The optional tells an answer of 0 from a message the form left alone.
    if (const std::optional<LRESULT> handled = formMessage(message, wParam, lParam)) return *handled;
    return defaultHandling(message, wParam, lParam);
}

}  // namespace tivolen::win
