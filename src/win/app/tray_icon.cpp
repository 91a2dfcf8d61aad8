#include "win/app/tray_icon.h"

#include <cwchar>

namespace tivolen::win {

TrayIcon::TrayIcon(HWND owner, HICON icon, UINT callbackMessage, Events events, ShellNotify notify)
    : owner_(owner),
      icon_(icon),
      callbackMessage_(callbackMessage),
      // Sent to every top-level window when the shell (re)starts with an empty notification area.
      taskbarCreated_(::RegisterWindowMessageW(L"TaskbarCreated")),
      events_(std::move(events)),
      notify_(notify ? std::move(notify) : ShellNotify(&::Shell_NotifyIconW)) {}

TrayIcon::~TrayIcon() {
    remove();
}

NOTIFYICONDATAW TrayIcon::data(UINT flags) const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = owner_;
    nid.uID = kIconId;
    nid.uFlags = flags;
    if (flags & NIF_MESSAGE) nid.uCallbackMessage = callbackMessage_;
    if (flags & NIF_ICON) nid.hIcon = icon_;
    // A longer hint is cut to what the shell holds, always terminated.
    if (flags & NIF_TIP) wcsncpy(nid.szTip, hint_.c_str(), ARRAYSIZE(nid.szTip) - 1);
    return nid;
}

void TrayIcon::setHint(std::wstring hint) {
    hint_ = std::move(hint);
    if (!added_) return;
    NOTIFYICONDATAW nid = data(NIF_TIP);
    notify_(NIM_MODIFY, &nid);
}

void TrayIcon::showBalloon(const std::wstring& title, const std::wstring& text) {
    if (!added_) return;
    NOTIFYICONDATAW nid = data(NIF_INFO);
    // Longer texts are cut to what the shell holds, always terminated.
    wcsncpy(nid.szInfoTitle, title.c_str(), ARRAYSIZE(nid.szInfoTitle) - 1);
    wcsncpy(nid.szInfo, text.c_str(), ARRAYSIZE(nid.szInfo) - 1);
    nid.dwInfoFlags = kBalloonFlags;
    notify_(NIM_MODIFY, &nid);
}

bool TrayIcon::add() {
    NOTIFYICONDATAW nid = data(NIF_ICON | NIF_MESSAGE | NIF_TIP);
    added_ = notify_(NIM_ADD, &nid) != FALSE;
    return added_;
}

void TrayIcon::remove() {
    if (!added_ || !owner_) return;
    NOTIFYICONDATAW nid = data(0);
    notify_(NIM_DELETE, &nid);
    added_ = false;
}

bool TrayIcon::handleMessage(UINT message, WPARAM, LPARAM lParam) {
    if (message == callbackMessage_) {
        switch (LOWORD(lParam)) {
            case WM_LBUTTONUP:
                if (events_.leftClick) events_.leftClick();
                break;
            case WM_RBUTTONUP:
                if (events_.rightClick) events_.rightClick();
                break;
            case NIN_BALLOONUSERCLICK:
                if (events_.balloonClick) events_.balloonClick();
                break;
            default:
                break;
        }
        return true;
    }
    if (message == taskbarCreated_ && taskbarCreated_) {
        // The new shell knows nothing of the icon, whatever we thought it had.
        added_ = false;
        add();
        return true;
    }
    return false;
}

}  // namespace tivolen::win
