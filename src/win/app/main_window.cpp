#include "win/app/main_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include "core/app/app_info.h"
#include "core/app/single_instance.h"
#include "core/capture/capture_command.h"
#include "core/capture/capture_notice.h"
#include "core/history/history.h"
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

// The result is a temporary. W(x).c_str() inside a call's arguments stays valid until that call
// has returned, but the pointer must not be kept longer.
std::wstring W(std::string_view s) {
    return Widen(s);
}

}  // namespace

// The order of the steps matters: the tray icon and the child controls need the window's handle,
// and FormCreate uses the tray, the controls and the menu, so it comes last. Window creation
// already sends messages to handleMessage while tray_ is still null, which is why the handlers
// there test it.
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
    // The 200 by 200 size is a placeholder; LayoutSaveTo, called from FormCreate, sets the real
    // one.
    create(kClassName, AppTitle(), kStyle, 0, CW_USEDEFAULT, CW_USEDEFAULT, 200, 200, nullptr);
    snipping_.setOwner(hwnd());
    tray_ = std::make_unique<TrayIcon>(
        hwnd(), icon_.get(), kMsgTray,
        TrayIcon::Events{[this] { onTrayLeftClick(); }, [this] { popupMenuAtCursor(); },
                         [this] {
                             // Read when the balloon is clicked, not when it is made. An empty
                             // path means the notice has no file to show, and the click then does
                             // nothing.
                             if (!balloonFile_.empty() && showFile_) showFile_(balloonFile_);
                         }},
        std::move(trayNotify));
    createControls();
    buildMenu();
    FormCreate();
}

// Covers a window that goes away without its WM_DESTROY having been handled here. After a normal
// exit the atom is already 0 and releaseHotKeyAtom returns at once.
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
    // Creates one child control and files its handle under its MainControl number, the same number
    // by which LayoutSaveTo finds its rectangle. Position and size are placeholders until then.
    // For a child window the menu argument carries the control's identifier, which comes back in
    // WM_COMMAND.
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
    // Created without WS_VISIBLE, unlike the other two lists: LayoutSaveTo shows it while JPEG is
    // the chosen target.
    HWND quality = make(app::MainControl::Combo_JPGQUAL, WC_COMBOBOXW, L"",
                        WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, MainControlId::ComboJpgQuality);
    make(app::MainControl::Button1, WC_BUTTONW, L"폴더열기", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
         MainControlId::FolderButton);
    // The colour picker lies over the target row and the folder button while it is shown.
    colorPanel_ = std::make_unique<ColorPanelWindow>(hwnd());
    // The panel's handle joins the other controls so that layout and font reach it too, while the
    // window itself still belongs to colorPanel_.
    controls_[static_cast<std::size_t>(app::MainControl::Panel_Color)] = colorPanel_->hwnd();
    make(app::MainControl::Label_AD, L"STATIC", L"맹근이 무레솔", WS_VISIBLE | SS_CENTER | SS_NOTIFY,
         MainControlId::HomepageLabel);

    // The lists are unsorted, so an entry's position equals its index in the source table. That
    // position is what the handlers read back, keep in state_ and store, so reordering a table
    // changes the meaning of settings already saved.
    for (const auto& text : capture::kCaptureModeTexts)
        ::SendMessageW(area, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(text).c_str()));
    for (const auto& t : capture::kOutputTargets)
        ::SendMessageW(target, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(t.text).c_str()));
    for (const auto& text : capture::kJpegQualityTexts)
        ::SendMessageW(quality, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(text).c_str()));
}

// Every item of PopupMenu1, in the order shown. A new item is one row here.
std::vector<app::MenuRow> MainWindow::menuRows() {
    using app::MenuKind;
    auto toggle = [](UINT id, const char* caption, bool* flag, const char* setting,
                     std::function<void(int)> after = {}) {
        return app::MenuRow{MenuKind::Toggle, id, caption, 0, flag, setting, {}, std::move(after)};
    };
    auto choice = [](UINT id, std::string_view caption, int number, std::function<bool()> checked,
                     std::function<void(int)> choose) {
        return app::MenuRow{MenuKind::Choice, id,      std::string(caption), number,
                            nullptr,          nullptr, std::move(checked),   std::move(choose)};
    };
    auto action = [](UINT id, const char* caption, std::function<void(int)> run) {
        return app::MenuRow{MenuKind::Action, id, caption, 0, nullptr, nullptr, {}, std::move(run)};
    };
    auto plain = [](MenuKind kind, const char* caption) {
        app::MenuRow row;
        row.kind = kind;
        row.caption = caption;
        return row;
    };
    auto submenu = [&](const char* caption) { return plain(MenuKind::Submenu, caption); };
    const app::MenuRow end = plain(MenuKind::EndSubmenu, "");
    auto hotKey = [this](int n) { return [this, n] { return hotKeyItem_ == n; }; };
    auto pickHotKey = [this](int n) { app::Hot_PrintClickChecked(n, *this, settings_, snipping_); };
    auto sound = [this](int n) {
        return [this, n] {
            return (n == 0 && state_.Snd_None) || (n == 1 && state_.Snd_Before) ||
                   (n == 2 && state_.Snd_After);
        };
    };
    auto names = [this](int n) {
        return [this, n] { return n == 0 ? state_.Ext_Append : state_.Ext_DateTime; };
    };
    auto delay = [this](int n) { return [this, n] { return capture::DelayItemFor(delaySeconds_) == n; }; };
    std::vector<app::MenuRow> rows{
        toggle(kMenuIncludeCursor, "마우스 커서 포함", &state_.Mouse_Capture, app::kMouseValue),
        toggle(kMenuAllMonitors, "모든 모니터", &state_.All_Monitors, app::kAllMonitorsValue),
        app::MenuRow{MenuKind::Toggle, kMenuRunAtLogon, "부팅시 실행", 0, nullptr, nullptr,
                     [this] { return state_.Chk_Boot; }, [this](int) { Chk_BootClick(); }},
        submenu("단축키 설정"),
        choice(kMenuHotKeyPrintScreen, "Print Screen", app::kHotPrint, hotKey(app::kHotPrint), pickHotKey),
        choice(kMenuHotKeyCtrlP, "Ctrl+P", app::kHotCtrlP, hotKey(app::kHotCtrlP), pickHotKey),
        choice(kMenuHotKeyF11, "F11", app::kHotF11, hotKey(app::kHotF11), pickHotKey),
        choice(kMenuHotKeyF12, "F12", app::kHotF12, hotKey(app::kHotF12), pickHotKey),
        end,
        submenu("소리 설정"),
        choice(kMenuSoundNone, "없음", 0, sound(0), [this](int n) { Snd_NoneClick(n); }),
        choice(kMenuSoundBefore, "캡쳐 전 소리", 1, sound(1), [this](int n) { Snd_NoneClick(n); }),
        choice(kMenuSoundAfter, "캡쳐 후 소리", 2, sound(2), [this](int n) { Snd_NoneClick(n); }),
        end,
        submenu("파일명 설정"),
        choice(kMenuNamesNumbered, "순차적", 0, names(0), [this](int n) { Ext_AppendClick(n); }),
        choice(kMenuNamesDateTime, "날짜시간", 1, names(1), [this](int n) { Ext_AppendClick(n); }),
        end,
        action(kMenuSaveFolder, "폴더설정", [this](int) { FolderConfigClick(); }),
        toggle(kMenuNotify, "캡쳐 후 알림", &notify_, capture::kNotifyValue),
        toggle(kMenuCopyLink, "업로드 후 링크 복사", &copyLink_, capture::kCopyLinkValue),
        toggle(kMenuEditAfter, "캡쳐 후 편집", &editAfter_, capture::kEditAfterValue,
               [this](int) { applyEditAfter(); }),
        submenu("지연 캡쳐"),
    };
    for (std::size_t i = 0; i < kDelayItems.size(); ++i)
        rows.push_back(choice(kDelayItems[i], capture::kDelayCaptions[i], static_cast<int>(i),
                              delay(static_cast<int>(i)), [this](int n) { delayClick(n); }));
    rows.insert(rows.end(),
                {
                    end,
                    action(kMenuHistory, "캡쳐 기록", [this](int) { historyClick(); }),
                    toggle(kMenuRecordHistory, "기록 남기기", &recordHistory_, history::kHistoryValue),
                    action(kMenuClearHistory, "기록 지우기", [this](int) { clearHistoryClick(); }),
                    action(kMenuServerSettings, "서버 설정...", [this](int) { serverSettingsClick(); }),
                    plain(MenuKind::Separator, ""),
                    action(kMenuHomepage, "만든이 무레솔", [this](int) { Label_ADClick(); }),
                    action(kMenuExit, "종료", [this](int) { N10Click(); }),
                });
    return rows;
}

void MainWindow::buildMenu() {
    menuTable_ = std::make_unique<app::MenuTable>(menuRows(), settings_);
    menu_.reset(::CreatePopupMenu());
    std::vector<HMENU> open{menu_.get()};
    std::vector<std::wstring> captions;  // of the submenus, appended when they close
    for (const app::MenuRow& row : menuTable_->rows()) {
        HMENU m = open.back();
        switch (row.kind) {
            case app::MenuKind::Submenu:
                open.push_back(::CreatePopupMenu());
                captions.push_back(W(row.caption));
                break;
            case app::MenuKind::EndSubmenu: {
                HMENU sub = open.back();
                open.pop_back();
                ::AppendMenuW(open.back(), MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub),
                              captions.back().c_str());
                captions.pop_back();
                break;
            }
            case app::MenuKind::Separator:
                ::AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
                break;
            default: {
                const std::wstring caption = W(row.caption);
                MENUITEMINFOW mi{};
                mi.cbSize = sizeof mi;
                mi.fMask = MIIM_ID | MIIM_STRING | MIIM_DATA | MIIM_FTYPE;
                mi.fType = MFT_STRING;
                mi.wID = row.id;
                // The item's number, as the form's help-context number was.
                mi.dwItemData = static_cast<ULONG_PTR>(row.number);
                mi.dwTypeData = const_cast<wchar_t*>(caption.c_str());
                ::InsertMenuItemW(m, ::GetMenuItemCount(m), TRUE, &mi);
                break;
            }
        }
    }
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
    // On unless turned off: a new user finds the links of earlier uploads again.
    recordHistory_ = app::TrimControl(settings_.read(history::kHistoryValue)) != "0";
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

// Takes the system's icon-title font, scales it to this window's resolution and makes an
// underlined twin for the homepage label. Runs at creation and again whenever the window's DPI
// changes.
void MainWindow::applyFont() {
    LOGFONTW lf{};
    ::SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof lf, &lf, 0);
    const int systemDpi = static_cast<int>(::GetDpiForSystem());
    // The font's height is given for the system's DPI. A height of -12 at 96 DPI becomes -12 * 144
    // / 96 = -18 on a monitor at 144; the negative sign, which marks a character height, survives
    // the scaling.
    if (systemDpi && dpi() != systemDpi) lf.lfHeight = ::MulDiv(lf.lfHeight, dpi(), systemDpi);
    font_.reset(::CreateFontIndirectW(&lf));
    lf.lfUnderline = TRUE;
    linkFont_.reset(::CreateFontIndirectW(&lf));
    // The label gets the plain font here as well, and the underlined one right after, so the
    // second message must stay behind this loop. FALSE asks for no redraw.
    for (HWND c : controls_) ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    ::SendMessageW(control(app::MainControl::Label_AD), WM_SETFONT, reinterpret_cast<WPARAM>(linkFont_.get()),
                   FALSE);
}

// Sizes the window and places its controls for the current DPI and save target. It runs at
// creation, after a change of target, since JPEG needs room for the quality list, and after a
// change of DPI.
void MainWindow::LayoutSaveTo() {
    const int d = dpi();
    const app::MainLayout layout = app::LayoutMainWindow(d, state_.Combo_SaveTo == capture::kTargetJpeg);
    // The layout gives the client area; the system call widens it by frame and caption, which can
    // make left and top negative. The outer size is therefore the difference of the edges, not
    // right and bottom alone.
    RECT r{0, 0, layout.clientWidth, layout.clientHeight};
    ::AdjustWindowRectExForDpi(&r, kStyle, FALSE, 0, static_cast<UINT>(d));
    RECT current{};
    ::GetWindowRect(hwnd(), &current);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // Skipped when the size is already right. When it isn't, position, stacking order and
    // activation are left alone, so the window stays where the user put it.
    if (current.right - current.left != w || current.bottom - current.top != h)
        ::SetWindowPos(hwnd(), nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The first layout runs before the window is first shown.
    centreOnFirstShow();
    for (int i = 0; i < app::kMainControlCount; ++i) {
        // The rectangles and controls_ share the numbering of app::MainControl.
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
    for (const app::MenuRow& row : menuTable_->rows())
        if (row.kind == app::MenuKind::Toggle || row.kind == app::MenuKind::Choice)
            checkItem(row.id, app::MenuTable::IsChecked(row));
}

// The choice comes back as a WM_COMMAND without a control handle and so lands in the menu half of
// onCommand. The empty message posted at the end is the usual companion of a tray menu: it forces
// a switch back to this window's queue, without which the next menu may close as soon as it opens.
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
    hotKeyItem_ = app::kNoHotKeyItem;
    syncMenuChecks();
}
void MainWindow::checkHotKeyItem(int item) {
    hotKeyItem_ = item;
    syncMenuChecks();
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
    // Minimizing before hiding leaves the window iconic while it is hidden; restoreFromTray undoes
    // both steps.
    if (!::IsIconic(hwnd())) ::ShowWindow(hwnd(), SW_MINIMIZE);
    ::ShowWindow(hwnd(), SW_HIDE);
}

void MainWindow::restoreFromTray() {
    ::ShowWindow(hwnd(), SW_SHOW);
    // SW_SHOW makes a minimized window visible again but leaves it minimized, so it needs the
    // second step.
    if (::IsIconic(hwnd())) ::ShowWindow(hwnd(), SW_RESTORE);
}

void MainWindow::onTrayLeftClick() {
    // A window that is already open is left as it is; a click on the icon does not hide it.
    if (!::IsWindowVisible(hwnd()) || ::IsIconic(hwnd())) {
        restoreFromTray();
        ::SetForegroundWindow(hwnd());
    }
}

// ---- handlers ----------------------------------------------------------------------------------

void MainWindow::WMUser(WPARAM wParam) {
    // The message is acted on just for this one value; other values are dropped.
    if (wParam != app::kRestoreRequest) return;
    restoreFromTray();
    // The system tends to refuse a plain request for the foreground when another program has it,
    // so this goes through the full sequence in foreground.cpp.
    ForceForeground(hwnd());
}

void MainWindow::WMHotKey() {
    if (!capture_) return;
    // The decision is made in the core from three facts: a capture in progress, a countdown in
    // progress, and the chosen delay. Pressing the key during a countdown can therefore cancel it.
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
            // Zero stands for "nothing shown yet". The direct call below then finds a different
            // number, such as 3, and puts it into the hint at once instead of after the first
            // tick.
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
        // The countdown is ended before the capture starts, so the timer is stopped and the usual
        // hint is back by the time the capture runs.
        stopCountdown();
        // Exactly what an immediate press does, the busy rule included.
        capture_->WMHotKey();
        return;
    }
    const int remaining = countdown_.remainingSeconds(now);
    // Ticks come about ten times a second but the number changes once a second, so the tray is
    // updated only on a change.
    if (remaining != shownRemaining_) {
        shownRemaining_ = remaining;
        tray_->setHint(W(capture::CountdownHint(Narrow(usualHint_), remaining)));
    }
}

// Serves both a cancelled countdown and one that has run out: clock, timer, shown number and hint
// all return to rest together.
void MainWindow::stopCountdown() {
    countdown_.cancel();
    ::KillTimer(hwnd(), kTimerCountdown);
    shownRemaining_ = 0;
    tray_->setHint(usualHint_);
}

// ---- a word after each capture ------------------------------------------------------------------

void MainWindow::showNotice(const std::string& text, const std::string& selectPath) {
    if (!notify_ || text.empty()) return;
    // Set before the balloon appears because the click handler reads it. An upload passes an empty
    // path, which clears the file of an earlier capture.
    balloonFile_ = selectPath;
    tray_->showBalloon(AppTitle(), W(text));
}

void MainWindow::captureDelivered(int mode, int target, const std::string& path) {
    const capture::CaptureNotice notice = capture::NoticeForCapture(mode, target, path);
    showNotice(notice.text, notice.selectPath);
}

// Copying the link and showing a balloon are separate options: with the notice switched off the
// link is still copied, and showNotice then returns without a balloon.
void MainWindow::uploadSucceeded(const std::string& viewerAddress) {
    bool copied = false;
    if (copyLink_) {
        // The address is plain ASCII; it goes as text, like a colour.
        IgnoreFailure("the clipboard is held by another program: the balloon then says opened only", [&] {
            CopyTextToClipboard(ToAnsi(W(viewerAddress)), hwnd());
            // Reached only when the copy did not throw, so the notice claims a copied link only if
            // there is one.
            copied = true;
        });
    }
    showNotice(capture::NoticeForUpload(copied).text, {});
}

void MainWindow::historyClick() {
    if (showHistory_) showHistory_();
}

void MainWindow::clearHistoryClick() {
    if (::MessageBoxW(hwnd(), L"캡쳐 기록을 모두 지울까요?\n\n저장한 파일과 올린 그림은 그대로 남습니다.",
                      AppTitle().c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    if (clearHistory_) clearHistory_();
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

// The number is a position in the delay table, checked against its size before use. What gets
// stored is the seconds, which FormCreate reads back through DelayFromSetting.
void MainWindow::delayClick(int number) {
    if (number < 0 || number >= static_cast<int>(capture::kDelaySeconds.size())) return;
    delaySeconds_ = capture::kDelaySeconds[static_cast<std::size_t>(number)];
    syncMenuChecks();
    settings_.write(capture::kDelayValue, std::to_string(delaySeconds_));
}

// Called on the way out, possibly more than once; left_ lets just the first call through.
void MainWindow::stopWorkers() {
    if (left_) return;
    left_ = true;
    // Every worker is asked first, so their ends overlap within the one limit.
    const auto until = std::chrono::steady_clock::now() + kExitWaitLimit;
    // Asking does not wait. The callback in leaving_ and abandon then receive the same deadline,
    // so time spent on the first is taken from the second and the exit is not held up for two full
    // limits.
    notice_.requestStop();
    if (leaving_) leaving_(until);
    notice_.abandon(until);
}

// Decides what a close means. True lets the caller destroy the window, after the hot key is
// released and the workers are stopped; false means the window has been hidden in the tray
// instead. exitRequested_ is set by the exit question, by the exit message from another start, and
// by the end of the session.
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
    // "No" is the default button, so a stray Enter does not end the program. The close is posted,
    // not sent, so this handler has returned before the window is destroyed.
    if (::MessageBoxW(hwnd(), L"정말 종료하시겠습니까?", AppTitle().c_str(),
                      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
        exitRequested_ = true;
        ::PostMessageW(hwnd(), WM_CLOSE, 0, 0);
    }
}

void MainWindow::Timer_HideTimer() {
    ::KillTimer(hwnd(), kTimerHide);
    // A window timer repeats until it is killed, so both this handler and the update check kill
    // theirs first to run just once.
    hideToTray();
}

void MainWindow::Timer_CheckUpdateTimer() {
    ::KillTimer(hwnd(), kTimerCheckUpdate);
    // The request runs on a worker so the windows and the hot key keep working meanwhile; the
    // address comes back as kMsgNoticeAddress.
    StartNoticeCheck(notice_, hwnd(), kMsgNoticeAddress, online::LoadEndpoints(settings_).report);
}

// Setting the selection from code sends no CBN_SELCHANGE, so Combo_AreaChange does not run: no
// window is shown or hidden and the stored mode is not rewritten.
void MainWindow::resetModeToFullScreen() {
    state_.Combo_Area = capture::kModeFullScreen;
    ::SendMessageW(control(app::MainControl::Combo_Area), CB_SETCURSEL, 0, 0);
}

void MainWindow::Combo_AreaChange() {
    state_.Combo_Area =
        static_cast<int>(::SendMessageW(control(app::MainControl::Combo_Area), CB_GETCURSEL, 0, 0));
    // Without views there are no mode windows to switch, so the choice is just stored, provided it
    // is a mode that may be stored.
    if (views_)
        capture::Combo_AreaChange(state_.Combo_Area, *views_, settings_);
    else if (capture::IsStoredMode(state_.Combo_Area))
        settings_.write(app::kAreaValue, std::to_string(state_.Combo_Area));
}

void MainWindow::Combo_SaveToChange() {
    state_.Combo_SaveTo =
        static_cast<int>(::SendMessageW(control(app::MainControl::Combo_SaveTo), CB_GETCURSEL, 0, 0));
    // Choosing or leaving JPEG shows or hides the quality list and can change the window's size.
    LayoutSaveTo();
    settings_.write(app::kSaveToValue, std::to_string(state_.Combo_SaveTo));
}

void MainWindow::Combo_JPGQUALChange() {
    state_.Combo_JPGQUAL =
        static_cast<int>(::SendMessageW(control(app::MainControl::Combo_JPGQUAL), CB_GETCURSEL, 0, 0));
    settings_.write(app::kJpgQualityValue, std::to_string(state_.Combo_JPGQUAL));
}

// No settings value is written here: the Run entry is itself the record of this choice, and
// LoadSettings is given its store at the next start.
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

// The number selects one of three exclusive flags: 2 gives none false, before false, after true.
// The number itself is what gets stored.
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

// Works like SetSoundChoice with two flags: 0 numbers the files, 1 names them by date and time.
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
    // A cancelled or failed choice leaves both the folder in use and the stored one unchanged.
    if (!folder) return;
    state_.SaveDir = *folder;
    settings_.write(app::kSaveDirValue, state_.SaveDir);
}

void MainWindow::serverSettingsClick() {
    // Made on first use: most sessions never open it.
    if (!serverDialog_)
        serverDialog_ = std::make_unique<ServerDialog>(
            hwnd(), settings_, [](const net::BaseAddress& report, const StopToken& token) {
                // The token is handed on so that a connection test can be told to stop early.
                return TestConnection(report, &token);
            });
    serverDialog_->showModal();
}

void MainWindow::Button1Click() {
    OpenFolder(state_.SaveDir);
}

void MainWindow::Label_ADClick() {
    // The addresses are loaded at each click, so a change made in the server settings counts
    // without a restart.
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
    // A menu item: its row says what to run, a choice's number included.
    menuTable_->dispatch(id);
    syncMenuChecks();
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
