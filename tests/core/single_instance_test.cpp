/*
 * Checks the choice a starting process makes from two facts: whether another instance is already
 * running, and what its argument says.
 */
#include "core/app/single_instance.h"

#include <gtest/gtest.h>

using tivolen::app::DecideStartRole;
using tivolen::app::StartRole;

TEST(StartRole, FollowsTheRunningInstanceAndTheExactExitArgument) {
    struct Case {
        bool running;
        const char* argument;
        StartRole expected;
    };
    // Only the exact text "/exit" ends a running instance; different case, a trailing space or a
    // missing slash wakes it instead. With none running, "/exit" must not start one.
    const Case cases[] = {
        {false, "", StartRole::First},           {false, "/start", StartRole::First},
        {false, "/EXIT", StartRole::First},      {false, "/exit", StartRole::NothingToEnd},
        {true, "", StartRole::WakeRunning},      {true, "/start", StartRole::WakeRunning},
        {true, "/Exit", StartRole::WakeRunning}, {true, "/exit ", StartRole::WakeRunning},
        {true, "exit", StartRole::WakeRunning},  {true, "/exit", StartRole::EndRunning},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecideStartRole(c.running, c.argument), c.expected)
            << "running=" << c.running << " argument=\"" << c.argument << "\"";
}
