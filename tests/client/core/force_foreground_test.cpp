/*
 * Checks the steps that bring a window to the front, using a fake desktop that logs what is done
 * to it. The expected path restores a minimised window, attaches the input of its thread to that
 * of the foreground window, asks for the foreground and detaches. If that does not help, the
 * foreground lock timeout is read, set to zero, and put back after a second request. The logs fix
 * the order, and the final timeout shows that nothing stays changed.
 */
#include "core/app/force_foreground.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tivolen::app;

namespace {

// A desktop with one foreground window; records every operation in order.
class FakeDesktop : public ForegroundOps {
public:
    // The tests ask for window 7, so 100 stands for some other window in front.
    WindowId foreground = 100;
    bool iconic = false;
    bool attachWorks = true;
    bool takeForegroundWhenAttached = true;
    bool takeForegroundWhenUnlocked = true;
    std::uint32_t timeout = 200000;
    std::vector<std::string> log;

    bool isIconic(WindowId) override { return iconic; }
    void restore(WindowId) override {
        log.push_back("restore");
        iconic = false;
    }
    WindowId foregroundWindow() override { return foreground; }
    // Thread numbers follow from the window, so a log line shows who was attached to whom: window
    // 7 gives 1007 and window 100 gives 1100.
    ThreadId windowThread(WindowId w) override { return static_cast<ThreadId>(w + 1000); }
    bool attachThreadInput(ThreadId from, ThreadId to, bool attach) override {
        log.push_back(std::string(attach ? "attach " : "detach ") + std::to_string(from) + " " +
                      std::to_string(to));
        if (attach)
            attached_ = attachWorks;
        else
            attached_ = false;
        return attachWorks;
    }
    void bringWindowToTop(WindowId) override { log.push_back("top"); }
    void setForegroundWindow(WindowId w) override {
        log.push_back("setfg");
        // A request succeeds only while input is attached or the timeout is zero, and each way can
        // be switched off to force the next one.
        if ((attached_ && takeForegroundWhenAttached) || (timeout == 0 && takeForegroundWhenUnlocked))
            foreground = w;
    }
    std::uint32_t foregroundLockTimeout() override {
        // Reading is logged too, so a test can see that the old value was fetched before it was
        // overwritten.
        log.push_back("gettimeout");
        return timeout;
    }
    void setForegroundLockTimeout(std::uint32_t v) override {
        log.push_back("settimeout " + std::to_string(v));
        timeout = v;
    }

private:
    bool attached_ = false;
};

const OsVersion kWindows10{2, 10, 0};

}  // namespace

TEST(ForceForeground, AlreadyForegroundTouchesNothing) {
    FakeDesktop d;
    d.foreground = 7;
    EXPECT_TRUE(ForceForeground(7, kWindows10, d));
    EXPECT_TRUE(d.log.empty());
    EXPECT_EQ(d.timeout, 200000u);
}

TEST(ForceForeground, MinimisedWindowIsRestoredFirst) {
    FakeDesktop d;
    d.iconic = true;
    EXPECT_TRUE(ForceForeground(7, kWindows10, d));
    ASSERT_GE(d.log.size(), 2u);
    EXPECT_EQ(d.log[0], "restore");
    EXPECT_EQ(d.log[1], "attach 1007 1100");
}

TEST(ForceForeground, AttachmentPathDetachesAndLeavesTimeoutAlone) {
    FakeDesktop d;
    EXPECT_TRUE(ForceForeground(7, kWindows10, d));
    // Detaching comes after the request, since the fake grants the foreground only while attached.
    // The timeout is not even read.
    EXPECT_EQ(d.log, (std::vector<std::string>{"attach 1007 1100", "top", "setfg", "detach 1007 1100"}));
}

TEST(ForceForeground, FallbackLowersTheLockOnceAndRestoresTheExactValue) {
    const std::vector<std::string> fallback{"gettimeout", "settimeout 0", "top", "setfg",
                                            "settimeout 200000"};
    // Attaching can fail outright, or work without the foreground changing. Both lead to the same
    // fallback, but a failed attachment must not be followed by a request or a detach.
    for (const bool attachWorks : {false, true}) {
        FakeDesktop d;
        d.attachWorks = attachWorks;
        d.takeForegroundWhenAttached = false;
        EXPECT_TRUE(ForceForeground(7, kWindows10, d));
        std::vector<std::string> expected{"attach 1007 1100"};
        if (attachWorks) expected.insert(expected.end(), {"top", "setfg", "detach 1007 1100"});
        expected.insert(expected.end(), fallback.begin(), fallback.end());
        EXPECT_EQ(d.log, expected) << "attach works: " << attachWorks;
        EXPECT_EQ(d.timeout, 200000u);
    }
}

TEST(ForceForeground, ReportsFailureWhenNothingHelps) {
    FakeDesktop d;
    d.attachWorks = false;
    d.takeForegroundWhenUnlocked = false;
    EXPECT_FALSE(ForceForeground(7, kWindows10, d));
    // The timeout goes back even when the request made under it was refused.
    EXPECT_EQ(d.timeout, 200000u);
}

TEST(ForceForeground, SystemsWithoutALockJustAsk) {
    FakeDesktop d;
    d.timeout = 0;  // such systems take the foreground on request
    EXPECT_TRUE(ForceForeground(7, OsVersion{2, 4, 0}, d));
    EXPECT_EQ(d.log, (std::vector<std::string>{"top", "setfg"}));
}

TEST(ForceForeground, ForegroundLockByVersion) {
    struct Case {
        OsVersion v;
        bool lock;
    };
    // Platform 2 has the lock from major version 5, platform 1 from 4.10, and platform 0 not at
    // all, whatever its version.
    for (const Case c :
         {Case{{2, 4, 0}, false}, Case{{2, 5, 0}, true}, Case{{2, 10, 0}, true}, Case{{1, 4, 0}, false},
          Case{{1, 4, 10}, true}, Case{{1, 5, 0}, true}, Case{{0, 10, 0}, false}}) {
        EXPECT_EQ(HasForegroundLock(c.v), c.lock) << c.v.platformId << " " << c.v.major << "." << c.v.minor;
    }
}
