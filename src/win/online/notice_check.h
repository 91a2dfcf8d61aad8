#pragma once
// The start-up notice check off the user-interface thread: the request runs on a worker of its
// own, and the address it found (if any) comes back to a window through the worker's slot,
// because only the user-interface thread may open the browser and touch windows.
#include <windows.h>

#include <chrono>
#include <string>

#include "core/net/host.h"
#include "win/common/worker.h"

namespace tivolen::win {

// The whole check, connection and reply together, ends after this long at the latest: each wait
// has its own bound, but a server that trickles bytes could otherwise keep it going for ever.
inline constexpr std::chrono::milliseconds kNoticeDeadline{60000};

using NoticeWorker = Worker<std::string>;

// Starts the check on `worker` and returns at once. When it ends, `message` is posted to `window`
// with no arguments and worker.take() gives the address in the system's ANSI code page (as the
// service wrote it), empty when the reply named none. A failure of any kind is an empty address:
// the check is optional and reports nothing. Nothing happens when no thread can be made, nor
// while the worker still runs an earlier check. `deadline` is kNoticeDeadline but in tests.
void StartNoticeCheck(NoticeWorker& worker, HWND window, UINT message, const net::HostPort& reportHost,
                      std::chrono::milliseconds deadline = kNoticeDeadline);

// The receiver's step on the user-interface thread: opens the address in a new browser window
// when it is a plain http or https address (anything else opens nothing and says nothing). When
// neither Internet Explorer nor the default browser starts, the launcher's error propagates, so
// the message handler ends with the error box: the notice may be an update the user needs.
void OpenNoticeAddress(const std::string& ansiAddress);

}  // namespace tivolen::win
