/*
 * Pins the geometry that LayoutMainWindow returns for a DPI and a JPEG flag. Exact rectangles are
 * checked at 96 dpi; at larger scales the tests check that the visible controls stay inside the
 * client area and apart, plus a few rounded values.
 */
#include "core/app/main_layout.h"

#include <gtest/gtest.h>

using namespace tivolen;
using namespace tivolen::app;

namespace {
// The comparisons are strict, so rectangles that merely share an edge do not overlap.
bool Overlap(const Rect& a, const Rect& b) {
    return a.left < b.right() && b.left < a.right() && a.top < b.bottom() && b.top < a.bottom();
}
}  // namespace

TEST(MainLayout, DesignSizeAt96Dpi) {
    const MainLayout plain = LayoutMainWindow(96, false);
    EXPECT_EQ(plain.clientWidth, 145);
    EXPECT_EQ(plain.clientHeight, 172);
    EXPECT_EQ(plain[MainControl::Combo_SaveTo], (Rect{8, 75, 129, 21}));
    EXPECT_FALSE(plain.jpegQualityVisible);

    const MainLayout jpeg = LayoutMainWindow(96, true);
    EXPECT_TRUE(jpeg.jpegQualityVisible);
    // The save box shrinks from 129 to 76 to make room: the quality box starts at 88 and ends at
    // 88 + 49 = 137, where the wide save box ended.
    EXPECT_EQ(jpeg[MainControl::Combo_SaveTo], (Rect{8, 75, 76, 21}));
    EXPECT_EQ(jpeg[MainControl::Combo_JPGQUAL], (Rect{88, 75, 49, 21}));
}

TEST(MainLayout, ScaledLayoutsKeepControlsApartAndInside) {
    for (const int dpi : {96, 120, 144, 192}) {
        for (const bool jpeg : {false, true}) {
            const MainLayout l = LayoutMainWindow(dpi, jpeg);
            std::vector<MainControl> shown = {MainControl::Label1,  MainControl::Combo_Area,
                                              MainControl::Label2,  MainControl::Combo_SaveTo,
                                              MainControl::Button1, MainControl::Label_AD};
            // A hidden quality box is left out because the wide save box covers its place.
            if (l.jpegQualityVisible) shown.push_back(MainControl::Combo_JPGQUAL);
            for (std::size_t i = 0; i < shown.size(); ++i) {
                const Rect& a = l[shown[i]];
                EXPECT_LE(a.right(), l.clientWidth) << dpi;
                EXPECT_LE(a.bottom(), l.clientHeight) << dpi;
                for (std::size_t j = i + 1; j < shown.size(); ++j)
                    EXPECT_FALSE(Overlap(a, l[shown[j]]))
                        << "dpi " << dpi << " controls " << i << " and " << j;
            }
        }
    }
    const MainLayout at144 = LayoutMainWindow(144, true);
    EXPECT_EQ(at144.clientWidth, 218);  // 145 * 1.5, rounded
    EXPECT_EQ(at144[MainControl::Combo_JPGQUAL].left, 132);
    EXPECT_EQ(at144[MainControl::Combo_SaveTo].right() + 6, at144[MainControl::Combo_JPGQUAL].left);
}
