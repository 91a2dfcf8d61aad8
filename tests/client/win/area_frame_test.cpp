// The region frame TAreaFrm built in this process: its window, region, label, keys, presses,
// closing and pulse, checked against the real window manager and the screen under Wine.
#include <windows.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/capture/region_frame.h"
#include "core/capture/screen_grabber.h"
#include "support/capture_windows.h"
#include "support/input.h"
#include "win/capture/area_frame.h"
#include "win/capture/desktop.h"

using namespace tivolen;
using namespace capture_test;
namespace input = tivolen::testing::input;
using win::AreaFrame;

namespace {

// Exercises one frame per test, mostly by sending it messages and reading back its rectangle,
// region, label text and pulse state. The geometry checks share one rule: the border takes 6
// pixels left, right and bottom and 22 on top, so the hole is the outer size less 12 and 28. Most
// tests work without waiting because sent messages are handled before the call returns. Those
// using injected keys, the running timer or screen pixels poll for the result instead. Tests that
// step the pulse by hand switch its timer off first.
SIZE SizeOf(const RECT& r) {
    return {r.right - r.left, r.bottom - r.top};
}

// Returns how far the window's actual region differs from the shape computed for this size, with 0
// meaning a match. The inner call is qualified because this function's own name hides the helper's
// inside this namespace.
int RegionMismatches(HWND w, int width, int height) {
    return capture_test::RegionMismatches(w, capture::RegionFrameShape(width, height), width, height);
}

// Tests a point in coordinates relative to the window's top-left corner. GetWindowRgn copies into
// a region that must already exist, hence the empty one, and the copy is deleted here. A window
// without a region would leave it empty and give false.
bool InRegion(HWND w, int x, int y) {
    const HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    ::GetWindowRgn(w, region);
    const bool in = ::PtInRegion(region, x, y) != FALSE;
    ::DeleteObject(region);
    return in;
}

// Catches the WM_SYSCOMMAND a press sends, so the system's move or sizing loop does not start
// and wait for a real button release.
std::vector<WPARAM> g_sysCommands;
// The frame's own window procedure, saved while the recorder is installed so that the remaining
// messages can be passed on and the procedure put back.
WNDPROC g_frameProc = nullptr;
LRESULT CALLBACK RecordSysCommand(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SYSCOMMAND) {
        g_sysCommands.push_back(wParam);
        // Answering without forwarding is what keeps the system loop from starting.
        return 0;
    }
    return ::CallWindowProcW(g_frameProc, w, message, wParam, lParam);
}

class AreaFrameTest : public ::testing::Test {
protected:
    // Dispatches what is still queued while the frame exists, since members are destroyed only
    // after TearDown.
    void TearDown() override { Pump(); }
    // Packs client coordinates the way mouse messages carry them, x in the low word and y in the
    // high word.
    LPARAM At(int x, int y) { return MAKELPARAM(x, y); }
    AreaFrame frame;
};

}  // namespace

TEST_F(AreaFrameTest, IsAHiddenTopmostPopupWithItsOwnTaskbarButton) {
    EXPECT_EQ(ClassOf(frame.hwnd()), L"TAreaFrm");
    EXPECT_EQ(TextOf(frame.hwnd()), L"영역지정 - 티볼렌");
    EXPECT_FALSE(::IsWindowVisible(frame.hwnd()));
    const LONG_PTR style = ::GetWindowLongPtrW(frame.hwnd(), GWL_STYLE);
    const LONG_PTR ex = ::GetWindowLongPtrW(frame.hwnd(), GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & WS_CAPTION);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_TRUE(ex & WS_EX_TOPMOST);
    // This style forces a taskbar button, while a tool window style or an owner would normally
    // keep a window off the taskbar, so both are checked to be absent.
    EXPECT_TRUE(ex & WS_EX_APPWINDOW);
    EXPECT_FALSE(ex & WS_EX_TOOLWINDOW);
    EXPECT_EQ(::GetWindow(frame.hwnd(), GW_OWNER), nullptr);
    const SIZE size = SizeOf(frame.outerRect());
    EXPECT_EQ(size.cx, 473);
    EXPECT_EQ(size.cy, 421);
    // The pulse is already enabled on a new frame, even though it is still hidden and no tick has
    // moved it.
    EXPECT_TRUE(frame.pulseEnabled());
    EXPECT_EQ(frame.currentColor(), RGB(255, 0, 0));
    EXPECT_EQ(frame.pulse().step(), 0);
}

TEST_F(AreaFrameTest, WindowRegionIsTheBarAndStripsAroundTheHole) {
    // Hole, bar, strips and their edges.
    EXPECT_FALSE(InRegion(frame.hwnd(), 6, 22));
    // At 473 x 421 the hole runs from x 6 to 466 and from y 22 to 414, which is 461 x 393. The
    // points checked sit on both sides of these edges.
    EXPECT_FALSE(InRegion(frame.hwnd(), 236, 200));
    EXPECT_FALSE(InRegion(frame.hwnd(), 466, 414));
    EXPECT_TRUE(InRegion(frame.hwnd(), 236, 10));
    EXPECT_TRUE(InRegion(frame.hwnd(), 236, 21));
    EXPECT_TRUE(InRegion(frame.hwnd(), 5, 200));
    EXPECT_TRUE(InRegion(frame.hwnd(), 467, 200));
    EXPECT_TRUE(InRegion(frame.hwnd(), 236, 415));
    // Window coordinates run from 0 to 472 here, so x 473 is the first column outside.
    EXPECT_FALSE(InRegion(frame.hwnd(), 473, 10));
    EXPECT_EQ(RegionMismatches(frame.hwnd(), 473, 421), 0);
}

TEST_F(AreaFrameTest, RegionFollowsEverySizeChange) {
    // The sizes include the smallest frame, whose hole is 60 x 1, and a wide flat one of 640 x 30
    // with a hole only 2 pixels high.
    for (const SIZE s : {SIZE{200, 100}, SIZE{72, 29}, SIZE{100, 41}, SIZE{640, 30}}) {
        frame.setFrameSize(s.cx, s.cy);
        EXPECT_EQ(RegionMismatches(frame.hwnd(), s.cx, s.cy), 0) << s.cx << "x" << s.cy;
    }
}

TEST_F(AreaFrameTest, LabelShowsTheInnerSizeAtTheTopLeft) {
    EXPECT_EQ(frame.labelText(), L"461 x 393");
    EXPECT_EQ(TextOf(frame.labelWindow()), L"461 x 393");
    const RECT label = RectInParent(frame.labelWindow());
    EXPECT_EQ(label.left, 6);
    EXPECT_EQ(label.top, 4);
    EXPECT_GT(label.right - label.left, 20);  // sized to its text
    EXPECT_LE(label.bottom, 22);              // inside the bar
    frame.setFrameSize(200, 100);
    // 200 - 12 = 188 and 100 - 28 = 72, so the label follows the new size at once.
    EXPECT_EQ(frame.labelText(), L"188 x 72");
}

TEST_F(AreaFrameTest, CloseButtonStaysEighteenFromTheRight) {
    RECT button = RectInParent(frame.closeButtonWindow());
    // The button is 15 wide and starts 18 from the right edge, which leaves a margin of 3, the
    // same as above it.
    EXPECT_EQ(button.left, 473 - 18);
    EXPECT_EQ(button.top, 3);
    EXPECT_EQ(button.right - button.left, 15);
    EXPECT_EQ(button.bottom - button.top, 15);
    frame.setFrameSize(300, 200);
    button = RectInParent(frame.closeButtonWindow());
    EXPECT_EQ(button.left, 300 - 18);
}

TEST_F(AreaFrameTest, NeverSmallerThanSeventyTwoByTwentyNine) {
    frame.setFrameSize(10, 10);
    SIZE size = SizeOf(frame.outerRect());
    EXPECT_EQ(size.cx, 72);
    EXPECT_EQ(size.cy, 29);
    EXPECT_EQ(frame.labelText(), L"60 x 1");
    // Any other way of sizing it too.
    ::SetWindowPos(frame.hwnd(), nullptr, 0, 0, 50, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The two directions are limited separately: the width of 50 is raised to 72 and the height of
    // 300 is kept.
    size = SizeOf(frame.outerRect());
    EXPECT_EQ(size.cx, 72);
    EXPECT_EQ(size.cy, 300);
    // The system asks this question before it lets the user drag an edge. The structure starts as
    // zeros, so the minimum must come from the answer.
    MINMAXINFO info{};
    ::SendMessageW(frame.hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 72);
    EXPECT_EQ(info.ptMinTrackSize.y, 29);
}

TEST_F(AreaFrameTest, ArrowKeysMoveAndShiftOrCtrlSize) {
    ::SetWindowPos(frame.hwnd(), nullptr, 100, 80, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
    // Holds the modifiers just for this one key. The message is handled before SendMessageW
    // returns, so the rectangle already shows the result.
    auto press = [&](WPARAM key, bool shift, bool ctrl) {
        HeldModifiers held(shift, ctrl);
        ::SendMessageW(frame.hwnd(), WM_KEYDOWN, key, 1);
        return frame.outerRect();
    };
    RECT r = press(VK_RIGHT, false, false);
    EXPECT_EQ(r.left, 101);
    EXPECT_EQ(r.top, 80);
    r = press(VK_DOWN, false, false);
    EXPECT_EQ(r.top, 81);
    // Left and up undo the two moves before, and only the final rectangle is checked: back at 100,
    // 80 with the width still 300.
    r = press(VK_LEFT, false, false);
    r = press(VK_UP, false, false);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 80);
    EXPECT_EQ(SizeOf(r).cx, 300);

    // With Shift the size changes by 1 and the top-left corner stays put.
    r = press(VK_RIGHT, true, false);
    EXPECT_EQ(SizeOf(r).cx, 301);
    r = press(VK_DOWN, true, false);
    EXPECT_EQ(SizeOf(r).cy, 201);
    // With Ctrl the step is 10, so the width goes from 301 to 311 and the height from 201 to 191.
    r = press(VK_RIGHT, false, true);
    EXPECT_EQ(SizeOf(r).cx, 311);
    r = press(VK_UP, false, true);
    EXPECT_EQ(SizeOf(r).cy, 191);
    // Shift is looked at first: Shift+Ctrl+Right widens by 1.
    r = press(VK_RIGHT, true, true);
    EXPECT_EQ(SizeOf(r).cx, 312);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 80);
    // 312 - 12 = 300 and 191 - 28 = 163, so label and region have kept up with the whole series of
    // key presses.
    EXPECT_EQ(frame.labelText(), L"300 x 163");
    EXPECT_EQ(RegionMismatches(frame.hwnd(), 312, 191), 0);
    // Other keys do nothing.
    r = press('A', false, false);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(SizeOf(r).cx, 312);
}

TEST_F(AreaFrameTest, AltArrowsFromTheKeyboardNudgeLikeThePlainArrows) {
    // Real key presses: with Alt held the arrows come as system keys, which Alt does not change.
    frame.enablePulse(false);
    frame.showFrame();
    ::SetWindowPos(frame.hwnd(), nullptr, 100, 80, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
    // Injected keys go to whichever window has the keyboard, so the test cannot continue unless
    // the frame is active.
    ASSERT_TRUE(Activate(frame.hwnd()));

    input::Key(VK_RIGHT, {VK_MENU});
    // Injected input passes through the message queue, so the result has to be awaited rather than
    // read straight away.
    EXPECT_TRUE(PumpUntil([&] { return frame.outerRect().left == 101; })) << frame.outerRect().left;
    input::Key(VK_DOWN, {VK_MENU, VK_SHIFT});
    EXPECT_TRUE(PumpUntil([&] { return SizeOf(frame.outerRect()).cy == 201; }))
        << SizeOf(frame.outerRect()).cy;
    // Alt leaves the Ctrl step at 10: the width goes from 300 to 290.
    input::Key(VK_LEFT, {VK_MENU, VK_CONTROL});
    EXPECT_TRUE(PumpUntil([&] { return SizeOf(frame.outerRect()).cx == 290; }))
        << SizeOf(frame.outerRect()).cx;
    const RECT r = frame.outerRect();
    // Only the first key moved the frame. The two sizing keys leave its corner at 101, 80.
    EXPECT_EQ(r.left, 101);
    EXPECT_EQ(r.top, 80);
    // The other system keys keep their meaning: Alt+F4 still closes.
    EXPECT_TRUE(::IsWindowVisible(frame.hwnd()));
    input::Key(VK_F4, {VK_MENU});
    EXPECT_TRUE(PumpUntil([&] { return !::IsWindowVisible(frame.hwnd()); }));
}

TEST_F(AreaFrameTest, ArrowKeysStopAtTheMinimumSize) {
    frame.setFrameSize(75, 30);
    // Held until the test ends, so both keys are steps of 10. They would give 65 and 20, which the
    // minimum raises to 72 and 29.
    HeldModifiers ctrl(false, true);
    ::SendMessageW(frame.hwnd(), WM_KEYDOWN, VK_LEFT, 1);
    ::SendMessageW(frame.hwnd(), WM_KEYDOWN, VK_UP, 1);
    const SIZE size = SizeOf(frame.outerRect());
    EXPECT_EQ(size.cx, 72);
    EXPECT_EQ(size.cy, 29);
}

TEST_F(AreaFrameTest, LeftPressesSendTheMoveOrSizeCommandOfTheirZone) {
    // The points below are tied to this size: 472 and 420 are the last column and row.
    frame.setFrameSize(473, 421);
    g_sysCommands.clear();
    // The recorder replaces the frame's procedure just for this test and is removed at the end,
    // before the frame is destroyed.
    g_frameProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(frame.hwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordSysCommand)));
    // The codes are the system's own: 0xF012 is the move command 0xF010 plus 2 for the caption,
    // and 0xF001 to 0xF008 are the size command 0xF000 plus the number of the edge or corner. The
    // cases also pin the side bands: x 2 still sizes and 3 moves, while on the right 469 sizes and
    // 468 moves.
    const std::vector<std::pair<POINT, WPARAM>> cases = {
        {{200, 10}, 0xF012},                       // the bar: move
        {{3, 200}, 0xF012},                        // inside the left strip but past the band: move
        {{2, 200}, 0xF001},                        // left
        {{469, 200}, 0xF002},                      // x = W - 4: right
        {{468, 200}, 0xF012}, {{200, 0}, 0xF003},  // top
        {{200, 420}, 0xF006},                      // bottom
        {{0, 0}, 0xF004},                          // top-left
        {{472, 0}, 0xF005},                        // top-right
        {{0, 420}, 0xF007},                        // bottom-left
        {{472, 420}, 0xF008},                      // bottom-right
    };
    for (const auto& [p, command] : cases) {
        g_sysCommands.clear();
        ::SendMessageW(frame.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, At(p.x, p.y));
        // Stops on anything but a single command, since the next line reads element 0.
        ASSERT_EQ(g_sysCommands.size(), 1u) << p.x << "," << p.y;
        EXPECT_EQ(g_sysCommands[0], command) << p.x << "," << p.y;
    }
    ::SetWindowLongPtrW(frame.hwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_frameProc));
}

TEST_F(AreaFrameTest, PointerMovesSetTheCursorOfTheirZone) {
    // Opposite corners share a diagonal cursor, so top-left pairs with bottom-right and top-right
    // with bottom-left. The first point lies in the middle area and gets the plain arrow.
    const std::vector<std::pair<POINT, const wchar_t*>> cases = {
        {{200, 100}, IDC_ARROW},    {{1, 200}, IDC_SIZEWE},   {{471, 200}, IDC_SIZEWE},
        {{200, 1}, IDC_SIZENS},     {{200, 419}, IDC_SIZENS}, {{1, 1}, IDC_SIZENWSE},
        {{471, 419}, IDC_SIZENWSE}, {{471, 1}, IDC_SIZENESW}, {{1, 419}, IDC_SIZENESW},
    };
    for (const auto& [p, cursor] : cases) {
        ::SendMessageW(frame.hwnd(), WM_MOUSEMOVE, 0, At(p.x, p.y));
        // System cursors are shared, so loading the same one again yields the same handle and the
        // handles can be compared.
        EXPECT_EQ(frame.zoneCursor(), ::LoadCursorW(nullptr, cursor)) << p.x << "," << p.y;
    }
}

TEST_F(AreaFrameTest, FirstShowCentresThenThePositionStays) {
    frame.showFrame();
    Pump();
    RECT r = frame.outerRect();
    // Centring uses the default outer size of 473 x 421 and whole-number division.
    EXPECT_EQ(r.left, (::GetSystemMetrics(SM_CXSCREEN) - 473) / 2);
    EXPECT_EQ(r.top, (::GetSystemMetrics(SM_CYSCREEN) - 421) / 2);
    EXPECT_TRUE(::IsWindowVisible(frame.hwnd()));
    ::SetWindowPos(frame.hwnd(), nullptr, 20, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The frame was moved to 20, 30 before this. Hiding and showing must keep that place, as only
    // the first show centres.
    frame.closeFrame();
    frame.showFrame();
    r = frame.outerRect();
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 30);
    frame.closeFrame();
}

TEST_F(AreaFrameTest, CloseButtonHidesStopsThePulseAndReports) {
    int closed = 0;
    frame.onClosed = [&] {
        ++closed;
        // Checked inside the callback to fix the order: the pulse is already off by the time the
        // owner hears of the closing.
        EXPECT_FALSE(frame.pulseEnabled());
    };
    frame.showFrame();
    ::SendMessageW(frame.closeButtonWindow(), WM_LBUTTONDOWN, MK_LBUTTON, At(7, 7));
    EXPECT_TRUE(::IsWindowVisible(frame.hwnd()));  // it closes on release
    ::SendMessageW(frame.closeButtonWindow(), WM_LBUTTONUP, 0, At(7, 7));
    EXPECT_FALSE(::IsWindowVisible(frame.hwnd()));
    EXPECT_FALSE(frame.pulseEnabled());
    EXPECT_EQ(closed, 1);
}

// The release at x 40 lies beyond the button's 15 pixels, so the press is abandoned without hiding
// the frame or reporting.
TEST_F(AreaFrameTest, ReleasingOutsideTheCloseButtonKeepsTheFrame) {
    int closed = 0;
    frame.onClosed = [&] { ++closed; };
    frame.showFrame();
    ::SendMessageW(frame.closeButtonWindow(), WM_LBUTTONDOWN, MK_LBUTTON, At(7, 7));
    ::SendMessageW(frame.closeButtonWindow(), WM_LBUTTONUP, 0, At(40, 7));
    EXPECT_TRUE(::IsWindowVisible(frame.hwnd()));
    EXPECT_EQ(closed, 0);
    frame.closeFrame();
}

TEST_F(AreaFrameTest, AltF4AndAnyCloseRequestTakeTheSamePath) {
    int closed = 0;
    // Counts reports across two closings, so that each route must report exactly once.
    frame.onClosed = [&] { ++closed; };
    frame.enablePulse(true);
    frame.showFrame();
    ::SendMessageW(frame.hwnd(), WM_SYSKEYDOWN, VK_F4, static_cast<LPARAM>(1 | (1 << 29)));
    // The default handling of Alt+F4 goes through the message queue, so the frame closes only once
    // the queue is pumped. The lParam above marks Alt as held with bit 29.
    Pump();
    EXPECT_FALSE(::IsWindowVisible(frame.hwnd()));
    EXPECT_EQ(closed, 1);
    // The first closing switched the pulse off. It is turned on again so that the check after the
    // second closing means something.
    frame.enablePulse(true);
    frame.showFrame();
    ::SendMessageW(frame.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindowVisible(frame.hwnd()));
    EXPECT_FALSE(frame.pulseEnabled());
    EXPECT_EQ(closed, 2);
    // The window still exists: it is hidden, never destroyed.
    EXPECT_TRUE(::IsWindow(frame.hwnd()));
}

TEST_F(AreaFrameTest, PulseRunsTheRedSequenceOnTheScreen) {
    frame.enablePulse(false);  // the ticks come from the test, one at a time
    frame.showFrame();
    ::SetWindowPos(frame.hwnd(), nullptr, 40, 60, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT r = frame.outerRect();
    // A point of the bar clear of the label and the close button, and the close button's corner.
    const POINT bar{r.left + 150, r.top + 12};
    // At a width of 300 the button covers x 282 to 296, well clear of the bar point at x 150.
    const POINT button{r.right - 18, r.top + 3};
    // The starting colour must be on the screen before the first tick, or a later match could not
    // be tied to its tick.
    ASSERT_TRUE(WaitForPixel(bar.x, bar.y, RGB(255, 0, 0)));
    // The first tick still shows 255. The red then falls in nine changes of 12 or 13 to 140 and
    // climbs back the same way, with each turning value shown once.
    const std::vector<int> reds = {255, 242, 229, 217, 204, 191, 178, 166, 153, 140,
                                   153, 166, 178, 191, 204, 217, 229, 242, 255, 242};
    for (std::size_t i = 0; i < reds.size(); ++i) {
        ::SendMessageW(frame.hwnd(), WM_TIMER, AreaFrame::kTimer1, 0);
        const COLORREF expected = RGB(reds[i], 0, 0);
        EXPECT_EQ(frame.currentColor(), expected) << "tick " << i;
        ::RedrawWindow(frame.hwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        // The forced redraw paints the frame and its children at once, but the pixel may reach the
        // screen a little later, so both points are awaited.
        EXPECT_TRUE(WaitForPixel(bar.x, bar.y, expected)) << "tick " << i;
        EXPECT_TRUE(WaitForPixel(button.x, button.y, expected)) << "tick " << i;
    }
    frame.closeFrame();
}

TEST_F(AreaFrameTest, PulseKeepsItsPhaseAcrossHidingAndShowing) {
    frame.enablePulse(false);
    // Seven ticks sent by hand bring the red to 178 without depending on the clock.
    for (int i = 0; i < 7; ++i) ::SendMessageW(frame.hwnd(), WM_TIMER, AreaFrame::kTimer1, 0);
    const auto step = frame.pulse().step();
    frame.showFrame();
    frame.closeFrame();
    frame.enablePulse(true);
    frame.showFrame();
    // The test pumps no messages after switching the timer on, so a changed step here would mean
    // that showing or hiding had reset it.
    EXPECT_EQ(frame.pulse().step(), step);
    ::SendMessageW(frame.hwnd(), WM_TIMER, AreaFrame::kTimer1, 0);
    EXPECT_EQ(frame.currentColor(), RGB(166, 0, 0));  // the eighth tick of the cycle
    frame.closeFrame();
}

TEST_F(AreaFrameTest, PulseTimerTicksTenTimesASecond) {
    // Counts ticks (each moves the step on by 5 of 50) until five have come. A loaded machine
    // may deliver them late, never early: five ticks take at least 0.4 s (allowing for the
    // timer's granularity), and they do come.
    const ULONGLONG start = ::GetTickCount64();
    frame.enablePulse(true);
    int ticks = 0;
    int last = frame.pulse().step();
    EXPECT_TRUE(PumpUntil(
        [&] {
            const int now = frame.pulse().step();
            // Adding 50 keeps the difference positive when the step wraps: from 45 to 0 gives (0 -
            // 45 + 50) % 50 / 5 = 1 tick. This holds as long as fewer than ten ticks pass between
            // two looks.
            ticks += ((now - last + 50) % 50) / 5;
            last = now;
            return ticks >= 5;
        },
        10000))
        << ticks << " ticks";
    EXPECT_GE(::GetTickCount64() - start, 400u);
    frame.enablePulse(false);
}

TEST_F(AreaFrameTest, HoleShowsTheDesktopBeneath) {
    // Large enough to lie under the whole frame, which is later placed at 90, 90 and ends at 290,
    // 240.
    SolidWindow beneath(80, 80, 300, 250, RGB(0, 160, 80));
    frame.enablePulse(false);
    frame.showFrame();  // centred the first time, so placed afterwards
    ::SetWindowPos(frame.hwnd(), HWND_TOPMOST, 90, 90, 200, 150, SWP_NOACTIVATE);
    // Inside the hole: the window beneath; on the bar and the strips: the frame.
    EXPECT_TRUE(WaitForPixel(90 + 100, 90 + 80, RGB(0, 160, 80)));
    // The hole's first pixel. At 200 x 150 it spans x 6 to 193 and y 22 to 143, and the checks
    // below take its last pixel and the strip pixels next to it.
    EXPECT_TRUE(WaitForPixel(90 + 6, 90 + 22, RGB(0, 160, 80)));
    EXPECT_TRUE(WaitForPixel(90 + 100, 90 + 12, RGB(255, 0, 0)));
    EXPECT_TRUE(WaitForPixel(90 + 5, 90 + 80, RGB(255, 0, 0)));
    EXPECT_TRUE(WaitForPixel(90 + 194, 90 + 80, RGB(255, 0, 0)));
    EXPECT_TRUE(WaitForPixel(90 + 100, 90 + 144, RGB(255, 0, 0)));
    EXPECT_TRUE(WaitForPixel(90 + 193, 90 + 143, RGB(0, 160, 80)));
    frame.closeFrame();
}

TEST_F(AreaFrameTest, RegionModeCopiesExactlyTheHole) {
    ::SetWindowPos(frame.hwnd(), nullptr, 33, 44, 250, 180, SWP_NOZORDER | SWP_NOACTIVATE);
    // The capture code asks for the region window through this callback when it needs it. The
    // frame is never shown here, so its position alone decides the result.
    win::Win32DesktopOps ops([&] { return frame.hwnd(); });
    const auto source = capture::GrabSourceRect(capture::kModeRegion, ops);
    ASSERT_TRUE(source.has_value());
    // Position and size of the hole in screen coordinates: 39, 66 and 238 x 152.
    EXPECT_EQ(*source, (Rect{33 + 6, 44 + 22, 250 - 12, 180 - 28}));
}
