#pragma once
// The start-up notice check off the user-interface thread: the request runs on a worker of its
// own, and the address it found (if any) comes back to a window as a posted message, because
// only the user-interface thread may open the browser and touch windows.
#include <windows.h>

#include <memory>
#include <string>

#include "core/net/host.h"

namespace tivolen::win {

// Starts the check and returns at once. When the reply names an address that may be opened,
// `message` is posted to `window` with lParam owning a heap-allocated std::string holding the
// address in the system's ANSI code page (as the service wrote it); the receiver takes it with
// TakeNoticeAddress. Nothing is posted when there is no address. The worker is detached: it
// holds nothing of the window's, and its socket time-outs end it on their own, so the program
// never waits for it when it exits.
void StartNoticeCheck(HWND window, UINT message, const net::HostPort& reportHost);

// Takes ownership of the address posted by StartNoticeCheck.
std::unique_ptr<std::string> TakeNoticeAddress(LPARAM lParam);

// The receiver's step on the user-interface thread: opens the address in a new browser window
// when it is a plain http or https address (anything else opens nothing and says nothing). When
// neither Internet Explorer nor the default browser starts, the launcher's error propagates, so
// the message handler ends with the error box: the notice may be an update the user needs.
void OpenNoticeAddress(const std::string& ansiAddress);

}  // namespace tivolen::win
