/*
 * Covers two decisions around a second start of the program: which role a new process takes, given
 * whether another one is running and its argument, and whether a block of data handed over by
 * another process is a valid path to edit. Both are tables of input and expected result.
 */
#include "core/app/single_instance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using tivolen::app::DecideStartRole;
using tivolen::app::StartRole;

TEST(StartRole, FollowsTheRunningInstanceAndTheExactExitArgument) {
    struct Case {
        bool running;
        const char* argument;
        StartRole expected;
    };
    // Only the exact "/exit" ends the running program. Other case, a trailing space or a missing
    // slash just wakes it.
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

TEST(EditRequest, OnlyATaggedZeroEndedPathWithoutInnerZerosArrives) {
    using tivolen::app::EditRequestPath;
    using tivolen::app::kEditRequestTag;
    using tivolen::app::kMaxEditPathUnits;
    const std::u16string path = u"C:\\그림\\a.png";
    const std::u16string withZero = path + u'\0';
    // The size is in bytes, two for each UTF-16 unit, and includes the final zero.
    const std::size_t bytes = withZero.size() * 2;
    EXPECT_EQ(EditRequestPath(kEditRequestTag, withZero.data(), bytes), path);

    // At an odd address, as another process's copy may leave it.
    std::string unaligned(bytes + 1, '\0');
    // Starting at byte 1 puts the 16-bit units at an odd address, where reading them directly
    // through a char16_t pointer would be undefined.
    std::memcpy(unaligned.data() + 1, withZero.data(), bytes);
    EXPECT_EQ(EditRequestPath(kEditRequestTag, unaligned.data() + 1, bytes), path);

    // sizeof counts the literal's own final zero, so the block ends correctly and only the inner
    // zero can be the reason for refusing it.
    static constexpr char16_t inner[] = u"C:\\a.png\0.exe";  // a second path hidden after a zero
    const std::u16string just0(1, u'\0');
    // The limit doesn't count the final zero: kMaxEditPathUnits units plus the zero arrive, one
    // unit more doesn't.
    const std::u16string longest = std::u16string(kMaxEditPathUnits, u'x') + u'\0';
    const std::u16string tooLong = std::u16string(kMaxEditPathUnits + 1, u'x') + u'\0';
    struct Case {
        std::uintptr_t tag;
        const void* data;
        std::size_t bytes;
        bool arrives;
    };
    const Case cases[] = {
        {kEditRequestTag + 1, withZero.data(), bytes, false},  // another program's data
        {kEditRequestTag, nullptr, 0, false},
        {kEditRequestTag, withZero.data(), bytes - 1, false},  // half a unit
        {kEditRequestTag, withZero.data(), bytes - 2, false},  // no terminating zero
        {kEditRequestTag, inner, sizeof inner, false},
        {kEditRequestTag, just0.data(), 2, false},  // an empty path
        {kEditRequestTag, longest.data(), longest.size() * 2, true},
        {kEditRequestTag, tooLong.data(), tooLong.size() * 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EditRequestPath(c.tag, c.data, c.bytes).has_value(), c.arrives) << c.bytes;
}
