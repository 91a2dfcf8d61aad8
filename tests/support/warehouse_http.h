#pragma once
// Plain HTTP exchanges with an image warehouse from the Windows side, and a wiretap that hands
// the program's requests on to a warehouse and keeps what passed.
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/local_server.h"

namespace e2e {

using namespace tivolen::testing;

// The port of a "host:port" (or bare port) environment variable.
inline std::optional<std::uint16_t> PortFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    const std::string text = value;
    const std::size_t colon = text.rfind(':');
    const int port = std::atoi(text.c_str() + (colon == std::string::npos ? 0 : colon + 1));
    if (port <= 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

inline std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

struct Reply {
    std::string bytes;  // head and body exactly as received
    int status() const { return bytes.size() > 12 ? std::atoi(bytes.c_str() + 9) : 0; }
    std::string head() const { return bytes.substr(0, bytes.find("\r\n\r\n") + 4); }
    std::string body() const {
        const std::size_t end = bytes.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : bytes.substr(end + 4);
    }
};

// One request on a connection of its own to 127.0.0.1:port; the reply read to the end its
// Content-Length gives (no body for HEAD, 1xx, 204, 304), else to the close.
inline std::optional<Reply> Exchange(std::uint16_t port, const std::string& request) {
    StartWinsockForTests();
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    DWORD timeout = 20000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::closesocket(s);
        return std::nullopt;
    }
    for (std::size_t sent = 0; sent < request.size();) {
        const int n = ::send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    const bool head = request.rfind("HEAD ", 0) == 0;
    std::string data;
    char buffer[64 * 1024];
    for (;;) {
        const std::size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            const int status = std::atoi(data.c_str() + 9);
            const std::string lower = Lower(data.substr(0, end + 2));
            const std::size_t at = lower.find("\r\ncontent-length:");
            std::size_t length = 0;
            if (at != std::string::npos) length = std::stoull(lower.substr(at + 17));
            const bool bodiless = head || status / 100 == 1 || status == 204 || status == 304;
            if (bodiless || (at != std::string::npos && data.size() >= end + 4 + length)) {
                data.resize(bodiless ? end + 4 : end + 4 + length);
                break;
            }
        }
        const int got = ::recv(s, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    ::closesocket(s);
    if (data.find("\r\n\r\n") == std::string::npos) return std::nullopt;
    return Reply{data};
}

inline std::optional<Reply> Get(std::uint16_t port, const std::string& target) {
    return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n");
}

// Between a client and the warehouse: every request goes on unchanged, on a connection of its
// own, and its reply comes back unchanged; both are kept.
class Wiretap {
public:
    explicit Wiretap(std::uint16_t warehouse) : warehouse_(warehouse) {}
    LocalServer& server() { return server_; }
    std::wstring hostPortW() const { return server_.hostPortW(); }
    std::vector<Reply> replies() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return replies_;
    }
    // The first reply that satisfies the condition, waited for.
    std::optional<Reply> waitForReply(const std::function<bool(const Reply&)>& wanted,
                                      std::chrono::milliseconds timeout) {
        std::optional<Reply> found;
        WaitFor(
            [&] {
                for (const Reply& r : replies())
                    if (wanted(r)) {
                        found = r;
                        return true;
                    }
                return false;
            },
            timeout);
        return found;
    }

private:
    std::uint16_t warehouse_;
    mutable std::mutex mutex_;
    std::vector<Reply> replies_;
    LocalServer server_{[this](ServerConnection& c) {
        while (const auto request = c.readRequest(30s)) {
            const std::optional<Reply> reply = Exchange(warehouse_, request->bytes);
            if (!reply) return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                replies_.push_back(*reply);
            }
            if (!c.send(reply->bytes)) return;
        }
    }};
};

}  // namespace e2e
