// The request parser's settings and the framing rules checked after each step of it.
#include "server/http/framing.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tivolen::server {

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

std::string_view TrimOws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

void ConfigureParser(RequestParser& parser, std::uint64_t headLimit) {
    parser.header_limit(static_cast<std::uint32_t>(std::min(headLimit, kMaxHeadLimit)));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

std::uint64_t HeadSize(const http::request_header<>& head) {
    // The shortest form the parsed head can have come in ("name:value"): never more than the
    // bytes that arrived, so a head that passed the limit is never counted over it.
    std::uint64_t n = head.method_string().size() + 1 + head.target().size() + 1 + 8 + 2 + 2;
    for (const auto& f : head) n += f.name_string().size() + 1 + f.value().size() + 2;
    return n;
}

std::size_t ParseStep(RequestParser& parser, std::string_view pending, std::uint64_t headLimit,
                      error_code& ec) {
    auto& message = parser.get();
    // The trailer is parsed in the one call that sees its end: the fields it adds are the ones
    // that were not there before. Not the ones past the head's count: Beast files a field after
    // the last one of its name, so a trailer's Host sits among the head's fields.
    const bool headBefore = parser.is_header_done();
    const bool inChunks = headBefore && parser.chunked();
    // Beast asserts that the last chunk is resumed with at least 5 bytes ("0\r\n" and two of the
    // trailer's), which a client sending a byte at a time breaks in a build with assertions. Any
    // complete chunked body still has 5 bytes to come at each point, so waiting for them costs
    // nothing.
    if (inChunks && pending.size() < 5) {
        ec = http::error::need_more;
        return 0;
    }
    std::vector<const void*> headFields;
    if (inChunks)
        for (const auto& f : message) headFields.push_back(&f);
    std::size_t used = 0;
    try {
        used = parser.put(boost::asio::const_buffer(pending.data(), pending.size()), ec);
    } catch (const std::length_error&) {
        ec = http::error::header_limit;
        return 0;
    } catch (const std::exception&) {
        ec = http::error::bad_value;
        return 0;
    }
    // Beast limits the request line and the fields each on their own when they arrive in
    // separate reads; the head as a whole is held to the limit here.
    if (!headBefore && parser.is_header_done() && HeadSize(message) > headLimit) {
        ec = http::error::header_limit;
        return used;
    }
    if (inChunks && parser.is_done()) {
        // The trailer came whole within one read: counted here, as the held bytes are below.
        std::uint64_t trailer = 0;
        for (auto it = message.begin(); it != message.end();) {
            if (std::find(headFields.begin(), headFields.end(), &*it) != headFields.end()) {
                ++it;
                continue;
            }
            trailer += it->name_string().size() + 1 + it->value().size() + 2;
            it = message.erase(it);
        }
        if (HeadSize(message) + trailer > headLimit) ec = http::error::header_limit;
    }
    if (ec == http::error::need_more && parser.is_header_done() &&
        HeadSize(message) + (pending.size() - used) > headLimit)
        ec = http::error::header_limit;
    return used;
}

std::optional<FramingRefusal> CheckFraming(const http::request_header<>& head) {
    std::vector<std::string_view> codings;
    bool transferEncoding = false;
    for (auto [it, end] = head.equal_range(http::field::transfer_encoding); it != end; ++it) {
        transferEncoding = true;
        std::string_view list(it->value().data(), it->value().size());
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            const std::string_view item = TrimOws(list.substr(0, comma));
            list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
            if (!item.empty()) codings.push_back(item);
        }
    }
    if (transferEncoding) {
        // A body whose end the server cannot find would be read as the next request.
        if (head.version() < 11)
            return FramingRefusal{http::status::bad_request, "a transfer coding needs version 1.1\n"};
        if (codings.empty() || !SameLetters(codings.back(), "chunked"))
            return FramingRefusal{http::status::bad_request, "the last transfer coding must be chunked\n"};
        if (codings.size() > 1)
            return FramingRefusal{http::status::not_implemented,
                                  "only the chunked transfer coding is served\n"};
    }
    const std::size_t hosts = head.count(http::field::host);
    if (hosts > 1) return FramingRefusal{http::status::bad_request, "more than one Host\n"};
    if (hosts == 0 && head.version() >= 11) return FramingRefusal{http::status::bad_request, "no Host\n"};
    return std::nullopt;
}

std::optional<OriginForm> AbsoluteTarget(std::string_view target) {
    std::size_t schemeEnd = 0;
    if (target.size() >= 7 && SameLetters(target.substr(0, 7), "http://"))
        schemeEnd = 7;
    else if (target.size() >= 8 && SameLetters(target.substr(0, 8), "https://"))
        schemeEnd = 8;
    else
        return std::nullopt;
    const std::string_view rest = target.substr(schemeEnd);
    const std::size_t end = rest.find_first_of("/?#");
    OriginForm form;
    form.authority = std::string(rest.substr(0, end));
    if (form.authority.empty()) return std::nullopt;
    const std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    form.target = tail.starts_with('/') ? std::string(tail) : "/" + std::string(tail);
    return form;
}

}  // namespace tivolen::server
