#include "win/app/server_dialog.h"

#include <commctrl.h>

#include <vector>

#include "win/app/app_ui.h"
#include "win/common/text.h"
#include "win/online/notice_check.h"

namespace tivolen::win {

namespace {

constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kDialogExStyle = WS_EX_DLGMODALFRAME;
// From the connection check's worker, with no arguments: its words wait in the worker.
constexpr UINT kMsgCheckDone = WM_APP + 1;
constexpr UINT_PTR kTimerCheckWatch = 1;

// The layout at 96 dots per inch, scaled with the dialog's screen. The advanced part's four rows
// sit between the check box and the status line and take room only while shown.
constexpr int kClientWidth = 380;
constexpr int kMargin = 10;
constexpr int kLabelHeight = 16, kFieldHeight = 22, kButtonHeight = 26, kButtonWidth = 86;
constexpr int kServerLabelTop = 10, kServerTop = 28, kSeparateTop = 58;
constexpr int kRowsTop = 84, kRowHeight = 28, kRowLabelWidth = 110;
constexpr int kStatusHeight = 34;

}  // namespace

ServerDialog::ServerDialog(HWND owner, app::SettingsStore& settings, ConnectionCheck check)
    : settings_(settings), check_(std::move(check)), owner_(owner) {
    registerWindowClass(kClassName, 0, nullptr, nullptr, ::GetSysColorBrush(COLOR_BTNFACE));
    create(kClassName, L"서버 설정", kDialogStyle, kDialogExStyle, 0, 0, 400, 300, owner);
    createControls();
    showSeparate(false);
}

ServerDialog::~ServerDialog() {
    checker_.abandon(std::chrono::milliseconds(0));
}

void ServerDialog::createControls() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    auto make = [&](const wchar_t* cls, const std::wstring& text, DWORD style, DWORD ex, int id) {
        return ::CreateWindowExW(ex, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, hwnd(),
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };
    serverLabel_ = make(L"STATIC", Widen(online::kServerFieldCaption), SS_LEFT | SS_NOPREFIX, 0, 0);
    server_ = make(WC_EDITW, L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, kIdServer);
    separate_ = make(WC_BUTTONW, L"서버를 따로 지정 (고급)", WS_TABSTOP | BS_AUTOCHECKBOX, 0, kIdSeparate);
    for (std::size_t i = 0; i < 4; ++i) {
        hostLabels_[i] =
            make(L"STATIC", Widen(online::kSeparateFieldCaptions[i]), SS_LEFT | SS_NOPREFIX, 0, 0);
        hosts_[i] = make(WC_EDITW, L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE,
                         kIdUpload + static_cast<int>(i));
    }
    status_ = make(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 0, kIdStatus);
    checkButton_ = make(WC_BUTTONW, L"연결 확인", WS_TABSTOP | BS_PUSHBUTTON, 0, kIdCheck);
    okButton_ = make(WC_BUTTONW, L"확인", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDOK);
    cancelButton_ = make(WC_BUTTONW, L"취소", WS_TABSTOP | BS_PUSHBUTTON, 0, IDCANCEL);
    for (HWND edit : {server_, hosts_[0], hosts_[1], hosts_[2], hosts_[3]})
        ::SendMessageW(edit, EM_SETLIMITTEXT, 1024, 0);
}

void ServerDialog::layout() {
    const bool separate = ::SendMessageW(separate_, BM_GETCHECK, 0, 0) == BST_CHECKED;
    auto place = [&](HWND w, int left, int top, int width, int height) {
        ::MoveWindow(w, scaled(left), scaled(top), scaled(left + width) - scaled(left),
                     scaled(top + height) - scaled(top), TRUE);
    };
    const int inner = kClientWidth - 2 * kMargin;
    place(serverLabel_, kMargin, kServerLabelTop, inner, kLabelHeight);
    place(server_, kMargin, kServerTop, inner, kFieldHeight);
    place(separate_, kMargin, kSeparateTop, inner, kLabelHeight + 2);
    for (std::size_t i = 0; i < 4; ++i) {
        const int top = kRowsTop + static_cast<int>(i) * kRowHeight;
        place(hostLabels_[i], kMargin, top + 3, kRowLabelWidth, kLabelHeight);
        place(hosts_[i], kMargin + kRowLabelWidth, top, inner - kRowLabelWidth, kFieldHeight);
        ::ShowWindow(hostLabels_[i], separate ? SW_SHOW : SW_HIDE);
        ::ShowWindow(hosts_[i], separate ? SW_SHOW : SW_HIDE);
    }
    // While the four are in use the one address is not: greyed, so nothing typed there is
    // silently dropped. The focus moves on with it.
    if (separate && ::GetFocus() == server_) ::SetFocus(hosts_[0]);
    ::EnableWindow(server_, !separate);
    ::EnableWindow(serverLabel_, !separate);
    const int statusTop = separate ? kRowsTop + 4 * kRowHeight + 4 : kRowsTop;
    place(status_, kMargin, statusTop, inner, kStatusHeight);
    const int buttonsTop = statusTop + kStatusHeight + 8;
    place(checkButton_, kMargin, buttonsTop, kButtonWidth, kButtonHeight);
    place(okButton_, kClientWidth - kMargin - 2 * kButtonWidth - 8, buttonsTop, kButtonWidth, kButtonHeight);
    place(cancelButton_, kClientWidth - kMargin - kButtonWidth, buttonsTop, kButtonWidth, kButtonHeight);

    // The desktop's icon-title font, at this screen's resolution, like the other windows.
    LOGFONTW lf{};
    ::SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof lf, &lf, 0);
    const int systemDpi = static_cast<int>(::GetDpiForSystem());
    if (systemDpi && dpi() != systemDpi) lf.lfHeight = ::MulDiv(lf.lfHeight, dpi(), systemDpi);
    font_.reset(::CreateFontIndirectW(&lf));
    for (HWND w : {serverLabel_, server_, separate_, status_, checkButton_, okButton_, cancelButton_})
        ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
    for (std::size_t i = 0; i < 4; ++i) {
        ::SendMessageW(hostLabels_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
        ::SendMessageW(hosts_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
    }

    RECT r{0, 0, scaled(kClientWidth), scaled(buttonsTop + kButtonHeight + kMargin)};
    ::AdjustWindowRectExForDpi(&r, kDialogStyle, FALSE, kDialogExStyle, static_cast<UINT>(dpi()));
    ::SetWindowPos(hwnd(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ServerDialog::showSeparate(bool separate) {
    ::SendMessageW(separate_, BM_SETCHECK, separate ? BST_CHECKED : BST_UNCHECKED, 0);
    layout();
}

void ServerDialog::fill(const online::ServerForm& form) {
    mirroring_ = true;
    ::SetWindowTextW(server_, Widen(form.server).c_str());
    for (std::size_t i = 0; i < 4; ++i) ::SetWindowTextW(hosts_[i], Widen(form.hosts[i]).c_str());
    mirroring_ = false;
    showSeparate(form.separate);
    setStatus("");
}

online::ServerForm ServerDialog::form() const {
    online::ServerForm form;
    form.server = Narrow(WindowText(server_));
    form.separate = ::SendMessageW(separate_, BM_GETCHECK, 0, 0) == BST_CHECKED;
    for (std::size_t i = 0; i < 4; ++i) form.hosts[i] = Narrow(WindowText(hosts_[i]));
    return form;
}

void ServerDialog::setStatus(const std::string& text) {
    ::SetWindowTextW(status_, Widen(text).c_str());
}

void ServerDialog::focusField(online::ServerField field) {
    const HWND w =
        field == online::ServerField::Server ? server_ : hosts_[static_cast<std::size_t>(field) - 1];
    ::SetFocus(w);
    ::SendMessageW(w, EM_SETSEL, 0, -1);
}

bool ServerDialog::showModal() {
    if (isModal()) return false;
    fill(online::ServerFormFromSettings(settings_));
    const bool stored =
        runForm(::SendMessageW(separate_, BM_GETCHECK, 0, 0) == BST_CHECKED ? hosts_[0] : server_);
    checker_.abandon(std::chrono::milliseconds(0));
    ::EnableWindow(checkButton_, TRUE);
    return stored;
}

void ServerDialog::okClick() {
    const online::ServerSettingsPlan plan = online::PlanServerSettings(form());
    if (!plan.ok) {
        ShowMessage(hwnd(), Widen(plan.error));
        focusField(plan.field);
        return;
    }
    online::StoreServerSettings(plan, settings_);
    closeForm(true);
}

void ServerDialog::checkClick() {
    if (checker_.running() || !check_) return;
    const online::ServerSettingsPlan plan = online::PlanServerSettings(form());
    if (!plan.ok) {
        setStatus(plan.error);
        focusField(plan.field);
        return;
    }
    setStatus("서버에 묻는 중입니다...");
    // A disabled button cannot keep the focus; without one the dialog keys (Esc, Enter, Tab)
    // would have nowhere to start from.
    if (::GetFocus() == checkButton_) ::SetFocus(server_);
    ::EnableWindow(checkButton_, FALSE);
    try {
        checker_.start(
            hwnd(), kMsgCheckDone, kConnectionTestDeadline,
            [check = check_, report = plan.report()](const StopToken& token) {
                return std::optional<online::ConnectionCheck>(check(report, token));
            },
            kTimerCheckWatch);
    } catch (const std::exception&) {
        checkFinished(std::nullopt);
    }
}

void ServerDialog::checkFinished(const std::optional<online::ConnectionCheck>& check) {
    // A worker that failed outright (no thread, out of memory) hands over nothing.
    setStatus(check ? online::ConnectionCheckText(*check) : "연결을 확인하지 못했습니다.");
    ::EnableWindow(checkButton_, TRUE);
}

LRESULT ServerDialog::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            if (id == IDOK) {
                okClick();
            } else if (id == IDCANCEL) {
                closeForm(false);
            } else if (id == kIdCheck && code == BN_CLICKED) {
                checkClick();
            } else if (id == kIdSeparate && code == BN_CLICKED) {
                layout();
            } else if (id == kIdServer && code == EN_CHANGE && !mirroring_ &&
                       ::SendMessageW(separate_, BM_GETCHECK, 0, 0) != BST_CHECKED) {
                // While the one address is in use it is also what the four show, so turning the
                // advanced part on starts from it.
                const std::wstring text = WindowText(server_);
                for (HWND w : hosts_) ::SetWindowTextW(w, text.c_str());
            }
            return 0;
        }
        case kMsgCheckDone:
            if (auto check = checker_.take()) checkFinished(*check);
            return 0;
        case WM_TIMER:
            if (wParam == kTimerCheckWatch) {
                if (auto check = checker_.take()) checkFinished(*check);
            }
            return 0;
        default:
            break;
    }
    if (const std::optional<LRESULT> handled = formMessage(message, wParam, lParam)) return *handled;
    return defaultHandling(message, wParam, lParam);
}

}  // namespace tivolen::win
