#include "win/app/main_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include "core/app/app_info.h"
#include "core/app/single_instance.h"
#include "core/capture/capture_command.h"
#include "core/capture/capture_notice.h"
#include "core/online/endpoints.h"
#include "resource.h"
#include "win/app/app_ui.h"
#include "win/app/folder_picker.h"
#include "win/app/foreground.h"
#include "win/app/single_instance.h"
#include "win/common/error.h"
#include "win/common/text.h"
#include "win/online/launcher.h"
#include "win/online/notice_check.h"
#include "win/output/clipboard.h"

namespace tivolen::win {

namespace {

constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr UINT_PTR kTimerHide = 1;
constexpr UINT_PTR kTimerCheckUpdate = 2;
// The delayed capture's countdown looks at the clock this often; the capture itself follows
// the clock, not the number of ticks.
constexpr UINT_PTR kTimerCountdown = 3;
constexpr UINT kCountdownTickMs = 100;
constexpr std::array<UINT, 4> kDelayItems{kMenuDelayNone, kMenuDelay3, kMenuDelay5, kMenuDelay10};
// In the order of the hot-key choices' numbers.
constexpr std::array<UINT, 4> kHotKeyItems{kMenuHotKeyPrintScreen, kMenuHotKeyCtrlP, kMenuHotKeyF11,
                                           kMenuHotKeyF12};

std::wstring W(std::string_view s) {
    return Widen(s);
}

}  // namespace

MainWindow::MainWindow(app::SettingsStore& settings, app::RunEntryStore& runEntry, std::string exePath,
                       std::wstring firstArgument, TrayIcon::ShellNotify trayNotify)
    : settings_(settings),
      runEntry_(runEntry),
      exePath_(std::move(exePath)),
      firstArgument_(std::move(firstArgument)),
      showFile_(&ShowFileInFolder) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    registerWindowClass(kClassName, 0, SharedAppIcon(), nullptr,
                        static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    // The tray wants the small size, which the shared icon is not: an icon of our own.
    icon_.reset(static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_MAINICON), IMAGE_ICON,
                                                ::GetSystemMetrics(SM_CXSMICON),
                                                ::GetSystemMetrics(SM_CYSMICON), 0)));
    // Known before the window can be found, so an early exit request is not missed.
    exitRequest_ = ::RegisterWindowMessageW(W(app::kExitRequestMessageName).c_str());
    // The hot key's identifier, added once for the window's life and deleted when it goes.
    hotKeyAtom_ = ::GlobalAddAtomW(W(app::kHotKeyAtomName).c_str());
    create(kClassName, AppTitle(), kStyle, 0, CW_USEDEFAULT, CW_USEDEFAULT, 200, 200, nullptr);
    snipping_.setOwner(hwnd());
    tray_ = std::make_unique<TrayIcon>(
        hwnd(), icon_.get(), kMsgTray,
        TrayIcon::Events{[this] { onTrayLeftClick(); }, [this] { popupMenuAtCursor(); },
                         [this] {
                             if (!balloonFile_.empty() && showFile_) showFile_(balloonFile_);
                         }},
        std::move(trayNotify));
    createControls();
    buildMenu();
    FormCreate();
}

MainWindow::~MainWindow() {
    if (tray_) tray_->remove();
    releaseHotKeyAtom();
}

void MainWindow::attachCapture(capture::CaptureCommand* command, capture::ModeViews* views) {
    capture_ = command;
    views_ = views;
    applyEditAfter();
}

void MainWindow::attachEditor(capture::CaptureEditor* editor) {
    editor_ = editor;
    applyEditAfter();
}

void MainWindow::applyEditAfter() {
    if (capture_) capture_->editWith(editAfter_ ? editor_ : nullptr);
}

void MainWindow::finishCapture() {
    if (capture_) capture_->FinishCapture();
}

// ---- creation -------------------------------------------------------------------------------

void MainWindow::createControls() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    auto make = [&](app::MainControl which, const wchar_t* cls, const std::wstring& text, DWORD style,
                    int id) {
        HWND w =
            ::CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0, 10, 10, hwnd(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        controls_[static_cast<std::size_t>(which)] = w;
        return w;
    };
    make(app::MainControl::Label1, L"STATIC", L"캡쳐영역", WS_VISIBLE | SS_LEFT, 0);
    HWND area = make(app::MainControl::Combo_Area, WC_COMBOBOXW, L"",
                     WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, MainControlId::ComboArea);
    make(app::MainControl::Label2, L"STATIC", L"저장형식", WS_VISIBLE | SS_LEFT, 0);
    HWND target = make(app::MainControl::Combo_SaveTo, WC_COMBOBOXW, L"",
                       WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, MainControlId::ComboSaveTo);
    HWND quality = make(app::MainControl::Combo_JPGQUAL, WC_COMBOBOXW, L"",
                        WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, MainControlId::ComboJpgQuality);
    make(app::MainControl::Button1, WC_BUTTONW, L"폴더열기", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
         MainControlId::FolderButton);
    // The colour picker lies over the target row and the folder button while it is shown.
    colorPanel_ = std::make_unique<ColorPanelWindow>(hwnd());
    controls_[static_cast<std::size_t>(app::MainControl::Panel_Color)] = colorPanel_->hwnd();
    make(app::MainControl::Label_AD, L"STATIC", L"맹근이 무레솔", WS_VISIBLE | SS_CENTER | SS_NOTIFY,
         MainControlId::HomepageLabel);

    for (const auto& text : capture::kCaptureModeTexts)
        ::SendMessageW(area, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(text).c_str()));
    for (const auto& t : capture::kOutputTargets)
        ::SendMessageW(target, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(t.text).c_str()));
    for (const auto& text : capture::kJpegQualityTexts)
        ::SendMessageW(quality, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(text).c_str()));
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
    item(m, kMenuIncludeCursor, L"마우스 커서 포함", 0);
    item(m, kMenuAllMonitors, L"모든 모니터", 0);
    item(m, kMenuRunAtLogon, L"부팅시 실행", 0);
    HMENU hot = ::CreatePopupMenu();
    item(hot, kMenuHotKeyPrintScreen, L"Print Screen", 0);
    item(hot, kMenuHotKeyCtrlP, L"Ctrl+P", 1);
    item(hot, kMenuHotKeyF11, L"F11", 2);
    item(hot, kMenuHotKeyF12, L"F12", 3);
    submenu(m, hot, L"단축키 설정");
    HMENU sound = ::CreatePopupMenu();
    item(sound, kMenuSoundNone, L"없음", 0);
    item(sound, kMenuSoundBefore, L"캡쳐 전 소리", 1);
    item(sound, kMenuSoundAfter, L"캡쳐 후 소리", 2);
    submenu(m, sound, L"소리 설정");
    HMENU names = ::CreatePopupMenu();
    item(names, kMenuNamesNumbered, L"순차적", 0);
    item(names, kMenuNamesDateTime, L"날짜시간", 1);
    submenu(m, names, L"파일명 설정");
    item(m, kMenuSaveFolder, L"폴더설정", 0);
    item(m, kMenuNotify, L"캡쳐 후 알림", 0);
    item(m, kMenuCopyLink, L"업로드 후 링크 복사", 0);
    item(m, kMenuEditAfter, L"캡쳐 후 편집", 0);
    HMENU delay = ::CreatePopupMenu();
    for (std::size_t i = 0; i < kDelayItems.size(); ++i)
        item(delay, kDelayItems[i], W(capture::kDelayCaptions[i]).c_str(), i);
    submenu(m, delay, L"지연 캡쳐");
    item(m, kMenuServerSettings, L"서버 설정...", 0);
    ::AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    item(m, kMenuHomepage, L"만든이 무레솔", 0);
    item(m, kMenuExit, L"종료", 0);
}

void MainWindow::FormCreate() {
    usualHint_ = AppTitle() + L" v " + W(app::kVersionText);
    tray_->setHint(usualHint_);
    tray_->add();
    ::SetWindowTextW(hwnd(), AppTitle().c_str());
    state_ = app::LoadSettings(settings_, runEntry_, exePath_);
    ::SendMessageW(control(app::MainControl::Combo_Area), CB_SETCURSEL,
                   static_cast<WPARAM>(state_.Combo_Area), 0);
    ::SendMessageW(control(app::MainControl::Combo_SaveTo), CB_SETCURSEL,
                   static_cast<WPARAM>(state_.Combo_SaveTo), 0);
    ::SendMessageW(control(app::MainControl::Combo_JPGQUAL), CB_SETCURSEL,
                   static_cast<WPARAM>(state_.Combo_JPGQUAL), 0);
    // Later options, read beside the original eight and stored at once like them.
    notify_ = app::TrimControl(settings_.read(capture::kNotifyValue)) == "1";
    copyLink_ = app::TrimControl(settings_.read(capture::kCopyLinkValue)) == "1";
    editAfter_ = app::TrimControl(settings_.read(capture::kEditAfterValue)) == "1";
    delaySeconds_ = capture::DelayFromSetting(app::TrimControl(settings_.read(capture::kDelayValue)));
    syncMenuChecks();
    LayoutSaveTo();
    // On a conflict this says so and opens the menu at the pointer before creation goes on;
    // when Windows keeps Print Screen for its Snipping Tool it asks first.
    app::ApplyStartupHotKeyChecked(state_.HotKeyChoice, *this, settings_, snipping_);
    applyFont();
    exitRequested_ = false;
    // "/edit FILE" at the first start wants the editor, not the main window: it waits in the tray.
    if (firstArgument_ == W(app::kStartArgument) || firstArgument_ == W(app::kEditArgument))
        ::SetTimer(hwnd(), kTimerHide, 50, nullptr);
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
    ::SendMessageW(control(app::MainControl::Label_AD), WM_SETFONT, reinterpret_cast<WPARAM>(linkFont_.get()),
                   FALSE);
}

void MainWindow::LayoutSaveTo() {
    const int d = dpi();
    const app::MainLayout layout = app::LayoutMainWindow(d, state_.Combo_SaveTo == capture::kTargetJpeg);
    RECT r{0, 0, layout.clientWidth, layout.clientHeight};
    ::AdjustWindowRectExForDpi(&r, kStyle, FALSE, 0, static_cast<UINT>(d));
    RECT current{};
    ::GetWindowRect(hwnd(), &current);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (current.right - current.left != w || current.bottom - current.top != h)
        ::SetWindowPos(hwnd(), nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The first layout runs before the window is first shown.
    centreOnFirstShow();
    for (int i = 0; i < app::kMainControlCount; ++i) {
        const Rect& c = layout.rects[static_cast<std::size_t>(i)];
        const bool combo = i == static_cast<int>(app::MainControl::Combo_Area) ||
                           i == static_cast<int>(app::MainControl::Combo_SaveTo) ||
                           i == static_cast<int>(app::MainControl::Combo_JPGQUAL);
        // A drop-down list's window height includes its opened list.
        ::MoveWindow(controls_[static_cast<std::size_t>(i)], c.left, c.top, c.width,
                     combo ? c.height + ScaleForDpi(150, d) : c.height, TRUE);
    }
    ::ShowWindow(control(app::MainControl::Combo_JPGQUAL), layout.jpegQualityVisible ? SW_SHOW : SW_HIDE);
}

// ---- menu state ---------------------------------------------------------------------------------

void MainWindow::checkItem(UINT id, bool checked) {
    ::CheckMenuItem(menu_.get(), id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

void MainWindow::syncMenuChecks() {
    checkItem(kMenuIncludeCursor, state_.Mouse_Capture);
    checkItem(kMenuAllMonitors, state_.All_Monitors);
    checkItem(kMenuRunAtLogon, state_.Chk_Boot);
    checkItem(kMenuSoundNone, state_.Snd_None);
    checkItem(kMenuSoundBefore, state_.Snd_Before);
    checkItem(kMenuSoundAfter, state_.Snd_After);
    checkItem(kMenuNamesNumbered, state_.Ext_Append);
    checkItem(kMenuNamesDateTime, state_.Ext_DateTime);
    checkItem(kMenuNotify, notify_);
    checkItem(kMenuCopyLink, copyLink_);
    checkItem(kMenuEditAfter, editAfter_);
    const int delayItem = capture::DelayItemFor(delaySeconds_);
    for (std::size_t i = 0; i < kDelayItems.size(); ++i)
        checkItem(kDelayItems[i], static_cast<int>(i) == delayItem);
}

void MainWindow::showPopupMenu(POINT at) {
    // The menu must belong to the foreground window, or it would not close on a click elsewhere.
    ::SetForegroundWindow(hwnd());
    ::TrackPopupMenu(menu_.get(), TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd(), nullptr);
    ::PostMessageW(hwnd(), WM_NULL, 0, 0);
}

// ---- hot key ------------------------------------------------------------------------------------

std::int16_t MainWindow::keyScanP() {
    return static_cast<std::int16_t>(::VkKeyScanW(L'p'));
}
void MainWindow::uncheckHotKeyItems() {
    for (UINT id : kHotKeyItems) checkItem(id, false);
}
void MainWindow::checkHotKeyItem(int item) {
    if (item >= 0 && item < static_cast<int>(kHotKeyItems.size()))
        checkItem(kHotKeyItems[static_cast<std::size_t>(item)], true);
}
void MainWindow::unregisterHotKey() {
    ::UnregisterHotKey(hwnd(), hotKeyAtom_);
    hotKeyRegistered_ = false;
}
bool MainWindow::registerHotKey(unsigned modifiers, std::int32_t virtualKey) {
    hotKeyRegistered_ =
        ::RegisterHotKey(hwnd(), hotKeyAtom_, modifiers, static_cast<UINT>(virtualKey)) != FALSE;
    return hotKeyRegistered_;
}
void MainWindow::releaseHotKeyAtom() {
    if (!hotKeyAtom_) return;
    if (hwnd()) unregisterHotKey();
    // Our one reference: the atom table is the session's, and each add without a delete would
    // keep the name there after the program has gone.
    ::GlobalDeleteAtom(hotKeyAtom_);
    hotKeyAtom_ = 0;
}
void MainWindow::showMessage(const char* text) {
    ShowMessage(hwnd(), W(text));
}
void MainWindow::popupMenuAtCursor() {
    POINT p{};
    ::GetCursorPos(&p);
    showPopupMenu(p);
}

// ---- tray ---------------------------------------------------------------------------------------

void MainWindow::hideToTray() {
    if (!::IsIconic(hwnd())) ::ShowWindow(hwnd(), SW_MINIMIZE);
    ::ShowWindow(hwnd(), SW_HIDE);
}

void MainWindow::restoreFromTray() {
    ::ShowWindow(hwnd(), SW_SHOW);
    if (::IsIconic(hwnd())) ::ShowWindow(hwnd(), SW_RESTORE);
}

void MainWindow::onTrayLeftClick() {
    if (!::IsWindowVisible(hwnd()) || ::IsIconic(hwnd())) {
        restoreFromTray();
        ::SetForegroundWindow(hwnd());
    }
}

// ---- handlers ----------------------------------------------------------------------------------

void MainWindow::WMUser(WPARAM wParam) {
    if (wParam != app::kRestoreRequest) return;
    restoreFromTray();
    ForceForeground(hwnd());
}

void MainWindow::WMHotKey() {
    if (!capture_) return;
    switch (capture::OnHotKeyPress(capture_->CaptureBusy(), countdown_.running(), delaySeconds_)) {
        case capture::PressAction::Drop:
            return;
        case capture::PressAction::CaptureNow:
            capture_->WMHotKey();
            return;
        case capture::PressAction::CancelCountdown:
            stopCountdown();
            return;
        case capture::PressAction::StartCountdown:
            countdown_.start(std::chrono::steady_clock::now(), delaySeconds_);
            shownRemaining_ = 0;
            ::SetTimer(hwnd(), kTimerCountdown, kCountdownTickMs, nullptr);
            Timer_CountdownTimer();
            if (notify_)
                tray_->showBalloon(AppTitle(), W(std::to_string(delaySeconds_) + "초 후에 캡쳐합니다"));
            return;
    }
}

void MainWindow::Timer_CountdownTimer() {
    const auto now = std::chrono::steady_clock::now();
    if (countdown_.takeDue(now)) {
        stopCountdown();
        // Exactly what an immediate press does, the busy rule included.
        capture_->WMHotKey();
        return;
    }
    const int remaining = countdown_.remainingSeconds(now);
    if (remaining != shownRemaining_) {
        shownRemaining_ = remaining;
        tray_->setHint(W(capture::CountdownHint(Narrow(usualHint_), remaining)));
    }
}

void MainWindow::stopCountdown() {
    countdown_.cancel();
    ::KillTimer(hwnd(), kTimerCountdown);
    shownRemaining_ = 0;
    tray_->setHint(usualHint_);
}

// ---- a word after each capture ------------------------------------------------------------------

void MainWindow::showNotice(const std::string& text, const std::string& selectPath) {
    if (!notify_ || text.empty()) return;
    balloonFile_ = selectPath;
    tray_->showBalloon(AppTitle(), W(text));
}

void MainWindow::captureDelivered(int mode, int target, const std::string& path) {
    const capture::CaptureNotice notice = capture::NoticeForCapture(mode, target, path);
    showNotice(notice.text, notice.selectPath);
}

void MainWindow::uploadSucceeded(const std::string& viewerAddress) {
    bool copied = false;
    if (copyLink_) {
        // The address is plain ASCII; it goes as text, like a colour.
        IgnoreFailure("the clipboard is held by another program: the balloon then says opened only", [&] {
            CopyTextToClipboard(ToAnsi(W(viewerAddress)), hwnd());
            copied = true;
        });
    }
    showNotice(capture::NoticeForUpload(copied).text, {});
}

void MainWindow::notifyClick() {
    notify_ = !notify_;
    checkItem(kMenuNotify, notify_);
    settings_.write(capture::kNotifyValue, notify_ ? "1" : "0");
}

void MainWindow::copyLinkClick() {
    copyLink_ = !copyLink_;
    checkItem(kMenuCopyLink, copyLink_);
    settings_.write(capture::kCopyLinkValue, copyLink_ ? "1" : "0");
}

void MainWindow::editAfterClick() {
    editAfter_ = !editAfter_;
    checkItem(kMenuEditAfter, editAfter_);
    settings_.write(capture::kEditAfterValue, editAfter_ ? "1" : "0");
    applyEditAfter();
}

bool MainWindow::WMCopyData(HWND, const COPYDATASTRUCT* data) {
    // Any program of the session can send this: only a well-formed request counts, and the file
    // is opened after the sender has its answer, so a message box cannot hold the sender up.
    if (!data) return false;
    const std::optional<std::u16string> path =
        app::EditRequestPath(data->dwData, data->lpData, static_cast<std::size_t>(data->cbData));
    if (!path) return false;
    filesToOpen_.emplace_back(path->begin(), path->end());
    ::PostMessageW(hwnd(), kMsgOpenFiles, 0, 0);
    return true;
}

void MainWindow::delayClick(int number) {
    if (number < 0 || number >= static_cast<int>(capture::kDelaySeconds.size())) return;
    delaySeconds_ = capture::kDelaySeconds[static_cast<std::size_t>(number)];
    syncMenuChecks();
    settings_.write(capture::kDelayValue, std::to_string(delaySeconds_));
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
    if (::MessageBoxW(hwnd(), L"정말 종료하시겠습니까?", AppTitle().c_str(),
                      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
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
    state_.Combo_Area =
        static_cast<int>(::SendMessageW(control(app::MainControl::Combo_Area), CB_GETCURSEL, 0, 0));
    if (views_)
        capture::Combo_AreaChange(state_.Combo_Area, *views_, settings_);
    else if (capture::IsStoredMode(state_.Combo_Area))
        settings_.write(app::kAreaValue, std::to_string(state_.Combo_Area));
}

void MainWindow::Combo_SaveToChange() {
    state_.Combo_SaveTo =
        static_cast<int>(::SendMessageW(control(app::MainControl::Combo_SaveTo), CB_GETCURSEL, 0, 0));
    LayoutSaveTo();
    settings_.write(app::kSaveToValue, std::to_string(state_.Combo_SaveTo));
}

void MainWindow::Combo_JPGQUALChange() {
    state_.Combo_JPGQUAL =
        static_cast<int>(::SendMessageW(control(app::MainControl::Combo_JPGQUAL), CB_GETCURSEL, 0, 0));
    settings_.write(app::kJpgQualityValue, std::to_string(state_.Combo_JPGQUAL));
}

void MainWindow::Mouse_CaptureClick() {
    state_.Mouse_Capture = !state_.Mouse_Capture;
    checkItem(kMenuIncludeCursor, state_.Mouse_Capture);
    settings_.write(app::kMouseValue, state_.Mouse_Capture ? "1" : "0");
}

void MainWindow::allMonitorsClick() {
    state_.All_Monitors = !state_.All_Monitors;
    checkItem(kMenuAllMonitors, state_.All_Monitors);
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
    checkItem(kMenuRunAtLogon, state_.Chk_Boot);
}

void MainWindow::SetSoundChoice(int number) {
    state_.Snd_None = number == 0;
    state_.Snd_Before = number == 1;
    state_.Snd_After = number == 2;
    syncMenuChecks();
    settings_.write(app::kSoundValue, std::to_string(number));
}

void MainWindow::Snd_NoneClick(int number) {
    SetSoundChoice(number);
}

void MainWindow::SetNameKind(int number) {
    state_.Ext_Append = number == 0;
    state_.Ext_DateTime = number == 1;
    syncMenuChecks();
    settings_.write(app::kExtKindValue, std::to_string(number));
}

void MainWindow::Ext_AppendClick(int number) {
    SetNameKind(number);
}

void MainWindow::FolderConfigClick() {
    const std::optional<std::string> folder = PickFolder(hwnd(), state_.SaveDir);
    if (!folder) return;
    state_.SaveDir = *folder;
    settings_.write(app::kSaveDirValue, state_.SaveDir);
}

void MainWindow::serverSettingsClick() {
    // Made on first use: most sessions never open it.
    if (!serverDialog_)
        serverDialog_ = std::make_unique<ServerDialog>(
            hwnd(), settings_, [](const net::BaseAddress& report, const StopToken& token) {
                return TestConnection(report, &token);
            });
    serverDialog_->showModal();
}

void MainWindow::Button1Click() {
    OpenFolder(state_.SaveDir);
}

void MainWindow::Label_ADClick() {
    OpenInBrowser(online::HomepageAddress(online::LoadEndpoints(settings_).home));
}

void MainWindow::onCommand(UINT id, UINT code, HWND from) {
    if (from) {
        switch (id) {
            case MainControlId::ComboArea:
                if (code == CBN_SELCHANGE) Combo_AreaChange();
                return;
            case MainControlId::ComboSaveTo:
                if (code == CBN_SELCHANGE) Combo_SaveToChange();
                return;
            case MainControlId::ComboJpgQuality:
                if (code == CBN_SELCHANGE) Combo_JPGQUALChange();
                return;
            case MainControlId::FolderButton:
                if (code == BN_CLICKED) Button1Click();
                return;
            case MainControlId::HomepageLabel:
                if (code == STN_CLICKED) Label_ADClick();
                return;
            default:
                return;
        }
    }
    // A menu item: the shared handlers read the item's number from its data.
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_DATA;
    const int number = ::GetMenuItemInfoW(menu_.get(), id, FALSE, &mi) ? static_cast<int>(mi.dwItemData) : 0;
    if (id >= kMenuHotKeyPrintScreen && id <= kMenuHotKeyF12) {
        app::Hot_PrintClickChecked(number, *this, settings_, snipping_);
    } else if (id >= kMenuSoundNone && id <= kMenuSoundAfter) {
        Snd_NoneClick(number);
    } else if (id >= kMenuNamesNumbered && id <= kMenuNamesDateTime) {
        Ext_AppendClick(number);
    } else if (id >= kMenuDelayNone && id <= kMenuDelay10) {
        delayClick(number);
    } else {
        switch (id) {
            case kMenuIncludeCursor:
                Mouse_CaptureClick();
                break;
            case kMenuAllMonitors:
                allMonitorsClick();
                break;
            case kMenuRunAtLogon:
                Chk_BootClick();
                break;
            case kMenuSaveFolder:
                FolderConfigClick();
                break;
            case kMenuServerSettings:
                serverSettingsClick();
                break;
            case kMenuHomepage:
                Label_ADClick();
                break;
            case kMenuExit:
                N10Click();
                break;
            case kMenuNotify:
                notifyClick();
                break;
            case kMenuCopyLink:
                copyLinkClick();
                break;
            case kMenuEditAfter:
                editAfterClick();
                break;
            default:
                break;
        }
    }
}

LRESULT MainWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kMsgRestoreFromSecondStart:
            WMUser(wParam);
            return 0;
        case WM_HOTKEY:
            WMHotKey();
            return 0;
        case kMsgNoticeAddress:
            // Anyone can post this message; only an address our own worker left counts.
            if (const std::optional<std::string> address = notice_.take()) OpenNoticeAddress(*address);
            return 0;
        case WM_COPYDATA:
            return WMCopyData(reinterpret_cast<HWND>(wParam), reinterpret_cast<const COPYDATASTRUCT*>(lParam))
                       ? TRUE
                       : FALSE;
        case kMsgOpenFiles: {
            std::vector<std::wstring> files = std::move(filesToOpen_);
            filesToOpen_.clear();
            for (const std::wstring& f : files)
                if (openFile_) openFile_(f);
            return 0;
        }
        case WM_COMMAND:
            onCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
            return 0;
        case WM_CONTEXTMENU: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (p.x == -1 && p.y == -1) ::GetCursorPos(&p);
            showPopupMenu(p);
            return 0;
        }
        case WM_TIMER:
            if (wParam == kTimerHide)
                Timer_HideTimer();
            else if (wParam == kTimerCheckUpdate)
                Timer_CheckUpdateTimer();
            else if (wParam == kTimerCountdown)
                Timer_CountdownTimer();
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
            // Only the answer: logoff is never refused, but another program may still veto it,
            // so nothing ends before WM_ENDSESSION says the session really ends.
            return TRUE;
        case WM_ENDSESSION:
            // The session may end the process as soon as this returns, so the clean-up runs
            // here, bounded. FALSE: the shutdown was cancelled and everything goes on as before.
            if (wParam && hwnd()) {
                exitRequested_ = true;
                if (FormCloseQuery()) ::DestroyWindow(hwnd());
            }
            return 0;
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetBkColor(dc, RGB(255, 255, 255));
            ::SetTextColor(dc, reinterpret_cast<HWND>(lParam) == control(app::MainControl::Label_AD)
                                   ? RGB(0, 0, 255)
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
            moveToSuggestedRect(lParam);
            applyFont();
            LayoutSaveTo();
            return 0;
        }
        case WM_DESTROY:
            if (tray_) tray_->remove();
            releaseHotKeyAtom();
            ::PostQuitMessage(0);
            return 0;
        default:
            if (message == exitRequest_ && exitRequest_) {
                // Another start with "/exit": the same ending as "Yes" to the exit question.
                exitRequested_ = true;
                ::PostMessageW(hwnd(), WM_CLOSE, 0, 0);
                return 0;
            }
            if (tray_ && tray_->handleMessage(message, wParam, lParam)) return 0;
            break;
    }
    return defaultHandling(message, wParam, lParam);
}

}  // namespace tivolen::win
