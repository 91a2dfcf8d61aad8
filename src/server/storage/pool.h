#pragma once
// One pool of reusable connections for the shared stores (PostgreSQL connections, curl handles
// with their kept-alive sockets). A caller takes a Lease and the lease gives the resource back
// when it ends, on every way out; one whose connection broke under it is marked and closed
// instead of being lent again.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/storage/storage.h"

namespace tivolen::server {

// `Resource` is a move-only owner (common/owners.h): dropping it closes what it holds.
template <typename Resource>
class Pool {
public:
    struct Rules {
        // Makes a new resource; throws (StorageError) when it cannot.
        std::function<Resource()> open{};
        // Asked of an idle resource before it is lent again; false closes it and the pool looks
        // further. Empty: an idle one is always good.
        std::function<bool(const Resource&)> stillGood{};
        // At most this many lent and idle together; a taker beyond it waits `wait` for one to
        // come back and then fails with `exhausted`. 0: no bound, a taker never waits.
        std::size_t maxOpen = 0;
        // At most this many kept idle; one given back beyond it is closed.
        std::size_t maxIdle = 0;
        std::chrono::milliseconds wait{0};
        std::string exhausted = "no free connection";
    };

    class Lease {
    public:
        Lease(Lease&& other) noexcept
            : pool_(std::exchange(other.pool_, nullptr)),
              resource_(std::move(other.resource_)),
              healthy_(other.healthy_) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (pool_) pool_->giveBack(std::move(resource_), healthy_);
        }

        Resource& operator*() { return resource_; }
        Resource* operator->() { return &resource_; }
        // The connection broke (or its state is unknown): close it rather than lend it again.
        void broken() { healthy_ = false; }

    private:
        friend class Pool;
        Lease(Pool& pool, Resource resource) : pool_(&pool), resource_(std::move(resource)) {}
        Pool* pool_;
        Resource resource_;
        bool healthy_ = true;
    };

    // The idle list holds its full room from the start, so a give-back never allocates.
    explicit Pool(Rules rules) : rules_(std::move(rules)) { idle_.reserve(rules_.maxIdle); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    // Every lease must have ended by now; the idle resources close with the pool.
    ~Pool() = default;

    // A resource lent to the caller: an idle one that is still good, else a new one.
    Lease take() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (!idle_.empty()) {
                Resource r = std::move(idle_.back());
                idle_.pop_back();
                if (!rules_.stillGood || rules_.stillGood(r)) return Lease(*this, std::move(r));
                --open_;
                // `r` closes here, under the lock: the pool is small and the close is local.
            }
            if (rules_.maxOpen == 0 || open_ < rules_.maxOpen) {
                ++open_;
                lock.unlock();
                try {
                    return Lease(*this, rules_.open());
                } catch (...) {
                    lock.lock();
                    --open_;
                    available_.notify_one();
                    throw;
                }
            }
            if (!available_.wait_for(lock, rules_.wait,
                                     [&] { return !idle_.empty() || open_ < rules_.maxOpen; }))
                throw StorageError(rules_.exhausted);
        }
    }

    // Lent and idle together; idle alone.
    std::size_t openCount() {
        std::lock_guard lock(mutex_);
        return open_;
    }
    std::size_t idleCount() {
        std::lock_guard lock(mutex_);
        return idle_.size();
    }

private:
    void giveBack(Resource r, bool healthy) {
        {
            std::lock_guard lock(mutex_);
            if (healthy && idle_.size() < rules_.maxIdle) {
                idle_.push_back(std::move(r));
            } else {
                --open_;
            }
            available_.notify_one();
        }
        // A resource not kept closes here, once the lock is free.
    }

    const Rules rules_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<Resource> idle_;
    std::size_t open_ = 0;
};

}  // namespace tivolen::server
