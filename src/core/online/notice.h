#pragma once
// The notice check: one GET of the report address at start-up, and the address the reply
// names between "<url>" and "</url>" (any letter case), if any. Every failure means "no
// notice"; nothing is reported. The platform layer runs this off the user-interface thread
// and hands the address back to that thread, which opens it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/net/exchange.h"
#include "core/net/host.h"

namespace tivolen::online {

// The notice request's own client identification (note the ";" before ")", unlike the upload's).
inline constexpr const char* kNoticeUserAgent = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1;)";
inline constexpr const char* kNoticeStartMarker = "<url>";
inline constexpr const char* kNoticeEndMarker = "</url>";
// The check runs once, this long after the main window is created.
inline constexpr unsigned kNoticeDelayMs = 3000;

// Opens a connection to a host (name lookup, connect time-out); throws tivolen::Error.
using Connect = std::function<std::unique_ptr<net::Stream>(const net::BaseAddress&)>;

// The request exactly as it goes out: GET of ReportTarget() over HTTP/1.1 with Host, Accept and
// User-Agent, in that order, and no other header (no Connection, Content-Length or Cookie).
std::string NoticeRequest(const net::BaseAddress& reportHost);

// HttpGetText for the report endpoint: the body of a 2xx reply as bytes, or empty text on any
// failure (connection, time-out, non-2xx status, redirect, broken reply, even out of memory).
std::string FetchNoticeText(const Connect& connect, const net::BaseAddress& reportHost,
                            const net::ReplyLimits& limits = {});

// Only a plain web address may be opened from what a server sent: "http://" or "https://" in
// any letter case, a host part right after it, and no byte of code 32 or lower or 127 anywhere.
// Anything else (file:, javascript:, a shell path, text with line breaks) is refused.
bool IsBrowsableAddress(std::string_view address);

// The address to open for a notice reply body, or empty text for none: the text between the
// markers exactly as found (no trimming), when IsBrowsableAddress accepts it.
std::string NoticeAddressToOpen(std::string_view replyBody);

// The whole check: fetch, then NoticeAddressToOpen. Never throws. The address is the reply's
// own bytes (the system's ANSI code page, as the service writes its pages); the caller
// converts it from that code page when it hands it to the browser.
std::string CheckNotice(const Connect& connect, const net::BaseAddress& reportHost,
                        const net::ReplyLimits& limits = {});

// What a connection test of a report host found, from the best outcome down.
struct ConnectionCheck {
    enum class Result {
        Answered,            // a 2xx reply came back
        NoValidReply,        // connected (and, for https, the certificate checked out), but
                             // the reply was not 2xx or was broken
        CertificateRefused,  // https only: the server's certificate did not check out
        Unreachable,         // name look-up, connection or handshake failed, or time ran out
    };
    Result result = Result::Unreachable;
    // The connection used TLS and the server's certificate checked out.
    bool secure = false;
    // The status line's code for NoValidReply when there was one, else 0.
    int status = 0;
    // The failure's own text (the system's or the parser's), empty when answered.
    std::string detail;
};

// Asks the report endpoint as the notice check does (the same request) and says how far it
// got. Never throws.
ConnectionCheck CheckConnection(const Connect& connect, const net::BaseAddress& reportHost,
                                const net::ReplyLimits& limits = {});

}  // namespace tivolen::online
