#pragma once
// One request and its reply: the connection's stream, the request, the client, the start time
// and the route it is measured under. send() is the one way a reply leaves: it writes the HEAD
// form when the request is HEAD, decides keep-alive, and counts the reply in the metrics and
// the access log once. The body reads every route shares (the small form, 100-continue, the
// drain after an early refusal) are here too.
// <utility> first: Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/framing.h"
#include "server/http/reply.h"
#include "server/http/state.h"
#include "server/warehouse/cidr.h"
#include "server/warehouse/metrics.h"

namespace tivolen::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;
using Stream = beast::tcp_stream;

inline constexpr std::size_t kPiece = 64 * 1024;
inline constexpr auto kWriteTimeout = std::chrono::seconds(60);

inline std::string_view Sv(beast::string_view s) {
    return std::string_view(s.data(), s.size());
}

// Reads through the parser until it has the head (`headOnly`) or the whole message, or until
// the body's piece is full (http::error::need_buffer): http::async_read's loop, but with the
// parser's work done here, through ParseStep, rather than inside Beast's completion handlers,
// where an exception (Beast throws for a field it cannot hold) would leave the event loop and
// end the process with every upload in flight.
asio::awaitable<error_code> ReadRequest(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                                        bool headOnly, std::uint64_t headLimit);

// Whether a read's error is the request's framing (answered before the connection closes)
// rather than the connection's end or a time limit.
bool FramingError(const error_code& ec);

class Exchange {
public:
    // A request the parser has read the head of, from `peer` (the client is the forwarded
    // address behind a trusted proxy).
    Exchange(ServerState& state, Stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
             const IpAddress& peer, SteadyClock::time_point start);
    // An answer with no request the server could read behind it: `head` holds what is known of
    // it (at least the version), and the connection closes after it.
    Exchange(ServerState& state, Stream& stream, beast::flat_buffer& buffer,
             const http::request_header<>& head, std::string client);

    // Writes the reply (the head alone for HEAD) and counts it; whether the connection stays.
    asio::awaitable<bool> send(Reply reply);
    // Whether the last send() could not write its reply.
    bool replyLost() const { return replyLost_; }
    // The access-log line of a request that ends with no reply (status 0: cut off).
    void log(int status, std::uint64_t bytes) const;

    // After a reply sent before the body was read: give the client a moment to finish sending
    // (so it reads the reply rather than a reset), then close.
    asio::awaitable<void> drainAndClose();
    // "100 Continue"; false when it could not be written.
    asio::awaitable<bool> sendContinue();
    // Reads the next piece of the body into `piece` within `until`; `got` is how much came.
    asio::awaitable<error_code> readPiece(std::vector<char>& piece, SteadyClock::time_point until,
                                          std::size_t& got);
    // The answer to a request Beast could not parse: 431 for a head (or trailer) over the limit,
    // 400 for the rest. The connection closes after it.
    asio::awaitable<void> refuseFraming(const error_code& ec);
    // Reads a small body (a form) of at most `limit` bytes into body(). TooLarge is the caller's
    // to refuse; Ended: the request was cut off (a framing fault is answered already).
    enum class BodyRead { Done, TooLarge, Ended };
    asio::awaitable<BodyRead> readSmallBody(std::size_t limit, bool expectContinue);

    // The absolute form a proxy would be sent: its authority stands for Host. Then the path and
    // query are split out.
    void takeTarget();

    ServerState& state() { return state_; }
    Warehouse& warehouse() { return state_.warehouse; }
    const Config& config() const { return state_.config(); }
    Stream& stream() { return stream_; }
    RequestParser& parser() { return *parser_; }
    const http::request_header<>& request() const { return request_; }
    bool head() const { return request_.method() == http::verb::head; }
    const IpAddress& peer() const { return peer_; }
    const IpAddress& client() const { return client_; }
    const std::string& clientText() const { return clientText_; }
    SteadyClock::time_point start() const { return start_; }
    const std::string& path() const { return path_; }
    const std::string& query() const { return query_; }
    const std::string& body() const { return body_; }
    void setRoute(Route route) { route_ = route; }

    // The 404 page.
    Reply notFound() const;
    // The base of links: --public-url, else the request's Host when it is safe to repeat.
    std::string baseUrl() const;
    // baseUrl()'s host and port, as the registry lines name them.
    std::string hostPort() const;
    // Whether the browser sees this site over https: the public address says so, or (when none
    // is set) the trusted proxy in front that terminated TLS.
    bool servedOverHttps() const;

private:
    ServerState& state_;
    Stream& stream_;
    beast::flat_buffer& buffer_;
    RequestParser* parser_ = nullptr;
    const http::request_header<>& request_;
    IpAddress peer_;
    IpAddress client_;
    std::string clientText_;
    SteadyClock::time_point start_;
    Route route_ = Route::Other;
    std::string path_, query_, body_;
    bool replyLost_ = false;
};

}  // namespace tivolen::server
