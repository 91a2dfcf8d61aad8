#pragma once
// TTivolenFrm: the program's only regular window and its popup menu; it owns the tray icon and
// answers its clicks. It keeps the state the settings feed (lists, check marks, save folder) and
// runs the capture command on every hot-key message.
#include <windows.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app/hotkey.h"
#include "core/app/main_layout.h"
#include "core/app/menu_table.h"
#include "core/app/settings.h"
#include "core/capture/capture_command.h"
#include "core/capture/delayed_capture.h"
#include "win/app/main_window_ids.h"
#include "win/app/print_screen_key.h"
#include "win/app/server_dialog.h"
#include "win/app/tray_icon.h"
#include "win/capture/color_panel.h"
#include "win/common/handle.h"
#include "win/common/window.h"
#include "win/online/notice_check.h"

namespace tivolen::win {

// Custom messages of the main window. The tray icon reports its mouse events with this one.
inline constexpr UINT kMsgTray = WM_APP + 1;
// From the notice check's worker, with no arguments: its address waits in the worker.
inline constexpr UINT kMsgNoticeAddress = WM_APP + 3;
// Posted to itself after a second start's "/edit FILE" was taken: the paths wait in the window.
inline constexpr UINT kMsgOpenFiles = WM_APP + 4;

// On the way out the program waits this long at most for its workers to end.
inline constexpr std::chrono::milliseconds kExitWaitLimit{2000};

class MainWindow : public Window, private app::HotKeyHost {
public:
    static constexpr const wchar_t* kClassName = L"TTivolenFrm";

    // firstArgument: the command line's first argument ("/start" hides to the tray).
    // trayNotify: the shell call of the tray icon, Shell_NotifyIconW unless a test records it.
    MainWindow(app::SettingsStore& settings, app::RunEntryStore& runEntry, std::string exePath,
               std::wstring firstArgument, TrayIcon::ShellNotify trayNotify = {});
    ~MainWindow() override;

    // The capture command and the windows of the capture modes exist only after the other
    // windows are made; until then hot-key presses and mode changes do nothing.
    void attachCapture(capture::CaptureCommand* command, capture::ModeViews* views);
    // The editor that image captures go to while "캡쳐 후 편집" is checked; null for none.
    void attachEditor(capture::CaptureEditor* editor);
    // What a second start's "/edit FILE" asks for: the path, checked, on this thread, after the
    // sender has been answered.
    void onEditFileRequest(std::function<void(const std::wstring& path)> open) {
        openFile_ = std::move(open);
    }
    // The capture command's FinishCapture; the upload's own finishing step calls it, on this
    // thread, and nothing else may: a window message could be sent by anyone.
    void finishCapture();
    // Run once when the program is about to end (exit command or end of the session), with the
    // moment by which the windows' workers must be dealt with.
    void onLeaving(std::function<void(std::chrono::steady_clock::time_point until)> leaving) {
        leaving_ = std::move(leaving);
    }

    void hideToTray();
    void restoreFromTray();

    // After a capture reached its target (the capture command's delivered hook): the balloon,
    // when "캡쳐 후 알림" is on.
    void captureDelivered(int mode, int target, const std::string& path);
    // After an upload succeeded and its viewer address was opened: the link on the clipboard
    // when "업로드 후 링크 복사" is on, and the balloon when notices are on.
    void uploadSucceeded(const std::string& viewerAddress);
    // How a click on a capture's balloon shows its file; the shell's file browser unless a test
    // records it.
    void setFileShower(std::function<void(const std::string& path)> show) { showFile_ = std::move(show); }
    // "캡쳐 기록" opens the history window; "기록 지우기", after the user said yes, clears it.
    void onHistoryCommands(std::function<void()> show, std::function<void()> clear) {
        showHistory_ = std::move(show);
        clearHistory_ = std::move(clear);
    }
    // "기록 남기기".
    bool recordsHistory() const { return recordHistory_; }
    int delaySeconds() const { return delaySeconds_; }
    bool countingDown() const { return countdown_.running(); }

    const app::MainState& state() const { return state_; }
    const std::wstring& firstArgument() const { return firstArgument_; }
    HMENU popupMenu() const { return menu_.get(); }
    HWND control(app::MainControl c) const { return controls_[static_cast<std::size_t>(c)]; }
    ColorPanelWindow& colorPanel() { return *colorPanel_; }
    bool hotKeyRegistered() const { return hotKeyRegistered_; }
    // The capture-mode list after a frame or window of a mode was closed by the user: back to
    // full screen without running the mode change.
    void resetModeToFullScreen();

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Handlers.
    void FormCreate();
    bool FormCloseQuery();
    void N10Click();
    void WMUser(WPARAM wParam);
    void WMHotKey();
    void Timer_HideTimer();
    void Combo_AreaChange();
    void Combo_SaveToChange();
    void Combo_JPGQUALChange();
    void Chk_BootClick();
    void Snd_NoneClick(int number);
    void Ext_AppendClick(int number);
    void FolderConfigClick();
    void serverSettingsClick();
    void Button1Click();
    void Label_ADClick();
    void Timer_CheckUpdateTimer();
    void applyEditAfter();
    // True when the request was taken.
    bool WMCopyData(HWND from, const COPYDATASTRUCT* data);
    void delayClick(int number);
    void historyClick();
    void clearHistoryClick();
    void Timer_CountdownTimer();
    void stopCountdown();
    void showNotice(const std::string& text, const std::string& selectPath);
    void onCommand(UINT id, UINT code, HWND from);
    void onTrayLeftClick();
    void stopWorkers();

    // Helpers.
    void createControls();
    std::vector<app::MenuRow> menuRows();
    void buildMenu();
    void applyFont();
    void LayoutSaveTo();
    void SetSoundChoice(int number);
    void SetNameKind(int number);
    void syncMenuChecks();
    void checkItem(UINT id, bool checked);
    void showPopupMenu(POINT at);
    void releaseHotKeyAtom();

    // HotKeyHost.
    std::int16_t keyScanP() override;
    void uncheckHotKeyItems() override;
    void checkHotKeyItem(int item) override;
    void unregisterHotKey() override;
    bool registerHotKey(unsigned modifiers, std::int32_t virtualKey) override;
    void showMessage(const char* text) override;
    void popupMenuAtCursor() override;

    app::SettingsStore& settings_;
    app::RunEntryStore& runEntry_;
    std::string exePath_;
    std::wstring firstArgument_;
    app::MainState state_;
    capture::CaptureCommand* capture_ = nullptr;
    capture::ModeViews* views_ = nullptr;
    capture::CaptureEditor* editor_ = nullptr;
    std::function<void(const std::wstring&)> openFile_;
    std::vector<std::wstring> filesToOpen_;  // from WM_COPYDATA, opened at kMsgOpenFiles

    std::array<HWND, app::kMainControlCount> controls_{};
    std::unique_ptr<ColorPanelWindow> colorPanel_;
    std::unique_ptr<ServerDialog> serverDialog_;
    std::unique_ptr<app::MenuTable> menuTable_;
    MenuHandle menu_;
    int hotKeyItem_ = app::kNoHotKeyItem;  // the checked hot-key choice
    FontHandle font_;
    FontHandle linkFont_;
    IconHandle icon_;
    // After icon_: the shell holds the icon's handle until the tray icon is gone.
    std::unique_ptr<TrayIcon> tray_;
    NoticeWorker notice_;
    std::function<void(std::chrono::steady_clock::time_point)> leaving_;
    bool left_ = false;
    bool exitRequested_ = false;
    bool hotKeyRegistered_ = false;
    UINT exitRequest_ = 0;
    ATOM hotKeyAtom_ = 0;
    // The options of a word after each capture and of delayed capture, read at creation.
    bool notify_ = false;
    bool copyLink_ = false;
    bool editAfter_ = false;
    int delaySeconds_ = 0;
    bool recordHistory_ = true;
    std::function<void()> showHistory_;
    std::function<void()> clearHistory_;
    capture::Countdown countdown_;
    int shownRemaining_ = 0;
    std::wstring usualHint_;
    std::string balloonFile_;  // what a click on the last balloon shows; empty: nothing
    std::function<void(const std::string&)> showFile_;
    // Asked before Print Screen is registered while Windows keeps the key for itself.
    SystemSnippingKey snipping_{nullptr};
};

}  // namespace tivolen::win
