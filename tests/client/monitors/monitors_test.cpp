// Several monitors: the same tests on a desktop whose second monitor lies to the right of the
// primary one, to its left (negative x) or above it (negative y). scripts/test runs them once per
// layout, naming it in TIVOLEN_MONITORS, on an X screen split into monitors that Wine reads
// through Xinerama; the normal end-to-end run leaves them out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/input.h"
#include "support/pattern_window.h"
#include "support/wic.h"
#include "win/app/main_window_ids.h"

using namespace e2e;
using tivolen::image::Rgb;
using tivolen::testing::Decoded;
namespace input = tivolen::testing::input;

namespace {

using tivolen::win::kMenuAllMonitors;

// A rectangle in virtual-screen coordinates, so left and top may be negative. right() and bottom()
// are the first column and row outside it: the primary monitor's right() is 1280 while its last
// column is 1279. The defaulted comparison lets the tests match whole rectangles at once.
struct Box {
    int left, top, width, height;
    int right() const { return left + width; }
    int bottom() const { return top + height; }
    bool operator==(const Box&) const = default;
};

// The layouts, in Windows' coordinates: the primary monitor is 1280 x 1024 at 0, 0, the second
// one 1024 x 768. `straddle` is a 100 x 80 window's place across the boundary between them.
struct Layout {
    const char* name;
    Box secondary;
    Box virtualScreen;
    Box uncovered;  // the part of the virtual screen that neither monitor covers
    POINT straddle;
};
// For "right", the widths add up to 1280 + 1024 = 2304, and the second monitor is 1024 - 768 = 256
// rows shorter, which gives the uncovered strip. The straddling places put half the window on each
// side: 1230 to 1330 around x = 1280, -50 to 50 around x = 0, and -40 to 40 around y = 0.
const Layout kLayouts[] = {
    {"right", {1280, 0, 1024, 768}, {0, 0, 2304, 1024}, {1280, 768, 1024, 256}, {1230, 300}},
    {"left", {-1024, 0, 1024, 768}, {-1024, 0, 2304, 1024}, {-1024, 768, 1024, 256}, {-50, 300}},
    {"above", {0, -768, 1024, 768}, {0, -768, 1280, 1792}, {1024, -768, 256, 768}, {300, -40}},
};
constexpr Box kPrimary{0, 0, 1280, 1024};

// Returns a pointer into the static table, so nobody frees it. An unset variable and an unknown
// name both give null, which SetUp turns into a failure.
const Layout* CurrentLayout() {
    const char* name = std::getenv("TIVOLEN_MONITORS");
    if (!name) return nullptr;
    for (const Layout& l : kLayouts)
        if (std::string(name) == l.name) return &l;
    return nullptr;
}

// The screen's pixels in a rectangle, as the test process itself reads them.
std::vector<Rgb> ScreenPixels(const Box& b) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = b.width;
    // A negative height makes the bitmap top-down, so the first row in memory is the top row of
    // the screen. With a positive height the picture would be read upside down.
    bi.bmiHeader.biHeight = -b.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const HDC screen = ::GetDC(nullptr);
    const HDC mem = ::CreateCompatibleDC(screen);
    const HBITMAP dib = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The previous bitmap is kept so that it can be selected back at the end: a bitmap must not be
    // deleted while a device context still holds it.
    const HGDIOBJ old = ::SelectObject(mem, dib);
    ::BitBlt(mem, 0, 0, b.width, b.height, screen, b.left, b.top, SRCCOPY);
    ::GdiFlush();
    // GDI may batch its drawing, so the flush has to come before the bits are read directly. They
    // belong to the bitmap and must be copied out before it is deleted.
    std::vector<Rgb> out;
    out.reserve(static_cast<std::size_t>(b.width) * b.height);
    const auto* p = static_cast<const std::uint8_t*>(bits);
    // At 32 bits a pixel the rows have no padding, so one running index covers the whole picture.
    // The bytes lie as blue, green, red, unused, hence the offsets 2, 1, 0.
    for (std::size_t i = 0; i < static_cast<std::size_t>(b.width) * b.height; ++i)
        out.push_back({p[4 * i + 2], p[4 * i + 1], p[4 * i]});
    ::SelectObject(mem, old);
    ::DeleteObject(dib);
    ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    return out;
}

bool Inside(const Box& b, int x, int y) {
    return x >= b.left && x < b.right() && y >= b.top && y < b.bottom();
}

// Pixels of a capture whose top-left corner is at `origin` that differ from the pattern window.
int PatternMismatches(const Decoded& d, const PatternWindow& pattern, POINT origin) {
    // Three coordinate systems meet here. The loops run over the window in screen coordinates,
    // subtracting `origin` gives the place in the capture, and subtracting `client` gives the
    // place in the pattern.
    POINT client{0, 0};
    ::ClientToScreen(pattern.hwnd(), &client);
    const RECT r = pattern.rect();
    int bad = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            // In the "left" layout a capture of all monitors starts at x = -1024, so the window
            // column at x = -50 is found in picture column 974.
            const int cx = x - origin.x, cy = y - origin.y;
            // A window pixel outside the capture counts as wrong. Without that, a capture that is
            // too small would pass on the pixels it happens to have, or be read out of range.
            if (cx < 0 || cy < 0 || cx >= static_cast<int>(d.width) || cy >= static_cast<int>(d.height)) {
                ++bad;
                continue;
            }
            if (!(d.at(static_cast<unsigned>(cx), static_cast<unsigned>(cy)) ==
                  PatternWindow::Expected(x - client.x, y - client.y)))
                ++bad;
        }
    return bad;
}

class Monitors : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may use `layout` without
    // checking it.
    void SetUp() override {
        layout = CurrentLayout();
        ASSERT_NE(layout, nullptr) << "TIVOLEN_MONITORS names no layout (right, left or above)";
        ClearSettings();
    }
    void TearDown() override { ClearSettings(); }
    // Writes a setting straight to the registry. The tests do this before start(), so that the
    // program finds the value when it comes up.
    void preset(const wchar_t* name, const wchar_t* value) {
        WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, name, value);
    }
    void start() {
        main = StartProgram(p);
        ASSERT_NE(main, nullptr);
    }
    void chooseMode(int mode) { ASSERT_TRUE(ChooseCaptureMode(main, mode)) << "mode " << mode; }
    HWND window(const wchar_t* cls) {
        const auto found = FindWindows(cls, p.processId());
        return found.empty() ? nullptr : found.front();
    }
    // A window on the second monitor and one across the boundary.
    std::vector<POINT> places() const {
        // In the "right" layout these are 1480, 150 and 1230, 300. In the other two layouts both
        // places have a negative coordinate.
        return {POINT{layout->secondary.left + 200, layout->secondary.top + 150}, layout->straddle};
    }
    // The name must be that of the file this press will write, since the wait is for that path
    // alone.
    Decoded capture(const wchar_t* name) {
        input::Key(VK_SNAPSHOT);
        return WaitForImage(p.folder() / name);
    }
    // A press into the next numbered file: T-001.png, T-002.png...
    Decoded captureNext() {
        wchar_t name[16];
        // The counter goes up before it is used, so the first press expects T-001.png. It has to
        // rise once for each press that writes a file, or the later names no longer match.
        std::swprintf(name, 16, L"T-%03d.png", ++captures);
        return capture(name);
    }
    // A press, and the 100 x 80 pattern window at `at` exactly in the picture.
    void expectPatternCaptured(const PatternWindow& pattern, POINT at) {
        // `at` is both the window's corner and the origin of the picture, so the capture must
        // begin exactly there. The size checks catch extra rows or columns, which the pattern
        // comparison does not look at.
        const Decoded d = captureNext();
        ASSERT_TRUE(d.ok());
        EXPECT_EQ(d.width, 100u);
        EXPECT_EQ(d.height, 80u);
        EXPECT_EQ(PatternMismatches(d, pattern, at), 0);
    }

    const Layout* layout = nullptr;
    Program p;
    HWND main = nullptr;
    int captures = 0;
};

// Compares a full-screen capture with the screen as the test reads it, and expects the parts no
// monitor covers to be black.
void ExpectScreen(const Decoded& d, const Box& area, const Box* uncovered) {
    // The sizes are checked first, and fatally, because the loops below index the capture by the
    // area's width and height.
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(d.width, static_cast<unsigned>(area.width));
    ASSERT_EQ(d.height, static_cast<unsigned>(area.height));
    // The screen is read after the capture was made, so nothing visible in the area may change
    // between the press and this call.
    const std::vector<Rgb> screen = ScreenPixels(area);
    int bad = 0, badGap = 0;
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            const Rgb got = d.at(static_cast<unsigned>(x), static_cast<unsigned>(y));
            // Gap pixels are compared with black and not with what the test reads there. The box
            // is in screen coordinates, so the area's corner is added: in the "above" layout
            // picture pixel 1024, 0 is screen pixel 1024, -768, the gap's first. A null
            // `uncovered` compares the whole area with the screen.
            if (uncovered && Inside(*uncovered, area.left + x, area.top + y)) {
                badGap += !(got == Rgb{0, 0, 0});
            } else if (!(got == screen[static_cast<std::size_t>(y) * area.width + x])) {
                // Only the first three differences are printed, while the count goes on. A wholly
                // wrong picture of the primary monitor would otherwise print over a million lines.
                if (bad++ < 3) ADD_FAILURE() << "pixel " << area.left + x << ", " << area.top + y;
            }
        }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(badGap, 0) << "the part no monitor covers is black";
}

}  // namespace

TEST_F(Monitors, DesktopHasTheLayoutsMonitors) {
    std::vector<Box> found;
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR, HDC, LPRECT r, LPARAM data) -> BOOL {
            // The callback can capture nothing, as it must convert to a plain function pointer, so
            // the vector travels through the LPARAM.
            reinterpret_cast<std::vector<Box>*>(data)->push_back(
                {r->left, r->top, r->right - r->left, r->bottom - r->top});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    // The enumeration order is not relied on. The primary monitor's sum is 0 and the second one's
    // is 1280, -1024 or -768, so the two never tie and both lists sort alike.
    std::sort(found.begin(), found.end(),
              [](const Box& a, const Box& b) { return a.left + a.top < b.left + b.top; });
    std::vector<Box> want{kPrimary, layout->secondary};
    std::sort(want.begin(), want.end(),
              [](const Box& a, const Box& b) { return a.left + a.top < b.left + b.top; });
    EXPECT_EQ(found, want);
    EXPECT_EQ(::GetSystemMetrics(SM_CXSCREEN), kPrimary.width);
    EXPECT_EQ(::GetSystemMetrics(SM_CYSCREEN), kPrimary.height);
    EXPECT_EQ((Box{::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                   ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)}),
              layout->virtualScreen);
}

TEST_F(Monitors, FullScreenIsExactlyThePrimaryMonitor) {
    start();
    // 1180 + 100 = 1280 and 950 + 74 = 1024, so a capture that stops even one pixel short loses
    // part of this window.
    PatternWindow onPrimary(1180, 950, 100, 74);  // up to the primary monitor's corner
    PatternWindow onSecondary(layout->secondary.left, layout->secondary.top, 120, 90);
    ASSERT_TRUE(WaitFor([&] { return onPrimary.onScreen() && onSecondary.onScreen(); }));
    const Decoded d = capture(L"T-001.png");
    ExpectScreen(d, kPrimary, nullptr);
    EXPECT_EQ(PatternMismatches(d, onPrimary, POINT{0, 0}), 0);
}

TEST_F(Monitors, AllMonitorsCopiesTheVirtualScreenWithItsGapBlack) {
    preset(L"ALLMONITORS", L"1");
    start();
    PatternWindow onSecondary(layout->secondary.left, layout->secondary.top, 120, 90);
    PatternWindow across(layout->straddle.x, layout->straddle.y, 100, 80);
    ASSERT_TRUE(WaitFor([&] { return onSecondary.onScreen() && across.onScreen(); }));
    const Decoded d = capture(L"T-001.png");
    ExpectScreen(d, layout->virtualScreen, &layout->uncovered);
    // The picture's first pixel is the virtual screen's corner, not 0, 0. In the "left" and
    // "above" layouts that is also the second monitor's corner, so onSecondary starts at picture
    // pixel 0, 0.
    const POINT origin{layout->virtualScreen.left, layout->virtualScreen.top};
    EXPECT_EQ(PatternMismatches(d, onSecondary, origin), 0);
    EXPECT_EQ(PatternMismatches(d, across, origin), 0);
}

TEST_F(Monitors, AllMonitorsChosenInTheMenuSurvivesARestart) {
    start();
    ::SendMessageW(main, WM_COMMAND, kMenuAllMonitors, 0);
    // SendMessageW returns after the window has handled the command, so the value is read without
    // waiting.
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"ALLMONITORS"),
              std::optional<std::wstring>(L"1"));
    // The first instance has to end before the next start, which would otherwise only wake it and
    // never read the stored setting.
    p.stop();

    Program again;
    again.start();
    ASSERT_NE(again.waitForMainWindow(), nullptr);
    ASSERT_TRUE(
        WaitFor([&] { return ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"HOTKEY").has_value(); }));
    input::Key(VK_SNAPSHOT);
    const Decoded d = WaitForImage(again.folder() / L"T-001.png");
    ASSERT_TRUE(d.ok());
    // The size alone tells the modes apart: 2304 x 1024 or 1280 x 1792, against 1280 x 1024 for
    // the primary monitor.
    EXPECT_EQ(d.width, static_cast<unsigned>(layout->virtualScreen.width));
    EXPECT_EQ(d.height, static_cast<unsigned>(layout->virtualScreen.height));
}

TEST_F(Monitors, ForegroundWindowOnTheSecondMonitorAndAcrossTheBoundary) {
    preset(L"AREA", L"1");
    start();
    for (const POINT at : places()) {
        SCOPED_TRACE(at.x);
        PatternWindow pattern(at.x, at.y, 100, 80);
        ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
        ::SetForegroundWindow(pattern.hwnd());
        // This mode takes whichever window is in front at the press, so the key must wait until
        // the change has taken effect.
        ASSERT_TRUE(WaitFor([&] { return ::GetForegroundWindow() == pattern.hwnd(); }));
        expectPatternCaptured(pattern, at);
    }
}

TEST_F(Monitors, ControlUnderThePointerOnTheSecondMonitorAndAcrossTheBoundary) {
    start();
    chooseMode(5);
    HWND frame = window(L"TControlFrm");
    ASSERT_NE(frame, nullptr);
    for (const POINT at : places()) {
        SCOPED_TRACE(at.x);
        PatternWindow pattern(at.x, at.y, 100, 80);
        ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
        // The pointer is inside the window but away from its corner. In the "above" layout the
        // straddling window begins at y = -40 and the pointer is at y = 20, so the two are on
        // different monitors.
        ASSERT_TRUE(input::MoveTo({at.x + 20, at.y + 60}));
        // The brackets settle 3 pixels outside the window, out of the picture.
        ASSERT_TRUE(WaitFor([&] {
            RECT r{};
            ::GetWindowRect(frame, &r);
            // The window is 100 x 80, so its far edges plus 3 are 103 and 83. Waiting for this
            // exact rectangle also shows that the frame has left the previous place.
            return r.left == at.x - 3 && r.top == at.y - 3 && r.right == at.x + 103 && r.bottom == at.y + 83;
        }));
        expectPatternCaptured(pattern, at);
    }
}

TEST_F(Monitors, RegionFrameHoleOnTheSecondMonitorAndAcrossTheBoundary) {
    start();
    chooseMode(2);
    HWND frame = window(L"TAreaFrm");
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(frame) != FALSE; }));
    RECT r{};
    ::GetWindowRect(frame, &r);
    // The size is read once, because the moves below use SWP_NOSIZE. The hole begins 6 pixels in
    // and 22 down, and the pattern starts 40 before it and is 80 larger than the frame, so it
    // reaches past the frame on all sides.
    const int fw = r.right - r.left, fh = r.bottom - r.top;
    for (const POINT at : places()) {
        SCOPED_TRACE(at.x);
        // A pattern larger than the hole, the frame over it with its hole where `at` is.
        PatternWindow pattern(at.x - 40, at.y - 40, fw + 80, fh + 80);
        ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
        ::SetWindowPos(frame, HWND_TOPMOST, at.x - 6, at.y - 22, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        ASSERT_TRUE(WaitFor([&] {
            RECT now{};
            ::GetWindowRect(frame, &now);
            return now.left == at.x - 6 && now.top == at.y - 22;
        }));
        POINT client{0, 0};
        ::ClientToScreen(pattern.hwnd(), &client);
        const HDC screen = ::GetDC(nullptr);
        const auto e = PatternWindow::Expected(at.x + 5 - client.x, at.y + 5 - client.y);
        // A probe 5 pixels inside the hole waits until the pattern really shows through at the new
        // place; the frame's position alone does not prove that.
        EXPECT_TRUE(WaitFor([&] { return ::GetPixel(screen, at.x + 5, at.y + 5) == RGB(e.r, e.g, e.b); }));
        ::ReleaseDC(nullptr, screen);
        const Decoded d = captureNext();
        ASSERT_TRUE(d.ok());
        // The frame takes 6 pixels at the left, right and bottom and 22 at the top: 6 + 6 = 12
        // across and 22 + 6 = 28 down.
        ASSERT_EQ(d.width, static_cast<unsigned>(fw - 12));
        ASSERT_EQ(d.height, static_cast<unsigned>(fh - 28));
        int bad = 0;
        for (unsigned y = 0; y < d.height; ++y)
            for (unsigned x = 0; x < d.width; ++x) {
                const auto want = PatternWindow::Expected(at.x + static_cast<int>(x) - client.x,
                                                          at.y + static_cast<int>(y) - client.y);
                bad += !(d.at(x, y) == want);
            }
        EXPECT_EQ(bad, 0);
    }
}

TEST_F(Monitors, ColourModeReadsEveryMonitorsCorners) {
    start();
    chooseMode(4);
    HWND panel = FindChild(main, L"TivolenColorPanel");
    ASSERT_NE(panel, nullptr);
    HWND label = ::GetDlgItem(panel, 202);
    constexpr int kSize = 24;
    for (const Box& m : {kPrimary, layout->secondary}) {
        // The far corners use right() - 1 and bottom() - 1, the last pixels still on the monitor.
        for (const POINT corner : {POINT{m.left, m.top}, POINT{m.right() - 1, m.top},
                                   POINT{m.left, m.bottom() - 1}, POINT{m.right() - 1, m.bottom() - 1}}) {
            SCOPED_TRACE(std::to_string(corner.x) + "," + std::to_string(corner.y));
            // The window is tucked into the corner so that it stays on this monitor. For the
            // primary's right edge it starts at 1280 - 24 = 1256, and the pointer at 1279 is over
            // pattern column 23.
            const int left = corner.x == m.left ? m.left : m.right() - kSize;
            const int top = corner.y == m.top ? m.top : m.bottom() - kSize;
            PatternWindow pattern(left, top, kSize, kSize);
            ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
            ASSERT_TRUE(input::MoveTo(corner));
            const Rgb e = PatternWindow::Expected(corner.x - left, corner.y - top);
            // Six hexadecimal digits and the terminator: red 255, green 128, blue 0 gives FF8000.
            // They are plain ASCII, so copying them one by one into a wide string is enough.
            char want[8];
            std::snprintf(want, sizeof want, "%02X%02X%02X", e.r, e.g, e.b);
            EXPECT_TRUE(WaitFor([&] { return TextOf(label) == std::wstring(want, want + 6); }))
                << "shows " << std::string(TextOf(label).begin(), TextOf(label).end()) << ", want " << want;
        }
    }
}

TEST_F(Monitors, SelectionOnTheFrozenScreenCoversEveryMonitorAndCutsAcrossTheBoundary) {
    preset(L"AREA", L"6");
    preset(L"SNDCHK", L"0");
    start();
    for (const POINT at : places()) {
        SCOPED_TRACE(at.x);
        PatternWindow pattern(at.x - 100, at.y - 60, 300, 200);
        ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
        input::Key(VK_SNAPSHOT);
        HWND selection = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            // Only a visible window counts, as the form may exist while hidden.
            for (HWND w : FindWindows(L"TSelectFrm", p.processId()))
                if (::IsWindowVisible(w)) selection = w;
            return selection != nullptr;
        }));
        RECT r{};
        ::GetWindowRect(selection, &r);
        EXPECT_EQ((Box{r.left, r.top, r.right - r.left, r.bottom - r.top}), layout->virtualScreen);
        // 200 x 120 pixels from (at.x - 50, at.y - 20): across the boundary for the straddling place.
        const POINT from{at.x - 50, at.y - 20}, to{at.x + 149, at.y + 99};
        ASSERT_TRUE(input::Drag(from, to));
        input::Key(VK_RETURN);
        const Decoded d = WaitForImage(p.folder() / (L"T-00" + std::to_wstring(++captures) + L".png"));
        ASSERT_TRUE(d.ok());
        EXPECT_EQ(d.width, 200u);
        EXPECT_EQ(d.height, 120u);
        POINT client{0, 0};
        ::ClientToScreen(pattern.hwnd(), &client);
        int bad = 0;
        for (unsigned y = 0; y < d.height; ++y)
            for (unsigned x = 0; x < d.width; ++x)
                bad += !(d.at(x, y) == PatternWindow::Expected(from.x + static_cast<int>(x) - client.x,
                                                               from.y + static_cast<int>(y) - client.y));
        EXPECT_EQ(bad, 0);
        // The next pass looks for a visible selection window and would take this one if it were
        // still showing.
        ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(selection); }));
    }
}

TEST_F(Monitors, TheEditorOpensOnTheMonitorTheCaptureCameFrom) {
    preset(L"EDITAFTER", L"1");
    start();
    // Editors found in earlier passes. They stay open, so the search must skip them to find the
    // new one.
    std::vector<HWND> known;
    for (const Box& m : {layout->secondary, kPrimary}) {
        SCOPED_TRACE(m.left);
        const POINT centre{m.left + m.width / 2, m.top + m.height / 2};
        ASSERT_TRUE(input::MoveTo(centre));
        input::Key(VK_SNAPSHOT);
        HWND editor = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            for (HWND w : FindWindows(L"TEditorFrm", p.processId()))
                if (::IsWindowVisible(w) && std::find(known.begin(), known.end(), w) == known.end())
                    editor = w;
            return editor != nullptr;
        }));
        known.push_back(editor);
        // With DEFAULTTONULL a window off every monitor gives null, not the nearest monitor, and
        // so cannot match. A window that hangs over an edge still counts for the monitor holding
        // most of it, so the four edges are checked as well.
        EXPECT_EQ(::MonitorFromWindow(editor, MONITOR_DEFAULTTONULL),
                  ::MonitorFromPoint(centre, MONITOR_DEFAULTTONULL));
        RECT r{};
        ::GetWindowRect(editor, &r);
        EXPECT_GE(r.left, m.left);
        EXPECT_GE(r.top, m.top);
        EXPECT_LE(r.right, m.right());
        EXPECT_LE(r.bottom, m.bottom());
    }
    // Closed before the end: under Wine on this split screen a window still shown when the session
    // ends takes two seconds to go, longer than the end of a session may take. Closed by their
    // close request, not a key: which of two windows on two monitors gets a key follows the X
    // server's focus, which a foreground set from outside moves only now and then.
    for (HWND editor : known) {
        ::PostMessageW(editor, WM_CLOSE, 0, 0);
        // The close request is only posted, so each window is waited for until its handle is no
        // longer valid.
        ASSERT_TRUE(WaitFor([&] { return !::IsWindow(editor); }));
    }
}
