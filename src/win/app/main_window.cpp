#include "win/app/main_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include "../../../res/resource.h"
#include "core/app/app_info.h"
#include "core/app/single_instance.h"
#include "core/capture/capture_command.h"
#include "core/online/endpoints.h"
#include "win/app/foreground.h"
#include "win/common/text.h"
#include "win/online/launcher.h"
#include "win/online/notice_check.h"

namespace tivolen::win {

namespace {

constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr UINT_PTR kTimerHide = 1;
constexpr UINT_PTR kTimerCheckUpdate = 2;
constexpr UINT kTrayIconId = 1;

constexpr int kIdComboArea = 1001;
constexpr int kIdComboSaveTo = 1002;
constexpr int kIdComboJpgQual = 1003;
constexpr int kIdButton1 = 1004;
constexpr int kIdLabelAd = 1005;

std::wstring W(std::string_view s) { return Widen(s); }

}  // namespace

MainWindow::MainWindow(app::SettingsStore& settings, app::RunEntryStore& runEntry, std::string exePath,
                       std::wstring firstArgument)
    : settings_(settings), runEntry_(runEntry), exePath_(std::move(exePath)), firstArgument_(std::move(firstArgument)) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    icon_.reset(static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_MAINICON), IMAGE_ICON, 0, 0,
                                                LR_DEFAULTSIZE | LR_SHARED)));
    RegisterWindowClass(kClassName, 0, icon_.get(), nullptr, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    // Shared icons must not be destroyed by us.
    icon_.release();
    icon_.reset(static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_MAINICON), IMAGE_ICON,
                                                ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0)));
    // Known before the window can be found, so an early exit request is not missed.
    exitRequest_ = ::RegisterWindowMessageW(W(app::kExitRequestMessageName).c_str());
    create(kClassName, AppTitle(), kStyle, 0, CW_USEDEFAULT, CW_USEDEFAULT, 200, 200, nullptr);
    taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    createControls();
    buildMenu();
    FormCreate();
}

MainWindow::~MainWindow() { removeTrayIcon(); }

int MainWindow::dpi() const {
    const UINT d = hwnd() ? ::GetDpiForWindow(hwnd()) : 0;
    return d ? static_cast<int>(d) : 96;
}

void MainWindow::attachCapture(capture::CaptureCommand* command, capture::ModeViews* views) {
    capture_ = command;
    views_ = views;
}

void MainWindow::finishCapture() {
    if (capture_) capture_->FinishCapture();
}

// ---- creation -------------------------------------------------------------------------------

void MainWindow::createControls() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    auto make = [&](app::MainControl which, const wchar_t* cls, const std::wstring& text, DWORD style, int id) {
        HWND w = ::CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0, 10, 10, hwnd(),
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        controls_[static_cast<std::size_t>(which)] = w;
        return w;
    };
    make(app::MainControl::Label1, L"STATIC", L"캡쳐영역", WS_VISIBLE | SS_LEFT, 0);
    HWND area = make(app::MainControl::Combo_Area, WC_COMBOBOXW, L"",
                     WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, kIdComboArea);
    make(app::MainControl::Label2, L"STATIC", L"저장형식", WS_VISIBLE | SS_LEFT, 0);
    HWND target = make(app::MainControl::Combo_SaveTo, WC_COMBOBOXW, L"",
                       WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, kIdComboSaveTo);
    HWND quality = make(app::MainControl::Combo_JPGQUAL, WC_COMBOBOXW, L"",
                        WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, kIdComboJpgQual);
    make(app::MainControl::Button1, WC_BUTTONW, L"폴더열기", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, kIdButton1);
    // The colour picker lies over the target row and the folder button while it is shown.
    colorPanel_ = std::make_unique<ColorPanelWindow>(hwnd());
    controls_[static_cast<std::size_t>(app::MainControl::Panel_Color)] = colorPanel_->hwnd();
    make(app::MainControl::Label_AD, L"STATIC", L"맹근이 무레솔", WS_VISIBLE | SS_CENTER | SS_NOTIFY, kIdLabelAd);

    for (const auto& text : capture::kCaptureModeTexts) ::SendMessageW(area, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(text).c_str()));
    for (const auto& t : capture::kOutputTargets) ::SendMessageW(target, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(t.text).c_str()));
    for (const auto& text : capture::kJpegQualityTexts) ::SendMessageW(quality, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(text).c_str()));
}

void MainWindow::buildMenu() {
    menu_.reset(::CreatePopupMenu());
    auto item = [](HMENU m, UINT id, const wchar_t* caption, ULONG_PTR number) {
        MENUITEMINFOW mi{};
        mi.cbSize = sizeof mi;
        mi.fMask = MIIM_ID | MIIM_STRING | MIIM_DATA | MIIM_FTYPE;
        mi.fType = MFT_STRING;
        mi.wID = id;
        mi.dwItemData = number;
        mi.dwTypeData = const_cast<wchar_t*>(caption);
        ::InsertMenuItemW(m, ::GetMenuItemCount(m), TRUE, &mi);
    };
    auto submenu = [](HMENU m, HMENU sub, const wchar_t* caption) {
        ::AppendMenuW(m, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub), caption);
    };
    HMENU m = menu_.get();
    item(m, kIdMouseCapture, L"마우스 커서 포함", 0);
    item(m, kIdAllMonitors, L"모든 모니터", 0);
    item(m, kIdChkBoot, L"부팅시 실행", 0);
    HMENU hot = ::CreatePopupMenu();
    item(hot, kIdHotPrint + 0, L"Print Screen", 0);
    item(hot, kIdHotPrint + 1, L"Ctrl+P", 1);
    item(hot, kIdHotPrint + 2, L"F11", 2);
    item(hot, kIdHotPrint + 3, L"F12", 3);
    submenu(m, hot, L"단축키 설정");
    HMENU sound = ::CreatePopupMenu();
    item(sound, kIdSndNone + 0, L"없음", 0);
    item(sound, kIdSndNone + 1, L"캡쳐 전 소리", 1);
    item(sound, kIdSndNone + 2, L"캡쳐 후 소리", 2);
    submenu(m, sound, L"소리 설정");
    HMENU names = ::CreatePopupMenu();
    item(names, kIdExtAppend + 0, L"순차적", 0);
    item(names, kIdExtAppend + 1, L"날짜시간", 1);
    submenu(m, names, L"파일명 설정");
    item(m, kIdFolderConfig, L"폴더설정", 0);
    ::AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    item(m, kIdN9, L"만든이 무레솔", 0);
    item(m, kIdN10, L"종료", 0);
}

void MainWindow::FormCreate() {
    addTrayIcon();
    ::SetWindowTextW(hwnd(), AppTitle().c_str());
    state_ = app::LoadSettings(settings_, runEntry_, exePath_);
    ::SendMessageW(control(app::MainControl::Combo_Area), CB_SETCURSEL, static_cast<WPARAM>(state_.Combo_Area), 0);
    ::SendMessageW(control(app::MainControl::Combo_SaveTo), CB_SETCURSEL, static_cast<WPARAM>(state_.Combo_SaveTo), 0);
    ::SendMessageW(control(app::MainControl::Combo_JPGQUAL), CB_SETCURSEL, static_cast<WPARAM>(state_.Combo_JPGQUAL), 0);
    syncMenuChecks();
    LayoutSaveTo();
    // On a conflict this says so and opens the menu at the pointer before creation goes on.
    app::ApplyStartupHotKey(state_.HotKeyChoice, *this, settings_);
    applyFont();
    exitRequested_ = false;
    if (firstArgument_ == L"/start") ::SetTimer(hwnd(), kTimerHide, 50, nullptr);
    ::SetTimer(hwnd(), kTimerCheckUpdate, 3000, nullptr);
}

void MainWindow::applyFont() {
    LOGFONTW lf{};
    ::SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof lf, &lf, 0);
    const int systemDpi = static_cast<int>(::GetDpiForSystem());
    if (systemDpi && dpi() != systemDpi) lf.lfHeight = ::MulDiv(lf.lfHeight, dpi(), systemDpi);
    font_.reset(::CreateFontIndirectW(&lf));
    lf.lfUnderline = TRUE;
    linkFont_.reset(::CreateFontIndirectW(&lf));
    for (HWND c : controls_) ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    ::SendMessageW(control(app::MainControl::Label_AD), WM_SETFONT, reinterpret_cast<WPARAM>(linkFont_.get()), FALSE);
}

void MainWindow::LayoutSaveTo() {
    const int d = dpi();
    const app::MainLayout layout = app::LayoutMainWindow(d, state_.Combo_SaveTo);
    RECT r{0, 0, layout.clientWidth, layout.clientHeight};
    ::AdjustWindowRectExForDpi(&r, kStyle, FALSE, 0, static_cast<UINT>(d));
    RECT current{};
    ::GetWindowRect(hwnd(), &current);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (!placed_) {
        // Centred on the screen once, before it is first shown; after that the window stays
        // where the user or a change of screen put it.
        const int x = (::GetSystemMetrics(SM_CXSCREEN) - w) / 2, y = (::GetSystemMetrics(SM_CYSCREEN) - h) / 2;
        ::SetWindowPos(hwnd(), nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
        placed_ = true;
    } else if (current.right - current.left != w || current.bottom - current.top != h) {
        ::SetWindowPos(hwnd(), nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    for (int i = 0; i < app::kMainControlCount; ++i) {
        const Rect& c = layout.rects[static_cast<std::size_t>(i)];
        const bool combo = i == static_cast<int>(app::MainControl::Combo_Area) ||
                           i == static_cast<int>(app::MainControl::Combo_SaveTo) ||
                           i == static_cast<int>(app::MainControl::Combo_JPGQUAL);
        // A drop-down list's window height includes its opened list.
        ::MoveWindow(controls_[static_cast<std::size_t>(i)], c.left, c.top, c.width,
                     combo ? c.height + app::ScaleForDpi(150, d) : c.height, TRUE);
    }
    ::ShowWindow(control(app::MainControl::Combo_JPGQUAL), layout.jpegQualityVisible ? SW_SHOW : SW_HIDE);
}

// ---- menu state ---------------------------------------------------------------------------------

void MainWindow::checkItem(UINT id, bool checked) {
    ::CheckMenuItem(menu_.get(), id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

void MainWindow::syncMenuChecks() {
    checkItem(kIdMouseCapture, state_.Mouse_Capture);
    checkItem(kIdAllMonitors, state_.All_Monitors);
    checkItem(kIdChkBoot, state_.Chk_Boot);
    checkItem(kIdSndNone + 0, state_.Snd_None);
    checkItem(kIdSndNone + 1, state_.Snd_Before);
    checkItem(kIdSndNone + 2, state_.Snd_After);
    checkItem(kIdExtAppend + 0, state_.Ext_Append);
    checkItem(kIdExtAppend + 1, state_.Ext_DateTime);
}

void MainWindow::showPopupMenu(POINT at) {
    // The menu must belong to the foreground window, or it would not close on a click elsewhere.
    ::SetForegroundWindow(hwnd());
    ::TrackPopupMenu(menu_.get(), TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd(), nullptr);
    ::PostMessageW(hwnd(), WM_NULL, 0, 0);
}

// ---- hot key ------------------------------------------------------------------------------------

std::int16_t MainWindow::keyScanP() { return static_cast<std::int16_t>(::VkKeyScanW(L'p')); }
void MainWindow::uncheckHotKeyItems() {
    for (UINT i = 0; i < 4; ++i) checkItem(kIdHotPrint + i, false);
}
void MainWindow::checkHotKeyItem(int item) { checkItem(kIdHotPrint + static_cast<UINT>(item), true); }
void MainWindow::unregisterHotKey() {
    ::UnregisterHotKey(hwnd(), ::GlobalAddAtomW(W(app::kHotKeyAtomName).c_str()));
    hotKeyRegistered_ = false;
}
bool MainWindow::registerHotKey(unsigned modifiers, std::int32_t virtualKey) {
    hotKeyRegistered_ = ::RegisterHotKey(hwnd(), ::GlobalAddAtomW(W(app::kHotKeyAtomName).c_str()), modifiers,
                                         static_cast<UINT>(virtualKey)) != FALSE;
    return hotKeyRegistered_;
}
void MainWindow::showMessage(const char* text) { ShowMessage(hwnd(), W(text)); }
void MainWindow::popupMenuAtCursor() {
    POINT p{};
    ::GetCursorPos(&p);
    showPopupMenu(p);
}

// ---- tray ---------------------------------------------------------------------------------------

void MainWindow::addTrayIcon() {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd();
    nid.uID = kTrayIconId;
    nid.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    nid.uCallbackMessage = kMsgTray;
    nid.hIcon = icon_.get();
    const std::wstring hint = AppTitle() + L" v " + W(app::kVersionText);
    wcsncpy(nid.szTip, hint.c_str(), ARRAYSIZE(nid.szTip) - 1);
    trayAdded_ = ::Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
}

void MainWindow::removeTrayIcon() {
    if (!trayAdded_ || !hwnd()) return;
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd();
    nid.uID = kTrayIconId;
    ::Shell_NotifyIconW(NIM_DELETE, &nid);
    trayAdded_ = false;
}

void MainWindow::hideToTray() {
    if (!::IsIconic(hwnd())) ::ShowWindow(hwnd(), SW_MINIMIZE);
    ::ShowWindow(hwnd(), SW_HIDE);
}

void MainWindow::restoreFromTray() {
    ::ShowWindow(hwnd(), SW_SHOW);
    if (::IsIconic(hwnd())) ::ShowWindow(hwnd(), SW_RESTORE);
}

void MainWindow::onTray(LPARAM event) {
    switch (LOWORD(event)) {
        case WM_RBUTTONUP: {
            POINT p{};
            ::GetCursorPos(&p);
            showPopupMenu(p);
            break;
        }
        case WM_LBUTTONUP:
            if (!::IsWindowVisible(hwnd()) || ::IsIconic(hwnd())) {
                restoreFromTray();
                ::SetForegroundWindow(hwnd());
            }
            break;
        default: break;
    }
}

// ---- handlers ----------------------------------------------------------------------------------

void MainWindow::WMUser(WPARAM wParam) {
    if (wParam != app::kRestoreRequest) return;
    restoreFromTray();
    ForceForeground(hwnd());
}

void MainWindow::WMHotKey() {
    if (capture_) capture_->WMHotKey();
}

void MainWindow::stopWorkers() {
    if (left_) return;
    left_ = true;
    // Every worker is asked first, so their ends overlap within the one limit.
    const auto until = std::chrono::steady_clock::now() + kExitWaitLimit;
    notice_.requestStop();
    if (leaving_) leaving_(until);
    notice_.abandon(until);
}

bool MainWindow::FormCloseQuery() {
    if (exitRequested_) {
        unregisterHotKey();
        stopWorkers();
        return true;
    }
    hideToTray();
    return false;
}

void MainWindow::N10Click() {
    if (::MessageBoxW(hwnd(), L"정말 종료하시겠습니까?", AppTitle().c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
        IDYES) {
        exitRequested_ = true;
        ::PostMessageW(hwnd(), WM_CLOSE, 0, 0);
    }
}

void MainWindow::Timer_HideTimer() {
    ::KillTimer(hwnd(), kTimerHide);
    hideToTray();
}

void MainWindow::Timer_CheckUpdateTimer() {
    ::KillTimer(hwnd(), kTimerCheckUpdate);
    // The request runs on a worker so the windows and the hot key keep working meanwhile; the
    // address comes back as kMsgNoticeAddress.
    StartNoticeCheck(notice_, hwnd(), kMsgNoticeAddress, online::LoadEndpoints(settings_).report);
}

void MainWindow::resetModeToFullScreen() {
    state_.Combo_Area = capture::kModeFullScreen;
    ::SendMessageW(control(app::MainControl::Combo_Area), CB_SETCURSEL, 0, 0);
}

void MainWindow::Combo_AreaChange() {
    state_.Combo_Area = static_cast<int>(::SendMessageW(control(app::MainControl::Combo_Area), CB_GETCURSEL, 0, 0));
    if (views_) capture::Combo_AreaChange(state_.Combo_Area, *views_, settings_);
    else if (capture::IsStoredMode(state_.Combo_Area))
        settings_.write(app::kAreaValue, std::to_string(state_.Combo_Area));
}

void MainWindow::Combo_SaveToChange() {
    state_.Combo_SaveTo = static_cast<int>(::SendMessageW(control(app::MainControl::Combo_SaveTo), CB_GETCURSEL, 0, 0));
    LayoutSaveTo();
    settings_.write(app::kSaveToValue, std::to_string(state_.Combo_SaveTo));
}

void MainWindow::Combo_JPGQUALChange() {
    state_.Combo_JPGQUAL = static_cast<int>(::SendMessageW(control(app::MainControl::Combo_JPGQUAL), CB_GETCURSEL, 0, 0));
    settings_.write(app::kJpgQualityValue, std::to_string(state_.Combo_JPGQUAL));
}

void MainWindow::Mouse_CaptureClick() {
    state_.Mouse_Capture = !state_.Mouse_Capture;
    checkItem(kIdMouseCapture, state_.Mouse_Capture);
    settings_.write(app::kMouseValue, state_.Mouse_Capture ? "1" : "0");
}

void MainWindow::All_MonitorsClick() {
    state_.All_Monitors = !state_.All_Monitors;
    checkItem(kIdAllMonitors, state_.All_Monitors);
    settings_.write(app::kAllMonitorsValue, state_.All_Monitors ? "1" : "0");
}

void MainWindow::Chk_BootClick() {
    if (state_.Chk_Boot) {
        state_.Chk_Boot = false;
        runEntry_.remove();
    } else {
        state_.Chk_Boot = true;
        runEntry_.add(exePath_);
    }
    checkItem(kIdChkBoot, state_.Chk_Boot);
}

void MainWindow::SetSoundChoice(int number) {
    state_.Snd_None = number == 0;
    state_.Snd_Before = number == 1;
    state_.Snd_After = number == 2;
    syncMenuChecks();
    settings_.write(app::kSoundValue, std::to_string(number));
}

void MainWindow::Snd_NoneClick(int number) { SetSoundChoice(number); }

void MainWindow::SetNameKind(int number) {
    state_.Ext_Append = number == 0;
    state_.Ext_DateTime = number == 1;
    syncMenuChecks();
    settings_.write(app::kExtKindValue, std::to_string(number));
}

void MainWindow::Ext_AppendClick(int number) { SetNameKind(number); }

void MainWindow::FolderConfigClick() {
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) return;
    DWORD options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    IShellItem* start = nullptr;
    if (SUCCEEDED(::SHCreateItemFromParsingName(W(state_.SaveDir).c_str(), nullptr, IID_PPV_ARGS(&start)))) {
        dialog->SetFolder(start);
        start->Release();
    }
    if (dialog->Show(hwnd()) == S_OK) {
        IShellItem* chosen = nullptr;
        if (SUCCEEDED(dialog->GetResult(&chosen))) {
            wchar_t* path = nullptr;
            if (SUCCEEDED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path && *path) {
                state_.SaveDir = Narrow(path);
                settings_.write(app::kSaveDirValue, state_.SaveDir);
            }
            if (path) ::CoTaskMemFree(path);
            chosen->Release();
        }
    }
    dialog->Release();
}

void MainWindow::Button1Click() { OpenFolder(state_.SaveDir); }

void MainWindow::Label_ADClick() { OpenInBrowser(online::HomepageAddress(online::LoadEndpoints(settings_).home)); }

void MainWindow::onCommand(UINT id, UINT code, HWND from) {
    if (from) {
        switch (id) {
            case kIdComboArea: if (code == CBN_SELCHANGE) Combo_AreaChange(); return;
            case kIdComboSaveTo: if (code == CBN_SELCHANGE) Combo_SaveToChange(); return;
            case kIdComboJpgQual: if (code == CBN_SELCHANGE) Combo_JPGQUALChange(); return;
            case kIdButton1: if (code == BN_CLICKED) Button1Click(); return;
            case kIdLabelAd: if (code == STN_CLICKED) Label_ADClick(); return;
            default: return;
        }
    }
    // A menu item: the shared handlers read the item's number from its data.
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_DATA;
    const int number = ::GetMenuItemInfoW(menu_.get(), id, FALSE, &mi) ? static_cast<int>(mi.dwItemData) : 0;
    if (id >= kIdHotPrint && id < kIdHotPrint + 4) {
        app::Hot_PrintClick(number, *this, settings_);
    } else if (id >= kIdSndNone && id < kIdSndNone + 3) {
        Snd_NoneClick(number);
    } else if (id >= kIdExtAppend && id < kIdExtAppend + 2) {
        Ext_AppendClick(number);
    } else {
        switch (id) {
            case kIdMouseCapture: Mouse_CaptureClick(); break;
            case kIdAllMonitors: All_MonitorsClick(); break;
            case kIdChkBoot: Chk_BootClick(); break;
            case kIdFolderConfig: FolderConfigClick(); break;
            case kIdN9: Label_ADClick(); break;
            case kIdN10: N10Click(); break;
            default: break;
        }
    }
}

LRESULT MainWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_USER: WMUser(wParam); return 0;
        case WM_HOTKEY: WMHotKey(); return 0;
        case kMsgTray: onTray(lParam); return 0;
        case kMsgNoticeAddress:
            // Anyone can post this message; only an address our own worker left counts.
            if (const std::optional<std::string> address = notice_.take()) OpenNoticeAddress(*address);
            return 0;
        case WM_COMMAND: onCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)); return 0;
        case WM_CONTEXTMENU: {
            POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            if (p.x == -1 && p.y == -1) ::GetCursorPos(&p);
            showPopupMenu(p);
            return 0;
        }
        case WM_TIMER:
            if (wParam == kTimerHide) Timer_HideTimer();
            else if (wParam == kTimerCheckUpdate) Timer_CheckUpdateTimer();
            return 0;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_MINIMIZE) {
                hideToTray();
                return 0;
            }
            break;
        case WM_CLOSE:
            if (FormCloseQuery()) ::DestroyWindow(hwnd());
            return 0;
        case WM_QUERYENDSESSION:
            exitRequested_ = true;
            ::PostMessageW(hwnd(), WM_CLOSE, 0, 0);
            return TRUE;
        case WM_ENDSESSION:
            // The session may end the process as soon as this returns, so the clean-up runs
            // here, bounded, rather than in the close posted by the query.
            if (wParam && hwnd()) {
                exitRequested_ = true;
                if (FormCloseQuery()) ::DestroyWindow(hwnd());
            }
            return 0;
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetBkColor(dc, RGB(255, 255, 255));
            ::SetTextColor(dc, reinterpret_cast<HWND>(lParam) == control(app::MainControl::Label_AD) ? RGB(0, 0, 255)
                                                                                                    : RGB(0, 0, 0));
            return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
        }
        case WM_SETCURSOR:
            if (reinterpret_cast<HWND>(wParam) == control(app::MainControl::Label_AD)) {
                ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
                return TRUE;
            }
            break;
        case WM_DPICHANGED: {
            // The suggested rectangle keeps the window on the screen it was moved to; the layout
            // then only sizes it for the new resolution, from that place.
            const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
            ::SetWindowPos(hwnd(), nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            applyFont();
            LayoutSaveTo();
            return 0;
        }
        case WM_DESTROY:
            removeTrayIcon();
            ::PostQuitMessage(0);
            return 0;
        default:
            if (message == exitRequest_ && exitRequest_) {
                // Another start with "/exit": the same ending as "Yes" to the exit question.
                exitRequested_ = true;
                ::PostMessageW(hwnd(), WM_CLOSE, 0, 0);
                return 0;
            }
            if (message == taskbarCreated_ && taskbarCreated_) {
                trayAdded_ = false;
                addTrayIcon();
                return 0;
            }
            break;
    }
    return defaultHandling(message, wParam, lParam);
}

}  // namespace tivolen::win
