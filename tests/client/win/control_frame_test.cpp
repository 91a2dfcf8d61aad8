// The control frame TControlFrm: its window, its bracket region at small and large sizes, and
// following the window under the pointer, 3 pixels outside it.
#include <windows.h>
#include <gtest/gtest.h>

#include "core/capture/control_frame.h"
#include "support/capture_windows.h"
#include "win/capture/control_frame.h"

using namespace tivolen;
using namespace capture_test;
using win::ControlFrame;

namespace {

// Checks ControlFrame against real windows on the screen. The expected region comes from the core
// function BracketShape, so the window is compared with that calculation at each size. The
// following tests place a solid target, move the pointer over it and run one timer step by hand;
// the last test lets the running timer do it. Each result is read from the frame's outer
// rectangle, and in one test from screen pixels too.
int RegionMismatches(HWND w, int width, int height) {
    return capture_test::RegionMismatches(w, capture::BracketShape(width, height), width, height);
}

// RECT has no comparison operator of its own.
bool Equal(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Gives left, top, right, bottom for failure messages.
std::string Show(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

class ControlFrameTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Following stops before the frame closes, so that no tick acts on it while the remaining
        // messages are pumped.
        frame.enableFollowing(false);
        frame.closeFrame();
        Pump();
    }
    ControlFrame frame;
};

}  // namespace

TEST_F(ControlFrameTest, IsAHiddenUnownedTopmostToolWindow) {
    EXPECT_EQ(ClassOf(frame.hwnd()), L"TControlFrm");
    EXPECT_EQ(TextOf(frame.hwnd()), L"컨트롤 영역");
    EXPECT_FALSE(::IsWindowVisible(frame.hwnd()));
    EXPECT_EQ(::GetWindow(frame.hwnd(), GW_OWNER), nullptr);
    const LONG_PTR ex = ::GetWindowLongPtrW(frame.hwnd(), GWL_EXSTYLE);
    EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(ex & WS_EX_TOPMOST);
    EXPECT_FALSE(ex & WS_EX_APPWINDOW);
    const LONG_PTR style = ::GetWindowLongPtrW(frame.hwnd(), GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & WS_CAPTION);
    const RECT r = frame.outerRect();
    // This starting size is the one the region and centring tests count on.
    EXPECT_EQ(r.right - r.left, 118);
    EXPECT_EQ(r.bottom - r.top, 97);
    EXPECT_FALSE(frame.following());
}

TEST_F(ControlFrameTest, RegionIsTheBracketsAtEverySize) {
    EXPECT_EQ(RegionMismatches(frame.hwnd(), 118, 97), 0);
    // Runs from tiny frames to ones long in a single direction, where brackets have little room.
    // Each resize must bring a new region, as one left from the previous size would show up as
    // mismatched pixels.
    for (const SIZE s : {SIZE{8, 8}, SIZE{14, 100}, SIZE{20, 20}, SIZE{21, 50}, SIZE{30, 30}, SIZE{34, 34},
                         SIZE{39, 39}, SIZE{40, 40}, SIZE{41, 60}, SIZE{100, 30}, SIZE{200, 20}}) {
        ::SetWindowPos(frame.hwnd(), nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        EXPECT_EQ(RegionMismatches(frame.hwnd(), s.cx, s.cy), 0) << s.cx << "x" << s.cy;
    }
}

TEST_F(ControlFrameTest, FirstShowCentresItWithoutActivatingIt) {
    SolidWindow other(10, 10, 50, 50, RGB(1, 2, 3));
    frame.showFrame();
    EXPECT_TRUE(::IsWindowVisible(frame.hwnd()));
    const RECT r = frame.outerRect();
    // Uses the starting size of 118 by 97; on a screen 1024 wide the left edge would be (1024 -
    // 118) / 2 = 453.
    EXPECT_EQ(r.left, (::GetSystemMetrics(SM_CXSCREEN) - 118) / 2);
    EXPECT_EQ(r.top, (::GetSystemMetrics(SM_CYSCREEN) - 97) / 2);
    EXPECT_NE(::GetForegroundWindow(), frame.hwnd());
}

TEST_F(ControlFrameTest, SurroundsTheWindowUnderThePointerThreePixelsOutside) {
    SolidWindow target(300, 200, 80, 24, RGB(0, 0, 255));
    frame.showFrame();
    ASSERT_TRUE(MovePointer(340, 212));
    frame.Timer_ControlTimer();
    // The target covers 300 to 380 by 200 to 224. Three pixels more on each side give 297, 197,
    // 383, 227, a frame of 86 by 30.
    EXPECT_TRUE(Equal(frame.outerRect(), RECT{297, 197, 383, 227})) << Show(frame.outerRect());
    EXPECT_EQ(RegionMismatches(frame.hwnd(), 86, 30), 0);
    // The brackets show on the screen just outside the target, which stays uncovered.
    EXPECT_TRUE(WaitForPixel(297, 197, RGB(255, 0, 0)));
    // Right and bottom are exclusive, so the frame's last pixel is (382, 226).
    EXPECT_TRUE(WaitForPixel(382, 226, RGB(255, 0, 0)));
    EXPECT_TRUE(WaitForPixel(300, 200, RGB(0, 0, 255)));
    // The middle of the top edge is cut away: whatever lies beneath shows there.
    EXPECT_NE(ScreenPixel(340, 198), RGB(255, 0, 0));
}

TEST_F(ControlFrameTest, FollowsAChildControlToo) {
    SolidWindow target(200, 300, 160, 90, RGB(0, 128, 0));
    const HWND child =
        ::CreateWindowExW(0, L"BUTTON", L"child", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 20, 30, 60, 25,
                          target.hwnd(), nullptr, ::GetModuleHandleW(nullptr), nullptr);
    frame.showFrame();
    ASSERT_TRUE(MovePointer(250, 342));
    frame.Timer_ControlTimer();
    // The child lies at (20, 30) in the target, on the screen 220 to 280 by 330 to 355. Widened by
    // three it gives this rectangle; following the parent would give 197, 297, 363, 393.
    EXPECT_TRUE(Equal(frame.outerRect(), RECT{217, 327, 283, 358})) << Show(frame.outerRect());
    ::DestroyWindow(child);
}

TEST_F(ControlFrameTest, OnItsOwnBracketItStaysWhereItIs) {
    SolidWindow target(300, 200, 80, 24, RGB(0, 0, 255));
    frame.showFrame();
    ASSERT_TRUE(MovePointer(340, 212));
    frame.Timer_ControlTimer();
    const RECT around = frame.outerRect();
    ASSERT_TRUE(MovePointer(around.left + 1, around.top + 1));
    // Makes sure the pointer really is on the frame's own region; over a cut-away part the next
    // step would see a different window.
    ASSERT_EQ(::WindowFromPoint({around.left + 1, around.top + 1}), frame.hwnd());
    frame.Timer_ControlTimer();
    EXPECT_TRUE(Equal(frame.outerRect(), around)) << Show(frame.outerRect());
}

TEST_F(ControlFrameTest, CanFollowItselfOntoItsOwnBracket) {
    SolidWindow target(300, 200, 80, 24, RGB(0, 0, 255));
    frame.setFollowOwnBrackets(true);
    frame.showFrame();
    ASSERT_TRUE(MovePointer(340, 212));
    frame.Timer_ControlTimer();
    const RECT around = frame.outerRect();
    ASSERT_TRUE(MovePointer(around.left + 1, around.top + 1));
    frame.Timer_ControlTimer();
    // With own brackets allowed, the frame surrounds itself and grows by three on each side: from
    // 297, 197, 383, 227 to 294, 194, 386, 230.
    EXPECT_TRUE(
        Equal(frame.outerRect(), RECT{around.left - 3, around.top - 3, around.right + 3, around.bottom + 3}))
        << Show(frame.outerRect());
}

TEST_F(ControlFrameTest, TimerFollowsEveryTenMilliseconds) {
    SolidWindow first(100, 500, 60, 40, RGB(10, 10, 10));
    SolidWindow second(600, 100, 90, 70, RGB(20, 20, 20));
    frame.showFrame();
    frame.enableFollowing(true);
    EXPECT_TRUE(frame.following());
    ASSERT_TRUE(MovePointer(130, 520));
    // The first window covers 100 to 160 by 500 to 540; three pixels outside it is the expected
    // rectangle.
    EXPECT_TRUE(PumpUntil([&] { return Equal(frame.outerRect(), RECT{97, 497, 163, 543}); }));
    ASSERT_TRUE(MovePointer(640, 130));
    EXPECT_TRUE(PumpUntil([&] { return Equal(frame.outerRect(), RECT{597, 97, 693, 173}); }));
    frame.enableFollowing(false);
    EXPECT_FALSE(frame.following());
    ASSERT_TRUE(MovePointer(130, 520));
    // Gives a timer still running the chance to tick. The pointer is back over the first window,
    // so any further step would move the frame away from the second.
    Pump(100);
    EXPECT_TRUE(Equal(frame.outerRect(), RECT{597, 97, 693, 173}));
}
