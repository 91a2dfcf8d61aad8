// The listening side: event loops, accept loop and admission, the idle registry, each
// connection's requests, shutdown and maintenance.
#include "server/http/listener.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "core/failure.h"
#include "server/http/exchange.h"
#include "server/http/routes.h"

namespace tivolen::server {

namespace {

// Once this share of --max-connections is open, a kept-alive connection waits at most this long
// for its next request: idle connections must not hold the slots others need.
constexpr std::uint64_t kPressurePercent = 75;
constexpr std::uint64_t kIdleUnderPressure = 3;
// How far the connection count may pass --max-connections while idle connections closed to make
// room for new ones are still going (each closes on its own loop a moment later).
constexpr std::uint64_t kEvictionSlack = 64;

// The network an address counts in for --max-connections-per-network: its /24 or /64.
std::string NetworkOf(const IpAddress& a) {
    IpAddress net = a;
    const std::size_t keep = a.v4 ? 3 : 8;
    std::fill(net.bytes.begin() + static_cast<std::ptrdiff_t>(keep), net.bytes.end(), 0);
    return net.text() + (a.v4 ? "/24" : "/64");
}

// Whether a failed read of a head deserves an answer (431 or 400): not when the client went or
// timed out.
bool HeadReadAnswered(const error_code& ec) {
    return ec != http::error::end_of_stream && ec != asio::error::eof && ec != beast::error::timeout &&
           ec != asio::error::operation_aborted && ec != asio::error::connection_reset &&
           ec != asio::error::bad_descriptor;
}

}  // namespace

Listener::Listener(Warehouse& warehouse) : state_(warehouse) {
    // One event loop per core, each connection on one of them for its whole life: with one loop
    // shared by all threads every completion could wake another thread, and the hand-offs cost
    // an upload more CPU than checking its image.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 1; i < cores; ++i) {
        loops_.push_back(std::make_unique<asio::io_context>(1));
        guards_.emplace_back(loops_.back()->get_executor());
    }
    state_.afterLastStore = [this] { asio::post(ioc_, [this] { stopLoops(); }); };
}

std::uint16_t Listener::bind(const tcp::endpoint& endpoint, const std::string& listen) {
    error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("cannot listen on " + listen + ": " + ec.message());
    return acceptor_.local_endpoint().port();
}

void Listener::run() {
    asio::signal_set signals(ioc_, SIGTERM, SIGINT);
    signals.async_wait([this](error_code ec, int) {
        if (!ec) beginShutdown();
    });
    asio::co_spawn(ioc_, acceptLoop(), asio::detached);
    asio::co_spawn(ioc_, maintenance(), asio::detached);
    std::vector<std::thread> threads;
    for (auto& loop : loops_) threads.emplace_back([&loop] { loop->run(); });
    ioc_.run();
    stopLoops();
    for (auto& t : threads) t.join();
}

// ---- admission and the idle registry ----
bool Listener::admitConnection(const IpAddress& peer, bool limitAddress) {
    const std::string address = peer.text(), network = NetworkOf(peer);
    std::function<void()> evict;
    {
        std::lock_guard lock(mutex_);
        auto count = [](const std::map<std::string, std::uint64_t>& m, const std::string& k) {
            const auto it = m.find(k);
            return it == m.end() ? std::uint64_t{0} : it->second;
        };
        if (limitAddress && (count(perAddress_, address) >= config().maxConnectionsPerAddress ||
                             count(perNetwork_, network) >= config().maxConnectionsPerNetwork))
            return false;
        if (connections_ >= config().maxConnections) {
            // Full: the connection that has waited longest for a request makes room, so that
            // kept-alive idle connections cannot lock out everyone else.
            if (idleSince_.empty() || connections_ >= config().maxConnections + kEvictionSlack) return false;
            const auto oldest =
                std::min_element(idleSince_.begin(), idleSince_.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            evict = idle_[oldest->first];
            idleSince_.erase(oldest);
        }
        ++connections_;
        ++perAddress_[address];
        ++perNetwork_[network];
    }
    if (evict) evict();
    return true;
}

void Listener::releaseConnection(const IpAddress& peer) {
    const std::string address = peer.text(), network = NetworkOf(peer);
    std::lock_guard lock(mutex_);
    --connections_;
    if (--perAddress_[address] == 0) perAddress_.erase(address);
    if (--perNetwork_[network] == 0) perNetwork_.erase(network);
}

// How long a kept-alive connection may wait for its next request now.
std::chrono::seconds Listener::idleLimit() {
    std::lock_guard lock(mutex_);
    const bool pressed = connections_ * 100 >= config().maxConnections * kPressurePercent;
    return std::chrono::seconds(pressed ? std::min(config().idleTimeout, kIdleUnderPressure)
                                        : config().idleTimeout);
}

std::uint64_t Listener::addIdle(std::function<void()> closer) {
    std::lock_guard lock(mutex_);
    idle_[++nextIdle_] = std::move(closer);
    return nextIdle_;
}

void Listener::markIdle(std::uint64_t id, bool waiting) {
    std::lock_guard lock(mutex_);
    if (waiting)
        idleSince_[id] = SteadyClock::now();
    else
        idleSince_.erase(id);
}

void Listener::removeIdle(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    idle_.erase(id);
    idleSince_.erase(id);
}

// ---- shutdown ----
void Listener::beginShutdown() {
    if (state_.stopping.exchange(true)) return;
    asio::post(ioc_, [this] {
        error_code ec;
        acceptor_.close(ec);
        std::vector<std::function<void()>> closers;
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, c] : idle_) closers.push_back(c);
        }
        for (auto& c : closers) c();
        if (sessions_.load() == 0) {
            stopLoops();
            return;
        }
        graceTimer_.expires_after(std::chrono::seconds(config().shutdownGrace));
        graceTimer_.async_wait([this](error_code e) {
            if (e) return;
            // An upload being stored finishes and is answered first; the last of them stops the
            // loops (ServerState::storingEnded).
            state_.graceOver = true;
            if (state_.storing.load() == 0) stopLoops();
        });
    });
}

void Listener::sessionEnded() {
    if (--sessions_ == 0 && state_.stopping.load()) asio::post(ioc_, [this] { stopLoops(); });
}

void Listener::stopLoops() {
    for (auto& g : guards_) g.reset();
    for (auto& l : loops_) l->stop();
    ioc_.stop();
}

asio::io_context& Listener::pickLoop() {
    const std::size_t i = nextLoop_++ % (loops_.size() + 1);
    return i == 0 ? ioc_ : *loops_[i - 1];
}

// ---- a connection ----
// The connection was admitted (and counted) by the accept loop.
asio::awaitable<void> Listener::session(tcp::socket socket, IpAddress peer) {
    auto stream = std::make_shared<Stream>(std::move(socket));
    error_code ec;
    state_.warehouse.metrics().connectionOpened();
    beast::flat_buffer buffer;
    bool first = true;
    // Registered once for the connection: shutdown closes it if it is waiting for a request
    // then. The flag is read on the connection's own loop, so never while it changes.
    auto waiting = std::make_shared<bool>(false);
    const std::uint64_t idleId = addIdle([stream, waiting] {
        asio::post(stream->get_executor(), [stream, waiting] {
            if (!*waiting) return;
            error_code e;
            stream->socket().shutdown(tcp::socket::shutdown_both, e);
            stream->socket().close(e);
        });
    });
    try {
        while (!state_.stopping.load()) {
            RequestParser parser;
            ConfigureParser(parser, config().maxHeaderBytes);
            stream->expires_after(first ? std::chrono::seconds(config().headerTimeout) : idleLimit());
            *waiting = true;
            markIdle(idleId, true);
            ec = co_await ReadRequest(*stream, buffer, parser, true, config().maxHeaderBytes);
            markIdle(idleId, false);
            *waiting = false;
            if (ec) {
                if (HeadReadAnswered(ec)) {
                    http::request_header<> none;
                    none.version(11);
                    Exchange bare(state_, *stream, buffer, none, peer.text());
                    co_await bare.refuseFraming(ec);
                }
                break;
            }
            first = false;
            const bool keep = co_await ServeRequest(state_, *stream, buffer, parser, peer);
            if (!keep) break;
        }
    } catch (const std::exception&) {
        WriteFailure("a connection whose request failed is closed unanswered", CurrentFailureText());
    }
    removeIdle(idleId);
    stream->socket().shutdown(tcp::socket::shutdown_send, ec);
    stream->socket().close(ec);
    state_.warehouse.metrics().connectionClosed();
    releaseConnection(peer);
    sessionEnded();
}

asio::awaitable<void> Listener::acceptLoop() {
    for (;;) {
        error_code ec;
        tcp::socket socket =
            co_await acceptor_.async_accept(pickLoop(), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (state_.stopping.load() || ec == asio::error::operation_aborted ||
                ec == asio::error::bad_descriptor)
                co_return;
            // Out of descriptors and the like: wait a moment rather than spin.
            asio::steady_timer t(ioc_, std::chrono::milliseconds(50));
            co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        if (state_.stopping.load()) co_return;
        // Admission here, in the order connections arrive, not in the sessions, whose threads
        // may run them in another order.
        const auto endpoint = socket.remote_endpoint(ec);
        if (ec) continue;
        const IpAddress peer = ParseIp(endpoint.address().to_string()).value_or(IpAddress{});
        if (!admitConnection(peer, !state_.trusted.contains(peer))) {
            socket.close(ec);
            continue;
        }
        // Replies end in a short segment: without this, Nagle holds it until the client's
        // delayed ACK (40 ms on Linux) for every image that is not a multiple of the MSS.
        socket.set_option(tcp::no_delay(true), ec);
        ++sessions_;
        auto executor = socket.get_executor();
        asio::co_spawn(executor, session(std::move(socket), peer), asio::detached);
    }
}

asio::awaitable<void> Listener::maintenance() {
    asio::steady_timer timer(ioc_);
    for (;;) {
        timer.expires_after(std::chrono::seconds(config().sweepInterval));
        error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec || state_.stopping.load()) co_return;
        Warehouse& warehouse = state_.warehouse;
        try {
            const std::int64_t now = warehouse.now();
            warehouse.meta().pruneExpired(now / 60 - 2, now / 86400 - 1, now);
            warehouse.removeExpired();
            if (config().keepDays > 0)
                warehouse.purgeOlderThan(now - static_cast<std::int64_t>(config().keepDays) * 86400);
            // Deletions whose files would not go (made immutable, say) are tried again.
            warehouse.finishDeletions();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tivolen-warehouse: maintenance failed: %s\n", e.what());
        }
    }
}

}  // namespace tivolen::server
