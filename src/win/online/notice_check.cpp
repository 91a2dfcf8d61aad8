#include "win/online/notice_check.h"

#include <exception>

#include "core/online/notice.h"
#include "win/common/text.h"
#include "win/net/socket_stream.h"
#include "win/online/launcher.h"

namespace tivolen::win {

void StartNoticeCheck(NoticeWorker& worker, HWND window, UINT message, const net::BaseAddress& reportHost,
                      std::chrono::milliseconds deadline) {
    if (worker.running()) return;
    try {
        worker.start(window, message, deadline, [reportHost](const StopToken& token) {
            return online::CheckNotice(SocketConnector(kNoticeTimeouts, &token), reportHost);
        });
    } catch (const std::exception&) {
        // No thread, no notice.
    }
}

online::ConnectionCheck TestConnection(const net::BaseAddress& reportHost, const StopToken* token) {
    return online::CheckConnection(SocketConnector(kConnectionTestTimeouts, token), reportHost);
}

void StartConnectionTest(ConnectionTestWorker& worker, HWND window, UINT message,
                         const net::BaseAddress& reportHost, std::chrono::milliseconds deadline) {
    if (worker.running()) return;
    worker.start(window, message, deadline,
                 [reportHost](const StopToken& token) { return TestConnection(reportHost, &token); });
}

void OpenNoticeAddress(const std::string& ansiAddress) {
    // Checked again here, where the browser is started, so no other path can open anything
    // a server sent that is not a web address.
    if (!online::IsBrowsableAddress(ansiAddress)) return;
    // A notice that names a web address but cannot be opened is news the user should see:
    // the launcher's error goes on to the window procedure and its error box.
    OpenInBrowser(Narrow(FromAnsi(ansiAddress)));
}

}  // namespace tivolen::win
