/*
 * Checks how the size of a whole web page is worked out before it is drawn, and how much of the
 * drawn width is kept. A scripted page supplies the body's and frames' extents, can refuse each
 * reading, and logs the order of the readings. MeasurePage turns these into a drawn size with
 * lower and upper limits; KeptWidth then takes the scroll-bar strip off the width. Errors from the
 * body pass through to the caller, while errors from frames only end the search for larger ones.
 * The last test covers the parsing of numbers that arrive as text.
 */
#include "core/web/full_page.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

using namespace tivolen;
using namespace tivolen::web;

namespace {

struct FrameExtent {
    int width = 0;
    int height = 0;
    bool refuseWidth = false;  // a frame from another site: reading it throws
    bool refuseHeight = false;
};

// The defaults describe a readable page of 980 by 3000 without frames, so a test sets only what it
// needs to differ.
class FakePage : public PageExtentSource {
public:
    std::optional<int> bodyWidth = 980;  // nullopt: the body does not exist yet
    std::optional<int> bodyHeight = 3000;
    std::vector<FrameExtent> frames;
    bool refuseFrames = false;
    // Each reading is logged before it can throw, so a refused one appears as the last entry and
    // tests can see where measuring stopped.
    std::vector<std::string> reads;

    int bodyScrollWidth() override {
        reads.push_back("body width");
        if (!bodyWidth) throw Error("no body");
        return *bodyWidth;
    }
    int bodyScrollHeight() override {
        reads.push_back("body height");
        if (!bodyHeight) throw Error("no body");
        return *bodyHeight;
    }
    int frameCount() override {
        reads.push_back("frames");
        if (refuseFrames) throw Error("access denied");
        return static_cast<int>(frames.size());
    }
    int frameScrollWidth(int i) override {
        reads.push_back("frame " + std::to_string(i) + " width");
        // at() throws std::out_of_range for an index beyond the frames. That is no Error of the
        // program, so it stays distinct from a refusal.
        if (frames.at(static_cast<std::size_t>(i)).refuseWidth) throw Error("access denied");
        return frames[static_cast<std::size_t>(i)].width;
    }
    int frameScrollHeight(int i) override {
        reads.push_back("frame " + std::to_string(i) + " height");
        if (frames.at(static_cast<std::size_t>(i)).refuseHeight) throw Error("access denied");
        return frames[static_cast<std::size_t>(i)].height;
    }
};

// The two numbers add up to a strip of 19 pixels. With the fixed 6 a body of 980 is drawn 980 + 6
// + 19 = 1005 wide, and 1005 - 19 = 986 is kept.
constexpr ScrollBarMetrics kClassic{2, 17};

struct SizeCase {
    const char* name;
    int bodyWidth;
    int bodyHeight;
    std::vector<FrameExtent> frames;
    ScrollBarMetrics metrics;
    // The size before trimming, strip included; kept is the width left after it.
    Size drawn;
    int kept;
};

class WebFullPageSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WebFullPageSize, MeasuresDrawsAndTrims) {
    const SizeCase& c = GetParam();
    FakePage page;
    page.bodyWidth = c.bodyWidth;
    page.bodyHeight = c.bodyHeight;
    page.frames = c.frames;
    const Size drawn = MeasurePage(page, c.metrics);
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_EQ(KeptWidth(drawn.width, c.metrics), c.kept);
}

// The limits in numbers: 53,687,066 + 25 is exactly the largest width, and at that width only 10
// rows fit into the pixel budget. At 1005 wide, 534,199 rows make 536,869,995 pixels and fit,
// while one more row makes 536,871,000 and does not. Frame widths get no 25 added: 1200 is drawn
// as 1200 and 1181 is kept.
INSTANTIATE_TEST_SUITE_P(
    Web, WebFullPageSize,
    ::testing::Values(
        // The body's width plus 6 is kept, whatever the system's scroll-bar and edge widths are.
        SizeCase{"PageWithoutFrames", 980, 3000, {}, kClassic, {1005, 3000}, 986},
        SizeCase{"WideScrollBars", 980, 3000, {}, {3, 30}, {1019, 3000}, 986},
        SizeCase{"NoScrollBarMetrics", 980, 3000, {}, {0, 0}, {986, 3000}, 986},
        // An empty body reports no height: the screen's usual height stands in.
        SizeCase{"EmptyBodyHeight", 980, 0, {}, kClassic, {1005, 768}, 986},
        SizeCase{"HeightNine", 980, 9, {}, kClassic, {1005, 768}, 986},
        SizeCase{"HeightTenStands", 980, 10, {}, kClassic, {1005, 10}, 986},
        // Width under 10 only when the body reports almost nothing and the metrics are zero.
        SizeCase{"WidthNine", 3, 500, {}, {0, 0}, {1024, 500}, 1024},
        SizeCase{"WidthTenStands", 4, 500, {}, {0, 0}, {10, 500}, 10},
        SizeCase{"NothingAtAll", -6, -1, {}, {0, 0}, {1024, 768}, 1024},
        // Frames larger than the body widen and heighten the page; their widths are taken as
        // they are, so the kept width is the frame's width less the strip.
        SizeCase{"FramesLargerThanBody", 500, 400, {{800, 600}, {1200, 300}}, kClassic, {1200, 600}, 1181},
        SizeCase{"FramesSmallerThanBody", 980, 3000, {{400, 200}, {700, 2999}}, kClassic, {1005, 3000}, 986},
        SizeCase{"FrameTallButNarrow", 980, 300, {{20, 5000}}, kClassic, {1005, 5000}, 986},
        SizeCase{"EmptyFrameSetPage", 0, 0, {{0, 0}}, kClassic, {25, 768}, 6},
        // A page reports whatever its script likes. Nothing overflows, and the picture stays
        // within 536,870,911 pixels: the width up to 53,687,091 first, then the height.
        SizeCase{"NegativeWidthNearIntMin", INT_MIN, 500, {}, kClassic, {1024, 500}, 1005},
        SizeCase{"NegativeHeightNearIntMin", 980, INT_MIN, {}, kClassic, {1005, 768}, 986},
        SizeCase{"BodyWidthIntMax", INT_MAX, 3000, {}, kClassic, {53'687'091, 10}, 53'687'072},
        SizeCase{"WidthAtTheLimitStands", 53'687'066, 10, {}, kClassic, {53'687'091, 10}, 53'687'072},
        SizeCase{"WidthJustOverTheLimit", 53'687'067, 10, {}, kClassic, {53'687'091, 10}, 53'687'072},
        SizeCase{"HeightNearIntMax", 980, INT_MAX - 1, {}, kClassic, {1005, 534'199}, 986},
        SizeCase{"HeightAtTheLimitStands", 980, 534'199, {}, kClassic, {1005, 534'199}, 986},
        SizeCase{"HeightJustOverTheLimit", 980, 534'200, {}, kClassic, {1005, 534'199}, 986},
        SizeCase{"FrameIntMax", 980, 3000, {{INT_MAX, INT_MAX}}, kClassic, {53'687'091, 10}, 53'687'072},
        SizeCase{"MetricsIntMax", 980, 3000, {}, {INT_MAX, INT_MAX}, {53'687'091, 10}, 0}),
    [](const ::testing::TestParamInfo<SizeCase>& p) { return std::string(p.param.name); });

// At 4 bytes a pixel the budget comes to 2,147,483,644 bytes, 4 short of 2 GiB, so the byte count
// still fits a signed 32-bit integer.
TEST(WebFullPage, TheLargestPictureStaysUnderTwoGibibytesAt32Bits) {
    EXPECT_EQ(kLargestPagePixels * 4, 2'147'483'644);
    EXPECT_EQ(kLargestPageWidth, 53'687'091);
    // Every clamped size stays within the budget and never below the smallest side.
    FakePage page;
    for (const int w : {INT_MIN, -1, 0, 9, 10, 4000, 1'000'000, kLargestPageWidth, INT_MAX}) {
        for (const int h : {INT_MIN, -1, 0, 9, 10, 534'200, INT_MAX}) {
            page.bodyWidth = w;
            page.bodyHeight = h;
            const Size s = MeasurePage(page, kClassic);
            EXPECT_GE(s.width, kSmallestPageSide);
            EXPECT_GE(s.height, kSmallestPageSide);
            // Widened before multiplying, so that a size over the budget fails the comparison
            // instead of overflowing int.
            EXPECT_LE(std::int64_t{s.width} * s.height, kLargestPagePixels) << w << " x " << h;
        }
    }
}

// A width smaller than the strip gives 0, as 10 - 19 would be negative. Negative metrics must not
// make the result larger than the width, and the subtraction must not overflow at either end of
// int.
TEST(WebFullPage, KeptWidthNeverOverflowsNorGoesNegative) {
    EXPECT_EQ(KeptWidth(INT_MIN, kClassic), 0);
    EXPECT_EQ(KeptWidth(10, kClassic), 0);
    EXPECT_EQ(KeptWidth(INT_MAX, {INT_MIN, 0}), INT_MAX);
    EXPECT_EQ(KeptWidth(INT_MAX, kClassic), INT_MAX - 19);
}

// Frame 0 raises the size from 525 by 400 to 800 by 900. Frame 1 refuses its width, so its height
// and the whole of frame 2 are not read; otherwise the result would be 2000 by 2000.
TEST(WebFullPage, ARefusingFrameEndsTheFrameLoopAndKeepsWhatWasFound) {
    FakePage page;
    page.bodyWidth = 500;
    page.bodyHeight = 400;
    page.frames = {{800, 900}, {0, 0, true}, {2000, 2000}};
    EXPECT_EQ(MeasurePage(page, kClassic), (Size{800, 900}));
    const std::vector<std::string> expected = {"body width",    "body height",    "frames",
                                               "frame 0 width", "frame 0 height", "frame 1 width"};
    EXPECT_EQ(page.reads, expected);
}

// The width is taken over as soon as it is read: 900 replaces 525 although the height then fails.
// The height stays at the body's 400.
TEST(WebFullPage, AFrameRefusingItsHeightKeepsTheWidthItGave) {
    FakePage page;
    page.bodyWidth = 500;
    page.bodyHeight = 400;
    page.frames = {{900, 0, false, true}, {2000, 2000}};
    EXPECT_EQ(MeasurePage(page, kClassic), (Size{900, 400}));
}

TEST(WebFullPage, UnreadableFramesCollectionLeavesTheBodySize) {
    FakePage page;
    page.refuseFrames = true;
    EXPECT_EQ(MeasurePage(page, kClassic), (Size{1005, 3000}));
}

// The width comes to 0 + 6 + 0, below 10, and becomes 1024; the height 0 becomes 768. The refused
// frames must not skip this step.
TEST(WebFullPage, MinimumsApplyAfterTheFrames) {
    FakePage page;
    page.bodyWidth = 0;
    page.bodyHeight = 0;
    page.refuseFrames = true;
    EXPECT_EQ(MeasurePage(page, {0, 0}), (Size{1024, 768}));
}

// Without a body there is no size to fall back on, so the error reaches the caller. The log shows
// that the frames are not asked for after the height has failed.
TEST(WebFullPage, MissingBodyPropagates) {
    FakePage page;
    page.bodyWidth.reset();
    EXPECT_THROW(MeasurePage(page, kClassic), Error);
    FakePage noHeight;
    noHeight.bodyHeight.reset();
    EXPECT_THROW(MeasurePage(noHeight, kClassic), Error);
    EXPECT_EQ(noHeight.reads, (std::vector<std::string>{"body width", "body height"}));
}

TEST(WebFullPage, ReadsBodyThenFramesInOrder) {
    FakePage page;
    page.frames = {{1, 1}, {2, 2}};
    MeasurePage(page, kClassic);
    const std::vector<std::string> expected = {"body width",    "body height",    "frames",
                                               "frame 0 width", "frame 0 height", "frame 1 width",
                                               "frame 1 height"};
    EXPECT_EQ(page.reads, expected);
}

// Spaces around the number and one sign are accepted, but the whole text must be a number: "12px"
// does not become 12. A value beyond int throws instead of wrapping, and so does empty text.
TEST(WebFullPage, PageNumbersAreReadAsText) {
    EXPECT_EQ(ParsePageNumber("980"), 980);
    EXPECT_EQ(ParsePageNumber(" 3000 "), 3000);
    EXPECT_EQ(ParsePageNumber("-5"), -5);
    EXPECT_EQ(ParsePageNumber("+7"), 7);
    EXPECT_EQ(ParsePageNumber("0"), 0);
    EXPECT_THROW(ParsePageNumber(""), Error);
    EXPECT_THROW(ParsePageNumber("12px"), Error);
    EXPECT_THROW(ParsePageNumber("auto"), Error);
    EXPECT_THROW(ParsePageNumber("99999999999"), Error);
    EXPECT_THROW(ParsePageNumber("+-5"), Error);
    EXPECT_THROW(ParsePageNumber("-+5"), Error);
    EXPECT_THROW(ParsePageNumber("++5"), Error);
}

}  // namespace
