#pragma once
// The byte stream under the program's HTTP requests: one TCP connection through Winsock, with a
// bound on every wait. The request and reply logic is the core's (core/net); this layer only
// moves bytes, so a stalled or unreachable server costs at most the time-outs given here.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "core/net/exchange.h"
#include "core/net/host.h"
#include "core/online/notice.h"
#include "win/common/handle.h"
#include "win/common/worker.h"

namespace tivolen::win {

// The program's own words for a connection given up; Windows' own texts come from the system.
inline constexpr const char* kStoppedText = "작업을 취소했습니다.";
inline constexpr const char* kDeadlineText = "제한 시간 안에 끝나지 않았습니다.";
inline constexpr const char* kWriteTimeoutText = "서버가 데이터를 더 받지 않습니다.";
inline constexpr const char* kReadTimeoutText = "서버가 제한 시간 안에 응답하지 않았습니다.";

struct SocketTimeouts {
    // Bounds name look-up and the TCP handshake together (and, for https, the TLS handshake's
    // first answer through readMs).
    unsigned connectMs = 20000;
    // The longest wait for the next bytes of the reply, and for room to send the next piece.
    unsigned readMs = 5000;
};

// The upload waits 5 s for the service's reply data. The handshake has no limit of the
// service's choosing, so it gets the same bound a browser would give a silent host.
inline constexpr SocketTimeouts kUploadTimeouts{20000, 5000};
// The notice check runs off the user-interface thread, so a slow server freezes nothing; the
// bounds only make sure the worker ends in a reasonable time after a dead connection.
inline constexpr SocketTimeouts kNoticeTimeouts{30000, 30000};
// The connection test has a person waiting for its answer.
inline constexpr SocketTimeouts kConnectionTestTimeouts{10000, 10000};

// Starts Winsock once for the process (later calls only check the first one's result).
// Throws tivolen::Error when the system refuses.
void EnsureWinsock();

// The system's name look-up, as SocketStream::open calls it: fills `found` (released with
// FreeAddrInfoW) and returns 0, or returns the system's error code. Tests put a look-up that
// hangs in its place.
using NameLookup = int(WSAAPI*)(const wchar_t* host, const wchar_t* port, const addrinfoW* hints,
                                addrinfoW** found);

class SocketStream final : public net::Stream {
public:
    // Looks the host up and connects to the first of its addresses that answers within the
    // connect time-out. Throws tivolen::Error with the system's text, or with "Connect timed
    // out." when no address answered in time. With a token, every wait of the connection
    // (name look-up, handshake, sending, reading) also ends when the token asks to stop
    // (kStoppedText) or its deadline passes (kDeadlineText), which bounds a
    // whole exchange against a server that trickles bytes just often enough to beat each
    // single wait, and against a name server that never answers. The token must outlive the
    // stream. Only the TCP connection: the scheme of `target` is not looked at (OpenStream).
    static std::unique_ptr<SocketStream> open(const net::BaseAddress& target, const SocketTimeouts& timeouts,
                                              const StopToken* token = nullptr);

    ~SocketStream() override;
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    // Throws kWriteTimeoutText when the peer takes no bytes for the read time-out. A stop
    // request or a passed deadline is seen before anything is sent, so a cancelled upload stops
    // at the next piece even while the peer takes every byte at once.
    void send(std::string_view bytes) override;
    // Throws kReadTimeoutText when nothing arrives within the read time-out.
    std::size_t receive(char* buffer, std::size_t capacity) override;
    // The socket is readable now: bytes, the peer's close, or an error wait for receive.
    bool replyWaiting() override;

private:
    SocketStream(SocketHandle socket, unsigned readMs, const StopToken* token)
        : socket_(std::move(socket)), readMs_(readMs), token_(token) {}
    SocketHandle socket_;
    unsigned readMs_;
    const StopToken* token_;
};

// The look-up SocketStream::open uses; the system's GetAddrInfoW unless a test set another.
// Returns the one it replaced.
NameLookup SetNameLookupForTests(NameLookup lookup);

// The connection an address asks for: a SocketStream for http, and for https a TlsStream over
// it whose handshake has checked the server's certificate before this returns (see
// win/net/tls_stream.h). Throws tivolen::Error, net::CertificateError for a certificate that
// does not check out.
std::unique_ptr<net::Stream> OpenStream(const net::BaseAddress& target, const SocketTimeouts& timeouts,
                                        const StopToken* token = nullptr);

// online::Connect over OpenStream with the given time-outs (and token, as for open).
online::Connect SocketConnector(const SocketTimeouts& timeouts, const StopToken* token = nullptr);

}  // namespace tivolen::win
