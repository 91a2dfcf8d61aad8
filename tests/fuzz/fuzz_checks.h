/*
 * Compares the reply parser, the text and upload helpers and the cookie jar with a second route to
 * the same answer, then tests rules on the result. CheckReply parses its bytes in one go and again
 * in sizes drawn from Splitter, and for some seeds also through OneShotStream and the exchange.
 * CheckText sets the marker functions against ReferenceBetween and reuses their results to predict
 * the upload plan. CheckCookies feeds the jar and CookieModel in lockstep. The checks keep no
 * state of their own between calls, and the first broken rule ends a check, so later tests may
 * rely on earlier ones having passed.
 */
#pragma once
// Checks that any byte string must pass, shared by the bounded fuzz test in the core test
// suite and by the libFuzzer entry point next to this file. Each returns an empty text when
// all is well, otherwise what went wrong; crashes and undefined behaviour are for the
// sanitizers to catch.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/net/ascii.h"
#include "core/net/cookie_jar.h"
#include "core/net/exchange.h"
#include "core/net/http_reply.h"
#include "core/net/percent_encoding.h"
#include "core/online/endpoints.h"
#include "core/online/notice.h"
#include "core/online/text_between.h"
#include "core/output/upload.h"
#include "fuzz/cookie_model.h"

namespace tivolen::fuzz {

// Small limits, so random inputs reach every cap.
inline net::ReplyLimits FuzzLimits() {
    net::ReplyLimits l;
    l.maxHeaderBytes = 512;
    l.maxHeaderLines = 16;
    l.maxChunkLineBytes = 64;
    l.maxBodyBytes = 1024;
    return l;
}

// Piece sizes 1..41 from a tiny generator, so the split does not depend on the C++ library.
struct Splitter {
    std::uint32_t state;
    // Multiplication wraps modulo 2^32, and the size comes from the upper 16 bits. From state 0
    // the new state is 1013904223, its upper half 15470, and 15470 % 41 = 13, so the piece is 14
    // bytes. The result is at least 1, which guarantees progress in the loop that consumes the
    // input.
    std::size_t Next() {
        state = state * 1664525u + 1013904223u;
        return 1 + (state >> 16) % 41;
    }
};

// Plays the server's side of a connection: requests are discarded and the reply arrives in small
// reads. It holds only a view, so the bytes must outlive the stream.
struct OneShotStream final : net::Stream {
    std::string_view bytes;
    Splitter split;
    OneShotStream(std::string_view b, std::uint32_t seed) : bytes(b), split{seed} {}
    void send(std::string_view) override {}
    std::size_t receive(char* buffer, std::size_t capacity) override {
        // Once the bytes are used up this is 0, which tells the reader that the peer has closed.
        // The capacity bound keeps the copy inside the caller's buffer.
        const std::size_t n = std::min({capacity, split.Next(), bytes.size()});
        std::memcpy(buffer, bytes.data(), n);
        bytes.remove_prefix(n);
        return n;
    }
};

inline bool HasLineByte(std::string_view s) {
    // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
    // end before it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

inline std::string SameReply(const net::ReplyParser& a, const net::ReplyParser& b) {
    if (a.state() != b.state()) return "state differs by split";
    if (a.error() != b.error()) return "error differs by split: " + a.error() + " / " + b.error();
    const net::Reply& x = a.reply();
    const net::Reply& y = b.reply();
    // Contents are compared for complete replies only; after a failure the state and the error
    // text are what must agree.
    if (a.state() == net::ParseState::Complete &&
        (x.status != y.status || x.reason != y.reason || x.body != y.body ||
         x.minorVersion != y.minorVersion || x.headers.size() != y.headers.size()))
        return "reply differs by split";
    return {};
}

// The reply parser: the same outcome whole and in random pieces, within its limits, and the
// exchange on top of it agreeing.
inline std::string CheckReply(std::string_view bytes, std::uint32_t splitSeed) {
    const net::ReplyLimits limits = FuzzLimits();
    const net::ReplyParser whole = net::ParseWholeReply(bytes, limits);

    net::ReplyParser pieces(limits);
    Splitter split{splitSeed};
    for (std::string_view rest = bytes; !rest.empty();) {
        const std::size_t n = std::min(split.Next(), rest.size());
        pieces.feed(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    // Reports the close, which is what ends a body that has neither a length nor chunks. It has to
    // follow the last piece and precede the comparison.
    pieces.finish();
    if (std::string diff = SameReply(whole, pieces); !diff.empty()) return diff;

    const net::Reply& r = whole.reply();
    switch (whole.state()) {
        case net::ParseState::NeedMore:
            return "still needs more after the close";
        case net::ParseState::Error:
            if (whole.error().empty()) return "error without a text";
            break;
        case net::ParseState::Complete:
            if (!whole.error().empty()) return "complete with an error text";
            if (r.body.size() > limits.maxBodyBytes) return "body beyond the cap";
            if (r.headers.size() > limits.maxHeaderLines) return "more headers than the cap";
            // Interim 1xx replies are not final, so the accepted range is in effect 200 to 599.
            if (r.status < 100 || r.status > 599 || r.status / 100 == 1) return "odd final status";
            // The declared length is compared only under this framing; chunked bodies and bodies
            // read until the close have no such length to match.
            if (whole.framing() == net::BodyFraming::ContentLength &&
                r.body.size() != whole.declaredBodyLength())
                return "body length differs from Content-Length";
            for (const net::Header& h : r.headers)
                if (h.name.empty() || HasLineByte(h.name) || HasLineByte(h.value))
                    return "header with a line byte";
            if (HasLineByte(r.reason)) return "reason with a line byte";
            break;
    }

    // The exchange loop adds little beyond the parser and costs most of the time under the
    // sanitizers, so one input in four goes through it.
    if (splitSeed % 4 != 0) return {};
    // Changing the seed gives the exchange a different split from the piecewise parse above.
    OneShotStream stream(bytes, splitSeed ^ 0x9E3779B9u);
    try {
        const net::Reply viaExchange = net::Exchange(stream, "", nullptr, nullptr, limits);
        if (whole.state() != net::ParseState::Complete) return "exchange accepted a broken reply";
        if (viaExchange.body != r.body || viaExchange.status != r.status) return "exchange reply differs";
    } catch (const Error& e) {
        // A throw is right only if the parser failed too, and with the same text. Throwing on a
        // reply the parser completed is reported here as well.
        if (whole.state() != net::ParseState::Error || whole.error() != e.what())
            return "exchange error differs";
    }
    return {};
}

// Folds ASCII letters only, whatever the locale: 'a' (97) becomes 'A' (65), and bytes from 0x80 up
// stay as they are.
inline char Fold(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// A deliberately plain restatement of the two functions, searching position by position.
inline std::string ReferenceBetween(std::string_view source, std::string_view start, std::string_view end,
                                    bool noCase) {
    auto find = [&](std::string_view hay, std::string_view needle) -> std::size_t {
        // Adding on the left avoids the unsigned wrap that hay.size() - needle.size() would give
        // for a needle longer than the text.
        for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
            bool match = true;
            for (std::size_t j = 0; j < needle.size() && match; ++j)
                match = noCase ? Fold(hay[i + j]) == Fold(needle[j]) : hay[i + j] == needle[j];
            if (match) return i;
        }
        return std::string_view::npos;
    };
    // An empty start means the beginning of the source. For "a[x]b" with "[" and "]", p becomes 2,
    // rest is "x]b", q is 1 and the result is "x".
    std::size_t p = 0;
    if (!start.empty()) {
        p = find(source, start);
        if (p == std::string_view::npos) return {};
        p += start.size();
    }
    const std::string_view rest = source.substr(p);
    // The two functions part ways here: with an empty end marker the case-blind one returns
    // everything after the start, the exact one nothing. A missing start has already given an
    // empty text in both.
    if (end.empty()) return noCase ? std::string(rest) : std::string();
    const std::size_t q = find(rest, end);
    if (q == std::string_view::npos) return {};
    return std::string(rest.substr(0, q));
}

inline std::string CheckText(std::string_view source, std::string_view start, std::string_view end) {
    if (online::TextBetween(source, start, end) != ReferenceBetween(source, start, end, false))
        return "TextBetween differs from the reference";
    if (online::TextBetweenNoCase(source, start, end) != ReferenceBetween(source, start, end, true))
        return "TextBetweenNoCase differs from the reference";

    const std::string address = online::NoticeAddressToOpen(source);
    if (!address.empty()) {
        if (!online::IsBrowsableAddress(address)) return "opened an address that is not browsable";
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // control bytes. Space is rejected too.
        for (char c : address)
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return "address with a control byte";
        if (!net::StartsWithNoCase(address, "http://") && !net::StartsWithNoCase(address, "https://"))
            return "address with another scheme";
    }

    const output::UploadFinish finish =
        output::PlanUploadFinish(true, source, {"img.quernwick.example", 80}, "C:\\T-001.png");
    const std::string message = online::TextBetween(source, "[ERR:", "]");
    const std::string key = online::TextBetween(source, "[OK:", "]");
    // An error marker takes precedence, so an overlong key counts as refused only without one.
    // "[ERR:full][OK:ab]" must therefore show a message and keep the file.
    const bool refused = message.empty() && key.size() > output::kMaxViewerKeyBytes;
    if ((finish.action == output::UploadFinish::Action::ShowMessage) != (!message.empty() || refused))
        return "message shown or not shown wrongly";
    if (finish.deleteFile != (finish.action == output::UploadFinish::Action::OpenViewer && !key.empty()))
        return "file deleted without a key, or kept after one";
    if (finish.action == output::UploadFinish::Action::OpenViewer) {
        if (finish.viewerAddress !=
            online::ViewerAddress({"img.quernwick.example", 80}, net::PercentEncode(key)))
            return "wrong viewer address";
        const std::string query = finish.viewerAddress.substr(finish.viewerAddress.find("?pk=") + 4);
        // Only unreserved characters may appear bare; '%' is allowed because it introduces an
        // escape.
        if (query.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%") !=
            std::string::npos)
            return "viewer key with a byte that is not encoded";
    }
    return {};
}

// Set-Cookie values separated by line feeds: whatever they hold, the jar keeps what the plain
// model keeps, the Cookie header it builds can never break the request head, and the jar stays
// within its limits.
inline std::string CheckCookies(std::string_view values) {
    net::CookieLimits limits;
    limits.maxCookiesPerHost = 8;
    limits.maxCookieBytes = 64;
    net::CookieJar jar(limits);
    CookieModel model(limits);
    // A fixed start time instead of the clock keeps every run repeatable.
    std::int64_t now = 1'700'000'000;
    while (!values.empty()) {
        const std::size_t cut = values.find('\n');
        jar.store("host", values.substr(0, cut), now);
        model.store("host", values.substr(0, cut), now);
        // Without the npos case, cut + 1 would wrap to 0 for the last value and the loop would
        // never end.
        values.remove_prefix(cut == std::string_view::npos ? values.size() : cut + 1);
        // Time moves on before the comparison, so short cookie lifetimes can run out and expiry is
        // compared as well.
        now += 7;
        if (jar.count() != model.count()) return "jar and model hold different counts";
        // The jar is asked with another spelling of the host than it stored, so host names must
        // match regardless of case.
        if (jar.cookieHeader("Host", now) != model.header("host", now)) return "jar and model differ";
    }
    const std::string header = jar.cookieHeader("HOST", now);
    for (char c : header)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "Cookie header with a control byte";
    if (jar.count() > limits.maxCookiesPerHost) return "more cookies than the cap";
    try {
        // The built head is thrown away; what counts is that the request builder accepts the
        // header without an Error.
        const output::MultipartBody body = output::MakeMultipartBody({}, "a.png", 0);
        output::UploadRequestHead({"host", 80}, body, header);
    } catch (const Error&) {
        return "Cookie header refused by the request builder";
    }
    return {};
}

}  // namespace tivolen::fuzz
