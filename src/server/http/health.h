#pragma once
// The shared /healthz answer: both stores checked on the storage threads at most once a second;
// a caller within that time gets the last answer, and callers while a check runs wait for it
// and share it. So /healthz costs the event loops nothing and the stores one check a second,
// however often it is asked.
// <utility> first: Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/warehouse/warehouse.h"

namespace tivolen::server {

struct HealthAnswer {
    bool ok = false;
    std::string text;  // the reply's body: a line for the whole, one per store
};

class HealthCheck {
public:
    HealthCheck(Warehouse& warehouse, boost::asio::thread_pool& storage)
        : warehouse_(warehouse), storage_(storage) {}
    boost::asio::awaitable<HealthAnswer> answer();

private:
    struct Waiter {
        virtual ~Waiter() = default;
        virtual void done(const HealthAnswer& answer) = 0;
    };
    HealthAnswer checkStores();

    Warehouse& warehouse_;
    boost::asio::thread_pool& storage_;
    std::mutex mutex_;
    std::optional<HealthAnswer> last_;
    std::chrono::steady_clock::time_point lastAt_;
    bool running_ = false;
    std::vector<std::unique_ptr<Waiter>> waiters_;
};

}  // namespace tivolen::server
