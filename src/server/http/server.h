#pragma once
// The HTTP side of the warehouse as main.cpp and the tests use it: Boost.Beast on Asio, one
// coroutine per connection, on one of the event loops (a thread each, one per core); storing
// uploads and making previews on the `--threads` storage threads. It parses, limits and routes
// (listener.h, exchange.h, routes.h); what to store and what to answer is Warehouse's.
#include <cstdint>
#include <memory>

#include "server/warehouse/warehouse.h"

namespace tivolen::server {

class Server {
public:
    explicit Server(Warehouse& warehouse);
    ~Server();
    // Binds the listening socket (config().listen); returns the bound port. Throws
    // std::runtime_error when the address is unusable or taken.
    std::uint16_t bind();
    // Serves until SIGTERM or SIGINT (or stop()), then stops accepting, closes idle
    // connections, lets requests in flight finish within the shutdown grace, and returns.
    void run();
    // Asks run() to shut down as SIGTERM would; safe from any thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The request target as the access log shows it: keys cut to their first four characters, so
// the log never holds a claim secret or a whole key.
std::string RedactTarget(std::string_view target);

}  // namespace tivolen::server
