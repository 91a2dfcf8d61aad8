#pragma once
// The start-up notice check off the user-interface thread: the request runs on a worker of its
// own, and the address it found (if any) comes back to a window through the worker's slot,
// because only the user-interface thread may open the browser and touch windows.
#include <windows.h>

#include <chrono>
#include <string>

#include "core/net/host.h"
#include "core/online/notice.h"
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
void StartNoticeCheck(NoticeWorker& worker, HWND window, UINT message, const net::BaseAddress& reportHost,
                      std::chrono::milliseconds deadline = kNoticeDeadline);

// A connection test ends after this long at the latest, answer or not: a person waits for it.
inline constexpr std::chrono::milliseconds kConnectionTestDeadline{20000};

// The connection test behind "연결 확인": the notice check's own request to `reportHost`
// (http or https, as its scheme says), and how far it got (online::ConnectionCheck: answered,
// no valid reply, certificate refused, unreachable; `secure` when the certificate checked out).
// Blocks; never throws. With a token, its stop request and deadline end the test early
// (Unreachable, kStoppedText / kDeadlineText).
online::ConnectionCheck TestConnection(const net::BaseAddress& reportHost, const StopToken* token = nullptr);

using ConnectionTestWorker = Worker<online::ConnectionCheck>;

// TestConnection on `worker`, returning at once; when it ends, `message` is posted to `window`
// with no arguments and worker.take() gives the result. worker.requestStop() (a Cancel button)
// ends it early. Nothing happens while the worker still runs an earlier test. Throws
// std::system_error when no thread can be made.
void StartConnectionTest(ConnectionTestWorker& worker, HWND window, UINT message,
                         const net::BaseAddress& reportHost,
                         std::chrono::milliseconds deadline = kConnectionTestDeadline);

// The receiver's step on the user-interface thread: opens the address in a new browser window
// when it is a plain http or https address (anything else opens nothing and says nothing). When
// neither Internet Explorer nor the default browser starts, the launcher's error propagates, so
// the message handler ends with the error box: the notice may be an update the user needs.
void OpenNoticeAddress(const std::string& ansiAddress);

}  // namespace tivolen::win
