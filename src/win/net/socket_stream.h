#pragma once
// The byte stream under the program's HTTP requests: one TCP connection through Winsock, with a
// bound on every wait. The request and reply logic is the core's (core/net); this layer only
// moves bytes, so a stalled or unreachable server costs at most the time-outs given here.
#include <winsock2.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/net/exchange.h"
#include "core/net/host.h"
#include "core/online/notice.h"
#include "win/common/worker.h"

namespace tivolen::win {

struct SocketTimeouts {
    // Name lookup is the system's and has its own limits; this bounds the TCP handshake.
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

class SocketStream final : public net::Stream {
public:
    // Looks the host up and connects to the first of its addresses that answers within the
    // connect time-out. Throws tivolen::Error with the system's text, or with "Connect timed
    // out." when no address answered in time. With a token, every wait of the connection
    // (handshake, sending, reading) also ends when the token asks to stop ("Operation
    // aborted.") or its deadline passes ("Operation timed out."), which bounds a whole exchange
    // against a server that trickles bytes just often enough to beat each single wait. The
    // token must outlive the stream.
    static std::unique_ptr<SocketStream> open(const net::BaseAddress& target, const SocketTimeouts& timeouts,
                                              const StopToken* token = nullptr);

    ~SocketStream() override;
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    // Throws "Write timed out." when the peer takes no bytes for the read time-out.
    void send(std::string_view bytes) override;
    // Throws "Read timed out." when nothing arrives within the read time-out.
    std::size_t receive(char* buffer, std::size_t capacity) override;

private:
    SocketStream(SOCKET socket, unsigned readMs, const StopToken* token)
        : socket_(socket), readMs_(readMs), token_(token) {}
    SOCKET socket_;
    unsigned readMs_;
    const StopToken* token_;
};

// online::Connect over SocketStream with the given time-outs (and token, as for open).
online::Connect SocketConnector(const SocketTimeouts& timeouts, const StopToken* token = nullptr);

}  // namespace tivolen::win
