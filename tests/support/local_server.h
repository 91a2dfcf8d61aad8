#pragma once
// A scripted HTTP peer on 127.0.0.1 for tests: it listens on a port the system picks, hands
// each connection to a script on a thread of its own, and records every request it reads with
// the moment it arrived. Every wait is bounded, so a test that goes wrong fails instead of
// hanging, and the destructor ends every connection.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tivolen::testing {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

struct ReceivedRequest {
    std::string bytes;  // head and body exactly as received
    SteadyTime at;      // when the last byte of it arrived
    std::string head() const { return bytes.substr(0, bytes.find("\r\n\r\n") + 4); }
    std::string body() const { return bytes.substr(bytes.find("\r\n\r\n") + 4); }
    // The first line, e.g. "GET /?pk=abc HTTP/1.1".
    std::string requestLine() const { return bytes.substr(0, bytes.find("\r\n")); }
};

inline void StartWinsockForTests() {
    static const int started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    (void)started;
}

// A TCP socket bound to a port on 127.0.0.1: `port` when it is not 0, else one that the system
// picked; `port` receives the bound one (0 when the bind failed).
inline SOCKET BindLoopback(std::uint16_t& port) {
    StartWinsockForTests();
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        port = 0;
        return s;
    }
    int length = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return s;
}

// A port on 127.0.0.1 where nobody listens: bound once by us and released again.
inline std::uint16_t ClosedPort() {
    std::uint16_t port = 0;
    ::closesocket(BindLoopback(port));
    return port;
}

class LocalServer;

// One accepted connection, as the script sees it.
class ServerConnection {
public:
    ServerConnection(LocalServer& server, SOCKET s) : server_(server), s_(s) {}
    // Reads one request: the head up to the empty line, then as many body bytes as its
    // Content-Length says. Records it. nullopt when the peer closed or the time ran out first.
    std::optional<ReceivedRequest> readRequest(std::chrono::milliseconds timeout = 20s);
    // Sends the bytes; false when the peer is gone.
    bool send(std::string_view bytes);
    // Sends the bytes in pieces with a pause between them, so the client reads them in parts.
    bool sendInPieces(std::string_view bytes, std::size_t piece, std::chrono::milliseconds pause);
    // Keeps the connection open without answering until the server stops or the time is up.
    void stall(std::chrono::milliseconds atMost = 60s);
    // A graceful close: the client sees the end of the stream.
    void close();
    SOCKET socket() const { return s_; }

private:
    LocalServer& server_;
    SOCKET s_;
    std::string pending_;  // bytes read past the last request
};

class LocalServer {
public:
    using Script = std::function<void(ServerConnection&)>;

    // `port`: one a test arranged beforehand (an address another program was given); 0 lets
    // the system pick. port() is 0 when the given one could not be had.
    explicit LocalServer(Script script, int backlog = 16, std::uint16_t port = 0)
        : script_(std::move(script)), port_(port) {
        listener_ = BindLoopback(port_);
        ::listen(listener_, backlog);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~LocalServer() { stop(); }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::wstring hostPortW() const { return L"127.0.0.1:" + std::to_wstring(port_); }

    std::vector<ReceivedRequest> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::size_t requestCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.size();
    }
    int connectionCount() const { return connections_.load(); }
    // Waits until at least n requests have arrived.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
    }
    bool stopping() const { return stopping_.load(); }

    void stop() {
        {
            // Set under the lock, so a script about to wait in stall() cannot miss it.
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_.exchange(true)) return;
        }
        changed_.notify_all();
        if (acceptor_.joinable()) acceptor_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Wakes scripts blocked in a read.
            for (SOCKET s : open_) ::shutdown(s, SD_BOTH);
        }
        for (auto& t : workers_) t.join();
        ::closesocket(listener_);
    }

private:
    friend class ServerConnection;

    void acceptLoop() {
        while (!stopping_) {
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(listener_, &ready);
            timeval tv{0, 50 * 1000};
            if (::select(0, &ready, nullptr, nullptr, &tv) <= 0) continue;
            SOCKET s = ::accept(listener_, nullptr, nullptr);
            if (s == INVALID_SOCKET) continue;
            ++connections_;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                open_.push_back(s);
            }
            workers_.emplace_back([this, s] {
                ServerConnection connection(*this, s);
                if (script_) script_(connection);
                connection.close();
            });
        }
    }

    void record(ReceivedRequest request) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(std::move(request));
        }
        changed_.notify_all();
    }

    void forget(SOCKET s) {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.erase(std::remove(open_.begin(), open_.end(), s), open_.end());
    }

    // Waits for the end of the server or the time limit, whichever comes first.
    void waitForStop(std::chrono::milliseconds atMost) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, atMost, [&] { return stopping_.load(); });
    }

    Script script_;
    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;  // only the acceptor adds to it; joined after it ended
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ReceivedRequest> requests_;
    std::vector<SOCKET> open_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
};

inline std::optional<ReceivedRequest> ServerConnection::readRequest(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string data = std::move(pending_);
    pending_.clear();
    auto complete = [&]() -> std::optional<std::size_t> {
        const std::size_t end = data.find("\r\n\r\n");
        if (end == std::string::npos) return std::nullopt;
        std::size_t length = 0;
        std::string lower = data.substr(0, end + 2);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        const std::size_t at = lower.find("\r\ncontent-length:");
        if (at != std::string::npos)
            length = std::stoull(lower.substr(at + 17, lower.find("\r\n", at + 2) - at - 17));
        if (data.size() < end + 4 + length) return std::nullopt;
        return end + 4 + length;
    };
    for (;;) {
        if (const auto size = complete()) {
            ReceivedRequest request{data.substr(0, *size), std::chrono::steady_clock::now()};
            pending_ = data.substr(*size);
            server_.record(request);
            return request;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || server_.stopping()) return std::nullopt;
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(s_, &ready);
        const long waitMs = static_cast<long>(std::min<long long>(left.count(), 100));
        timeval tv{0, waitMs * 1000};
        if (::select(0, &ready, nullptr, nullptr, &tv) <= 0) continue;
        char buffer[64 * 1024];
        const int got = ::recv(s_, buffer, sizeof buffer, 0);
        if (got <= 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

inline bool ServerConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const int sent =
            ::send(s_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

inline bool ServerConnection::sendInPieces(std::string_view bytes, std::size_t piece,
                                           std::chrono::milliseconds pause) {
    while (!bytes.empty()) {
        const std::size_t n = std::min(piece, bytes.size());
        if (!send(bytes.substr(0, n))) return false;
        bytes.remove_prefix(n);
        if (!bytes.empty()) std::this_thread::sleep_for(pause);
    }
    return true;
}

inline void ServerConnection::stall(std::chrono::milliseconds atMost) {
    server_.waitForStop(atMost);
}

inline void ServerConnection::close() {
    if (s_ == INVALID_SOCKET) return;
    ::shutdown(s_, SD_SEND);
    // Drains what the client still sends, briefly, so the close is not turned into a reset.
    char buffer[4096];
    for (int i = 0; i < 20; ++i) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(s_, &ready);
        timeval tv{0, 25 * 1000};
        if (::select(0, &ready, nullptr, nullptr, &tv) <= 0) break;
        if (::recv(s_, buffer, sizeof buffer, 0) <= 0) break;
    }
    server_.forget(s_);
    ::closesocket(s_);
    s_ = INVALID_SOCKET;
}

// A reply with a Content-Length body.
inline std::string HttpReply(int status, std::string_view reason, std::string_view body,
                             std::string_view extraHeaders = "") {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extraHeaders) +
           "\r\n" + std::string(body);
}

}  // namespace tivolen::testing
