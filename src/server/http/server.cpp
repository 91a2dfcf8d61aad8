// The warehouse's HTTP server as main.cpp sees it: the --listen address read, and the listener
// (listener.h) that does the serving.
// <utility> first: Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include "server/http/server.h"

#include <stdexcept>

#include "server/http/listener.h"

namespace tivolen::server {

struct Server::Impl : Listener {
    using Listener::Listener;
};

Server::Server(Warehouse& warehouse) : impl_(std::make_unique<Impl>(warehouse)) {}

Server::~Server() = default;

std::uint16_t Server::bind() {
    const std::string& listen = impl_->config().listen;
    const std::size_t colon = listen.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("--listen needs HOST:PORT, not " + listen);
    std::string host = listen.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string portText = listen.substr(colon + 1);
    unsigned long port = 0;
    try {
        std::size_t used = 0;
        port = std::stoul(portText, &used);
        if (used != portText.size() || port > 65535) throw std::invalid_argument("port");
    } catch (const std::exception&) {
        throw std::runtime_error("--listen: bad port in " + listen);
    }
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(host.empty() ? "0.0.0.0" : host, ec);
    if (ec) throw std::runtime_error("--listen: bad address " + host + " (give an IP address)");
    return impl_->bind(boost::asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port)), listen);
}

void Server::run() {
    impl_->run();
}

void Server::stop() {
    impl_->beginShutdown();
}

}  // namespace tivolen::server
