#pragma once
// The listening side of the server: the event loops (one per core), the accept loop and the
// admission of connections (per address, per network, in all, with the longest-idle connection
// giving way when all are taken), the registry of connections waiting for a request, each
// connection's loop of requests, shutdown with its grace, and the periodic maintenance.
// <utility> first: Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/http/state.h"

namespace tivolen::server {

class Listener {
public:
    explicit Listener(Warehouse& warehouse);
    // Binds and listens on `endpoint`; throws std::runtime_error naming `listen` when it cannot.
    std::uint16_t bind(const boost::asio::ip::tcp::endpoint& endpoint, const std::string& listen);
    void run();
    // Stops accepting, closes idle connections, and gives requests in flight the grace.
    void beginShutdown();
    const Config& config() const { return state_.config(); }

private:
    using Executor = boost::asio::io_context::executor_type;

    bool admitConnection(const IpAddress& peer, bool limitAddress);
    void releaseConnection(const IpAddress& peer);
    std::chrono::seconds idleLimit();
    std::uint64_t addIdle(std::function<void()> closer);
    void markIdle(std::uint64_t id, bool waiting);
    void removeIdle(std::uint64_t id);
    void sessionEnded();
    void stopLoops();
    boost::asio::io_context& pickLoop();
    boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket, IpAddress peer);
    boost::asio::awaitable<void> acceptLoop();
    boost::asio::awaitable<void> maintenance();

    // The other loops outlive the first: an accept still pending on it at the end holds a socket
    // made for one of them, and goes when the first loop does.
    std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
    std::vector<boost::asio::executor_work_guard<Executor>> guards_;
    boost::asio::io_context ioc_{1};  // the acceptor, signals, maintenance, and connections like the others
    std::size_t nextLoop_ = 0;
    boost::asio::ip::tcp::acceptor acceptor_{ioc_};
    boost::asio::steady_timer graceTimer_{ioc_};
    std::atomic<int> sessions_{0};

    std::mutex mutex_;  // the counts and the idle registry
    std::map<std::string, std::uint64_t> perAddress_;
    std::map<std::string, std::uint64_t> perNetwork_;
    std::uint64_t connections_ = 0;
    std::map<std::uint64_t, std::function<void()>> idle_;
    // Since when each connection has been waiting for a request: the oldest is closed when a new
    // connection finds every slot taken.
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> idleSince_;
    std::uint64_t nextIdle_ = 0;

    // Last: destroyed first, so the storage threads have finished before the loops go.
    ServerState state_;
};

}  // namespace tivolen::server
