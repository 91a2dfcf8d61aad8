// The shared stores' connection pool: what it lends again, what it closes, how many it keeps,
// and that many threads taking and giving back never see more than the bound or lose one.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "server/storage/pool.h"

namespace tivolen::server {
namespace {

// Stands for a connection: each made one has its own number, and the counts tell how many were
// made and how many are still open (not yet destroyed).
struct Counts {
    std::atomic<int> made{0};
    std::atomic<int> alive{0};
};

class Conn {
public:
    Conn(Counts& c, int number) : counts_(&c), number_(number) { ++c.alive; }
    // Nulling the source's pointer means a moved-from Conn no longer counts down when destroyed.
    // However often a connection is moved into or out of the pool, alive drops once for it.
    Conn(Conn&& o) noexcept : good(o.good), counts_(std::exchange(o.counts_, nullptr)), number_(o.number_) {}
    Conn& operator=(Conn&&) = delete;
    ~Conn() {
        if (counts_) --counts_->alive;
    }
    int number() const { return number_; }
    bool good = true;

private:
    Counts* counts_;
    int number_;
};

// The open rule keeps a reference to counts, and so does each Conn, so counts must outlive the
// pool. The tests declare it first for that reason. Numbers start at 1 and follow the order of
// opening.
Pool<Conn>::Rules RulesFor(Counts& counts, std::size_t maxOpen, std::size_t maxIdle) {
    Pool<Conn>::Rules rules;
    rules.open = [&counts] { return Conn(counts, ++counts.made); };
    rules.stillGood = [](const Conn& c) { return c.good; };
    rules.maxOpen = maxOpen;
    rules.maxIdle = maxIdle;
    rules.wait = std::chrono::milliseconds(50);
    rules.exhausted = "test: no free connection";
    return rules;
}

TEST(Pool, AGivenBackLeaseIsLentAgainInsteadOfANewOne) {
    Counts counts;
    Pool<Conn> pool(RulesFor(counts, 4, 4));
    int first = 0;
    {
        auto lease = pool.take();
        first = lease->number();
    }
    EXPECT_EQ(pool.idleCount(), 1u);
    auto again = pool.take();
    EXPECT_EQ(again->number(), first);
    EXPECT_EQ(counts.made, 1);
    EXPECT_EQ(pool.openCount(), 1u);
}

TEST(Pool, ABrokenLeaseIsClosedNotLentAgain) {
    Counts counts;
    Pool<Conn> pool(RulesFor(counts, 4, 4));
    {
        auto lease = pool.take();
        lease.broken();
    }
    EXPECT_EQ(counts.alive, 0);
    EXPECT_EQ(pool.openCount(), 0u);
    // The broken lease was number 1, so 2 proves that a new connection was opened.
    EXPECT_EQ(pool.take()->number(), 2);
}

TEST(Pool, AnIdleOneGoneBadMeanwhileIsClosedAndAnotherLent) {
    Counts counts;
    Pool<Conn> pool(RulesFor(counts, 4, 4));
    {
        // Locals are destroyed in reverse order, so b (2) goes back before a (1).
        auto a = pool.take();
        auto b = pool.take();
        a->good = false;  // given back healthy, found dead when next taken (it is taken first)
    }
    auto lease = pool.take();
    EXPECT_EQ(lease->number(), 2);
    EXPECT_EQ(counts.alive, 1);
    EXPECT_EQ(pool.openCount(), 1u);
}

TEST(Pool, NoMoreThanTheIdleBoundIsKept) {
    Counts counts;
    // A maxOpen of 0 means no bound. Of the five leases given back, two stay idle and three are
    // closed.
    Pool<Conn> pool(RulesFor(counts, 0, 2));
    {
        std::vector<Pool<Conn>::Lease> leases;
        for (int i = 0; i < 5; ++i) leases.push_back(pool.take());
        EXPECT_EQ(counts.alive, 5);  // no bound on open ones: nobody waits
    }
    EXPECT_EQ(pool.idleCount(), 2u);
    EXPECT_EQ(counts.alive, 2);
    auto a = pool.take();
    auto b = pool.take();
    auto c = pool.take();
    // Which two of the five were kept is left open. Only the third take must open a new one,
    // number 6.
    EXPECT_LE(a->number(), 5);
    EXPECT_LE(b->number(), 5);
    EXPECT_EQ(c->number(), 6);
}

TEST(Pool, ATakerBeyondTheBoundWaitsThenFailsWithTheMessage) {
    Counts counts;
    Pool<Conn> pool(RulesFor(counts, 1, 1));
    auto held = pool.take();
    try {
        pool.take();
        FAIL() << "a second lease while the only one is out";
    } catch (const StorageError& e) {
        EXPECT_STREQ(e.what(), "test: no free connection");
    }
    EXPECT_EQ(counts.made, 1);
}

TEST(Pool, AWaitingTakerGetsTheLeaseGivenBack) {
    Counts counts;
    auto rules = RulesFor(counts, 1, 1);
    rules.wait = std::chrono::seconds(10);
    Pool<Conn> pool(std::move(rules));
    // The pointer lets the test end this lease at a chosen moment, before the join.
    auto held = std::make_unique<Pool<Conn>::Lease>(pool.take());
    std::atomic<int> got{0};
    std::thread taker([&] { got = pool.take()->number(); });
    // The taker may already be waiting or may not have started yet; either way it must get
    // connection 1.
    held.reset();
    taker.join();
    EXPECT_EQ(got, 1);
    EXPECT_EQ(counts.made, 1);
}

TEST(Pool, AFailedOpenFreesItsPlace) {
    Counts counts;
    auto rules = RulesFor(counts, 1, 1);
    bool fail = true;
    rules.open = [&] {
        // Throws before made is raised, so the first connection that does open is number 1. With
        // maxOpen at 1, a place lost here would leave the later take with none.
        if (fail) throw StorageError("database unreachable");
        return Conn(counts, ++counts.made);
    };
    Pool<Conn> pool(std::move(rules));
    EXPECT_THROW(pool.take(), StorageError);
    EXPECT_EQ(pool.openCount(), 0u);
    fail = false;
    EXPECT_EQ(pool.take()->number(), 1);
}

TEST(Pool, ManyThreadsNeverHoldMoreThanTheBoundAndLoseNone) {
    Counts counts;
    auto rules = RulesFor(counts, 4, 4);
    rules.wait = std::chrono::seconds(30);
    Pool<Conn> pool(std::move(rules));
    std::atomic<int> out{0}, most{0}, uses{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                auto lease = pool.take();
                const int now = ++out;
                // Raises most to now unless another thread has already recorded more. A failed
                // exchange reloads seen, so the loop tests again with the fresh value.
                int seen = most;
                while (now > seen && !most.compare_exchange_weak(seen, now)) continue;
                ++uses;
                // Counted down while the lease is still held. If it came after the return, another
                // thread could take the connection and count itself first, and most could pass 4
                // with the bound intact.
                --out;
                // Breaks 321 leases in all: 21 in thread 0 and 20 in each of the others. With at
                // most 4 left open at the end, about 325 are made, well under the 3200 checked
                // below.
                if ((i + t) % 97 == 0) lease.broken();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(uses, 16 * 2000);
    EXPECT_LE(most, 4);
    EXPECT_LE(pool.openCount(), 4u);
    // All threads have ended and no lease is out, so every living connection must be an idle one.
    EXPECT_EQ(static_cast<std::size_t>(counts.alive), pool.idleCount());
    EXPECT_EQ(pool.openCount(), pool.idleCount());
    // Broken ones were replaced, the rest reused: far fewer made than used.
    EXPECT_LT(counts.made, 16 * 2000 / 10);
}

}  // namespace
}  // namespace tivolen::server
