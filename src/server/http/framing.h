#pragma once
// Beast's request parser as the warehouse configures it, and the framing rules Beast leaves to
// its user: a head limit below what Beast can hold, trailers counted with the head and never
// merged into it, transfer codings other than a final "chunked" refused, exactly one Host, and
// absolute-form targets. The server reads every request through ParseStep; the fuzz entry
// warehouse_request_fuzzer drives the same functions over any bytes.
// <utility> first: Boost 1.74's headers use std::exchange without including it.
#include <utility>

#include <boost/beast/http.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tivolen::server {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// The largest --max-header-bytes. Beast keeps a field's offsets in 16 bits and throws
// std::length_error for a value of 65534 bytes or more; a whole head (and a trailer, which
// counts with it) of at most this many bytes cannot hold such a field.
inline constexpr std::uint64_t kMaxHeadLimit = 65535;

// The head limit, and no body limit: each route bounds its own body.
void ConfigureParser(RequestParser& parser, std::uint64_t headLimit);

// Hands `pending` to the parser once and returns how many bytes it used; `ec` as Beast's put
// sets it (need_more: read more, need_buffer: give the body a new piece). What Beast would
// throw comes back as an error (header_limit for a field too long for it, bad_value for the
// rest), so that a request can never take more than its own connection down. Once the head is
// done, bytes the parser holds back unparsed (a chunk line, the trailer) count against the head
// limit together with the head: header_limit when they pass it. Trailer fields are dropped
// rather than merged into the head, where they would arrive after the checks made on it.
std::size_t ParseStep(RequestParser& parser, std::string_view pending, std::uint64_t headLimit,
                      boost::system::error_code& ec);

// The head's size as parsed: request line and fields with their line ends.
std::uint64_t HeadSize(const boost::beast::http::request_header<>& head);

// Why a parsed head cannot be served as framed; nullopt when it can.
struct FramingRefusal {
    boost::beast::http::status status;
    std::string text;  // the reply's body, one line
};
std::optional<FramingRefusal> CheckFraming(const boost::beast::http::request_header<>& head);

// An absolute-form target ("http://host:port/path?query") split into its authority and the
// origin form ("/path?query"); nullopt for any other target. An empty authority gives nullopt
// too: such a target names no host.
struct OriginForm {
    std::string authority;
    std::string target;
};
std::optional<OriginForm> AbsoluteTarget(std::string_view target);

}  // namespace tivolen::server
