/*
 * Pins the arithmetic of a resizable capture frame: its pulsing colour, the zone under a point,
 * its shape and inner size, arrow-key nudges, and the reading and clamping of two size fields. The
 * functions take plain values and are mostly checked against tables of boundary cases. Pulse is
 * the one object here with state between calls: a tick returns the colour for the current step and
 * only then advances, so the order of ticks and reads matters. The frame's extra 12 by 28 pixels
 * link the groups, since the label, the hole, the minimum size and the field limits all rest on
 * them.
 */
#include "core/capture/region_frame.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace tivolen;
using namespace tivolen::capture;

// ---- DarkenColor -------------------------------------------------------------------------------

struct DarkenCase {
    ColorValue color;
    int percent;
    ColorValue expected;
};
class DarkenColorTest : public ::testing::TestWithParam<DarkenCase> {};

TEST_P(DarkenColorTest, EachChannelLosesItsRoundedShare) {
    const DarkenCase c = GetParam();
    // The table holds the percentage as an int because a uint8_t would be streamed as a character
    // in the failure text; the cast is lossless for the values from 0 to 100 used here.
    EXPECT_EQ(DarkenColor(c.color, static_cast<std::uint8_t>(c.percent)), c.expected)
        << std::hex << c.color << " by " << std::dec << c.percent;
}

// It is the loss that is rounded, not what remains: at 10 percent 255 loses 26 and keeps 229,
// while rounding the remaining 229.5 away from zero would give 230.
INSTANTIATE_TEST_SUITE_P(
    Rounding, DarkenColorTest,
    ::testing::Values(DarkenCase{0x0000FF, 0, 0x0000FF},
                      // 255 * 5 / 100 = 12.75 rounds up to 13.
                      DarkenCase{0x0000FF, 5, 242},
                      // 25.5 is a half: away from zero, 26.
                      DarkenCase{0x0000FF, 10, 229},
                      // 38.25 rounds down to 38.
                      DarkenCase{0x0000FF, 15, 217},
                      // 76.5 is a half: 77.
                      DarkenCase{0x0000FF, 30, 178},
                      // 114.75: 115.
                      DarkenCase{0x0000FF, 45, 140},
                      // 1 * 50 / 100 = 0.5 is a half: 1, so a channel of 1 goes to 0.
                      DarkenCase{0x010101, 50, 0x000000},
                      // 3 * 50 / 100 = 1.5: 2, leaving 1.
                      DarkenCase{0x030303, 50, 0x010101},
                      // Channels are independent: 0x80 = 128 loses 12.8 -> 13; 0x40 = 64 loses 6.4 -> 6.
                      DarkenCase{MakeColor(255, 128, 64), 10, MakeColor(229, 115, 58)},
                      DarkenCase{0xFFFFFF, 100, 0x000000},
                      // The high byte does not survive: the result is a plain colour.
                      DarkenCase{0xFF0000FF, 0, 0x0000FF}));

// ---- pulse ---------------------------------------------------------------------------------------

TEST(Pulse, StartsAtFullRedRisingWithStepZero) {
    const Pulse pulse;
    EXPECT_EQ(pulse.step(), 0);
    EXPECT_TRUE(pulse.rising());
    EXPECT_EQ(pulse.base(), kFrameRed);
}

TEST(Pulse, RedRunsTheFullCycleInEighteenTicksAndRepeats) {
    // The entries belong to steps 0 to 45 and back down to 5. Both ends occur once per cycle, so
    // there are 10 values going down and 8 coming back, 18 in all.
    const std::vector<unsigned> cycle = {255, 242, 229, 217, 204, 191, 178, 166, 153,
                                         140, 153, 166, 178, 191, 204, 217, 229, 242};
    Pulse pulse;
    // One Pulse runs through all three rounds, so a tick that darkened the previous colour instead
    // of the base could never get back to 255.
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < cycle.size(); ++i) {
            const ColorValue c = pulse.tick();
            EXPECT_EQ(RedOf(c), cycle[i]) << "round " << round << " tick " << i;
            EXPECT_EQ(GreenOf(c), 0u);
            EXPECT_EQ(BlueOf(c), 0u);
        }
    }
    // Three rounds are 54 ticks, so this one opens the fourth cycle.
    EXPECT_EQ(RedOf(pulse.tick()), 255u);
}

TEST(Pulse, StepStaysAMultipleOfFiveBetweenZeroAndFortyFive) {
    Pulse pulse;
    std::vector<int> steps;
    for (int i = 0; i < 18; ++i) {
        // The step is read before the tick because a tick uses the current step and then moves on;
        // the list therefore holds the percentage behind each colour shown.
        steps.push_back(pulse.step());
        pulse.tick();
    }
    EXPECT_EQ(steps, (std::vector<int>{0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 40, 35, 30, 25, 20, 15, 10, 5}));
    EXPECT_EQ(pulse.step(), 0);
}

TEST(Pulse, TurnsAroundOnlyAboveFortyAndAtZero) {
    Pulse pulse;
    for (int i = 0; i < 9; ++i) pulse.tick();  // shows 40, steps to 45
    EXPECT_EQ(pulse.step(), 45);
    // Reaching 45 does not turn the direction yet. The next tick shows 45, turns and then steps,
    // which is why the step afterwards is 40.
    EXPECT_TRUE(pulse.rising());
    pulse.tick();  // shows 45, turns
    EXPECT_FALSE(pulse.rising());
    EXPECT_EQ(pulse.step(), 40);
    for (int i = 0; i < 8; ++i) pulse.tick();  // down to 0
    EXPECT_EQ(pulse.step(), 0);
    // Step 0 is still falling here, whereas a new Pulse stands at step 0 rising; after one tick
    // both are rising at step 5.
    EXPECT_FALSE(pulse.rising());
    pulse.tick();  // shows 0, turns
    EXPECT_TRUE(pulse.rising());
    EXPECT_EQ(pulse.step(), 5);
}

TEST(Pulse, DarkensAnyBaseColour) {
    Pulse pulse(MakeColor(100, 200, 50));
    // The first tick shows the base itself at step 0, so the darkened colour comes from the
    // second.
    pulse.tick();
    EXPECT_EQ(pulse.tick(), MakeColor(95, 190, 47));  // 5 %: 5, 10, 2.5 -> 3
}

// ---- hit zones -----------------------------------------------------------------------------------

struct ZoneCase {
    // The point is relative to the frame's top-left corner and the size is that of the whole
    // frame, so its last pixel is (w - 1, h - 1).
    int x, y, w, h;
    int zone;
};
class HitZoneTest : public ::testing::TestWithParam<ZoneCase> {};

// Zones meet and overlap, so the order of the tests decides. In a 100 x 100 frame (80, 96) is the
// bottom-right corner, but one row lower (80, 97) belongs to the bottom band.
TEST_P(HitZoneTest, FirstHoldingTestWins) {
    const ZoneCase c = GetParam();
    EXPECT_EQ(HitZone(c.x, c.y, c.w, c.h), c.zone) << c.x << "," << c.y << " in " << c.w << "x" << c.h;
}

// The limits are deliberately checked from both sides because they are not symmetric: at 100 x 100
// the bands take x 0 to 2 on the left but 96 to 99 on the right, and y 0 to 2 at the top but 97 to
// 99 at the bottom. At height 29 the corner arms overlap, since y = 14 is below 20 and also past H
// - 20 = 9. There (71, 14) goes to the top right, while (68, 14) fails the strict x > W - 4 and
// falls to the bottom right.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, HitZoneTest,
    ::testing::Values(
        // Left band: x < 3, strictly between 20 and H - 20.
        ZoneCase{2, 50, 100, 100, kZoneLeft}, ZoneCase{0, 21, 100, 100, kZoneLeft},
        ZoneCase{0, 79, 100, 100, kZoneLeft},
        // y = 20 and y = H - 20 are in no band and no corner arm: the body.
        ZoneCase{0, 20, 100, 100, kZoneBody}, ZoneCase{0, 80, 100, 100, kZoneBody},
        // x = 3 is still inside the 6-pixel strip, but it moves the frame.
        ZoneCase{3, 50, 100, 100, kZoneBody},
        // Top band: 20 <= x <= W - 20, y < 3.
        ZoneCase{20, 0, 100, 100, kZoneTop}, ZoneCase{80, 2, 100, 100, kZoneTop},
        ZoneCase{50, 3, 100, 100, kZoneBody}, ZoneCase{19, 0, 100, 100, kZoneTopLeft},
        ZoneCase{81, 0, 100, 100, kZoneTopRight},
        // Right band: x >= W - 4, 20 <= y < H - 20; four pixels wide.
        ZoneCase{96, 50, 100, 100, kZoneRight}, ZoneCase{95, 50, 100, 100, kZoneBody},
        ZoneCase{96, 20, 100, 100, kZoneRight}, ZoneCase{99, 79, 100, 100, kZoneRight},
        // x = W - 4 at y = 19: neither the right band nor the top-right arm (x > W - 4).
        ZoneCase{96, 19, 100, 100, kZoneBody}, ZoneCase{97, 19, 100, 100, kZoneTopRight},
        ZoneCase{96, 80, 100, 100, kZoneBottomRight},
        // Bottom band: 20 < x <= W - 20, y > H - 4.
        ZoneCase{50, 97, 100, 100, kZoneBottom}, ZoneCase{50, 96, 100, 100, kZoneBody},
        ZoneCase{21, 99, 100, 100, kZoneBottom}, ZoneCase{80, 97, 100, 100, kZoneBottom},
        ZoneCase{20, 97, 100, 100, kZoneBody}, ZoneCase{19, 97, 100, 100, kZoneBottomLeft},
        ZoneCase{81, 97, 100, 100, kZoneBottomRight},
        // Corners.
        ZoneCase{0, 0, 100, 100, kZoneTopLeft}, ZoneCase{2, 19, 100, 100, kZoneTopLeft},
        ZoneCase{19, 2, 100, 100, kZoneTopLeft}, ZoneCase{0, 99, 100, 100, kZoneBottomLeft},
        ZoneCase{2, 81, 100, 100, kZoneBottomLeft}, ZoneCase{99, 0, 100, 100, kZoneTopRight},
        ZoneCase{80, 0, 100, 100, kZoneTop}, ZoneCase{99, 99, 100, 100, kZoneBottomRight},
        ZoneCase{80, 96, 100, 100, kZoneBottomRight}, ZoneCase{79, 96, 100, 100, kZoneBody},
        ZoneCase{50, 50, 100, 100, kZoneBody},
        // H = 42 still has one row of left band (y = 21); H = 41 has none.
        ZoneCase{0, 21, 100, 42, kZoneLeft}, ZoneCase{0, 20, 100, 41, kZoneBody},
        ZoneCase{0, 21, 100, 41, kZoneBody}, ZoneCase{0, 22, 100, 41, kZoneBottomLeft},
        ZoneCase{0, 19, 100, 41, kZoneTopLeft},
        // H = 41 keeps one row of right band (y = 20); H = 40 has none: corners take it.
        ZoneCase{99, 20, 100, 41, kZoneRight}, ZoneCase{99, 20, 100, 40, kZoneBottomRight},
        ZoneCase{99, 19, 100, 40, kZoneTopRight}, ZoneCase{96, 19, 100, 40, kZoneBody},
        // The smallest frame.
        ZoneCase{0, 14, 72, 29, kZoneTopLeft}, ZoneCase{71, 14, 72, 29, kZoneTopRight},
        ZoneCase{68, 14, 72, 29, kZoneBottomRight}, ZoneCase{36, 28, 72, 29, kZoneBottom},
        ZoneCase{36, 14, 72, 29, kZoneBody}));

TEST(HitZone, PressesSendTheMoveOrSizeCommand) {
    EXPECT_EQ(SysCommandForZone(kZoneBody), 0xF012u);
    // The zone number itself is added to the command, so the values 1 to 8 are part of the
    // contract: renumbering the zones would size another edge. The body does not follow this sum.
    for (int zone = 1; zone <= 8; ++zone)
        EXPECT_EQ(SysCommandForZone(zone), 0xF000u + static_cast<unsigned>(zone));
}

TEST(HitZone, CursorsFollowTheSizingDirection) {
    // The cursor shows the axis and not the side, so opposite edges and opposite corners share one
    // and nine zones need only five shapes.
    EXPECT_EQ(CursorForZone(kZoneBody), ZoneCursor::Arrow);
    EXPECT_EQ(CursorForZone(kZoneLeft), ZoneCursor::SizeWestEast);
    EXPECT_EQ(CursorForZone(kZoneRight), ZoneCursor::SizeWestEast);
    EXPECT_EQ(CursorForZone(kZoneTop), ZoneCursor::SizeNorthSouth);
    EXPECT_EQ(CursorForZone(kZoneBottom), ZoneCursor::SizeNorthSouth);
    EXPECT_EQ(CursorForZone(kZoneTopLeft), ZoneCursor::SizeNorthWestSouthEast);
    EXPECT_EQ(CursorForZone(kZoneBottomRight), ZoneCursor::SizeNorthWestSouthEast);
    EXPECT_EQ(CursorForZone(kZoneTopRight), ZoneCursor::SizeNorthEastSouthWest);
    EXPECT_EQ(CursorForZone(kZoneBottomLeft), ZoneCursor::SizeNorthEastSouthWest);
}

// ---- shape and label -----------------------------------------------------------------------------

TEST(RegionFrameShape, IsTheBarTheBottomAndTheTwoStrips) {
    // The pieces come in the order that subtracting the hole would give: the bands above and
    // below, then the sides. With 473 x 421 the lower band starts at 421 - 6 = 415 and the right
    // strip at 473 - 6 = 467.
    EXPECT_EQ(RegionFrameShape(473, 421),
              (RectList{{0, 0, 473, 22}, {0, 415, 473, 421}, {0, 22, 6, 415}, {467, 22, 473, 415}}));
    EXPECT_EQ(RegionHole(473, 421), (EdgeRect{6, 22, 467, 415}));
}

TEST(RegionFrameShape, HoleMatchesTheGrabbersInsets) {
    const EdgeRect hole = RegionHole(200, 100);
    // One side inset serves the left, right and bottom edges; only the top, which carries the bar,
    // has its own.
    EXPECT_EQ(hole.left, kRegionInsetSide);
    EXPECT_EQ(hole.top, kRegionInsetTop);
    EXPECT_EQ(200 - hole.right, kRegionInsetSide);
    EXPECT_EQ(100 - hole.bottom, kRegionInsetSide);
}

TEST(RegionFrameShape, EveryPixelIsFrameOrHoleAtSeveralSizes) {
    // The smallest size, 72 x 29, leaves a hole of 60 x 1, the narrowest case for the two side
    // strips.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{72, 29}, {73, 30}, {100, 41}, {473, 421}}) {
        const RectList shape = RegionFrameShape(w, h);
        for (int y = -1; y <= h; ++y)
            for (int x = -1; x <= w; ++x) {
                // The loops run one pixel past the frame on each side, so a shape that spills over
                // its own bounds fails too.
                const bool inside = x >= 0 && y >= 0 && x < w && y < h;
                const bool hole = x >= 6 && x < w - 6 && y >= 22 && y < h - 6;
                ASSERT_EQ(Contains(shape, x, y), inside && !hole) << x << "," << y << " of " << w << "x" << h;
            }
        // The area adds what the pixel test cannot see: overlapping pieces would still contain the
        // right pixels but would be counted twice.
        EXPECT_EQ(Area(shape), static_cast<long long>(w) * h - static_cast<long long>(w - 12) * (h - 28));
    }
}

TEST(RegionFrameLabel, ShowsTheInnerSize) {
    // The frame takes 6 + 6 = 12 pixels of the width and 22 + 6 = 28 of the height, so 473 x 421
    // shows 461 x 393.
    EXPECT_EQ(SizeLabelText(473, 421), "461 x 393");
    EXPECT_EQ(SizeLabelText(72, 29), "60 x 1");
    EXPECT_EQ(SizeLabelText(72, 500), "60 x 472");
}

TEST(RegionFrameSize, MinimumIsSeventyTwoByTwentyNineWithoutMaximum) {
    // Each axis is raised to its minimum on its own: 71 x 300 becomes 72 x 300 with the height
    // untouched.
    EXPECT_EQ(ClampFrameSize({10, 10}), (Size{72, 29}));
    EXPECT_EQ(ClampFrameSize({71, 300}), (Size{72, 300}));
    EXPECT_EQ(ClampFrameSize({5000, 28}), (Size{5000, 29}));
    EXPECT_EQ(ClampFrameSize({72, 29}), (Size{72, 29}));
}

TEST(RegionFrameSize, InnerSizeGrowsByTheFrame) {
    // This is the inverse of the label: the same 12 and 28 pixels are added back, so a size that
    // was read off the label gives the same frame again.
    EXPECT_EQ(FrameSizeForInner(461, 393), (Size{473, 421}));
    EXPECT_EQ(FrameSizeForInner(60, 1), (Size{72, 29}));
}

// ---- keyboard --------------------------------------------------------------------------------------

struct NudgeCase {
    Arrow key;
    bool shift, ctrl;
    Nudge nudge;
};
class RegionNudge : public ::testing::TestWithParam<NudgeCase> {};

TEST_P(RegionNudge, ArrowKeysMoveOrSize) {
    const NudgeCase c = GetParam();
    EXPECT_EQ(NudgeForKey(c.key, c.shift, c.ctrl), c.nudge);
}

// The four numbers are changes to x, y, width and height. A plain arrow moves by 1, Shift sizes by
// 1 and Ctrl sizes by 10, and sizing leaves the top-left corner where it is.
INSTANTIATE_TEST_SUITE_P(Table, RegionNudge,
                         ::testing::Values(NudgeCase{Arrow::Up, true, false, {0, 0, 0, -1}},
                                           NudgeCase{Arrow::Down, true, false, {0, 0, 0, 1}},
                                           NudgeCase{Arrow::Left, true, false, {0, 0, -1, 0}},
                                           NudgeCase{Arrow::Right, true, false, {0, 0, 1, 0}},
                                           NudgeCase{Arrow::Up, false, true, {0, 0, 0, -10}},
                                           NudgeCase{Arrow::Down, false, true, {0, 0, 0, 10}},
                                           NudgeCase{Arrow::Left, false, true, {0, 0, -10, 0}},
                                           NudgeCase{Arrow::Right, false, true, {0, 0, 10, 0}},
                                           NudgeCase{Arrow::Up, false, false, {0, -1, 0, 0}},
                                           NudgeCase{Arrow::Down, false, false, {0, 1, 0, 0}},
                                           NudgeCase{Arrow::Left, false, false, {-1, 0, 0, 0}},
                                           NudgeCase{Arrow::Right, false, false, {1, 0, 0, 0}},
                                           // Shift wins over Ctrl: Shift+Ctrl+Right widens by 1, not 10.
                                           NudgeCase{Arrow::Right, true, true, {0, 0, 1, 0}},
                                           NudgeCase{Arrow::Up, true, true, {0, 0, 0, -1}}));

TEST(RegionNudge, SizingStopsAtTheMinimum) {
    const Rect small{10, 20, 72, 29};
    EXPECT_EQ(ApplyNudge(small, NudgeForKey(Arrow::Left, true, false)), small);
    EXPECT_EQ(ApplyNudge(small, NudgeForKey(Arrow::Up, false, true)), small);
    // 75 - 10 = 65 is raised to the minimum of 72; the nudge is shortened, not dropped.
    EXPECT_EQ(ApplyNudge({10, 20, 75, 35}, NudgeForKey(Arrow::Left, false, true)), (Rect{10, 20, 72, 35}));
    EXPECT_EQ(ApplyNudge(small, NudgeForKey(Arrow::Down, false, true)), (Rect{10, 20, 72, 39}));
    EXPECT_EQ(ApplyNudge(small, NudgeForKey(Arrow::Left, false, false)), (Rect{9, 20, 72, 29}));
    // Only sizes have a limit in ApplyNudge. A move may take the frame to negative coordinates.
    EXPECT_EQ(ApplyNudge({0, 0, 72, 29}, NudgeForKey(Arrow::Up, false, false)), (Rect{0, -1, 72, 29}));
}

// ---- size dialog fields ---------------------------------------------------------------------------

TEST(RegionSizeDialog, LimitsComeFromTheScreen) {
    // The fields hold inner sizes, so the minima are 72 - 12 = 60 and 29 - 28 = 1, while the
    // maxima are the full screen size without anything taken off for the frame.
    const SpinLimits w = WidthFieldLimits(1024), h = HeightFieldLimits(768);
    EXPECT_EQ(w.minimum, 60);
    EXPECT_EQ(w.maximum, 1024);
    EXPECT_EQ(h.minimum, 1);
    EXPECT_EQ(h.maximum, 768);
}

TEST(RegionSizeDialog, ValueIsTheIntegerOrTheMinimum) {
    const SpinLimits w{60, 1024};
    // Leading spaces and one sign are accepted, and then the whole rest must be digits that fit an
    // int. Anything else, even one trailing space, counts as the minimum.
    EXPECT_EQ(SpinFieldValue("200", w), 200);
    EXPECT_EQ(SpinFieldValue("  42", w), 42);
    EXPECT_EQ(SpinFieldValue("+7", w), 7);
    EXPECT_EQ(SpinFieldValue("-5", w), -5);
    EXPECT_EQ(SpinFieldValue("5000", w), 5000);  // reading does not clamp
    EXPECT_EQ(SpinFieldValue("", w), 60);
    EXPECT_EQ(SpinFieldValue("-", w), 60);
    EXPECT_EQ(SpinFieldValue("1.5", w), 60);
    EXPECT_EQ(SpinFieldValue("4 2", w), 60);
    EXPECT_EQ(SpinFieldValue("12 ", w), 60);
    EXPECT_EQ(SpinFieldValue("abc", w), 60);
    EXPECT_EQ(SpinFieldValue("99999999999", w), 60);
    EXPECT_EQ(SpinFieldValue("2147483647", w), 2147483647);
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the negated
    // literal would have a wider type.
    EXPECT_EQ(SpinFieldValue("-2147483648", w), -2147483647 - 1);
}

TEST(RegionSizeDialog, ClampingHoldsTheLimits) {
    const SpinLimits h{1, 768};
    EXPECT_EQ(ClampSpin(0, h), 1);
    EXPECT_EQ(ClampSpin(-40, h), 1);
    EXPECT_EQ(ClampSpin(769, h), 768);
    EXPECT_EQ(ClampSpin(300, h), 300);
}

TEST(RegionSizeDialog, StepsAddOneAndStayWithinTheLimits) {
    const SpinLimits w{60, 1024};
    // A step reads the text, adds and then clamps: "abc" counts as 60 and gives 61, and 5000 - 1 =
    // 4999 comes back to 1024.
    EXPECT_EQ(StepSpin("100", 1, w), 101);
    EXPECT_EQ(StepSpin("100", -1, w), 99);
    EXPECT_EQ(StepSpin("1024", 1, w), 1024);
    EXPECT_EQ(StepSpin("60", -1, w), 60);
    EXPECT_EQ(StepSpin("abc", 1, w), 61);
    EXPECT_EQ(StepSpin("5000", -1, w), 1024);
    // Adding 1 to the largest int must not overflow before the result is clamped.
    EXPECT_EQ(StepSpin("2147483647", 1, w), 1024);
}

TEST(RegionSizeDialog, LeavingAFieldClampsItsText) {
    const SpinLimits w{60, 1024};
    EXPECT_EQ(TextAfterLeaving("10", w), "60");
    EXPECT_EQ(TextAfterLeaving("-3", w), "60");
    EXPECT_EQ(TextAfterLeaving("2000", w), "1024");
    // No value means the text is left as typed, so "+500" keeps its sign and is not rewritten as
    // "500".
    EXPECT_EQ(TextAfterLeaving("500", w), std::nullopt);
    EXPECT_EQ(TextAfterLeaving("+500", w), std::nullopt);
    // Text that is no number already counts as the minimum, so there is nothing to clamp.
    EXPECT_EQ(TextAfterLeaving("-", w), std::nullopt);
}

TEST(RegionSizeDialog, TypingAcceptsDigitsSignsSeparatorAndControlCharacters) {
    // The filter sees one character and not the text around it, so it admits input such as "1.5"
    // or "-" that SpinFieldValue then counts as the minimum.
    for (char32_t c = U'0'; c <= U'9'; ++c) EXPECT_TRUE(SpinAcceptsChar(c, U'.'));
    EXPECT_TRUE(SpinAcceptsChar(U'+', U'.'));
    EXPECT_TRUE(SpinAcceptsChar(U'-', U'.'));
    EXPECT_TRUE(SpinAcceptsChar(U'.', U'.'));
    EXPECT_FALSE(SpinAcceptsChar(U',', U'.'));
    EXPECT_TRUE(SpinAcceptsChar(U',', U','));
    EXPECT_FALSE(SpinAcceptsChar(U'.', U','));
    EXPECT_TRUE(SpinAcceptsChar(0x08, U'.'));   // backspace
    EXPECT_TRUE(SpinAcceptsChar(0x16, U'.'));   // Ctrl+V
    EXPECT_TRUE(SpinAcceptsChar(0x1B, U'.'));   // Escape
    EXPECT_FALSE(SpinAcceptsChar(0x0D, U'.'));  // Enter beeps
    EXPECT_FALSE(SpinAcceptsChar(U'a', U'.'));
    EXPECT_FALSE(SpinAcceptsChar(U'E', U'.'));
    EXPECT_FALSE(SpinAcceptsChar(U' ', U'.'));
    EXPECT_FALSE(SpinAcceptsChar(0x7F, U'.'));
    EXPECT_FALSE(SpinAcceptsChar(U'가', U'.'));
    EXPECT_FALSE(SpinAcceptsChar(U'０', U'.'));  // a full-width digit is not a digit here
}
