#pragma once
// One request and its reply over a connection the platform layer opened. The socket, its
// time-outs and name lookup are the platform's; what is sent, in what pieces, how far the
// transfer has got, and when the reply is complete are decided here, so they are tested
// without a network.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/net/http_reply.h"

namespace tivolen::net {

// A TLS handshake reached the server but its certificate did not check out (unknown authority,
// another host's name, expired, revoked...). Kept apart from other failures only so a
// connection test can say so; everywhere else it is a network failure like any other.
class CertificateError : public Error {
public:
    using Error::Error;
};

// A connected byte stream. Failures (a broken connection, the read time-out) throw
// tivolen::Error with the platform's message.
class Stream {
public:
    virtual ~Stream() = default;
    // Sends every byte.
    virtual void send(std::string_view bytes) = 0;
    // Waits for bytes and stores up to capacity of them; 0 when the peer closed the connection.
    virtual std::size_t receive(char* buffer, std::size_t capacity) = 0;
    // Without waiting: whether the peer has sent something (or closed) that receive would
    // give now. A server may answer before it has the whole request, typically to refuse it;
    // the sender looks here between pieces so that answer is read rather than lost to the
    // reset that sending on would bring.
    virtual bool replyWaiting() { return false; }
};

// A request body read piece by piece, so a large file never has to sit in memory whole.
class BodySource {
public:
    virtual ~BodySource() = default;
    // The exact number of bytes Read will deliver (the Content-Length that was sent).
    virtual std::uint64_t length() const = 0;
    // Up to capacity bytes; 0 at the end. Throws tivolen::Error on failure.
    virtual std::size_t read(char* buffer, std::size_t capacity) = 0;
};

// Progress of one exchange, with the meaning the upload window's bar gives it: WorkBegin
// comes once when the request body starts to go out (total = its length) and once when the
// reply's body starts to come in (total = the declared Content-Length, 0 when none); Work
// gives the bytes moved so far in the current direction (body bytes, not head bytes).
enum class WorkMode { Write, Read };

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void workBegin(WorkMode mode, std::uint64_t total) = 0;
    virtual void work(WorkMode mode, std::uint64_t count) = 0;
};

// Bytes handed to Stream::send at a time, and asked of Stream::receive at a time.
inline constexpr std::size_t kTransferPiece = 16 * 1024;

// Sends head, then the body's bytes (if any), then reads until the reply is complete. The
// reply is returned whatever its status; a broken, truncated or oversized reply throws
// tivolen::Error with the parser's text, as does a body source that delivers a different
// number of bytes than it announced. When the server answers before the body is all out
// (Stream::replyWaiting, or a send that fails once an answer is waiting), sending stops and
// that answer is read and returned: the server has already decided.
Reply Exchange(Stream& stream, std::string_view head, BodySource* body = nullptr,
               ProgressSink* progress = nullptr, const ReplyLimits& limits = {});

}  // namespace tivolen::net
