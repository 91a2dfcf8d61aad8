/*
 * Checks the delay before a capture, from the stored setting to the countdown itself. Setting text
 * becomes seconds and a menu position, a key press is mapped to an action, and Countdown is then
 * driven with made-up time points, so no test sleeps. A countdown must be started before it can
 * fall due, and takeDue reports that moment once. The last test covers the hint text.
 */
#include "core/capture/delayed_capture.h"

#include <gtest/gtest.h>

using namespace tivolen::capture;
using namespace std::chrono_literals;

TEST(DelayedCapture, StoredDelayIsOneOfTheChoicesOrNone) {
    // The text must match a choice exactly: a leading zero or trailing blank gives no delay, even
    // though a number parser might accept it.
    const std::pair<const char*, int> cases[] = {{"0", 0}, {"3", 3},  {"5", 5},  {"10", 10}, {"", 0},
                                                 {"4", 0}, {"03", 0}, {"-3", 0}, {"10 ", 0}, {"abc", 0}};
    for (const auto& [stored, seconds] : cases)
        EXPECT_EQ(DelayFromSetting(stored), seconds) << '"' << stored << '"';
    EXPECT_EQ(DelayItemFor(0), 0);
    EXPECT_EQ(DelayItemFor(3), 1);
    EXPECT_EQ(DelayItemFor(5), 2);
    EXPECT_EQ(DelayItemFor(10), 3);
    // A delay that is not on offer selects the first item, the same as no delay.
    EXPECT_EQ(DelayItemFor(7), 0);
}

TEST(DelayedCapture, PressStartsCancelsOrIsDroppedByTheBusyRule) {
    struct Case {
        bool busy, counting;
        int delay;
        PressAction action;
    };
    // A running countdown is cancelled whatever the delay is now, so changing the setting to 0
    // midway does not turn the press into an immediate capture.
    const Case cases[] = {
        {false, false, 0, PressAction::CaptureNow},
        {false, false, 3, PressAction::StartCountdown},
        {false, true, 3, PressAction::CancelCountdown},
        {true, false, 0, PressAction::Drop},
        {true, false, 5, PressAction::Drop},
        {false, true, 0, PressAction::CancelCountdown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OnHotKeyPress(c.busy, c.counting, c.delay), c.action)
            << "busy " << c.busy << " counting " << c.counting << " delay " << c.delay;
}

TEST(DelayedCapture, CountdownShowsWholeSecondsLeftAndIsDueExactlyOnceAtTheEnd) {
    const Countdown::Clock::time_point t0{1000s};
    struct Step {
        std::chrono::milliseconds at;
        int remaining;
        bool due;
    };
    const Step steps[] = {
        {0ms, 3, false},    {1ms, 3, false},    {999ms, 3, false}, {1000ms, 2, false}, {1500ms, 2, false},
        {2000ms, 1, false}, {2999ms, 1, false}, {3000ms, 0, true}, {3001ms, 0, false}, {9000ms, 0, false},
    };
    Countdown c;
    c.start(t0, 3);
    // The steps share one Countdown and must stay in time order, since takeDue at 3000 ms ends it
    // for the later steps.
    for (const Step& s : steps) {
        // Part seconds round up: at 1 ms, 2999 ms are left and 3 is shown; at 1000 ms exactly 2
        // are left.
        EXPECT_EQ(c.remainingSeconds(t0 + s.at), s.remaining) << s.at.count() << " ms";
        EXPECT_EQ(c.takeDue(t0 + s.at), s.due) << s.at.count() << " ms";
    }
    EXPECT_FALSE(c.running());
}

TEST(DelayedCapture, ALateTimerStillCapturesOnceAndACancelledCountdownNever) {
    const Countdown::Clock::time_point t0{50s};
    Countdown late;
    late.start(t0, 5);
    EXPECT_TRUE(late.takeDue(t0 + 7s)) << "a tick that comes late still fires";
    EXPECT_FALSE(late.takeDue(t0 + 8s));

    Countdown cancelled;
    cancelled.start(t0, 10);
    EXPECT_EQ(cancelled.remainingSeconds(t0 + 100ms), 10);
    cancelled.cancel();
    EXPECT_FALSE(cancelled.running());
    EXPECT_EQ(cancelled.remainingSeconds(t0 + 1s), 0);
    // Asked one second after the original end, when a countdown still running would have fired.
    EXPECT_FALSE(cancelled.takeDue(t0 + 11s));
}

TEST(DelayedCapture, HintNamesTheSecondsLeft) {
    EXPECT_EQ(CountdownHint("티볼렌 v 2.15", 3), "티볼렌 v 2.15 - 3초 후 캡쳐");
    EXPECT_EQ(CountdownHint("티볼렌 v 2.15", 10), "티볼렌 v 2.15 - 10초 후 캡쳐");
}
