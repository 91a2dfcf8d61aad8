#include "core/capture/control_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tivolen;
using namespace tivolen::capture;

namespace {

// The shape drawn as text, one row per line, '#' for a visible pixel.
std::string Picture(const RectList& shape, int w, int h) {
    std::string out;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) out += Contains(shape, x, y) ? '#' : '.';
        out += '\n';
    }
    return out;
}

// The visible pixels of one row between x0 and x1 (excluded).
int RowCount(const RectList& shape, int y, int x0, int x1) {
    int n = 0;
    for (int x = x0; x < x1; ++x) n += Contains(shape, x, y) ? 1 : 0;
    return n;
}

}  // namespace

TEST(BracketCuts, AreCutInTheGivenOrderWithoutAdjustment) {
    EXPECT_EQ(BracketCuts(100, 60),
              (std::vector<EdgeRect>{
                  {20, 0, 80, 3}, {20, 57, 80, 60}, {0, 20, 3, 40}, {97, 20, 100, 40}, {3, 3, 97, 57}}));
    // A narrow frame keeps the reversed rectangles as they are; the cut normalises them.
    EXPECT_EQ(BracketCuts(30, 30)[0], (EdgeRect{20, 0, 10, 3}));
}

TEST(BracketShape, FullBracketsAreFourLShapes) {
    const RectList shape = BracketShape(100, 60);
    // The top-left bracket: (0, 0, 20, 3) and (0, 0, 3, 20).
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x) {
            const bool horizontalArm = (y < 3 || y >= 57) && (x < 20 || x >= 80);
            const bool verticalArm = (x < 3 || x >= 97) && (y < 20 || y >= 40);
            ASSERT_EQ(Contains(shape, x, y), horizontalArm || verticalArm) << x << "," << y;
        }
    EXPECT_EQ(Area(shape), 4 * (20 * 3 + 17 * 3));
}

TEST(BracketShape, FortyWideFrameGetsArmsThatMeet) {
    // A 34-pixel target: 20-pixel arms from each corner meet in the middle, nothing is cut
    // from the edges and the shape is a closed ring three pixels thick.
    const RectList shape = BracketShape(40, 40);
    EXPECT_EQ(RowCount(shape, 0, 0, 40), 40);
    EXPECT_EQ(RowCount(shape, 39, 0, 40), 40);
    EXPECT_EQ(RowCount(shape, 20, 0, 40), 6);
    EXPECT_EQ(Area(shape), 40 * 40 - 34 * 34);
}

TEST(BracketShape, ThirtyNineWideFrameLosesOnePixelInTheMiddle) {
    const RectList shape = BracketShape(39, 39);
    EXPECT_EQ(RowCount(shape, 0, 0, 39), 38);
    EXPECT_FALSE(Contains(shape, 19, 0));
    EXPECT_TRUE(Contains(shape, 18, 0));
    EXPECT_TRUE(Contains(shape, 20, 0));
    EXPECT_FALSE(Contains(shape, 0, 19));
    EXPECT_TRUE(Contains(shape, 0, 18));
}

TEST(BracketShape, ArmsAreWMinusTwentyLongBetweenTwentyAndThirtyNine) {
    for (int w = 21; w < 40; ++w) {
        const RectList shape = BracketShape(w, 100);
        // Left arm [0, w - 20), right arm [20, w): each w - 20 long.
        EXPECT_EQ(RowCount(shape, 0, 0, w), 2 * (w - 20)) << w;
        EXPECT_EQ(RowCount(shape, 1, 0, 20), w - 20) << w;
        EXPECT_EQ(RowCount(shape, 99, 0, w), 2 * (w - 20)) << w;
        // The vertical arms keep their full 20 pixels on a tall frame.
        EXPECT_TRUE(Contains(shape, 0, 19));
        EXPECT_FALSE(Contains(shape, 0, 20));
    }
}

TEST(BracketShape, TwentyWideOrLessKeepsOnlyTheVerticalArms) {
    for (int w : {20, 19, 14, 8}) {
        const RectList shape = BracketShape(w, 100);
        for (int y : {0, 1, 2, 97, 98, 99}) EXPECT_EQ(RowCount(shape, y, 0, w), 0) << w << " row " << y;
        // Below the vanished corner squares the vertical arms remain, three wide on each side
        // (overlapping on a frame narrower than six).
        EXPECT_TRUE(Contains(shape, 0, 3)) << w;
        EXPECT_TRUE(Contains(shape, w - 1, 19)) << w;
        EXPECT_FALSE(Contains(shape, 0, 20)) << w;
        EXPECT_TRUE(Contains(shape, 0, 80)) << w;
    }
    EXPECT_EQ(Picture(BracketShape(20, 46), 20, 46).substr(0, 21 * 4),
              "....................\n"
              "....................\n"
              "....................\n"
              "###..............###\n");
}

TEST(BracketShape, HeightsBehaveLikeWidths) {
    const RectList shape = BracketShape(100, 30);
    // Vertical arms [0, 10) and [20, 30) on the left edge, 10 = H - 20 each.
    int n = 0;
    for (int y = 0; y < 30; ++y) n += Contains(shape, 0, y) ? 1 : 0;
    EXPECT_EQ(n, 20);
    EXPECT_FALSE(Contains(shape, 1, 15));
    // 20 high: the left and right strips vanish, corners included; the horizontal arms stay.
    const RectList flat = BracketShape(100, 20);
    for (int y = 0; y < 20; ++y) {
        EXPECT_FALSE(Contains(flat, 0, y)) << y;
        EXPECT_FALSE(Contains(flat, 99, y)) << y;
    }
    EXPECT_TRUE(Contains(flat, 3, 0));
    EXPECT_TRUE(Contains(flat, 19, 19));
    EXPECT_FALSE(Contains(flat, 0, 0));
}

TEST(ControlFrameRect, StandsThreePixelsOutsideTheTarget) {
    EXPECT_EQ(ControlFrameRect({100, 50, 80, 24}), (Rect{97, 47, 86, 30}));
    EXPECT_EQ(ControlFrameRect({0, 0, 1, 1}), (Rect{-3, -3, 7, 7}));
}

TEST(ControlFrameFollow, MovesToTheWindowUnderThePointer) {
    EXPECT_EQ(FollowStep(Rect{100, 50, 80, 24}, {0, 0, 118, 97}), (Rect{97, 47, 86, 30}));
}

TEST(ControlFrameFollow, StaysWhenNothingChangesOrNothingCanBeRead) {
    EXPECT_EQ(FollowStep(Rect{100, 50, 80, 24}, {97, 47, 86, 30}), std::nullopt);
    EXPECT_EQ(FollowStep(std::nullopt, {97, 47, 86, 30}), std::nullopt);
}

TEST(ControlFrameFollow, OnItsOwnBracketItGrowsAroundItself) {
    // WindowFromPoint finds the frame on a bracket; following it grows the frame by three on
    // every side for that step.
    const Rect frame{97, 47, 86, 30};
    EXPECT_EQ(FollowStep(frame, frame), (Rect{94, 44, 92, 36}));
}
