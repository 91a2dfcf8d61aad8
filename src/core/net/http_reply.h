#pragma once
// An HTTP/1.x reply read incrementally: bytes are fed as the socket delivers them, and the
// parser says whether the reply is complete, needs more, or is broken. Every size it keeps is
// bounded, so a hostile or broken server can make a request fail but cannot exhaust memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivolen::net {

struct ReplyLimits {
    // Status line plus header lines, summed over interim (1xx) replies and chunked trailers.
    std::size_t maxHeaderBytes = 64 * 1024;
    std::size_t maxHeaderLines = 256;
    // One chunk-size line of a chunked body, extensions included.
    std::size_t maxChunkLineBytes = 4096;
    // The decoded body. The service's pages are a few kilobytes; 8 MiB leaves ample room.
    std::size_t maxBodyBytes = 8 * 1024 * 1024;
};

struct Header {
    std::string name;   // as received
    std::string value;  // surrounding spaces and tabs removed
};

struct Reply {
    int minorVersion = 0;  // HTTP/1.<minorVersion>
    int status = 0;
    std::string reason;
    std::vector<Header> headers;  // in the order received; interim replies' headers are dropped
    std::string body;             // bytes exactly as sent, transfer coding removed

    // The first value of a header, the name compared without regard to ASCII case.
    std::optional<std::string> find(std::string_view name) const;
    std::vector<std::string> findAll(std::string_view name) const;
    // Only a 2xx reply counts as an answer; redirects are not followed, so a 3xx fails too.
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

enum class ParseState { NeedMore, Complete, Error };

// How the body's end is found, decided once the headers are in.
enum class BodyFraming { None, ContentLength, Chunked, UntilClose };

class ReplyParser {
public:
    explicit ReplyParser(ReplyLimits limits = {});

    // Consumes bytes that arrived. Once Complete, further bytes are ignored (a server that
    // keeps the connection open may send more than one reply's worth); once Error, the state
    // stays Error.
    ParseState feed(std::string_view bytes);
    // The peer closed the connection: completes a body that runs to the end of the connection;
    // anything else unfinished becomes a "truncated" error.
    ParseState finish();

    ParseState state() const { return state_; }
    // Why the reply was refused; empty unless state() is Error.
    const std::string& error() const { return error_; }
    // The reply so far; complete only when state() is Complete.
    const Reply& reply() const { return reply_; }
    Reply takeReply() { return std::move(reply_); }

    // True from the end of the final reply's header section on.
    bool headersComplete() const { return framing_.has_value(); }
    BodyFraming framing() const { return framing_.value_or(BodyFraming::None); }
    // The body length the reply declares in Content-Length, or 0 when it declares none.
    std::uint64_t declaredBodyLength() const { return declaredLength_; }
    std::uint64_t bodyBytesReceived() const { return reply_.body.size(); }

private:
    enum class Step {
        StatusLine,
        HeaderLine,
        Body,
        ChunkSizeLine,
        ChunkData,
        ChunkDataEnd,
        TrailerLine,
        Done
    };

    ParseState fail(std::string message);
    // Collects one line into line_; returns true with the line (final CR removed) when its LF
    // arrived. Advances `input` past what it used.
    bool takeLine(std::string_view& input, std::size_t cap, const char* tooLongMessage);
    // What a line is, which decides its length cap and whether it counts against the header
    // section's limits (the status line and trailers do; chunk framing lines do not).
    enum class LineKind { Header, ChunkSize, ChunkEnd };
    // The next whole line with its line end removed, or nothing when more bytes are needed or
    // the line was refused (then state() is Error).
    std::optional<std::string> nextLine(std::string_view& input, LineKind kind);
    // One step each; they consume what they can of `input` and leave the rest for the next.
    void stepStatusLine(std::string_view& input);
    void stepHeaderLine(std::string_view& input);
    void stepBody(std::string_view& input);
    void stepChunkSizeLine(std::string_view& input);
    void stepChunkData(std::string_view& input);
    void stepChunkDataEnd(std::string_view& input);
    void stepTrailerLine(std::string_view& input);
    void complete();
    bool onStatusLine(std::string_view line);
    bool onHeaderLine(std::string_view line);
    bool onHeadersEnd();
    bool onChunkSizeLine(std::string_view line);
    bool onTrailerLine(std::string_view line);
    bool appendBody(std::string_view bytes);

    ReplyLimits limits_;
    ParseState state_ = ParseState::NeedMore;
    Step step_ = Step::StatusLine;
    std::string error_;
    Reply reply_;
    std::string line_;
    std::size_t headerBytes_ = 0;
    std::size_t headerLines_ = 0;
    std::uint64_t remaining_ = 0;  // bytes left in the current chunk or Content-Length body
    std::uint64_t declaredLength_ = 0;
    std::optional<BodyFraming> framing_;
    bool sawAnyByte_ = false;
};

// The body length that a reply's Content-Length values declare. Each value may be a comma
// list; all elements of all values must be the same plain decimal number (no sign, at most 19
// digits, so it always fits). `error` is empty on success and says why otherwise.
struct DeclaredLength {
    std::uint64_t value = 0;
    std::string error;
};
DeclaredLength ParseContentLength(const std::vector<std::string>& values);

// Parses a reply that is all there is (the connection has closed after `bytes`).
ReplyParser ParseWholeReply(std::string_view bytes, ReplyLimits limits = {});

// The body of a 2xx reply; any other status throws tivolen::Error naming it (for a redirect,
// with the address it pointed to, which is not followed).
std::string RequireSuccess(Reply reply);

}  // namespace tivolen::net
