#pragma once
// Checks for the warehouse's request reading (server/http/framing.h): any bytes, fed through
// ParseStep in reads of any size and into body pieces of any size, as the server's read loop
// feeds them, under each head limit the server may be given. Whatever comes: nothing is thrown
// out of ParseStep; no head read is over the limit, however it arrived; bytes held back after
// the head stay within the head limit; a trailer never
// adds a field to the head; a body with a declared length has that length; a head CheckFraming
// lets through is framed by Content-Length or by a final "chunked" alone (nothing is left for
// the next request to be read from); and reading the bytes whole gives the same head and body
// as reading them in pieces (near the head limit one may be refused where the other is not,
// and a malformed head may be refused in one and waited on in the other).
// Shared by the libFuzzer entry warehouse_request_fuzzer and the bounded test in tests/server.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "server/http/framing.h"

namespace tivolen::fuzz {

struct RequestRun {
    enum class End { Done, Error, NeedMore };
    End end = End::NeedMore;
    boost::system::error_code ec;
    std::vector<std::pair<std::string, std::string>> fields;  // as the head was when complete
    std::vector<std::pair<std::string, std::string>> fieldsAtEnd;
    std::string body;
    bool refused = false;  // CheckFraming refused the head: the server reads no body then
    bool chunked = false;
    std::optional<std::uint64_t> contentLength;
    std::uint64_t headSize = 0;
    std::string failure;
};

inline std::vector<std::pair<std::string, std::string>> FieldsOf(
    const boost::beast::http::request_header<>& h) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : h) out.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return out;
}

inline RequestRun ReadRequest(std::string_view bytes, std::uint64_t limit, std::size_t readSize,
                              std::size_t pieceSize) {
    namespace http = boost::beast::http;
    RequestRun run;
    server::RequestParser parser;
    server::ConfigureParser(parser, limit);
    parser.eager(false);
    auto& message = parser.get();
    std::vector<char> piece(pieceSize);
    std::string pending;
    std::size_t at = 0;
    bool bodyPhase = false;
    auto harvest = [&] {
        if (message.body().data) run.body.append(piece.data(), pieceSize - message.body().size);
        message.body().data = nullptr;
        message.body().size = 0;
    };
    for (;;) {
        if (parser.is_header_done() && !bodyPhase) {
            bodyPhase = true;
            parser.eager(true);
            run.fields = FieldsOf(message);
            run.headSize = server::HeadSize(message);
            run.chunked = parser.chunked();
            if (const auto length = parser.content_length()) run.contentLength = *length;
            if (server::CheckFraming(message)) {
                run.refused = true;
                run.end = RequestRun::End::Done;
                return run;
            }
        }
        if (parser.is_done()) {
            harvest();
            run.end = RequestRun::End::Done;
            break;
        }
        if (bodyPhase && !message.body().data) {
            message.body().data = piece.data();
            message.body().size = pieceSize;
        }
        if (!pending.empty()) {
            boost::system::error_code ec;
            std::size_t used = 0;
            try {
                used = server::ParseStep(parser, pending, limit, ec);
            } catch (const std::exception& e) {
                run.failure = std::string("an exception left ParseStep: ") + e.what();
                return run;
            }
            pending.erase(0, used);
            if (ec == http::error::need_buffer) {
                harvest();
                continue;
            }
            if (ec && ec != http::error::need_more) {
                run.end = RequestRun::End::Error;
                run.ec = ec;
                break;
            }
            if (ec == http::error::need_more && bodyPhase &&
                server::HeadSize(message) + pending.size() > limit) {
                run.failure = "bytes held back after the head passed the head limit";
                return run;
            }
            if (!ec && used > 0) continue;
        }
        if (at >= bytes.size()) break;  // the client stopped sending
        const std::size_t take = std::min(readSize, bytes.size() - at);
        pending.append(bytes.substr(at, take));
        at += take;
    }
    run.fieldsAtEnd = FieldsOf(message);
    return run;
}

// A request made of likely pieces (the random test rarely hits HTTP by chance), or raw bytes.
inline std::string RequestBytes(FuzzInput& in, bool structured) {
    if (!structured) {
        std::string raw;
        while (!in.empty()) raw += static_cast<char>(in.Byte());
        return raw;
    }
    static const std::vector<std::string> methods = {"GET", "POST", "PUT", "FROB", "HEAD"};
    static const std::vector<std::string> targets = {"/", "/healthz", "/upload2.php",
                                                     "http://h.example/i/x.png", "*"};
    static const std::vector<std::string> fields = {"Host: x",
                                                    "Host: y",
                                                    "Content-Length: 5",
                                                    "Content-Length: 0",
                                                    "Content-Length: 5, 5",
                                                    "Transfer-Encoding: chunked",
                                                    "Transfer-Encoding: gzip",
                                                    "Transfer-Encoding: chunked, identity",
                                                    "Transfer-Encoding: gzip, chunked",
                                                    "Transfer-Encoding: xchunked",
                                                    "Expect: 100-continue",
                                                    "Connection: close",
                                                    "X-Pad:  spaced  "};
    std::string s =
        in.Pick(methods) + " " + in.Pick(targets) + (in.Bool() ? " HTTP/1.1" : " HTTP/1.0") + "\r\n";
    for (int n = in.Int(0, 6); n > 0; --n) s += in.Pick(fields) + "\r\n";
    if (in.Bool()) s += "X-Long: " + std::string(static_cast<std::size_t>(in.Int(0, 70000)), 'l') + "\r\n";
    s += "\r\n";
    if (in.Bool()) {
        for (int n = in.Int(0, 3); n > 0; --n) {
            const int size = in.Int(0, 300);
            char line[32];
            std::snprintf(line, sizeof line, "%x%s\r\n", size, in.Bool() ? ";ext=1" : "");
            s += line + std::string(static_cast<std::size_t>(size), 'c') + "\r\n";
        }
        s += "0\r\n";
        for (int n = in.Int(0, 2); n > 0; --n)
            s += in.Pick(fields) +
                 "\r\nX-T: " + std::string(static_cast<std::size_t>(in.Int(0, 70000)), 't') + "\r\n";
        s += "\r\n";
    } else {
        s += in.Text(8, {"hello", "\r\n", "0\r\n\r\n"});
    }
    if (in.Bool()) s += "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
    return s;
}

inline std::string FuzzWarehouseRequest(FuzzInput& in) {
    const bool structured = in.Bool();
    static const std::uint64_t limits[] = {1024, 8192, server::kMaxHeadLimit};
    const std::uint64_t limit = limits[in.Int(0, 2)];
    const std::size_t readSize = static_cast<std::size_t>(in.Int(1, 70000));
    const std::size_t pieceSize = static_cast<std::size_t>(in.Int(1, 65536));
    const std::string bytes = RequestBytes(in, structured);

    const RequestRun whole = ReadRequest(bytes, limit, std::max<std::size_t>(bytes.size(), 1), 65536);
    if (!whole.failure.empty()) return whole.failure;
    const RequestRun split = ReadRequest(bytes, limit, readSize, pieceSize);
    if (!split.failure.empty()) return split.failure;

    for (const RequestRun* r : {&whole, &split}) {
        if (r->end == RequestRun::End::Done && r->headSize > limit) return "a head over the limit was read";
        if (r->end != RequestRun::End::Done || r->refused) continue;
        if (r->fieldsAtEnd != r->fields) return "a trailer changed the head's fields";
        if (r->contentLength && r->body.size() != *r->contentLength)
            return "body length differs from Content-Length";
        bool transferEncoding = false, contentLength = false;
        for (const auto& [name, value] : r->fields) {
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            transferEncoding = transferEncoding || lower == "transfer-encoding";
            contentLength = contentLength || lower == "content-length";
        }
        if (transferEncoding && !r->chunked)
            return "a Transfer-Encoding the body is not framed by was let through";
        if (transferEncoding && contentLength) return "Transfer-Encoding and Content-Length both let through";
        if (r->body.size() > bytes.size()) return "a body longer than the bytes sent";
    }
    // Near the head limit the two may differ: pieces count the bytes held back, Beast counts a
    // head that came whole in its raw bytes and one that came in pieces in its parsed form.
    auto overLimit = [](const RequestRun& r) {
        return r.end == RequestRun::End::Error && r.ec == boost::beast::http::error::header_limit;
    };
    if ((overLimit(split) && whole.end == RequestRun::End::Done) ||
        (overLimit(whole) && split.end == RequestRun::End::Done))
        return {};
    // A malformed head may be refused in one split and still be waited on in another (Beast looks
    // at what has arrived): neither serves it. Only a request served both ways must agree.
    if ((whole.end == RequestRun::End::Done) != (split.end == RequestRun::End::Done))
        return "a request is served whole but not in pieces, or the other way round";
    if (whole.end == RequestRun::End::Done) {
        if (whole.refused != split.refused) return "the framing check depends on the split";
        if (whole.fields != split.fields) return "the head depends on the split";
        if (whole.body != split.body) return "the body depends on the split";
    }
    return {};
}

}  // namespace tivolen::fuzz
