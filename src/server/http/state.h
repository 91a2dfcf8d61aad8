#pragma once
// What the connections of one server share: the warehouse, the address lists read from its
// settings, the storage threads, the shutdown flags and the /healthz answer. The listener owns
// it; every exchange and route reaches it through the exchange.
// <utility> first: Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <exception>
#include <functional>

#include "server/http/health.h"
#include "server/warehouse/cidr.h"
#include "server/warehouse/warehouse.h"

namespace tivolen::server {

struct ServerState {
    explicit ServerState(Warehouse& w)
        : warehouse(w),
          trusted(CidrList::Parse(w.config().trustedProxies)),
          admins(CidrList::Parse(w.config().adminAllow)),
          storage(std::max<std::size_t>(1, w.config().threads)),
          health(w, storage) {}

    const Config& config() const { return warehouse.config(); }

    // Runs `job` on the storage threads and resumes the caller on its own loop afterwards; an
    // exception from the job comes out here.
    template <class Job>
    boost::asio::awaitable<void> onStorage(Job job) {
        namespace asio = boost::asio;
        std::exception_ptr failure;
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this, &job, &failure](auto handler) {
                asio::post(storage, [&job, &failure, handler = std::move(handler)]() mutable {
                    try {
                        job();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    const auto home = asio::get_associated_executor(handler);
                    asio::post(home, std::move(handler));
                });
            },
            asio::use_awaitable);
        if (failure) std::rethrow_exception(failure);
    }

    // An upload's storing has ended (stored or not) and its reply has gone.
    void storingEnded() {
        if (--storing == 0 && graceOver.load()) afterLastStore();
    }

    Warehouse& warehouse;
    const CidrList trusted;  // --trusted-proxies
    const CidrList admins;   // --admin-allow
    std::atomic<bool> stopping{false};
    // Uploads between the start of their storing and their reply: the loops keep running for
    // them after the grace, so that nothing is stored that its uploader is not told about.
    std::atomic<int> storing{0};
    std::atomic<bool> graceOver{false};
    std::function<void()> afterLastStore;  // the listener's: stops the loops
    // Work that waits on the disk or takes long on the CPU (checking and storing an upload,
    // making a preview): it runs here so that no event loop stalls behind it.
    boost::asio::thread_pool storage;
    HealthCheck health;
};

}  // namespace tivolen::server
