#include "core/capture/screen_grabber.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/error.h"

using namespace tivolen;
using namespace tivolen::capture;

namespace {

using Log = std::vector<std::string>;

constexpr ThreadId kOwnThread = 1;
constexpr ImageHandle kImage{42};

// A desktop with a few windows; logs what the grabber asks to be done (not what it reads).
struct FakeDesk : DesktopOps {
    Log log;
    bool pointerReadable = true;
    ScreenPoint pointer{150, 70};
    WindowId windowAtPointer = 0x99;
    ThreadId pointerWindowThread = 7;
    bool attachWorks = true;
    CursorHandle cursorOfOwnThread{0x11};
    CursorHandle cursorWhenAttached{0x55};
    std::optional<ScreenPoint> hotSpot = ScreenPoint{3, 4};
    ScreenPoint screen{1920, 1080};
    WindowId foreground = 0x10;
    std::map<WindowId, Rect> rects = {{0x10, {100, 50, 300, 200}}, {0x99, {450, 380, 80, 24}}};
    Rect frame{10, 20, 412, 328};
    // One monitor: the virtual screen is the primary one.
    Rect virtualRect{0, 0, 1920, 1080};
    std::vector<Rect> monitors{{0, 0, 1920, 1080}};
    bool attached = false;

    ScreenPoint cursorPos() override {
        if (!pointerReadable) throw Error("Access is denied.");
        return pointer;
    }
    WindowId windowFromPoint(ScreenPoint) override { return windowAtPointer; }
    bool isWindow(WindowId w) override { return w != 0; }
    ThreadId windowThread(WindowId) override { return pointerWindowThread; }
    ThreadId currentThread() override { return kOwnThread; }
    bool attachThreadInput(ThreadId from, ThreadId to, bool attach) override {
        log.push_back((attach ? "attach " : "detach ") + std::to_string(from) + "->" + std::to_string(to));
        if (!attachWorks) return false;
        attached = attach;
        return true;
    }
    CursorHandle currentCursor() override { return attached ? cursorWhenAttached : cursorOfOwnThread; }
    std::optional<ScreenPoint> cursorHotSpot(CursorHandle) override { return hotSpot; }
    void drawCursor(ImageHandle image, CursorHandle cursor, int x, int y) override {
        EXPECT_EQ(image, kImage);
        log.push_back("cursor " + std::to_string(static_cast<std::uintptr_t>(cursor)) + " at " +
                      std::to_string(x) + "," + std::to_string(y));
    }
    ScreenPoint primaryScreenSize() override { return screen; }
    Rect virtualScreen() override { return virtualRect; }
    std::vector<Rect> monitorRects() override { return monitors; }
    void fillBlack(ImageHandle image, const Rect& r) override {
        EXPECT_EQ(image, kImage);
        log.push_back("black " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                      std::to_string(r.width) + "x" + std::to_string(r.height));
    }
    WindowId foregroundWindow() override { return foreground; }
    std::optional<Rect> windowRect(WindowId w) override {
        auto it = rects.find(w);
        if (it == rects.end()) return std::nullopt;
        return it->second;
    }
    Rect regionFrameRect() override { return frame; }
    void sizeImage(ImageHandle image, int width, int height) override {
        EXPECT_EQ(image, kImage);
        log.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
    }
    void copyFromScreen(ImageHandle image, int left, int top) override {
        EXPECT_EQ(image, kImage);
        log.push_back("copy from " + std::to_string(left) + "," + std::to_string(top));
    }
    void renderFullPage(ImageHandle image) override {
        EXPECT_EQ(image, kImage);
        log.push_back("render page");
    }
};

struct GrabCase {
    const char* label;
    int mode;
    bool withCursor;
    Log expected;
};
class GrabModes : public ::testing::TestWithParam<GrabCase> {};

TEST_P(GrabModes, CopyTheModesRectangleAndPlaceTheCursor) {
    FakeDesk desk;
    ScreenGrabber grabber(desk);
    grabber.grabScreen(GetParam().mode, GetParam().withCursor, false, kImage);
    EXPECT_EQ(desk.log, GetParam().expected);
}

// Pointer at 150,70 over window 0x99 of thread 7; that thread's cursor 0x55 has its hot spot at 3,4.
const Log kCursorOfOtherThread = {"attach 1->7", "detach 1->7"};

INSTANTIATE_TEST_SUITE_P(
    Grabber, GrabModes,
    ::testing::Values(
        GrabCase{"FullScreen", kModeFullScreen, false, {"size 1920x1080", "copy from 0,0"}},
        GrabCase{"FullScreenWithCursor",
                 kModeFullScreen,
                 true,
                 {"size 1920x1080", "copy from 0,0", "attach 1->7", "detach 1->7", "cursor 85 at 147,66"}},
        GrabCase{"ForegroundWindow",
                 kModeActiveWindow,
                 true,
                 {"size 300x200", "copy from 100,50", "attach 1->7", "detach 1->7", "cursor 85 at 47,16"}},
        GrabCase{"InsideTheRegionFrame",
                 kModeRegion,
                 true,
                 {"size 400x300", "copy from 16,42", "attach 1->7", "detach 1->7", "cursor 85 at 131,24"}},
        GrabCase{"WindowUnderThePointer", kModeControl, false, {"size 80x24", "copy from 450,380"}},
        GrabCase{"WebPageNeverGetsACursor", kModeWebPage, true, {"render page"}},
        GrabCase{"ColourModeLeavesTheImage", kModeColor, true, {}},
        GrabCase{"NoSelectionLeavesTheImage", -1, true, {}},
        GrabCase{"FrozenScreenForTheSelection",
                 kModeRegionSelect,
                 true,
                 {"size 1920x1080", "copy from 0,0", "attach 1->7", "detach 1->7", "cursor 85 at 147,66"}},
        GrabCase{"UnknownModeLeavesTheImage", 7, true, {}}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(Grabber, NoForegroundWindowOrUnreadableRectangleLeavesTheImage) {
    FakeDesk desk;
    desk.foreground = 0;
    ScreenGrabber(desk).grabScreen(kModeActiveWindow, true, false, kImage);
    EXPECT_TRUE(desk.log.empty());

    desk.foreground = 0x77;  // a window whose rectangle can't be read
    ScreenGrabber(desk).grabScreen(kModeActiveWindow, true, false, kImage);
    desk.windowAtPointer = 0;
    ScreenGrabber(desk).grabScreen(kModeControl, true, false, kImage);
    EXPECT_TRUE(desk.log.empty());
}

TEST(Grabber, ARectangleWithASideOfZeroOrLessLeavesTheImage) {
    struct Case {
        const char* label;
        int mode;
        Rect window;  // the foreground window's and the one under the pointer
        Rect frame;
    };
    const FakeDesk normal;
    for (const Case& c : std::vector<Case>{
             {"window without width", kModeActiveWindow, {100, 50, 0, 200}, normal.frame},
             {"window without height", kModeActiveWindow, {100, 50, 300, 0}, normal.frame},
             {"control without width", kModeControl, {450, 380, 0, 24}, normal.frame},
             {"frame as narrow as its edges", kModeRegion, {}, {10, 20, 12, 328}},
             {"frame as low as its edges", kModeRegion, {}, {10, 20, 412, 28}},
             {"frame narrower than its edges", kModeRegion, {}, {10, 20, 8, 328}},
         }) {
        FakeDesk desk;
        desk.rects[0x10] = c.window;
        desk.rects[0x99] = c.window;
        desk.frame = c.frame;
        ScreenGrabber(desk).grabScreen(c.mode, true, false, kImage);
        EXPECT_TRUE(desk.log.empty()) << c.label << ": " << (desk.log.empty() ? "" : desk.log.front());
    }
}

TEST(Grabber, WindowUnderThePointerNeedsThePointer) {
    FakeDesk desk;
    desk.pointerReadable = false;
    EXPECT_THROW(ScreenGrabber(desk).grabScreen(kModeControl, false, false, kImage), Error);
    EXPECT_TRUE(desk.log.empty());
    // The other modes just go without a cursor.
    ScreenGrabber(desk).grabScreen(kModeFullScreen, true, false, kImage);
    EXPECT_EQ(desk.log, (Log{"size 1920x1080", "copy from 0,0"}));
}

TEST(Grabber, WindowsOnAMonitorLeftOfThePrimaryOne) {
    FakeDesk desk;
    desk.rects[0x10] = {-1280, 100, 640, 480};
    desk.pointer = {-1000, 300};
    desk.hotSpot = ScreenPoint{1, 1};
    ScreenGrabber(desk).grabScreen(kModeActiveWindow, true, false, kImage);
    EXPECT_EQ(desk.log, (Log{"size 640x480", "copy from -1280,100", "attach 1->7", "detach 1->7",
                             "cursor 85 at 279,199"}));
}

// A 1920x1080 primary monitor and a 1024x768 one beside it, as the three usual layouts give
// them; the virtual screen is their bounding box.
struct MonitorLayoutCase {
    const char* label;
    Rect secondary;
    Rect virtualRect;
    Log expected;  // the pointer is at 150,70 with hot spot 3,4
};
class AllMonitors : public ::testing::TestWithParam<MonitorLayoutCase> {};

TEST_P(AllMonitors, FullScreenCopiesTheVirtualScreenAndBlacksOutTheGaps) {
    FakeDesk desk;
    desk.virtualRect = GetParam().virtualRect;
    desk.monitors = {{0, 0, 1920, 1080}, GetParam().secondary};
    ScreenGrabber(desk).grabScreen(kModeFullScreen, true, true, kImage);
    EXPECT_EQ(desk.log, GetParam().expected);
}

TEST_P(AllMonitors, TheSelectionsFrozenScreenIsEveryMonitorWhateverTheOption) {
    for (const bool allMonitors : {false, true}) {
        FakeDesk desk;
        desk.virtualRect = GetParam().virtualRect;
        desk.monitors = {{0, 0, 1920, 1080}, GetParam().secondary};
        ScreenGrabber(desk).grabScreen(kModeRegionSelect, true, allMonitors, kImage);
        EXPECT_EQ(desk.log, GetParam().expected) << allMonitors;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grabber, AllMonitors,
    ::testing::Values(MonitorLayoutCase{"Right",
                                        {1920, 0, 1024, 768},
                                        {0, 0, 2944, 1080},
                                        {"size 2944x1080", "copy from 0,0", "black 1920,768 1024x312",
                                         "attach 1->7", "detach 1->7", "cursor 85 at 147,66"}},
                      MonitorLayoutCase{"Left",
                                        {-1024, 0, 1024, 768},
                                        {-1024, 0, 2944, 1080},
                                        {"size 2944x1080", "copy from -1024,0", "black 0,768 1024x312",
                                         "attach 1->7", "detach 1->7", "cursor 85 at 1171,66"}},
                      MonitorLayoutCase{"Above",
                                        {0, -768, 1024, 768},
                                        {0, -768, 1920, 1848},
                                        {"size 1920x1848", "copy from 0,-768", "black 1024,0 896x768",
                                         "attach 1->7", "detach 1->7", "cursor 85 at 147,834"}},
                      MonitorLayoutCase{
                          "AboveCentred",
                          {448, -768, 1024, 768},
                          {0, -768, 1920, 1848},
                          {"size 1920x1848", "copy from 0,-768", "black 0,0 448x768", "black 1472,0 448x768",
                           "attach 1->7", "detach 1->7", "cursor 85 at 147,834"}}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(Grabber, AllMonitorsWidensOnlyTheFullScreenMode) {
    FakeDesk desk;
    desk.virtualRect = {-1024, 0, 2944, 1080};
    desk.monitors = {{0, 0, 1920, 1080}, {-1024, 0, 1024, 768}};
    ScreenGrabber(desk).grabScreen(kModeActiveWindow, false, true, kImage);
    ScreenGrabber(desk).grabScreen(kModeRegion, false, true, kImage);
    EXPECT_EQ(desk.log, (Log{"size 300x200", "copy from 100,50", "size 400x300", "copy from 16,42"}));

    desk.log.clear();
    ScreenGrabber(desk).grabScreen(kModeFullScreen, false, false, kImage);
    EXPECT_EQ(desk.log, (Log{"size 1920x1080", "copy from 0,0"})) << "unchecked: the primary monitor only";
}

TEST(UncoveredParts, GapsOfTheVirtualScreen) {
    struct Case {
        const char* label;
        Rect area;
        std::vector<Rect> monitors;
        std::vector<Rect> expected;
    };
    const Case cases[] = {
        {"one monitor covers everything", {0, 0, 800, 600}, {{0, 0, 800, 600}}, {}},
        {"two monitors side by side, same height",
         {-800, 0, 1600, 600},
         {{0, 0, 800, 600}, {-800, 0, 800, 600}},
         {}},
        {"no monitor at all", {0, 0, 10, 5}, {}, {{0, 0, 10, 5}}},
        {"shorter monitor on the right",
         {0, 0, 1800, 600},
         {{0, 0, 800, 600}, {800, 0, 1000, 400}},
         {{800, 400, 1000, 200}}},
        {"diagonal monitor leaves two corners",
         {0, 0, 200, 200},
         {{0, 0, 100, 100}, {100, 100, 100, 100}},
         {{0, 100, 100, 100}, {100, 0, 100, 100}}},
        {"overlapping monitors are not counted twice",
         {0, 0, 100, 100},
         {{0, 0, 100, 60}, {0, 40, 100, 60}},
         {}},
        {"monitor beyond the area is ignored",
         {0, 0, 100, 100},
         {{0, 0, 100, 100}, {2147483000, 0, 600, 100}},
         {}},
        {"empty area", {0, 0, 0, 100}, {}, {}},
        {"zero-size monitor covers nothing", {0, 0, 4, 4}, {{0, 0, 0, 0}}, {{0, 0, 4, 4}}},
    };
    for (const Case& c : cases) EXPECT_EQ(UncoveredParts(c.area, c.monitors), c.expected) << c.label;
}

TEST(CursorSnapshot, OwnWindowsCursorIsReadWithoutAttaching) {
    FakeDesk desk;
    desk.pointerWindowThread = kOwnThread;
    EXPECT_EQ(GetCursorSnapshot(desk), (CursorSnapshot{CursorHandle{0x11}, 150, 70}));
    EXPECT_TRUE(desk.log.empty());
}

TEST(CursorSnapshot, FailedAttachGivesNoCursorAndNothingToUndo) {
    FakeDesk desk;
    desk.attachWorks = false;
    EXPECT_EQ(GetCursorSnapshot(desk), (CursorSnapshot{CursorHandle::None, 150, 70}));
    EXPECT_EQ(desk.log, (Log{"attach 1->7"}));

    ScreenGrabber(desk).grabScreen(kModeFullScreen, true, false, kImage);
    EXPECT_EQ(desk.log.back(), "attach 1->7") << "no cursor is drawn";
}

TEST(CursorSnapshot, NoPointerOrNoWindowGivesNoCursor) {
    FakeDesk desk;
    desk.pointerReadable = false;
    EXPECT_EQ(GetCursorSnapshot(desk), CursorSnapshot{});
    desk.pointerReadable = true;
    desk.windowAtPointer = 0;
    EXPECT_EQ(GetCursorSnapshot(desk), (CursorSnapshot{CursorHandle::None, 150, 70}));
    EXPECT_TRUE(desk.log.empty());
}

TEST(CursorSnapshot, UnreadableHotSpotDrawsTheCursorAtThePointer) {
    FakeDesk desk;
    desk.hotSpot.reset();
    DrawCursor(desk, kImage, {100, 50});
    EXPECT_EQ(desk.log.back(), "cursor 85 at 50,20");
}

TEST(CursorSnapshot, DrawPointSubtractsHotSpotAndOrigin) {
    EXPECT_EQ(CursorDrawPoint({CursorHandle{1}, 10, 10}, {12, 2}, {0, 0}), (ScreenPoint{-2, 8}));
    EXPECT_EQ(CursorDrawPoint({CursorHandle{1}, 5000, 10}, {0, 0}, {0, 0}), (ScreenPoint{5000, 10}));
}

}  // namespace
