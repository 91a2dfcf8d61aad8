#pragma once
// TrayIcon: the program's icon in the notification area. It owns what the shell is told (icon,
// hint, callback message), keeps the icon there for the owner window's whole life, brings it
// back when the shell starts again, and turns the shell's mouse reports into plain clicks.
#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>

namespace tivolen::win {

class TrayIcon {
public:
    // The one call into the shell; a test gives its own to see what would be sent.
    using ShellNotify = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;
    struct Events {
        std::function<void()> leftClick;
        std::function<void()> rightClick;
        // The user clicked the balloon last shown.
        std::function<void()> balloonClick;
    };

    // owner: the window that receives callbackMessage; icon: not owned, it must outlive this.
    TrayIcon(HWND owner, HICON icon, UINT callbackMessage, Events events, ShellNotify notify = {});
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Before add() the hint is only kept; once the icon is shown the shell is told at once.
    void setHint(std::wstring hint);
    const std::wstring& hint() const { return hint_; }
    // A notification balloon from the icon, with the application's information icon and no
    // sound of its own (the capture sounds are the user's choice). Nothing while not shown.
    static constexpr DWORD kBalloonFlags = NIIF_INFO | NIIF_NOSOUND;
    void showBalloon(const std::wstring& title, const std::wstring& text);
    bool add();
    void remove();
    bool added() const { return added_; }

    // The owner's window procedure passes every message here first; true when it was the
    // icon's (its callback message or the shell's restart) and needs nothing more.
    bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    static constexpr UINT kIconId = 1;

private:
    NOTIFYICONDATAW data(UINT flags) const;

    HWND owner_;
    HICON icon_;
    UINT callbackMessage_;
    UINT taskbarCreated_;
    Events events_;
    ShellNotify notify_;
    std::wstring hint_;
    bool added_ = false;
};

}  // namespace tivolen::win
