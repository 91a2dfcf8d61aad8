#include "core/net/exchange.h"

#include <array>

#include "core/error.h"

namespace tivolen::net {

Reply Exchange(Stream& stream, std::string_view head, BodySource* body, ProgressSink* progress,
               const ReplyLimits& limits) {
    // On the stack and uninitialised: every byte is written before it is read.
    std::array<char, kTransferPiece> buffer;
    stream.send(head);

    if (body) {
        const std::uint64_t total = body->length();
        if (progress) progress->workBegin(WorkMode::Write, total);
        std::uint64_t sent = 0;
        bool answeredEarly = false;
        while (!answeredEarly) {
            if (stream.replyWaiting()) {
                answeredEarly = true;
                break;
            }
            const std::size_t n = body->read(buffer.data(), buffer.size());
            if (n == 0) break;
            // The server reads exactly Content-Length bytes; more would be taken for a next request.
            if (n > total - sent) throw Error("보낼 본문이 밝힌 길이보다 깁니다.");
            try {
                stream.send(std::string_view(buffer.data(), n));
            } catch (const Error&) {
                // A server that answered and closed makes the next send fail; its answer comes first.
                if (!stream.replyWaiting()) throw;
                answeredEarly = true;
                break;
            }
            sent += n;
            if (progress) progress->work(WorkMode::Write, sent);
        }
        if (!answeredEarly && sent != total) throw Error("보낼 본문이 밝힌 길이보다 짧습니다.");
    }

    ReplyParser parser(limits);
    bool readBegun = false;
    std::uint64_t reported = 0;
    while (parser.state() == ParseState::NeedMore) {
        const std::size_t n = stream.receive(buffer.data(), buffer.size());
        if (n == 0)
            parser.finish();
        else
            parser.feed(std::string_view(buffer.data(), n));
        if (parser.state() == ParseState::Error) throw Error(parser.error());
        if (progress && parser.headersComplete()) {
            if (!readBegun) {
                readBegun = true;
                progress->workBegin(WorkMode::Read, parser.declaredBodyLength());
            }
            if (parser.bodyBytesReceived() != reported) {
                reported = parser.bodyBytesReceived();
                progress->work(WorkMode::Read, reported);
            }
        }
    }
    return parser.takeReply();
}

}  // namespace tivolen::net
