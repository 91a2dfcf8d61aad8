// The shared /healthz answer: one check of both stores a second, on the storage threads.
#include "server/http/health.h"

#include <cstdio>

#include "server/http/helpers.h"

namespace tivolen::server {

namespace asio = boost::asio;

namespace {
// Turns each caller of answer() into a Waiter, then either finishes it from the last result or
// leaves it queued for the one job that runs checkStores on the storage pool and wakes the whole
// queue. mutex_ guards last_, lastAt_, running_ and waiters_, but is not held while the stores are
// asked or the waiters resumed.
constexpr auto kHealthAnswerLife = std::chrono::seconds(1);
}  // namespace

asio::awaitable<HealthAnswer> HealthCheck::answer() {
    HealthAnswer answer;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, &answer](auto handler) {
            using Handler = decltype(handler);
            struct Resume final : Waiter {
                Resume(Handler h, HealthAnswer& into) : handler(std::move(h)), out(into) {}
                // Writes into the suspended coroutine's frame, so the result must be in place
                // before the handler is posted. Posting to the handler's own executor resumes the
                // coroutine there, not on a storage thread.
                void done(const HealthAnswer& a) override {
                    out = a;
                    const auto home = asio::get_associated_executor(handler);
                    asio::post(home, std::move(handler));
                }
                Handler handler;
                HealthAnswer& out;
            };
            auto waiter = std::make_unique<Resume>(std::move(handler), answer);
            std::unique_lock lock(mutex_);
            if (last_ && std::chrono::steady_clock::now() - lastAt_ < kHealthAnswerLife) {
                const HealthAnswer last = *last_;
                lock.unlock();
                waiter->done(last);
                return;
            }
            // Queued under the same lock that reads running_, so a caller that finds a check under
            // way is in the list that check swaps out.
            waiters_.push_back(std::move(waiter));
            if (running_) return;
            running_ = true;
            lock.unlock();
            asio::post(storage_, [this] {
                HealthAnswer a = checkStores();
                std::vector<std::unique_ptr<Waiter>> waiting;
                {
                    std::lock_guard done(mutex_);
                    // Storing the answer, clearing running_ and taking the queue in one locked
                    // step strands no waiter: a later caller finds this answer or starts a new
                    // check.
                    last_ = a;
                    lastAt_ = std::chrono::steady_clock::now();
                    running_ = false;
                    waiting.swap(waiters_);
                }
                for (auto& w : waiting) w->done(a);
            });
        },
        asio::use_awaitable);
    co_return answer;
}

// Both stores are asked every time, so the answer says which one fails; why it fails, with the
// file names and addresses the stores put in it, goes to the log only.
HealthAnswer HealthCheck::checkStores() {
    warehouse_.metrics().countHealthCheck();
    std::string metaWhy, blobsWhy;
    // Two separate calls, since joining them with && would skip the second store when the first
    // fails.
    const bool metaOk = warehouse_.meta().healthCheck(metaWhy);
    const bool blobsOk = warehouse_.blobs().healthCheck(blobsWhy);
    if (!metaOk)
        std::fprintf(stderr, "tivolen-warehouse: health check: metadata failing: %s\n", metaWhy.c_str());
    if (!blobsOk)
        std::fprintf(stderr, "tivolen-warehouse: health check: images failing: %s\n", blobsWhy.c_str());
    HealthAnswer a;
    a.ok = metaOk && blobsOk;
    a.text = a.ok ? std::string("ok\n") : std::string("storage failing\n");
    a.text += "metadata: " + (metaOk ? std::string("ok") : "failing: " + WithoutPaths(metaWhy)) + "\n";
    a.text += "images: " + (blobsOk ? std::string("ok") : "failing: " + WithoutPaths(blobsWhy)) + "\n";
    return a;
}

}  // namespace tivolen::server
