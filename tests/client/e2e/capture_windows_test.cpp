// The capture modes' windows in the real program: the region frame (mode 2), the colour picker
// (mode 4) and the control frame (mode 5), driven from outside.
#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/input.h"
#include "support/pattern_window.h"
#include "support/wic.h"
#include "win/app/main_window_ids.h"

using namespace e2e;
using tivolen::testing::Decoded;
using tivolen::testing::DecodeWithWic;
namespace input = tivolen::testing::input;

namespace {

// Returns an empty string when the clipboard holds no text and "<busy>" when it can't be opened,
// for instance while another process has it open. "<busy>" can't be mistaken for a colour of six
// hex digits, so a caller polling with WaitFor just tries again.
std::string ClipboardText() {
    std::string text;
    if (!::OpenClipboard(nullptr)) return "<busy>";
    if (HANDLE h = ::GetClipboardData(CF_TEXT)) {
        if (auto* p = static_cast<const char*>(::GlobalLock(h))) {
            // Copied while the handle is locked: the memory belongs to the clipboard, and the
            // pointer must not be used after the unlock and CloseClipboard.
            text = p;
            ::GlobalUnlock(h);
        }
    }
    ::CloseClipboard();
    return text;
}

// The text of a control of another process: asked of the control itself.
std::wstring FieldText(HWND w) {
    // GetWindowTextW can't fetch the text of a control in another process, while WM_GETTEXT is
    // carried across by the system. The 64 counts the terminating null, so up to 63 characters
    // come back; longer text is cut.
    wchar_t text[64] = {};
    ::SendMessageW(w, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text));
    return text;
}

// Compares position as well as size: a frame that moved without changing its size counts as
// different.
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// What the thread owning a window of another process has as focus and pointer capture.
GUITHREADINFO ThreadState(HWND w) {
    // GetFocus and GetCapture report only on the calling thread's own input queue, so the thread
    // behind the window has to be asked this way.
    GUITHREADINFO info{};
    // The call is refused unless the structure states its size first.
    info.cbSize = sizeof info;
    ::GetGUIThreadInfo(::GetWindowThreadProcessId(w, nullptr), &info);
    return info;
}

// Each test gets its own Program and has to call start() first: until then main and combo are
// null, and the other helpers work on them or on p. SetUp runs before that, so the program comes
// up after ClearSettings. The window handles belong to the other process and are only borrowed
// here.
class CaptureWindows : public ::testing::Test {
protected:
    void SetUp() override { ClearSettings(); }
    void TearDown() override { ClearSettings(); }
    HWND start() {
        main = StartProgram(p);
        combo = ::GetDlgItem(main, tivolen::win::MainControlId::ComboArea);
        return main;
    }
    // ASSERT_TRUE needs a function returning void and leaves only this helper, not the test
    // calling it. A failed choice is recorded and the caller runs on, so callers still check the
    // window they get. The mode number is also the list's index: after mode 2, CB_GETCURSEL gives
    // 2.
    void chooseMode(int mode) { ASSERT_TRUE(ChooseCaptureMode(main, mode)) << "mode " << mode; }
    // Drags the main window by its title bar to the left edge of the screen, out of the way of
    // the pictures the tests put in the middle.
    void moveMainAside() {
        RECT r{};
        ::GetWindowRect(main, &r);
        POINT client{0, 0};
        ::ClientToScreen(main, &client);
        // The title bar lies between the window's top and the top of its client area, so halfway
        // between them is a point on the bar. With a top of 100 and a client top of 130, the grip
        // is at y = 115.
        const POINT grip{(r.left + r.right) / 2, (r.top + client.y) / 2};
        // Used twice, as the condition handed to Drag and for the final wait. An unchanged top
        // shows that the window went sideways only.
        auto aside = [&] {
            RECT now{};
            ::GetWindowRect(main, &now);
            return now.left == 2 && now.top == r.top;
        };
        // The pointer travels 2 - r.left across and nothing down. For a window from 500 to 900 the
        // grip is x = 700 and the target 202, a move of -498, which puts the left edge at 2.
        ASSERT_TRUE(input::Drag(grip, {grip.x - r.left + 2, grip.y}, aside));
        ASSERT_TRUE(WaitFor(aside)) << "the main window did not follow its title bar";
    }
    // In screen coordinates; all zeros if the window no longer exists.
    RECT rectOf(HWND w) {
        RECT r{};
        ::GetWindowRect(w, &r);
        return r;
    }
    // Shows the region frame and returns it with its close button and size label.
    HWND showRegionFrame() { return showModeWindow(2, L"TAreaFrm"); }
    // Chooses a mode and returns its window once that is on the screen; nullptr when it never
    // showed.
    HWND showModeWindow(int mode, const wchar_t* cls) {
        chooseMode(mode);
        // Looked up once, right after the choice; only its visibility is polled. A window that
        // doesn't exist yet at this point gives nullptr without waiting.
        HWND w = window(cls);
        return w && WaitFor([&] { return ::IsWindowVisible(w) != FALSE; }) ? w : nullptr;
    }
    // Relies on the order of the frame's children: the label is the first and the close box the
    // one after it. Reordering them in the program breaks both lookups. A null frame gives null
    // from both, so a test can check just the close box.
    static HWND sizeLabel(HWND frame) { return ::GetWindow(frame, GW_CHILD); }
    static HWND closeBox(HWND frame) { return ::GetWindow(sizeLabel(frame), GW_HWNDNEXT); }
    HWND window(const wchar_t* cls) {
        // Restricted to this program's process id; if several windows of the class exist, the
        // first found is taken.
        const auto found = FindWindows(cls, p.processId());
        return found.empty() ? nullptr : found.front();
    }
    Program p;
    HWND main = nullptr;
    HWND combo = nullptr;
};

}  // namespace

TEST_F(CaptureWindows, RegionModeShowsTheFrameAndCapturesExactlyItsHole) {
    start();
    moveMainAside();
    PatternWindow pattern(200, 150, 620, 500);
    ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
    HWND frame = showRegionFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(TextOf(frame), L"영역지정 - 티볼렌");
    HWND label = ::GetWindow(frame, GW_CHILD);
    // The label gives the size of the hole, not of the window. The frame adds 6 pixels left and
    // right, 22 above and 6 below, so the window is 461 + 12 = 473 wide and 393 + 28 = 421 high.
    EXPECT_EQ(TextOf(label), L"461 x 393");
    RECT r{};
    ::GetWindowRect(frame, &r);
    EXPECT_EQ(r.right - r.left, 473);
    // Centred across the primary screen, with the half pixel dropped: on one 1920 wide, (1920 -
    // 473) / 2 = 723.
    EXPECT_EQ(r.left, (::GetSystemMetrics(SM_CXSCREEN) - 473) / 2);
    // The hole shows the pattern beneath; the bar is red.
    const HDC screen = ::GetDC(nullptr);
    POINT client{0, 0};
    ::ClientToScreen(pattern.hwnd(), &client);
    // 100 pixels in from the corner is well inside the hole, which starts at 6, 22. Expected()
    // wants the pattern's client coordinates, hence the subtraction of its client origin.
    const int hx = r.left + 100, hy = r.top + 100;
    const auto e = PatternWindow::Expected(hx - client.x, hy - client.y);
    // Polled, because the screen may be repainted a moment after the window counts as visible.
    EXPECT_TRUE(WaitFor([&] { return ::GetPixel(screen, hx, hy) == RGB(e.r, e.g, e.b); }));
    EXPECT_TRUE(WaitFor([&] {
        // 12 pixels down is inside the 22 above the hole. Red may be any shade from 140 up, but
        // green and blue have to be zero.
        const COLORREF bar = ::GetPixel(screen, r.left + 200, r.top + 12);
        return GetGValue(bar) == 0 && GetBValue(bar) == 0 && GetRValue(bar) >= 140;
    }));
    ::ReleaseDC(nullptr, screen);

    input::Key(VK_SNAPSHOT);
    const Decoded d = WaitForImage(p.folder() / L"T-001.png");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.width, 461u);
    EXPECT_EQ(d.height, 393u);
    int bad = 0;
    // Each second pixel both ways is enough to catch a shift or a piece of the frame: 231 x 197
    // samples. They are counted rather than expected one by one, so a shifted picture gives one
    // failure and not thousands.
    for (unsigned y = 0; y < d.height; y += 2)
        for (unsigned x = 0; x < d.width; x += 2) {
            // Picture pixel 0, 0 is the screen pixel at 6, 22 in the frame. The last one, 460,
            // 392, is at 466, 414, which leaves six columns and six rows of border.
            const int sx = r.left + 6 + static_cast<int>(x), sy = r.top + 22 + static_cast<int>(y);
            const auto want = PatternWindow::Expected(sx - client.x, sy - client.y);
            if (!(d.at(x, y) == want)) ++bad;
        }
    EXPECT_EQ(bad, 0);
}

TEST_F(CaptureWindows, ClosingTheFrameGoesBackToFullScreenWithoutStoringTheMode) {
    start();
    HWND frame = showRegionFrame();
    HWND closeButton = closeBox(frame);
    ASSERT_NE(closeButton, nullptr);
    ASSERT_TRUE(input::Click(input::CentreOf(closeButton)));
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(frame); }));
    EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
    // A value that was never written passes too: an empty optional differs from "2".
    EXPECT_NE(ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"AREA"),
              std::optional<std::wstring>(L"2"));
    input::Key(VK_SNAPSHOT);
    const Decoded d = WaitForImage(p.folder() / L"T-001.png");
    ASSERT_TRUE(d.ok());
    // The whole primary screen rather than the 461 x 393 hole: the closed frame no longer limits
    // the capture.
    EXPECT_EQ(d.width, static_cast<unsigned>(::GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_EQ(d.height, static_cast<unsigned>(::GetSystemMetrics(SM_CYSCREEN)));
}

TEST_F(CaptureWindows, CloseBoxClosesOnlyWhenReleasedInsideIt) {
    start();
    HWND frame = showRegionFrame();
    HWND closeButton = closeBox(frame);
    ASSERT_NE(closeButton, nullptr);
    const POINT inside = input::CentreOf(closeButton);
    // The case that closes has to stay last, since the others need the frame still on the screen.
    struct Case {
        POINT release;
        bool closes;
        const char* what;
    };
    // Released on the bar beside it, then far off the frame, then on it.
    for (const Case& c :
         {Case{{inside.x - 40, inside.y}, false, "on the bar"},
          Case{{inside.x + 60, inside.y + 200}, false, "off the frame"}, Case{inside, true, "inside"}}) {
        const RECT before = rectOf(frame);
        // Press and release are sent apart so the pointer can travel with the button held, from
        // the close box to the point of release.
        ASSERT_TRUE(input::Press(inside)) << c.what;
        ASSERT_TRUE(input::Release(c.release)) << c.what;
        if (c.closes) {
            EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(frame); })) << c.what;
            EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
        } else {
            // The button lets go of the pointer when the release has reached it.
            ASSERT_TRUE(WaitFor([&] { return ThreadState(frame).hwndCapture == nullptr; })) << c.what;
            // Only means something after the wait above: checked sooner, the frame could still be
            // visible simply because the release had not been handled yet.
            EXPECT_TRUE(::IsWindowVisible(frame)) << c.what;
            EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0), 2) << c.what;
            // The press began on the close box, so pulling it 40 pixels along the bar must not
            // drag the frame.
            EXPECT_TRUE(SameRect(before, rectOf(frame))) << c.what << ": nothing moved";
        }
    }
}

TEST_F(CaptureWindows, FrameMovesByItsBarAndSizesByItsEdges) {
    start();
    HWND frame = showRegionFrame();
    ASSERT_NE(frame, nullptr);
    HWND label = sizeLabel(frame);
    struct Case {
        // A function and not a fixed point, because the cases share one frame: each starts from
        // where the one before left it.
        POINT (*grip)(const RECT&);
        POINT by;
        RECT expect;  // change of left, top, right, bottom
        const char* what;
    };
    // The changes add up. The hole goes from 461 x 393 to 511 x 393 at the right edge, 511 x 353
    // at the bottom and 541 x 353 at the left. A new case must leave its grip reachable for those
    // after it.
    for (const Case& c : {
             Case{[](const RECT& r) {
                      return POINT{r.left + 200, r.top + 12};
                  },
                  {-60, 35},
                  {-60, 35, -60, 35},
                  "bar"},
             Case{[](const RECT& r) {
                      // Right and bottom are exclusive in a RECT, so 2 less is the last pixel but
                      // one, inside the 6 pixel border.
                      return POINT{r.right - 2, (r.top + r.bottom) / 2};
                  },
                  {50, 0},
                  {0, 0, 50, 0},
                  "right edge"},
             Case{[](const RECT& r) {
                      return POINT{(r.left + r.right) / 2, r.bottom - 2};
                  },
                  {0, -40},
                  {0, 0, 0, -40},
                  "bottom edge"},
             Case{[](const RECT& r) {
                      // Pulling the left edge outwards moves only left: -30 there with right
                      // unchanged makes the frame 30 wider.
                      return POINT{r.left + 1, (r.top + r.bottom) / 2};
                  },
                  {-30, 0},
                  {-30, 0, 0, 0},
                  "left edge"},
         }) {
        const RECT before = rectOf(frame);
        const POINT grip = c.grip(before);
        const RECT want{before.left + c.expect.left, before.top + c.expect.top, before.right + c.expect.right,
                        before.bottom + c.expect.bottom};
        ASSERT_TRUE(input::Drag(grip, {grip.x + c.by.x, grip.y + c.by.y}, [&] {
            return SameRect(want, rectOf(frame));
        })) << c.what;
        EXPECT_TRUE(WaitFor([&] { return SameRect(want, rectOf(frame)); }))
            << c.what << ": " << rectOf(frame).left << "," << rectOf(frame).top << "," << rectOf(frame).right
            << "," << rectOf(frame).bottom << " want " << want.left << "," << want.top << "," << want.right
            << "," << want.bottom << " pointer " <<
            [] {
                // Runs only when the expectation fails, and then tells whether the pointer itself
                // got to where the drag should have ended.
                POINT at{};
                ::GetCursorPos(&at);
                return std::to_string(at.x) + "," + std::to_string(at.y);
            }()
            << " grip " << grip.x << "," << grip.y;
        // Takes the border off again: after the right edge's case the window is 523 x 421 and the
        // label has to read "511 x 393".
        const std::wstring size = std::to_wstring(want.right - want.left - 12) + L" x " +
                                  std::to_wstring(want.bottom - want.top - 28);
        EXPECT_TRUE(WaitFor([&] { return TextOf(label) == size; })) << c.what;
    }
}

TEST_F(CaptureWindows, SizeLabelOpensTheSizeDialogWhereOnlyConfirmingApplies) {
    start();
    HWND frame = showRegionFrame();
    ASSERT_NE(frame, nullptr);
    HWND label = sizeLabel(frame);
    const RECT original = rectOf(frame);
    auto openDialog = [&]() -> HWND {
        // EXPECT and not ASSERT, since a lambda that returns a value can't use ASSERT. The callers
        // check the handle.
        EXPECT_TRUE(input::Click(input::CentreOf(label)));
        HWND dialog = nullptr;
        EXPECT_TRUE(WaitFor([&] {
            // Looked up afresh in each round, as the dialog may not exist until the click has been
            // handled.
            dialog = window(L"TAreaDialogFrm");
            return dialog && ::IsWindowVisible(dialog);
        }));
        return dialog;
    };
    auto field = [](HWND dialog, int id) { return ::GetDlgItem(dialog, id); };
    // Replaces a field's text as a person does: click into it, clear it, type.
    auto retype = [&](HWND edit, const std::wstring& text) {
        ASSERT_TRUE(input::Click(input::CentreOf(edit)));
        // Keys go to whatever has the focus, so typing waits until the field has it.
        ASSERT_TRUE(WaitFor([&] { return ThreadState(edit).hwndFocus == edit; }));
        input::Key(VK_END);
        // Six are enough for the sizes used here; a longer text would keep its first characters.
        // Backspace in an empty field does nothing.
        for (int i = 0; i < 6; ++i) input::Key(VK_BACK);
        input::Type(text);
        ASSERT_TRUE(WaitFor([&] { return FieldText(edit) == text; })) << FieldText(edit);
    };

    HWND dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(TextOf(dialog), L"영역범위");
    EXPECT_EQ(FieldText(field(dialog, 101)), L"461");
    EXPECT_EQ(FieldText(field(dialog, 102)), L"393");
    retype(field(dialog, 101), L"300");
    // The height comes last on purpose: the focus stays in field 102, where the Enter and the "7"
    // below have to land.
    retype(field(dialog, 102), L"200");
    // Enter in a field is refused: the dialog stays and nothing is applied.
    input::Key(VK_RETURN);
    input::Type(L"7");
    // Keys are handled in order, so once the 7 shows, the Enter before it has been dealt with and
    // the checks below are not too early.
    ASSERT_TRUE(WaitFor([&] { return FieldText(field(dialog, 102)) == L"2007"; }));
    EXPECT_TRUE(::IsWindowVisible(dialog));
    EXPECT_TRUE(SameRect(original, rectOf(frame)));
    // Takes the 7 off again, so that 200 is what gets confirmed.
    input::Key(VK_BACK);
    ASSERT_TRUE(input::Click(input::CentreOf(field(dialog, IDOK))));
    ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(dialog); }));
    EXPECT_TRUE(WaitFor([&] {
        // The typed size is the hole's: 300 + 12 = 312 and 200 + 28 = 228 for the window, with the
        // top left corner staying put.
        const RECT r = rectOf(frame);
        return r.left == original.left && r.top == original.top && r.right - r.left == 312 &&
               r.bottom - r.top == 228;
    }));
    EXPECT_TRUE(WaitFor([&] { return TextOf(label) == L"300 x 200"; }));

    // Escape closes it without applying what was typed.
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(FieldText(field(dialog, 101)), L"300");
    retype(field(dialog, 101), L"150");
    input::Key(VK_ESCAPE);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(dialog); }));
    EXPECT_EQ(TextOf(label), L"300 x 200");
    const RECT r = rectOf(frame);
    // Had the 150 been applied, the window would be 162 wide.
    EXPECT_EQ(r.right - r.left, 312);
}

TEST_F(CaptureWindows, ControlModeFramesTheWindowUnderThePointer) {
    start();
    PatternWindow target(300, 400, 90, 30);
    ASSERT_TRUE(WaitFor([&] { return target.onScreen(); }));
    HWND frame = showModeWindow(5, L"TControlFrm");
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(input::MoveTo({340, 415}));
    const RECT t = target.rect();
    EXPECT_TRUE(WaitFor([&] {
        RECT r{};
        ::GetWindowRect(frame, &r);
        // The frame stands 3 pixels outside the target on all four sides.
        return r.left == t.left - 3 && r.top == t.top - 3 && r.right == t.right + 3 &&
               r.bottom == t.bottom + 3;
    }));
    // Back to full screen from the keyboard: the list kept the focus from its last choice.
    input::Key(VK_HOME);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(frame); }));
    EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
}

TEST_F(CaptureWindows, ColourModeListsAndCopiesTheColourUnderThePointer) {
    start();
    PatternWindow pattern(100, 500, 60, 40);
    ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
    chooseMode(4);
    POINT client{0, 0};
    ::ClientToScreen(pattern.hwnd(), &client);
    ASSERT_TRUE(input::MoveTo({client.x + 10, client.y + 20}));
    const auto e = PatternWindow::Expected(10, 20);
    char want[8];
    // Two hex digits a channel, red first: 229, 28, 35 gives "E51C23". Six characters and the null
    // fit into the eight.
    std::snprintf(want, sizeof want, "%02X%02X%02X", e.r, e.g, e.b);
    HWND panel = FindChild(main, L"TivolenColorPanel");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(::IsWindowVisible(panel));
    HWND label = ::GetDlgItem(panel, 202);
    HWND list = ::GetDlgItem(panel, 203);
    // Waiting for the label shows that the program has seen the pointer at its new place before
    // the key takes the colour. The digits are plain ASCII, so copying them one by one into wide
    // characters is exact.
    EXPECT_TRUE(WaitFor([&] { return TextOf(label) == std::wstring(want, want + 6); }));
    input::Key(VK_SNAPSHOT);
    EXPECT_TRUE(WaitFor([&] { return ::SendMessageW(list, LB_GETCOUNT, 0, 0) == 1; }));
    wchar_t entry[16] = {};
    ::SendMessageW(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(entry));
    EXPECT_EQ(std::wstring(entry), std::wstring(want, want + 6));
    // The list gets the entry first, the clipboard right after.
    EXPECT_TRUE(WaitFor([&] { return ClipboardText() == want; })) << ClipboardText();
    // In this mode the key takes a colour and writes no picture. Checked last, when the list and
    // the clipboard show that the key has been handled.
    EXPECT_FALSE(std::filesystem::exists(p.folder() / L"T-001.png"));
}

TEST_F(CaptureWindows, ColourListMenuCopiesAndDeletesTheEntryChosenWithTheMouse) {
    start();
    PatternWindow pattern(100, 500, 60, 40);
    ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
    chooseMode(4);
    HWND panel = FindChild(main, L"TivolenColorPanel");
    ASSERT_NE(panel, nullptr);
    HWND list = ::GetDlgItem(panel, 203);
    // Two colours: the later one goes on top.
    std::vector<std::wstring> texts;
    for (const POINT at : {POINT{10, 20}, POINT{45, 5}}) {
        ASSERT_TRUE(input::MoveTo(input::ClientPoint(pattern.hwnd(), at.x, at.y)));
        const auto e = PatternWindow::Expected(at.x, at.y);
        wchar_t text[8];
        std::swprintf(text, 8, L"%02X%02X%02X", e.r, e.g, e.b);
        ASSERT_TRUE(WaitFor([&] { return TextOf(::GetDlgItem(panel, 202)) == text; }));
        const auto before = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
        input::Key(VK_SNAPSHOT);
        ASSERT_TRUE(WaitFor([&] { return ::SendMessageW(list, LB_GETCOUNT, 0, 0) == before + 1; }));
        // Inserted at the front to mirror the list: texts[0] is the newer colour and texts[1] the
        // older, at the same indexes as their entries.
        texts.insert(texts.begin(), text);
    }
    // With equal colours the checks below couldn't tell which entry was copied or deleted.
    ASSERT_NE(texts[0], texts[1]);
    const int itemHeight = static_cast<int>(::SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    auto entryPoint = [&](int index) {
        // The middle of the entry's row, for a list that isn't scrolled: with rows 16 high, entry
        // 1 is at y = 16 + 8 = 24.
        return input::ClientPoint(list, 40, index * itemHeight + itemHeight / 2);
    };
    auto entry = [&](int index) {
        wchar_t text[16] = {};
        ::SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
        return std::wstring(text);
    };
    // Chooses an entry with a left click, opens the menu on it with a right click, and picks the
    // menu's item at `command` (0 copy, 1 delete).
    auto useMenu = [&](int index, int command) {
        ASSERT_TRUE(input::Click(entryPoint(index)));
        ASSERT_TRUE(WaitFor([&] { return ::SendMessageW(list, LB_GETCURSEL, 0, 0) == index; }));
        ASSERT_TRUE(input::RightClick(entryPoint(index)));
        HWND menu = WaitForMenu(p.processId());
        ASSERT_NE(menu, nullptr);
        RECT r{};
        ::GetWindowRect(menu, &r);
        // It opens at the pointer, with its two items of equal height.
        const POINT pointer = entryPoint(index);
        EXPECT_LE(std::abs(r.left - pointer.x), 2);
        EXPECT_LE(std::abs(r.top - pointer.y), 2);
        // The item from the keyboard: Down lands on the first.
        for (int i = 0; i <= command; ++i) input::Key(VK_DOWN);
        // The loop pressed Down command + 1 times: once for copy, twice for delete.
        input::Key(VK_RETURN);
        ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(menu); }));
    };

    // Taking the colours filled the clipboard as well; emptied first, it can only match below
    // through the menu's copy.
    if (::OpenClipboard(nullptr)) {
        ::EmptyClipboard();
        ::CloseClipboard();
    }
    useMenu(1, 0);
    const std::string older(texts[1].begin(), texts[1].end());
    EXPECT_TRUE(WaitFor([&] { return ClipboardText() == older; })) << ClipboardText();
    EXPECT_EQ(::SendMessageW(list, LB_GETCOUNT, 0, 0), 2) << "copying keeps the entry";

    useMenu(0, 1);
    ASSERT_TRUE(WaitFor([&] { return ::SendMessageW(list, LB_GETCOUNT, 0, 0) == 1; }));
    // With the top entry gone, the older colour moves up from index 1 to 0.
    EXPECT_EQ(entry(0), texts[1]) << "the chosen entry went, the other stayed";
    EXPECT_EQ(ClipboardText(), older) << "deleting leaves the clipboard alone";
}

// Leaving colour mode for another mode closes the colour panel and opens the new mode's window,
// with the main window still on the screen, also after colours were taken.
TEST_F(CaptureWindows, RegionModeAfterColourModeShowsTheFrameBesideTheMainWindow) {
    start();
    chooseMode(4);
    HWND panel = FindChild(main, L"TivolenColorPanel");
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(input::MoveTo({40, 40}));
    input::Key(VK_SNAPSHOT);
    // The mode changes only once the colour is in the list, so the panel being closed is one that
    // has been used.
    ASSERT_TRUE(WaitFor([&] { return ::SendMessageW(::GetDlgItem(panel, 203), LB_GETCOUNT, 0, 0) == 1; }));
    HWND frame = showRegionFrame();
    ASSERT_NE(frame, nullptr) << "the region frame did not show";
    EXPECT_FALSE(::IsWindowVisible(panel));
    EXPECT_TRUE(::IsWindowVisible(main));
    EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
}
