// The hand-over between a worker thread and a window: results wait in the worker's slot, the
// posted message carries nothing, and a stop reaches the worker through its token.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "win/common/worker.h"

using namespace std::chrono_literals;
using tivolen::win::StopToken;
using tivolen::win::Worker;
using Clock = std::chrono::steady_clock;

namespace {

constexpr UINT kDone = WM_APP + 3;
constexpr UINT_PTR kWatch = 7;

// A message-only window that counts the messages it gets and takes the worker's result on each.
class Receiver {
public:
    explicit Receiver(Worker<std::string>& worker) : worker_(worker) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            auto* self = reinterpret_cast<Receiver*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
            if (self && m == kDone) {
                ++self->messages;
                if (auto r = self->worker_.take()) self->results.push_back(*r);
                return 0;
            }
            if (self && m == WM_TIMER && wp == kWatch) {
                ++self->ticks;
                if (auto r = self->worker_.take()) self->results.push_back(*r);
                return 0;
            }
            return ::DefWindowProcW(w, m, wp, lp);
        };
        wc.lpszClassName = L"TivolenWorkerTestReceiver";
        ::RegisterClassW(&wc);
        hwnd = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                 nullptr);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~Receiver() { ::DestroyWindow(hwnd); }
    // Runs the message loop until `done` holds or the time is up.
    template <class Condition>
    bool pumpUntil(Condition done, std::chrono::milliseconds timeout = 10s) {
        const auto end = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= end) return false;
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        return true;
    }
    void pumpPending() {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    }

    HWND hwnd = nullptr;
    int messages = 0;
    int ticks = 0;
    std::vector<std::string> results;

private:
    Worker<std::string>& worker_;
};

}  // namespace

TEST(Worker, MessagesFromElsewhereFindNothingAndTheResultArrivesOnce) {
    Worker<std::string> worker;
    Receiver receiver(worker);
    // Before any job and with arguments that once were a pointer: nothing to take.
    for (LPARAM lp : {LPARAM{0}, LPARAM{1}, static_cast<LPARAM>(0xDEADBEEF)})
        ::PostMessageW(receiver.hwnd, kDone, 0, lp);
    receiver.pumpUntil([&] { return receiver.messages == 3; });
    EXPECT_TRUE(receiver.results.empty());

    std::atomic<bool> go{false};
    worker.start(receiver.hwnd, kDone, 10s, [&](const StopToken&) {
        while (!go) std::this_thread::sleep_for(5ms);
        return std::string("address");
    });
    EXPECT_TRUE(worker.running());
    // A stranger's message while the job runs takes nothing from it.
    ::PostMessageW(receiver.hwnd, kDone, 0, 0);
    receiver.pumpUntil([&] { return receiver.messages == 4; });
    EXPECT_TRUE(receiver.results.empty());
    EXPECT_TRUE(worker.running());

    go = true;
    ASSERT_TRUE(receiver.pumpUntil([&] { return !receiver.results.empty(); }));
    EXPECT_EQ(receiver.results, std::vector<std::string>{"address"});
    EXPECT_FALSE(worker.running());
    // Another message after it: the result was handed over once only.
    ::PostMessageW(receiver.hwnd, kDone, 0, 0);
    receiver.pumpUntil([&] { return receiver.messages == 6; });
    EXPECT_EQ(receiver.results.size(), 1u);
}

TEST(Worker, AnExceptionHandsOverADefaultResult) {
    Worker<std::string> worker;
    Receiver receiver(worker);
    worker.start(receiver.hwnd, kDone, 10s,
                 [](const StopToken&) -> std::string { throw std::runtime_error("x"); });
    ASSERT_TRUE(receiver.pumpUntil([&] { return !receiver.results.empty(); }));
    EXPECT_EQ(receiver.results, std::vector<std::string>{""});
    EXPECT_FALSE(worker.running());
}

TEST(Worker, TokenCarriesTheDeadlineAndTheStopRequest) {
    Worker<std::string> worker;
    Receiver receiver(worker);
    const auto started = Clock::now();
    worker.start(receiver.hwnd, kDone, 300ms, [](const StopToken& token) {
        while (!token.expired()) std::this_thread::sleep_for(5ms);
        return std::string("expired");
    });
    ASSERT_TRUE(receiver.pumpUntil([&] { return !receiver.results.empty(); }));
    EXPECT_GE(Clock::now() - started, 290ms);
    EXPECT_EQ(receiver.results.back(), "expired");

    worker.start(receiver.hwnd, kDone, 60s, [](const StopToken& token) {
        while (!token.stopRequested()) std::this_thread::sleep_for(5ms);
        return std::string("stopped");
    });
    worker.requestStop();
    ASSERT_TRUE(receiver.pumpUntil([&] { return receiver.results.size() == 2; }, 2s));
    EXPECT_EQ(receiver.results.back(), "stopped");
}

TEST(Worker, AbandonStopsWaitsWithABoundAndDropsTheResult) {
    Worker<std::string> worker;
    Receiver receiver(worker);
    // One that stops when asked: abandon returns as soon as it ended, and nothing is posted.
    worker.start(receiver.hwnd, kDone, 60s, [](const StopToken& token) {
        while (!token.stopRequested()) std::this_thread::sleep_for(5ms);
        return std::string("late");
    });
    auto asked = Clock::now();
    EXPECT_TRUE(worker.abandon(2s));
    EXPECT_LT(Clock::now() - asked, 1s);
    EXPECT_FALSE(worker.running());
    receiver.pumpPending();
    EXPECT_EQ(receiver.messages, 0);
    EXPECT_FALSE(worker.take().has_value());

    // One that does not listen: abandon gives up at its limit and the late result goes nowhere.
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    worker.start(receiver.hwnd, kDone, 60s, [&](const StopToken&) {
        while (!release) std::this_thread::sleep_for(5ms);
        finished = true;
        return std::string("ignored");
    });
    asked = Clock::now();
    EXPECT_FALSE(worker.abandon(200ms));
    const auto waited = Clock::now() - asked;
    EXPECT_GE(waited, 190ms);
    EXPECT_LT(waited, 1500ms);
    release = true;
    ASSERT_TRUE(receiver.pumpUntil([&] { return finished.load(); }));
    EXPECT_FALSE(receiver.pumpUntil([&] { return receiver.messages > 0; }, 300ms));
    EXPECT_TRUE(receiver.results.empty());
}

TEST(Worker, ALostAnnouncementIsFoundByTheWatchTimer) {
    Worker<std::string> worker;
    Receiver receiver(worker);
    // WM_SETTEXT carries a pointer, so the system refuses to post it: the worker's announcement
    // is lost exactly as it is when the queue is full.
    ASSERT_FALSE(::PostMessageW(receiver.hwnd, WM_SETTEXT, 0, 0));
    const auto started = Clock::now();
    worker.start(
        receiver.hwnd, WM_SETTEXT, 10s, [](const StopToken&) { return std::string("found"); }, kWatch);
    ASSERT_TRUE(receiver.pumpUntil([&] { return !receiver.results.empty(); }, 5s)) << "still busy";
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_EQ(receiver.results, std::vector<std::string>{"found"});
    EXPECT_FALSE(worker.running());
    // Once the result is taken the timer stops.
    const int ticks = receiver.ticks;
    EXPECT_FALSE(receiver.pumpUntil([&] { return receiver.ticks > ticks; }, 2500ms))
        << "the watch timer still runs";

    // Abandoning a watched job stops its timer too.
    worker.start(
        receiver.hwnd, kDone, 60s,
        [](const StopToken& token) {
            while (!token.stopRequested()) std::this_thread::sleep_for(5ms);
            return std::string("late");
        },
        kWatch);
    EXPECT_TRUE(worker.abandon(2s));
    EXPECT_FALSE(receiver.pumpUntil([&] { return receiver.ticks > ticks; }, 2500ms));
    EXPECT_EQ(receiver.results.size(), 1u);
}
