// The editor's flattening, pixel by pixel: strokes and their anti-aliased edges, the hiding
// layer (boxes, mosaics from the border) and its place under everything else, the highlighter,
// text, and redrawing one area against the whole.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "core/edit/flatten.h"
#include "core/edit/mosaic.h"
#include "edit_test_support.h"
#include "test_images.h"

namespace tivolen::edit {
namespace {

using testing::BoxText;
using testing::kBlack;
using testing::kRed;
using testing::kWhite;
using testing::MakeObject;
using testing::SetPixel;
using testing::SolidImage;

Color At(const image::PixelBuffer& img, int x, int y) {
    return img.pixel(x, y);
}

bool Between(Color c, Color a, Color b) {
    auto inside = [](int v, int p, int q) { return v > std::min(p, q) && v < std::max(p, q); };
    // Strictly between on every channel that differs, equal on the others.
    bool any = false;
    for (auto [v, p, q] : {std::tuple{c.r, a.r, b.r}, std::tuple{c.g, a.g, b.g}, std::tuple{c.b, a.b, b.b}}) {
        if (p == q) {
            if (v != p) return false;
        } else {
            if (!inside(v, p, q)) return false;
            any = true;
        }
    }
    return any;
}

// A 3-pixel red arrow from (10, 20) to (60, 20) on white: the shaft covers rows 19 to 21
// exactly, the head (15 long, 7.5 each side) ends at the tip, and slanted edges blend.
TEST(EditFlatten, ThreePixelRedArrowCoversItsRowsAndBlendsItsHeadEdges) {
    Document doc(SolidImage(80, 40, kWhite));
    doc.add(MakeObject(ObjectKind::Arrow, {{10, 20}, {60, 20}}, kRed, LineWidth::Thin));
    const image::PixelBuffer out = Flatten(doc);

    for (int x = 11; x <= 44; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(At(out, x, 18), kWhite);
        EXPECT_EQ(At(out, x, 19), kRed);
        EXPECT_EQ(At(out, x, 20), kRed);
        EXPECT_EQ(At(out, x, 21), kRed);
        EXPECT_EQ(At(out, x, 22), kWhite);
    }
    // The round start: the pixel left of the first centre is partly inked, two left is not.
    EXPECT_TRUE(Between(At(out, 9, 20), kWhite, kRed));
    EXPECT_EQ(At(out, 8, 20), kWhite);
    // The head: wide near its base, nothing past the tip.
    EXPECT_EQ(At(out, 46, 14), kRed);
    EXPECT_EQ(At(out, 46, 26), kRed);
    EXPECT_EQ(At(out, 46, 11), kWhite);
    EXPECT_EQ(At(out, 61, 20), kWhite);
    // At x = 52.5 the head's edges run through y = 16.5 and 24.5: half-covered pixels.
    for (int y : {16, 24}) {
        const Color c = At(out, 52, y);
        EXPECT_TRUE(Between(c, kWhite, kRed)) << int{c.g};
        EXPECT_NEAR(c.g, 128, 40);
    }
    EXPECT_EQ(At(out, 52, 20), kRed);
    // Nothing outside the arrow's bounds changes.
    const EdgeRect b = doc.bounds(doc.objects()[0].id);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x)
            if (x < b.left || x >= b.right || y < b.top || y >= b.bottom) {
                ASSERT_EQ(At(out, x, y), kWhite);
            }
}

TEST(EditFlatten, WiderLinesGrowTheArrowHead) {
    // The head's height: the tallest column of fully inked pixels.
    auto headHeight = [](LineWidth w) {
        Document doc(SolidImage(120, 80, kWhite));
        doc.add(MakeObject(ObjectKind::Arrow, {{10, 40}, {100, 40}}, kRed, w));
        const image::PixelBuffer out = Flatten(doc);
        int tallest = 0;
        for (int x = 0; x < 120; ++x) {
            int rows = 0;
            for (int y = 0; y < 80; ++y) rows += At(out, x, y) == kRed;
            tallest = std::max(tallest, rows);
        }
        return tallest;
    };
    const int thin = headHeight(LineWidth::Thin), medium = headHeight(LineWidth::Medium);
    const int thick = headHeight(LineWidth::Thick);
    EXPECT_GE(thin, 13);  // 15 across at its base for a 3-pixel line
    EXPECT_LE(thin, 15);
    EXPECT_LT(thin + 4, medium);
    EXPECT_LT(medium + 6, thick);
}

TEST(EditFlatten, HideBoxCoversExactlyItsRectangleOpaquely) {
    const image::PixelBuffer base = testing::NoiseImage(40, 30, 32, 5);
    Document doc(base);
    doc.add(MakeObject(ObjectKind::HideBox, {{14, 11}, {5, 6}}, kBlack));  // corners in any order
    const image::PixelBuffer out = Flatten(doc);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool inside = x >= 5 && x <= 14 && y >= 6 && y <= 11;
            ASSERT_EQ(At(out, x, y), inside ? kBlack : base.pixel(x, y)) << x << "," << y;
        }
}

// Around the area (20, 20)-(67, 55): red above, blue below, green to the left, yellow to the
// right; noise inside. 48 x 36 pixels make 4 x 3 blocks of 12.
TEST(EditFlatten, MosaicBlocksTakeTheColourJustOutsideTheNearestEdge) {
    constexpr Color kGreen{0, 200, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0};
    image::PixelBuffer base = testing::NoiseImage(90, 80, 32, 9);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 90; ++x) {
            const bool insideArea = x >= 20 && x < 68 && y >= 20 && y < 56;
            if (insideArea) continue;
            if (y < 20)
                SetPixel(base, x, y, kRed);
            else if (y >= 56)
                SetPixel(base, x, y, kBlue);
            else if (x < 20)
                SetPixel(base, x, y, kGreen);
            else
                SetPixel(base, x, y, kYellow);
        }
    Document doc(base);
    doc.add(MakeObject(ObjectKind::Mosaic, {{20, 20}, {67, 55}}));
    const image::PixelBuffer out = Flatten(doc);

    // Ties go to the top, then the bottom, then the left.
    const Color expected[3][4] = {
        {kRed, kRed, kRed, kRed},
        {kGreen, kRed, kRed, kYellow},
        {kBlue, kBlue, kBlue, kBlue},
    };
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            for (int y = 20 + 12 * row; y < 32 + 12 * row; ++y)
                for (int x = 20 + 12 * column; x < 32 + 12 * column; ++x)
                    ASSERT_EQ(At(out, x, y), expected[row][column]) << "block " << column << "," << row;
    // Outside the area nothing changed.
    EXPECT_EQ(At(out, 19, 30), kGreen);
    EXPECT_EQ(At(out, 68, 30), kYellow);
}

TEST(EditFlatten, MosaicBlockIsTheAverageOfTheLineAlongsideIt) {
    // Above a 12 x 24 area, the line just outside alternates black and white: each top block is
    // their average (rounded), whatever the pixels one row further out hold.
    image::PixelBuffer base = SolidImage(40, 60, {10, 20, 30});
    for (int x = 0; x < 40; ++x) {
        SetPixel(base, x, 9, x % 2 ? kWhite : kBlack);
        SetPixel(base, x, 8, kRed);
    }
    Document doc(base);
    doc.add(MakeObject(ObjectKind::Mosaic, {{10, 10}, {21, 33}}));
    const image::PixelBuffer out = Flatten(doc);
    EXPECT_EQ(At(out, 15, 12), (Color{128, 128, 128}));  // 6 black + 6 white over 12
    EXPECT_EQ(At(out, 15, 30), (Color{10, 20, 30}));     // the bottom block, from below
}

TEST(EditFlatten, MosaicBlocksAreNeverSmallerThanTwelvePixels) {
    for (int length = 12; length <= 150; ++length) {
        const std::vector<int> cuts = HiddenLayers::Splits(100, 100 + length);
        ASSERT_EQ(cuts.front(), 100);
        ASSERT_EQ(cuts.back(), 100 + length);
        for (std::size_t i = 1; i < cuts.size(); ++i) {
            ASSERT_GE(cuts[i] - cuts[i - 1], kMosaicBlock) << length;
            ASSERT_LT(cuts[i] - cuts[i - 1], 2 * kMosaicBlock) << length;
        }
    }
    EXPECT_EQ(HiddenLayers::Splits(0, 7), (std::vector<int>{0, 7}));  // smaller than a block: one
}

TEST(EditFlatten, MosaicAtThePictureEdgeUsesTheOtherSidesAndAWholePictureMosaicIsGrey) {
    image::PixelBuffer base = SolidImage(30, 30, kRed);
    Document edge(base);
    edge.add(MakeObject(ObjectKind::Mosaic, {{0, 0}, {11, 11}}));  // top and left are the edge
    EXPECT_EQ(At(Flatten(edge), 3, 3), kRed);

    Document whole(testing::NoiseImage(30, 30, 32, 3));
    whole.add(MakeObject(ObjectKind::Mosaic, {{-5, -5}, {40, 40}}));
    const image::PixelBuffer out = Flatten(whole);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(At(out, x, y), (Color{128, 128, 128}));
}

TEST(EditFlatten, MosaicBorderInsideAnEarlierHideBoxTakesTheBoxColour) {
    image::PixelBuffer base = testing::NoiseImage(60, 60, 32, 4);
    Document doc(base);
    doc.add(MakeObject(ObjectKind::HideBox, {{0, 0}, {59, 19}}, {0, 0, 90}));  // over the top line
    doc.add(MakeObject(ObjectKind::Mosaic, {{10, 20}, {45, 31}}));             // a single row of blocks
    const image::PixelBuffer out = Flatten(doc);
    EXPECT_EQ(At(out, 20, 22), (Color{0, 0, 90}));
}

TEST(EditFlatten, HighlighterIsTranslucentAndDoesNotDarkenWhereItCrossesItself) {
    constexpr Color kGrey{128, 128, 128}, kYellow{255, 255, 0};
    image::PixelBuffer base = SolidImage(80, 50, kWhite);
    for (int y = 0; y < 50; ++y)
        for (int x = 45; x < 80; ++x) SetPixel(base, x, y, kGrey);
    Document doc(base);
    // Right along y = 20, then back up and down through (35, 20): the stroke crosses itself.
    doc.add(MakeObject(ObjectKind::Highlighter, {{10, 20}, {60, 20}, {35, 3}, {35, 40}}, kYellow));
    const image::PixelBuffer out = Flatten(doc);
    EXPECT_EQ(At(out, 20, 20), kYellow);  // white tinted: the highlighter's own colour
    EXPECT_EQ(At(out, 35, 20), kYellow);  // the crossing: no darker than once
    EXPECT_EQ(At(out, 35, 30), kYellow);
    EXPECT_EQ(At(out, 55, 20), (Color{128, 128, 0}));  // the grey still shows through
    EXPECT_EQ(At(out, 20, 40), kWhite);
}

TEST(EditFlatten, HidingComesBeforeEveryOtherObjectWhateverTheZOrder) {
    // A pen stroke and a highlighter placed before (below) a mosaic and a box still lie on top
    // of the hidden result, and what they show through is that result, not the original.
    constexpr Color kYellow{255, 255, 0};
    const image::PixelBuffer base = testing::NoiseImage(80, 60, 32, 11);
    Document doc(base);
    doc.add(MakeObject(ObjectKind::Pen, {{5, 30}, {75, 30}}, kRed, LineWidth::Medium));
    doc.add(MakeObject(ObjectKind::Highlighter, {{30, 5}, {30, 55}}, kYellow));
    doc.add(MakeObject(ObjectKind::Mosaic, {{20, 20}, {43, 43}}));
    doc.add(MakeObject(ObjectKind::HideBox, {{50, 20}, {70, 40}}, kBlack));

    Document hiddenOnly(base);
    hiddenOnly.add(MakeObject(ObjectKind::Mosaic, {{20, 20}, {43, 43}}));
    hiddenOnly.add(MakeObject(ObjectKind::HideBox, {{50, 20}, {70, 40}}, kBlack));
    const image::PixelBuffer hidden = Flatten(hiddenOnly);

    const image::PixelBuffer out = Flatten(doc);
    EXPECT_EQ(At(out, 35, 30), kRed);  // the pen over the mosaic
    EXPECT_EQ(At(out, 60, 30), kRed);  // and over the box
    const Color under = At(hidden, 30, 25);
    EXPECT_EQ(At(out, 30, 25), (Color{under.r, under.g, 0}));  // the highlighter tints the blocks
}

TEST(EditFlatten, TextAndNumberedCirclesComeFromTheRasterisersMask) {
    BoxText text;
    Document doc(SolidImage(100, 60, kWhite), &text);
    Object t = MakeObject(ObjectKind::Text, {{10, 5}}, {0, 0, 200});
    t.text = "ab";
    t.textSize = TextSize::Small;  // 16: boxes 8 wide
    doc.add(t);
    Object n = MakeObject(ObjectKind::Number, {{70, 30}}, kRed);
    n.textSize = TextSize::Small;  // a circle of 24
    doc.add(n);
    const image::PixelBuffer out = Flatten(doc);
    EXPECT_EQ(At(out, 12, 10), (Color{0, 0, 200}));  // inside the first box
    EXPECT_EQ(At(out, 10, 10), kWhite);              // its margin column
    EXPECT_EQ(At(out, 12, 5), kWhite);               // the mask's top margin row
    EXPECT_EQ(At(out, 30, 10), kWhite);              // past the mask
    EXPECT_EQ(At(out, 70, 20), kRed);                // the disc above its digit
    EXPECT_EQ(At(out, 70, 30), kWhite);              // the digit "1": white on red
    EXPECT_EQ(At(out, 70, 43), kWhite);              // below the disc
    EXPECT_EQ(text.calls.back(), "1/b");
}

TEST(EditFlatten, AnyAreaGivesThePixelsOfTheWholeFlatteningAndWritesNothingElse) {
    BoxText text;
    Document doc(testing::PhotoImage(160, 120, 32), &text);
    doc.add(MakeObject(ObjectKind::Arrow, {{5, 5}, {150, 100}}, kRed, LineWidth::Thick));
    doc.add(MakeObject(ObjectKind::Ellipse, {{20, 30}, {90, 80}}, {0, 0, 255}, LineWidth::Medium));
    doc.add(MakeObject(ObjectKind::Rectangle, {{40, 10}, {120, 60}}, {0, 128, 0}));
    doc.add(MakeObject(ObjectKind::Pen, {{10, 110}, {40, 90}, {70, 115}, {100, 85}}, kBlack));
    doc.add(MakeObject(ObjectKind::Highlighter, {{0, 50}, {159, 55}}, {255, 255, 0}));
    doc.add(MakeObject(ObjectKind::Mosaic, {{60, 60}, {110, 100}}));
    doc.add(MakeObject(ObjectKind::HideBox, {{100, 20}, {140, 45}}, kBlack));
    Object t = MakeObject(ObjectKind::Text, {{30, 70}});
    t.text = "가";
    doc.add(t);
    doc.add(MakeObject(ObjectKind::Number, {{130, 80}}));
    doc.crop({3, 2, 157, 118});
    const image::PixelBuffer whole = Flatten(doc);
    ASSERT_EQ(whole.width(), 154);
    ASSERT_EQ(whole.height(), 116);

    testing::Rng rng(3);
    for (int i = 0; i < 40; ++i) {
        const int l = static_cast<int>(rng.Next() % 170) - 5, t0 = static_cast<int>(rng.Next() % 130) - 5;
        const EdgeRect area{l, t0, l + 1 + static_cast<int>(rng.Next() % 60),
                            t0 + 1 + static_cast<int>(rng.Next() % 60)};
        image::PixelBuffer surface(160, 120, 32);
        std::memset(surface.data(), 0xAB, surface.sizeBytes());
        FlattenArea(doc, area, SurfaceOf(surface));
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                const bool drawn = x >= std::max(area.left, 3) && x < std::min(area.right, 157) &&
                                   y >= std::max(area.top, 2) && y < std::min(area.bottom, 118);
                const std::uint8_t* p = surface.row(y) + 4 * x;
                if (drawn) {
                    ASSERT_EQ(0, std::memcmp(p, whole.row(y - 2) + 4 * (x - 3), 4))
                        << x << "," << y << " area " << i;
                } else {
                    ASSERT_EQ(p[0], 0xAB);
                    ASSERT_EQ(p[3], 0xAB);
                }
            }
    }
}

TEST(EditFlatten, TakesAnyScreenDepthAndDeliversZeroUnusedBytes) {
    const image::PixelBuffer base16 = testing::PhotoImage(20, 10, 16);
    const image::PixelBuffer out16 = Flatten(Document(base16));
    const image::PixelBuffer noisy32 = testing::NoiseImage(20, 10, 32, 2);  // unused bytes random
    const image::PixelBuffer out32 = Flatten(Document(noisy32));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            ASSERT_EQ(out16.pixel(x, y), base16.pixel(x, y));
            ASSERT_EQ(out32.pixel(x, y), noisy32.pixel(x, y));
            ASSERT_EQ(out16.row(y)[4 * x + 3], 0);
            ASSERT_EQ(out32.row(y)[4 * x + 3], 0);
        }
}

}  // namespace
}  // namespace tivolen::edit
