// The colour panel inside a parent window: its children, the reading of the pixel under the
// pointer, the list's entries, drawing, and copy and delete on the selection.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture_windows.h"
#include "win/capture/color_panel.h"

using namespace tivolen;
using namespace capture_test;
using win::ColorPanelWindow;

namespace {

// Exercises a ColorPanelWindow placed as a child of a real topmost popup. The fixture creates the
// parent, then the panel, and waits until the list is visible. Tests feed it readings by moving
// the pointer over solid windows of known colour, or fill its list directly, then check accessors,
// window messages and pixels on the screen. Commands run either through the click handlers or
// through WM_COMMAND. Copied text lands in the fake clipboard, except in one test whose own panel
// writes to the system's.
struct FakeClipboard : capture::Clipboard {
    std::vector<std::string> texts;
    void copyImageToClipboard(capture::ImageHandle) override {}
    void copyTextToClipboard(const std::string& text) override { texts.push_back(text); }
};

// Returns a marker when the clipboard cannot be opened and an empty string when it holds no text,
// so a polling caller sees a mismatch and simply tries again.
std::string ClipboardText() {
    std::string text;
    if (!::OpenClipboard(nullptr)) return "<cannot open>";
    // The handle still belongs to the clipboard: it is locked and unlocked but never freed, and
    // the text must be copied out before CloseClipboard.
    if (const HANDLE data = ::GetClipboardData(CF_TEXT)) {
        if (const auto* bytes = static_cast<const char*>(::GlobalLock(data))) {
            text = bytes;
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

class ColorPanelTest : public ::testing::Test {
protected:
    ColorPanelTest() {
        // Keep the pointer off the panel: a pointer left over the list by an earlier test would
        // give it mouse messages of its own while the test works the selection.
        EXPECT_TRUE(MovePointer(20, 700));
        // Topmost, so other windows do not hide the pixels the tests read back; WS_CLIPCHILDREN
        // keeps the parent's own painting off the panel.
        parent_ = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"parent",
                                    WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 600, 400, 145, 172, nullptr,
                                    nullptr, ::GetModuleHandleW(nullptr), nullptr);
        // The panel gets a pointer to the clipboard member, which is declared before panel_ and so
        // outlives it.
        panel_ = std::make_unique<ColorPanelWindow>(parent_, &clipboard);
        // Where the main window's layout puts Panel_Color at 96 dots per inch.
        ::MoveWindow(panel_->hwnd(), 8, 56, 129, 89, TRUE);
        ::ShowWindow(panel_->hwnd(), SW_SHOW);
        ::UpdateWindow(parent_);
        // Fatal assertions do not compile in a constructor, so a failure here is only recorded and
        // the test body still runs.
        EXPECT_TRUE(PumpUntil([&] { return ::IsWindowVisible(list()) != FALSE; }, 10000));
    }
    ~ColorPanelTest() override {
        // The panel goes first: destroying the parent also destroys its child windows, which would
        // leave the panel object holding a dead handle.
        panel_.reset();
        ::DestroyWindow(parent_);
        // Handles what the destruction left in the queue, so that it does not reach the next test.
        Pump();
    }
    ColorPanelWindow& panel() { return *panel_; }
    HWND list() { return panel_->listWindow(); }
    // Turns a point in the list's client area into the screen coordinates that WaitForPixel reads.
    POINT listToScreen(int x, int y) {
        POINT p{x, y};
        ::ClientToScreen(list(), &p);
        return p;
    }

    FakeClipboard clipboard;
    HWND parent_ = nullptr;
    std::unique_ptr<ColorPanelWindow> panel_;
};

}  // namespace

TEST_F(ColorPanelTest, ChildrenSitAtTheirPlacesWithWhiteBeforeTheFirstReading) {
    const RECT shape = RectInParent(panel().shapeWindow());
    EXPECT_EQ(shape.left, 0);
    EXPECT_EQ(shape.top, 0);
    EXPECT_EQ(shape.right, 25);
    EXPECT_EQ(shape.bottom, 17);
    const RECT label = RectInParent(panel().labelWindow());
    EXPECT_EQ(label.left, 32);
    EXPECT_EQ(label.top, 2);
    EXPECT_EQ(label.right - label.left, 65);
    EXPECT_EQ(label.bottom - label.top, 17);
    const RECT listRect = RectInParent(list());
    EXPECT_EQ(listRect.left, 0);
    EXPECT_EQ(listRect.top, 20);
    EXPECT_EQ(listRect.right - listRect.left, 129);
    // From top 20 the list reaches 90, one row past the panel height of 89 set in the fixture, so
    // its last row is clipped.
    EXPECT_EQ(listRect.bottom - listRect.top, 70);
    // The drawing test relies on this height: entry 1 starts 16 pixels below entry 0.
    EXPECT_EQ(::SendMessageW(list(), LB_GETITEMHEIGHT, 0, 0), 16);
    EXPECT_TRUE(::GetWindowLongPtrW(list(), GWL_STYLE) & LBS_OWNERDRAWFIXED);
    EXPECT_EQ(panel().labelColorText(), "FFFFFF");
    EXPECT_EQ(TextOf(panel().labelWindow()), L"FFFFFF");
    EXPECT_EQ(panel().shapeColor(), RGB(255, 255, 255));
    EXPECT_FALSE(panel().colorTimerEnabled());
}

TEST_F(ColorPanelTest, PopupMenuCopiesOrDeletes) {
    wchar_t text[32] = {};
    // Stops here if the count is wrong, since the texts below are fetched by zero-based position.
    ASSERT_EQ(::GetMenuItemCount(panel().popupMenu()), 2);
    ::GetMenuStringW(panel().popupMenu(), 0, text, 32, MF_BYPOSITION);
    EXPECT_STREQ(text, L"복사");
    ::GetMenuStringW(panel().popupMenu(), 1, text, 32, MF_BYPOSITION);
    EXPECT_STREQ(text, L"삭제");
}

TEST_F(ColorPanelTest, ReadsTheColourUnderThePointer) {
    struct Case {
        COLORREF color;
        const char* text;
    };
    // A COLORREF keeps red in its low byte while the text puts red first: RGB(255, 128, 0) is the
    // number 0x0080FF but must read "FF8000". The uneven colours would expose swapped channels;
    // white and pure red cover the extremes.
    for (const Case c : {Case{RGB(255, 128, 0), "FF8000"}, Case{RGB(255, 0, 0), "FF0000"},
                         Case{RGB(255, 255, 255), "FFFFFF"}, Case{RGB(0x12, 0x34, 0x56), "123456"}}) {
        SolidWindow known(200, 150, 60, 40, c.color);
        // The window spans 200 to 260 by 150 to 190, so (230, 170) is its centre. Without the wait
        // the reading could catch whatever was on the screen before the window was painted.
        ASSERT_TRUE(WaitForPixel(230, 170, c.color));
        ASSERT_TRUE(MovePointer(230, 170));
        // Calling the handler directly gives exactly one reading, with no dependence on when a
        // timer message arrives.
        panel().Timer_ColorTimer();
        EXPECT_EQ(panel().labelColorText(), c.text);
        EXPECT_EQ(panel().shapeColor(), c.color) << c.text;
    }
}

TEST_F(ColorPanelTest, SwatchShowsTheReadingOnTheScreen) {
    SolidWindow known(200, 150, 60, 40, RGB(0, 200, 100));
    ASSERT_TRUE(WaitForPixel(230, 170, RGB(0, 200, 100)));
    ASSERT_TRUE(MovePointer(230, 170));
    panel().Timer_ColorTimer();
    ::UpdateWindow(parent_);
    // The middle of the 25 by 17 shape, well inside its outline; (0, 0) below lies on the outline,
    // which stays black whatever the reading.
    POINT inside{12, 8};
    ::ClientToScreen(panel().shapeWindow(), &inside);
    POINT corner{0, 0};
    ::ClientToScreen(panel().shapeWindow(), &corner);
    EXPECT_TRUE(WaitForPixel(inside.x, inside.y, RGB(0, 200, 100)));
    EXPECT_TRUE(WaitForPixel(corner.x, corner.y, RGB(0, 0, 0)));
}

TEST_F(ColorPanelTest, TimerReadsEveryTenMilliseconds) {
    SolidWindow known(200, 150, 60, 40, RGB(0, 0, 255));
    ASSERT_TRUE(WaitForPixel(230, 170, RGB(0, 0, 255)));
    ASSERT_TRUE(MovePointer(230, 170));
    panel().enableColorTimer(true);
    EXPECT_TRUE(panel().colorTimerEnabled());
    // No handler is called here, so the text can only change through the timer while messages are
    // pumped. It starts as "FFFFFF", so a match proves that a reading took place.
    EXPECT_TRUE(PumpUntil([&] { return panel().labelColorText() == "0000FF"; }, 1000));
    panel().enableColorTimer(false);
}

TEST_F(ColorPanelTest, InsertedColoursGoOnTopAndAreNeverMerged) {
    panel().insertColorAtTop("FF0000");
    panel().insertColorAtTop("00FF00");
    panel().insertColorAtTop("00FF00");
    // Index 0 is the newest entry, and the repeated colour keeps a place of its own.
    EXPECT_EQ(panel().entries(), (std::vector<std::string>{"00FF00", "00FF00", "FF0000"}));
}

TEST_F(ColorPanelTest, CopyAndDeleteActOnTheSelection) {
    panel().insertColorAtTop("FF0000");
    panel().insertColorAtTop("00FF00");
    panel().insertColorAtTop("0000FF");
    // Nothing selected: nothing happens.
    panel().Color_CopyClick();
    panel().Color_DeleteClick();
    EXPECT_TRUE(clipboard.texts.empty());
    EXPECT_EQ(panel().entries().size(), 3u);

    ::SendMessageW(list(), LB_SETCURSEL, 1, 0);
    panel().Color_CopyClick();
    // The list now reads 0000FF, 00FF00, FF0000 from the top, so index 1 is the middle insertion.
    EXPECT_EQ(clipboard.texts, (std::vector<std::string>{"00FF00"}));
    ::SendMessageW(panel().hwnd(), WM_COMMAND, ColorPanelWindow::kIdColorDelete, 0);
    // SendMessage returns only after the command has been handled, so the entries can be checked
    // at once.
    EXPECT_EQ(panel().entries(), (std::vector<std::string>{"0000FF", "FF0000"}));
    panel().Color_CopyClick();  // the deleted entry took the selection with it
    EXPECT_EQ(clipboard.texts.size(), 1u);

    ::SendMessageW(list(), LB_SETCURSEL, 0, 0);
    ::SendMessageW(panel().hwnd(), WM_COMMAND, ColorPanelWindow::kIdColorCopy, 0);
    EXPECT_EQ(clipboard.texts.back(), "0000FF");
    // Deleting 0000FF leaves FF0000 alone and clears the selection, which is why index 0 has to be
    // selected again before the second delete.
    panel().Color_DeleteClick();
    ::SendMessageW(list(), LB_SETCURSEL, 0, 0);
    panel().Color_DeleteClick();
    EXPECT_TRUE(panel().entries().empty());
    panel().Color_CopyClick();
    // Copying from the emptied list adds nothing: the two texts are 00FF00 and 0000FF.
    EXPECT_EQ(clipboard.texts.size(), 2u);
}

TEST_F(ColorPanelTest, CopyPutsTheTextOnTheRealClipboard) {
    // Built without a clipboard argument, unlike the fixture's panel, so its copy goes to the
    // system clipboard.
    ColorPanelWindow own(parent_);
    own.insertColorAtTop("12AB34");
    ::SendMessageW(own.listWindow(), LB_SETCURSEL, 0, 0);
    own.Color_CopyClick();
    // The clipboard is shared with every process of the session: wait until it holds our text
    // (another process may have it open for a moment).
    std::string text;
    // The lambda stores each attempt in text, so a failure prints the last value read.
    EXPECT_TRUE(PumpUntil([&] { return (text = ClipboardText()) == "12AB34"; }, 5000)) << text;
}

TEST_F(ColorPanelTest, EntriesAreDrawnWithTheirSwatches) {
    // The later insertion goes on top: 0080FF becomes entry 0 and FF8000 entry 1, the one selected
    // below.
    panel().insertColorAtTop("FF8000");
    panel().insertColorAtTop("0080FF");
    ::SendMessageW(list(), LB_SETCURSEL, 1, 0);
    ::RedrawWindow(list(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    // Entry 0, not selected: white, its swatch (2, 2)-(15, 14) filled and outlined in black.
    POINT p = listToScreen(8, 8);
    EXPECT_TRUE(WaitForPixel(p.x, p.y, RGB(0x00, 0x80, 0xFF)));
    p = listToScreen(16, 8);
    // Column 16 is the first one right of the outline, which ends at column 15.
    EXPECT_TRUE(WaitForPixel(p.x, p.y, RGB(255, 255, 255)));
    p = listToScreen(2, 2);  // the outline runs over the fill's first row and column
    EXPECT_TRUE(WaitForPixel(p.x, p.y, RGB(0, 0, 0)));
    p = listToScreen(15, 8);  // and just outside it on the right
    EXPECT_TRUE(WaitForPixel(p.x, p.y, RGB(0, 0, 0)));
    p = listToScreen(8, 14);  // and at the bottom
    EXPECT_TRUE(WaitForPixel(p.x, p.y, RGB(0, 0, 0)));
    p = listToScreen(8, 15);
    // Row 15 is the last of the 16-pixel entry and lies just below the outline's bottom at row 14.
    EXPECT_TRUE(WaitForPixel(p.x, p.y, RGB(255, 255, 255)));
    // Entry 1, selected: light blue behind, the swatch still in its own colour.
    p = listToScreen(8, 16 + 8);
    // The same spot in the swatch as for entry 0, one entry height lower.
    EXPECT_TRUE(WaitForPixel(p.x, p.y, RGB(0xFF, 0x80, 0x00)));
    p = listToScreen(0, 16 + 1);
    EXPECT_TRUE(WaitForPixel(p.x, p.y, RGB(0x33, 0x99, 0xFF)));
    p = listToScreen(100, 16 + 14);
    // Far to the right and near the entry's bottom, to show that the highlight fills the whole row
    // and not just the part around the swatch.
    EXPECT_TRUE(WaitForPixel(p.x, p.y, RGB(0x33, 0x99, 0xFF)));
}

TEST_F(ColorPanelTest, ShowingThePanelPutsItAboveItsSiblings) {
    // A sibling over rows 75 to 96 overlaps the panel, which spans rows 56 to 145, and is then
    // raised above it. Hiding the panel first makes the later show a real change of visibility.
    const HWND sibling = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 8, 75, 129, 21, parent_,
                                           nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ::SetWindowPos(sibling, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::ShowWindow(panel().hwnd(), SW_HIDE);
    ::ShowWindow(panel().hwnd(), SW_SHOW);
    // GW_CHILD gives the child at the top of the Z order.
    EXPECT_EQ(::GetWindow(parent_, GW_CHILD), panel().hwnd());
    ::DestroyWindow(sibling);
}
