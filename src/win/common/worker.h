#pragma once
// A worker thread that hands its result to a window of the user-interface thread.
//
// The result never travels in the message itself: the worker leaves it in a slot the receiving
// side owns, and the posted message only says "look now". Window messages can be posted by any
// process, so a message that carries a pointer or clears a flag would let a stranger free memory
// or end work that is still running; a message that only triggers a look at the slot does
// nothing when the slot is empty.
//
// The announcing message can be lost: a post fails when the receiver's queue is full. An owner
// that must not wait for ever (the upload holds the capture) gives start() a timer id as well;
// while the job runs the window then gets that timer every kWorkerWatchMs, and its handler looks
// at the slot exactly as the message's does. Timer messages are never refused: the system makes
// them when the queue is read, so the result is found at the next tick at the latest.
//
// The owner can also stop the worker: the stop request and an overall deadline are shared with
// the thread through a StopToken, which the worker's blocking waits (the sockets) look at, and
// the owner waits for the thread's end with a bound, so leaving the program never hangs on it.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/failure.h"

namespace tivolen::win {

// What a worker's waits check: whether its owner asked it to stop, and when its time is up.
class StopToken {
public:
    using Clock = std::chrono::steady_clock;

    StopToken() = default;
    explicit StopToken(Clock::time_point deadline) : deadline_(deadline) {}

    void requestStop() { stop_ = true; }
    bool stopRequested() const { return stop_; }
    Clock::time_point deadline() const { return deadline_; }
    bool expired() const { return Clock::now() >= deadline_; }

private:
    std::atomic<bool> stop_{false};
    Clock::time_point deadline_ = Clock::time_point::max();
};

// How often a watched job's owner looks at the slot on its own.
inline constexpr UINT kWorkerWatchMs = 1000;

template <class Result>
class Worker {
public:
    using Body = std::function<Result(const StopToken&)>;

    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Stops a worker still running and gives it a moment; one that does not end by then is left
    // to finish on its own: it holds nothing of this object's but the shared slot.
    ~Worker() { abandon(std::chrono::milliseconds(0)); }

    // Runs `body` on a new thread. When it returns, its result goes into the slot and `message`
    // is posted to `window` with no arguments; an exception out of the body hands over a
    // default-made Result instead, so the receiver always hears of the end. `timeLimit` bounds
    // the whole job through the token's deadline. One job at a time: the caller checks
    // running() first. With a `watchTimer` id the window also gets WM_TIMER with that id every
    // kWorkerWatchMs until the result has been taken or the job abandoned; the owner's handler
    // for it calls take() like the message's. Throws std::system_error when no thread can be made.
    void start(HWND window, UINT message, std::chrono::milliseconds timeLimit, Body body,
               UINT_PTR watchTimer = 0) {
        abandon(std::chrono::milliseconds(0));
        auto shared = std::make_shared<Shared>(StopToken::Clock::now() + timeLimit);
        std::thread thread([shared, window, message, body = std::move(body)] {
            Result result{};
            IgnoreFailure("the receiver hears of the end through a default-made result",
                          [&] { result = body(shared->token); });
            bool post = false;
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                shared->ended = true;
                if (!shared->abandoned) {
                    shared->result = std::move(result);
                    post = true;
                }
            }
            shared->changed.notify_all();
            // A window that is gone takes no message; the result then dies with the slot. A
            // post refused by a full queue leaves the result to the owner's watch timer.
            if (post) ::PostMessageW(window, message, 0, 0);
        });
        shared_ = std::move(shared);
        thread_ = std::move(thread);
        running_ = true;
        if (watchTimer && window && ::SetTimer(window, watchTimer, kWorkerWatchMs, nullptr)) {
            watchWindow_ = window;
            watchTimer_ = watchTimer;
        }
    }

    // On the receiving window's message: the finished job's result, once. Nothing when no
    // result is waiting, which is what a message from anywhere else finds.
    std::optional<Result> take() {
        if (!shared_) return std::nullopt;
        std::optional<Result> out;
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            out = std::move(shared_->result);
            shared_->result.reset();
        }
        if (out) {
            running_ = false;
            stopWatching();
            join();
        }
        return out;
    }

    // True from start() until its result has been taken or the job abandoned.
    bool running() const { return running_; }

    // Asks the job to stop; its waits notice it and it ends soon after with a failure result.
    void requestStop() {
        if (shared_) shared_->token.requestStop();
    }

    // Stops the job, waits for its end until `until`, and drops its result: nothing is posted
    // or taken afterwards. True when no thread was left running.
    bool abandon(StopToken::Clock::time_point until) {
        running_ = false;
        stopWatching();
        if (!shared_) return true;
        requestStop();
        bool ended = false;
        {
            std::unique_lock<std::mutex> lock(shared_->mutex);
            shared_->abandoned = true;
            shared_->result.reset();
            ended = shared_->changed.wait_until(lock, until, [&] { return shared_->ended; });
        }
        if (ended)
            join();
        else if (thread_.joinable())
            thread_.detach();
        shared_.reset();
        return ended;
    }
    bool abandon(std::chrono::milliseconds limit) { return abandon(StopToken::Clock::now() + limit); }

private:
    struct Shared {
        explicit Shared(StopToken::Clock::time_point deadline) : token(deadline) {}
        StopToken token;
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<Result> result;
        bool ended = false;
        bool abandoned = false;
    };

    void stopWatching() {
        if (watchTimer_) ::KillTimer(watchWindow_, watchTimer_);
        watchWindow_ = nullptr;
        watchTimer_ = 0;
    }

    void join() {
        // The thread has stored its result or seen it dropped; what is left of it is the post.
        if (thread_.joinable()) thread_.join();
    }

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    bool running_ = false;
    HWND watchWindow_ = nullptr;
    UINT_PTR watchTimer_ = 0;
};

}  // namespace tivolen::win
