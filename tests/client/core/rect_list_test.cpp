/*
 * Pins how rectangles given as left, top, right and bottom edges are normalised, subtracted and
 * measured; right and bottom are exclusive, and lists are compared in order.
 */
#include "core/capture/rect_list.h"

#include <gtest/gtest.h>

using namespace tivolen;
using namespace tivolen::capture;

TEST(RectList, ReversedRectanglesCoverTheSameSpan) {
    EXPECT_EQ(Normalized({20, 3, 10, 0}), (EdgeRect{10, 0, 20, 3}));
    EXPECT_TRUE(IsEmpty({5, 0, 5, 10}));
    EXPECT_FALSE(IsEmpty(Normalized({10, 10, 0, 0})));
}

TEST(RectList, SubtractingSplitsIntoBandsThenSides) {
    const RectList out = Subtract({{0, 0, 10, 10}}, {3, 4, 6, 8});
    // The full-width bands come first, then the sides between y 4 and 8: 40 + 20 + 12 + 16 = 88
    // pixels remain.
    EXPECT_EQ(out, (RectList{{0, 0, 10, 4}, {0, 8, 10, 10}, {0, 4, 3, 8}, {6, 4, 10, 8}}));
    EXPECT_EQ(Area(out), 100 - 12);
}

TEST(RectList, SubtractingOutsideOrNothingKeepsTheShape) {
    const RectList shape{{0, 0, 10, 10}};
    EXPECT_EQ(Subtract(shape, {20, 20, 30, 30}), shape);
    EXPECT_EQ(Subtract(shape, {5, 5, 5, 9}), shape);
    EXPECT_TRUE(Subtract(shape, {-1, -1, 11, 11}).empty());
}

TEST(RectList, CutShapeAppliesReversedCutsAsTheirSpan) {
    const RectList shape = CutShape(30, 10, {{20, 0, 10, 3}});
    EXPECT_FALSE(Contains(shape, 15, 1));
    EXPECT_TRUE(Contains(shape, 9, 1));
    EXPECT_TRUE(Contains(shape, 20, 1));
    EXPECT_EQ(Area(shape), 300 - 30);
}
