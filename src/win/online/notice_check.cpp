#include "win/online/notice_check.h"

#include <exception>
#include <thread>

#include "core/online/notice.h"
#include "win/common/text.h"
#include "win/net/socket_stream.h"
#include "win/online/launcher.h"

namespace tivolen::win {

void StartNoticeCheck(HWND window, UINT message, const net::HostPort& reportHost) {
    try {
        std::thread([window, message, reportHost] {
            // Nothing may leave a thread's function; an out-of-memory here just means no notice.
            try {
                std::string address = online::CheckNotice(SocketConnector(kNoticeTimeouts), reportHost);
                if (address.empty()) return;
                auto owned = std::make_unique<std::string>(std::move(address));
                // When the window is gone the message goes nowhere, so the string stays ours.
                if (::PostMessageW(window, message, 0, reinterpret_cast<LPARAM>(owned.get()))) owned.release();
            } catch (...) {
            }
        }).detach();
    } catch (const std::exception&) {
        // No thread, no notice: the check is optional and reports nothing.
    }
}

std::unique_ptr<std::string> TakeNoticeAddress(LPARAM lParam) {
    return std::unique_ptr<std::string>(reinterpret_cast<std::string*>(lParam));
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
