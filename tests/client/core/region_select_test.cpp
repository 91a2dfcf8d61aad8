/*
 * Exercises a screen-region selector against a fixed, simulated desktop of two monitors and nine
 * windows. The tests feed button, pointer and key events into RegionSelector, which moves through
 * its phases and exposes an outlined candidate, then a selection and, once confirmed, the chosen
 * rectangle. SceneOf turns that state into a scene to draw, and SceneDamage compares two scenes
 * and returns the rectangles to repaint. SelectedAt supplies a selection made by a drag to the
 * tests that go on to edit one. The last test drives all of this with a repeatable random sequence
 * and checks bounds and repainting as it goes.
 */
#include "core/capture/region_select.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tivolen;
using namespace tivolen::capture;

namespace {

// Two monitors side by side, the second one smaller, to the left and above the primary one: a
// gap at the bottom left of the virtual screen where no monitor is.
const Rect kPrimary{0, 0, 1920, 1080};
const Rect kLeft{-1280, -200, 1280, 1024};
// The box around both monitors: 1280 + 1920 = 3200 wide and 200 + 1080 = 1280 high. The left
// monitor ends at y 824, so the gap below it is x -1280 to -1 and y 824 to 1079.
const Rect kScreen{-1280, -200, 3200, 1280};

// The pointer is part of the setup, so a selector has a candidate before its first event. In each
// window entry the number after the rectangle is the index of its parent, or -1 for a top-level
// window, followed by the shown and minimised flags; an entry inserted in the middle would shift
// the parent indices after it.
SelectSetup TwoMonitors(ScreenPoint pointer = {500, 500}) {
    SelectSetup s;
    s.screen = kScreen;
    s.monitors = {kPrimary, kLeft};
    s.pointer = pointer;
    // Topmost first: a dialog over an editor whose child is a text box holding a button; a
    // minimised and a hidden window on top of everything never count.
    s.windows = {
        {{0, 0, 1920, 1080}, -1, true, true},        // 0 minimised
        {{0, 0, 1920, 1080}, -1, false, false},      // 1 hidden
        {{300, 300, 200, 100}, -1, true, false},     // 2 dialog
        {{100, 100, 1000, 800}, -1, true, false},    // 3 editor
        {{120, 150, 600, 400}, 3, true, false},      // 4 its text box
        {{130, 160, 80, 30}, 4, true, false},        // 5 a button inside the text box
        {{800, 150, 200, 100}, 3, false, false},     // 6 a hidden child of the editor
        {{-1000, -100, 800, 600}, -1, true, false},  // 7 a window on the left monitor
        {{-1500, 700, 1000, 400}, -1, true, false},  // 8 half off the virtual screen
    };
    return s;
}

// Gives failure messages a word instead of a number. The switch has no default, so a compiler can
// warn when a phase is added; the "?" covers values outside the enumeration.
std::string Name(SelectPhase p) {
    switch (p) {
        case SelectPhase::Pointing:
            return "Pointing";
        case SelectPhase::Pressed:
            return "Pressed";
        case SelectPhase::Dragging:
            return "Dragging";
        case SelectPhase::Selected:
            return "Selected";
        case SelectPhase::Moving:
            return "Moving";
        case SelectPhase::Resizing:
            return "Resizing";
        case SelectPhase::Confirmed:
            return "Confirmed";
        case SelectPhase::Cancelled:
            return "Cancelled";
    }
    return "?";
}

// A selector brought to a selection of `r` by a drag from its top-left to its bottom-right pixel.
RegionSelector SelectedAt(const Rect& r, SelectSetup setup = TwoMonitors()) {
    // The selection includes both end pixels, so the drag must end at right() - 1 and bottom() - 1
    // to come out as exactly `r`. That needs an `r` on the virtual screen and large enough for the
    // move to count as a drag.
    RegionSelector s(std::move(setup));
    s.buttonDown({r.left, r.top}, false);
    s.pointerMove({r.right() - 1, r.bottom() - 1}, false);
    s.buttonUp({r.right() - 1, r.bottom() - 1}, false);
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns a selector.
    EXPECT_EQ(s.phase(), SelectPhase::Selected);
    EXPECT_EQ(s.selection(), r);
    return s;
}

}  // namespace

// ---- the window snapshot ----------------------------------------------------------------------

TEST(WindowAt, TopmostShownWindowOrWithCtrlTheDeepestControl) {
    struct Case {
        ScreenPoint p;
        bool child;
        std::optional<Rect> expected;
    };
    // The point is resolved to the topmost shown top-level window first, and only then, if
    // controls are wanted, to the deepest shown child inside it. At (350, 350) the dialog
    // therefore wins over the editor's text box, which covers the same point.
    const WindowSnapshot w = TwoMonitors().windows;
    const Case cases[] = {
        {{350, 350}, false, Rect{300, 300, 200, 100}},   // the dialog over the editor
        {{350, 350}, true, Rect{300, 300, 200, 100}},    // it has no children: itself
        {{140, 170}, false, Rect{100, 100, 1000, 800}},  // the editor, not its controls
        {{140, 170}, true, Rect{130, 160, 80, 30}},      // nested two deep: the button
        {{600, 500}, true, Rect{120, 150, 600, 400}},    // the text box beside the button
        {{850, 180}, true, Rect{100, 100, 1000, 800}},   // a hidden child is never chosen
        {{1500, 1000}, false, std::nullopt},             // only the minimised and hidden ones
        {{-900, 0}, false, Rect{-1000, -100, 800, 600}},
        {{100, 100}, false, Rect{100, 100, 1000, 800}},  // the first pixel is inside
        {{1100, 900}, false, std::nullopt},              // right and bottom are not
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowAt(w, c.p, c.child), c.expected) << c.p.x << "," << c.p.y << " child " << c.child;
}

TEST(WindowAt, AChildOfAnInvisibleOrMinimisedWindowIsNotReached) {
    // Both children are marked as shown themselves; it is only the state of their parents, entries
    // 0 and 2, that keeps them out of reach.
    const WindowSnapshot w = {{{0, 0, 100, 100}, -1, false, false},
                              {{10, 10, 20, 20}, 0, true, false},
                              {{0, 0, 100, 100}, -1, true, true},
                              {{10, 10, 20, 20}, 2, true, false}};
    EXPECT_EQ(WindowAt(w, {15, 15}, true), std::nullopt);
}

// ---- handles ---------------------------------------------------------------------------------

TEST(GripAt, CornersEdgesBodyAndOutside) {
    const Rect s{100, 200, 300, 100};  // pixels 100..399 x 200..299
    struct Case {
        ScreenPoint p;
        Grip expected;
    };
    // The reach of 5 is counted from the outermost pixel and not from the exclusive edge: the last
    // column is 399, so 404 still grips and 405 does not. Corners reach inwards as well, and (106,
    // 206) is the body because it is 6 pixels off on both axes.
    const Case cases[] = {
        {{100, 200}, Grip::TopLeft},     {{95, 195}, Grip::TopLeft},      {{94, 200}, Grip::None},
        {{399, 200}, Grip::TopRight},    {{404, 195}, Grip::TopRight},    {{100, 299}, Grip::BottomLeft},
        {{399, 299}, Grip::BottomRight}, {{404, 304}, Grip::BottomRight}, {{405, 304}, Grip::None},
        {{250, 200}, Grip::Top},         {{250, 196}, Grip::Top},         {{250, 299}, Grip::Bottom},
        {{250, 303}, Grip::Bottom},      {{100, 250}, Grip::Left},        {{97, 250}, Grip::Left},
        {{399, 250}, Grip::Right},       {{402, 250}, Grip::Right},       {{250, 250}, Grip::Body},
        {{106, 206}, Grip::Body},        {{250, 150}, Grip::None},        {{50, 250}, Grip::None},
    };
    for (const Case& c : cases) EXPECT_EQ(GripAt(s, c.p, 5), c.expected) << c.p.x << "," << c.p.y;
}

TEST(GripAt, ATinySelectionKeepsItsCornersAndItsBody) {
    const Rect s{10, 10, 3, 3};
    EXPECT_EQ(GripAt(s, {10, 10}, 5), Grip::TopLeft);
    EXPECT_EQ(GripAt(s, {12, 12}, 5), Grip::TopLeft) << "all corners are in reach; the first wins";
    // From the last pixel, (12, 12), this is 5 pixels away, but from the top-left one it is 7, so
    // only the bottom-right corner is in reach.
    EXPECT_EQ(GripAt(s, {17, 17}, 5), Grip::BottomRight);
    // Column 11 is one pixel from both side edges, yet the point counts as the body, so a narrow
    // selection can still be moved.
    EXPECT_EQ(GripAt(Rect{10, 10, 3, 40}, {11, 30}, 5), Grip::Body);
}

// ---- the state machine -----------------------------------------------------------------------

TEST(RegionSelector, ADragInEachDirectionSelectsBothEndPixels) {
    const ScreenPoint a{600, 400};
    for (const ScreenPoint b :
         {ScreenPoint{700, 450}, ScreenPoint{500, 450}, ScreenPoint{700, 350}, ScreenPoint{500, 350}}) {
        RegionSelector s(TwoMonitors());
        s.buttonDown(a, false);
        EXPECT_EQ(s.phase(), SelectPhase::Pressed);
        s.pointerMove(b, false);
        EXPECT_EQ(s.phase(), SelectPhase::Dragging);
        s.buttonUp(b, false);
        ASSERT_EQ(s.phase(), SelectPhase::Selected);
        const Rect r = *s.selection();
        EXPECT_EQ(r, SpanOf(a, b));
        // The end pixels are 100 and 50 apart and both count, hence 101 x 51 whichever way the
        // drag went.
        EXPECT_EQ(r.width, 101);
        EXPECT_EQ(r.height, 51);
        EXPECT_TRUE(Contains(r, a) && Contains(r, b)) << b.x << "," << b.y;
        s.key(SelectKey::Enter, false, false);
        EXPECT_EQ(s.phase(), SelectPhase::Confirmed);
        EXPECT_EQ(s.chosen(), r);
    }
}

TEST(RegionSelector, AMoveShorterThanTheDragDistanceIsAClickOnTheOutlinedWindow) {
    struct Case {
        ScreenPoint press, release;
        bool ctrl;
        std::optional<Rect> expected;
    };
    // The last row clips window 8 to the virtual screen: x -1500 to -500 becomes 780 wide from
    // -1280, and y 700 to 1100 becomes 380 high. It is not clipped to the monitor, so the part in
    // the gap below y 824 stays.
    const Case cases[] = {
        {{350, 350}, {353, 352}, false, Rect{300, 300, 200, 100}},  // 3 pixels: still a click
        {{140, 170}, {140, 170}, true, Rect{130, 160, 80, 30}},     // Ctrl: the control
        // Over the bare desktop the monitor is taken; a window half off the screen is clipped.
        {{1500, 1000}, {1500, 1000}, false, kPrimary},
        {{-1200, 800}, {-1200, 800}, false, Rect{-1280, 700, 780, 380}},
    };
    for (const Case& c : cases) {
        // The setup's pointer is the press point, so the outline is there without a move. Ctrl is
        // not part of the setup and has to be reported separately.
        RegionSelector s(TwoMonitors(c.press));
        if (c.ctrl) s.ctrlChanged(true);
        EXPECT_EQ(s.candidate(), c.expected) << "outlined before the press";
        s.buttonDown(c.press, c.ctrl);
        s.pointerMove(c.release, c.ctrl);
        EXPECT_EQ(s.phase(), SelectPhase::Pressed);
        s.buttonUp(c.release, c.ctrl);
        EXPECT_EQ(s.phase(), SelectPhase::Selected);
        // The click takes the outlined rectangle, not the few pixels between press and release.
        EXPECT_EQ(s.selection(), c.expected);
    }
}

TEST(RegionSelector, CtrlSwitchesTheOutlineBetweenWindowAndControl) {
    RegionSelector s(TwoMonitors({140, 170}));
    EXPECT_EQ(s.candidate(), (Rect{100, 100, 1000, 800}));
    // The change of Ctrl alone must look up the window again at the last known pointer position,
    // because no pointer event comes with it.
    s.ctrlChanged(true);
    EXPECT_EQ(s.candidate(), (Rect{130, 160, 80, 30}));
    s.pointerMove({600, 500}, true);
    EXPECT_EQ(s.candidate(), (Rect{120, 150, 600, 400}));
    s.ctrlChanged(false);
    EXPECT_EQ(s.candidate(), (Rect{100, 100, 1000, 800}));
}

TEST(RegionSelector, EveryTransition) {
    // Each row: the phase reached from a fresh selection with a 100 x 100 selection at
    // (1000, 500) made by a drag, after one more input.
    struct Case {
        const char* what;
        std::function<void(RegionSelector&)> act;
        SelectPhase expected;
    };
    // The selection lies on the primary monitor, away from its edges, so that the presses below
    // fall clearly on the body, on a handle or outside.
    const Rect sel{1000, 500, 100, 100};
    const Case cases[] = {
        {"press on the body",
         [](RegionSelector& s) {
             s.buttonDown({1050, 550}, false);
         },
         SelectPhase::Moving},
        {"press on a handle",
         [](RegionSelector& s) {
             s.buttonDown({1099, 599}, false);
         },
         SelectPhase::Resizing},
        {"press outside",
         [](RegionSelector& s) {
             s.buttonDown({200, 200}, false);
         },
         SelectPhase::Pressed},
        {"Enter", [](RegionSelector& s) { s.key(SelectKey::Enter, false, false); }, SelectPhase::Confirmed},
        {"Space", [](RegionSelector& s) { s.key(SelectKey::Space, false, false); }, SelectPhase::Confirmed},
        {"double-click inside",
         [](RegionSelector& s) {
             // (1010, 510) is 10 pixels from the corner on both axes, beyond the handle's reach,
             // so this is the body.
             s.doubleClick({1010, 510}, false);
         },
         SelectPhase::Confirmed},
        {"double-click outside",
         [](RegionSelector& s) {
             // Outside the selection a double-click acts as an ordinary press, which may begin a
             // new drag.
             s.doubleClick({10, 10}, false);
         },
         SelectPhase::Pressed},
        {"Esc", [](RegionSelector& s) { s.key(SelectKey::Escape, false, false); }, SelectPhase::Cancelled},
        {"right click", [](RegionSelector& s) { s.rightClick(); }, SelectPhase::Cancelled},
        {"a monitor came", [](RegionSelector& s) { s.screensChanged(); }, SelectPhase::Cancelled},
        {"M", [](RegionSelector& s) { s.key(SelectKey::Magnifier, false, false); }, SelectPhase::Selected},
        {"an arrow", [](RegionSelector& s) { s.key(SelectKey::Left, false, false); }, SelectPhase::Selected},
    };
    for (const Case& c : cases) {
        RegionSelector s = SelectedAt(sel);
        c.act(s);
        EXPECT_EQ(Name(s.phase()), Name(c.expected)) << c.what;
        // Only a confirmed row may hand out a rectangle. After an arrow key or M the selection
        // still exists, but chosen() must stay empty until it is accepted.
        const std::optional<Rect> expected =
            c.expected == SelectPhase::Confirmed ? std::optional<Rect>(sel) : std::nullopt;
        EXPECT_EQ(s.chosen(), expected) << c.what;
    }

    // From the start, before anything is selected.
    const Case fresh[] = {
        {"Esc", [](RegionSelector& s) { s.key(SelectKey::Escape, false, false); }, SelectPhase::Cancelled},
        {"right click", [](RegionSelector& s) { s.rightClick(); }, SelectPhase::Cancelled},
        {"Enter without a remembered selection",
         [](RegionSelector& s) { s.key(SelectKey::Enter, false, false); }, SelectPhase::Pointing},
        {"a press",
         [](RegionSelector& s) {
             s.buttonDown({10, 10}, false);
         },
         SelectPhase::Pressed},
        {"a release without a press",
         [](RegionSelector& s) {
             // With no press before it, the release must not be taken for a click on the outlined
             // window.
             s.buttonUp({10, 10}, false);
         },
         SelectPhase::Pointing},
        {"Esc while dragging",
         [](RegionSelector& s) {
             s.buttonDown({10, 10}, false);
             s.pointerMove({50, 50}, false);
             s.key(SelectKey::Escape, false, false);
         },
         SelectPhase::Cancelled},
        {"right click while dragging",
         [](RegionSelector& s) {
             s.buttonDown({10, 10}, false);
             s.pointerMove({50, 50}, false);
             s.rightClick();
         },
         SelectPhase::Cancelled},
        {"a moved body is let go",
         [&](RegionSelector& s) {
             // This row replaces the fresh selector with one that already holds a selection, which
             // is why its lambda captures `sel` while the others capture nothing.
             s = SelectedAt(sel);
             s.buttonDown({1050, 550}, false);
             s.pointerMove({1060, 560}, false);
             s.buttonUp({1060, 560}, false);
         },
         SelectPhase::Selected},
    };
    for (const Case& c : fresh) {
        RegionSelector s(TwoMonitors());
        c.act(s);
        EXPECT_EQ(Name(s.phase()), Name(c.expected)) << c.what;
    }
}

TEST(RegionSelector, NothingMovesOnceFinished) {
    RegionSelector s = SelectedAt({1000, 500, 100, 100});
    s.key(SelectKey::Enter, false, false);
    // The first ending counts: a later Escape or right click must not turn a confirmed result into
    // a cancelled one, nor may an arrow key shift it.
    s.key(SelectKey::Escape, false, false);
    s.rightClick();
    s.buttonDown({5, 5}, false);
    s.key(SelectKey::Right, false, false);
    EXPECT_EQ(s.phase(), SelectPhase::Confirmed);
    EXPECT_EQ(s.chosen(), (Rect{1000, 500, 100, 100}));
}

TEST(RegionSelector, AClickBesideASelectionKeepsItAndADragThereStartsAnew) {
    RegionSelector s = SelectedAt({1000, 500, 100, 100});
    s.buttonDown({200, 200}, false);
    EXPECT_EQ(s.selection(), (Rect{1000, 500, 100, 100})) << "shown until the drag begins";
    // One pixel is no drag. The editor lies under this point, but a click takes the outlined
    // window only while nothing is selected, so the old selection survives.
    s.buttonUp({201, 200}, false);
    EXPECT_EQ(s.phase(), SelectPhase::Selected);
    EXPECT_EQ(s.selection(), (Rect{1000, 500, 100, 100}));

    s.buttonDown({200, 200}, false);
    s.pointerMove({149, 250}, false);
    s.buttonUp({149, 250}, false);
    // Columns 149 to 200 make 52 and rows 200 to 250 make 51, both ends included; nothing of the
    // former selection is left in it.
    EXPECT_EQ(s.selection(), (Rect{149, 200, 52, 51}));
}

TEST(RegionSelector, HandlesResizeAndTurnOverTheOppositeEdge) {
    const Rect sel{1000, 500, 100, 100};  // pixels 1000..1099 x 500..599
    struct Case {
        ScreenPoint take, to;
        Rect expected;
    };
    // A handle carries its own edge while the opposite edge pixel stays fixed and included.
    // Pulling the right edge to 900 therefore gives columns 900 to 1000, 101 wide, and onto column
    // 1000 just one. At the far corner the edges stop at pixels 1919 and 1079, which leaves 920 x
    // 580.
    const Case cases[] = {
        {{1099, 599}, {1149, 619}, {1000, 500, 150, 120}},   // bottom-right corner
        {{1000, 500}, {990, 480}, {990, 480, 110, 120}},     // top-left corner
        {{1099, 500}, {1109, 510}, {1000, 510, 110, 90}},    // top-right corner
        {{1000, 599}, {1010, 589}, {1010, 500, 90, 90}},     // bottom-left corner
        {{1050, 500}, {1070, 520}, {1000, 520, 100, 80}},    // top edge: only its row follows
        {{1050, 599}, {1050, 699}, {1000, 500, 100, 200}},   // bottom edge
        {{1000, 550}, {1020, 550}, {1020, 500, 80, 100}},    // left edge
        {{1099, 550}, {1000, 550}, {1000, 500, 1, 100}},     // right edge onto the left: one column
        {{1099, 550}, {900, 550}, {900, 500, 101, 100}},     // and beyond it: turned over
        {{1102, 602}, {1152, 652}, {1000, 500, 150, 150}},   // taken 3 pixels off: the offset stays
        {{1099, 599}, {5000, 5000}, {1000, 500, 920, 580}},  // stops at the virtual screen's edge
    };
    for (const Case& c : cases) {
        // A new selection for each row, since the edits would otherwise add up.
        RegionSelector s = SelectedAt(sel);
        s.buttonDown(c.take, false);
        ASSERT_EQ(s.phase(), SelectPhase::Resizing) << c.take.x << "," << c.take.y;
        s.pointerMove(c.to, false);
        s.buttonUp(c.to, false);
        EXPECT_EQ(s.phase(), SelectPhase::Selected);
        EXPECT_EQ(s.selection(), c.expected)
            << c.take.x << "," << c.take.y << " to " << c.to.x << "," << c.to.y;
    }
}

TEST(RegionSelector, TheBodyMovesAndStaysOnTheVirtualScreen) {
    struct Case {
        ScreenPoint to;
        Rect expected;
    };
    // The selection moves by the distance from the grab point (1050, 550), so (1060, 540) means 10
    // right and 10 up. At an edge it is shifted back and not cut: 1920 - 100 = 1820 and 1080 - 100
    // = 980 are the furthest positions for a 100 x 100 selection.
    const Case cases[] = {
        {{1060, 540}, {1010, 490, 100, 100}},
        {{-5000, 550}, {-1280, 500, 100, 100}},  // the left edge of the virtual screen
        {{5000, 5000}, {1820, 980, 100, 100}},   // the bottom-right corner
        {{1050, -5000}, {1000, -200, 100, 100}},
    };
    for (const Case& c : cases) {
        RegionSelector s = SelectedAt({1000, 500, 100, 100});
        s.buttonDown({1050, 550}, false);
        s.pointerMove(c.to, false);
        s.buttonUp(c.to, false);
        EXPECT_EQ(s.selection(), c.expected) << c.to.x << "," << c.to.y;
    }
}

TEST(RegionSelector, ArrowKeysMoveAndResizeTheSelectionByThePixelsPressed) {
    const Rect sel{1000, 500, 100, 100};
    struct Case {
        SelectKey key;
        bool shift, ctrl;
        int times;
        Rect expected;
    };
    // Shift makes the step 10 pixels and Ctrl sizes instead of moving. That differs from
    // NudgeForKey, where Shift sizes by 1 and Ctrl by 10. Sizing moves the right or bottom edge
    // only: two steps of Shift+Ctrl+Left give 100 - 20 = 80, and the widest is 1920 - 1000 = 920.
    const Case cases[] = {
        {SelectKey::Left, false, false, 1, {999, 500, 100, 100}},
        {SelectKey::Right, false, false, 3, {1003, 500, 100, 100}},
        {SelectKey::Up, true, false, 2, {1000, 480, 100, 100}},
        {SelectKey::Down, true, false, 1, {1000, 510, 100, 100}},
        {SelectKey::Right, false, true, 1, {1000, 500, 101, 100}},  // Ctrl: the right edge
        {SelectKey::Left, true, true, 2, {1000, 500, 80, 100}},
        {SelectKey::Down, false, true, 5, {1000, 500, 100, 105}},     // the bottom edge
        {SelectKey::Up, true, true, 20, {1000, 500, 100, 1}},         // never below one pixel
        {SelectKey::Right, true, true, 200, {1000, 500, 920, 100}},   // nor beyond the screen
        {SelectKey::Left, true, false, 300, {-1280, 500, 100, 100}},  // moves stop at its edge
        {SelectKey::Down, true, false, 300, {1000, 980, 100, 100}},
    };
    for (const Case& c : cases) {
        RegionSelector s = SelectedAt(sel);
        for (int i = 0; i < c.times; ++i) s.key(c.key, c.shift, c.ctrl);
        EXPECT_EQ(s.selection(), c.expected) << static_cast<int>(c.key) << " x" << c.times;
        EXPECT_EQ(s.takePointerWarp(), std::nullopt) << "the pointer stays where it is";
    }
}

TEST(RegionSelector, ArrowKeysBeforeASelectionMoveThePointerAndExtendADrag) {
    RegionSelector s(TwoMonitors({500, 500}));
    s.key(SelectKey::Right, false, false);
    EXPECT_EQ(s.pointer(), (ScreenPoint{501, 500}));
    // Before there is a selection an arrow moves the pointer, and this hands over the position it
    // has to be put at. Taking it clears the request, so a second call finds nothing.
    EXPECT_EQ(s.takePointerWarp(), (ScreenPoint{501, 500}));
    EXPECT_EQ(s.takePointerWarp(), std::nullopt) << "asked once";
    s.key(SelectKey::Up, true, false);
    EXPECT_EQ(s.takePointerWarp(), (ScreenPoint{501, 490}));

    s.buttonDown({501, 490}, false);
    // The drag distance applies to the mouse, where a move of 3 pixels is still a click; an arrow
    // key is taken as intent.
    s.key(SelectKey::Right, false, false);  // one pixel is already a drag
    EXPECT_EQ(s.phase(), SelectPhase::Dragging);
    s.key(SelectKey::Down, true, false);
    // Columns 501 and 502 and rows 490 to 500, both ends included, make 2 x 11.
    EXPECT_EQ(s.selection(), (Rect{501, 490, 2, 11}));
    s.buttonUp(s.pointer(), false);
    EXPECT_EQ(s.selection(), (Rect{501, 490, 2, 11}));
}

TEST(RegionSelector, ThePointerIsKeptOnAMonitor) {
    struct Case {
        ScreenPoint start;
        SelectKey key;
        ScreenPoint expected;
    };
    // A step may cross from one monitor to the other, but one that would land on no monitor leaves
    // the pointer where it was. Being inside the virtual screen is not enough: (-10, 824) is
    // inside it but lies in the gap.
    const Case cases[] = {
        {{0, 500}, SelectKey::Left, {-1, 500}},        // across onto the left monitor
        {{1919, 500}, SelectKey::Right, {1919, 500}},  // the right edge of the virtual screen
        {{-10, 823}, SelectKey::Down, {-10, 823}},     // into the gap below the left monitor
        {{100, 1079}, SelectKey::Down, {100, 1079}},
        {{-1280, -200}, SelectKey::Up, {-1280, -200}},  // the top-left corner
        {{-1280, -200}, SelectKey::Left, {-1280, -200}},
    };
    for (const Case& c : cases) {
        RegionSelector s(TwoMonitors(c.start));
        s.key(c.key, false, false);
        EXPECT_EQ(s.pointer(), c.expected) << c.start.x << "," << c.start.y;
    }
}

TEST(RegionSelector, TheRememberedSelectionIsShownAndEnterTakesItAgain) {
    SelectSetup setup = TwoMonitors();
    // The 20 columns left of -1280 are cut off, so a width of 400 becomes 380 with the right edge
    // unchanged.
    setup.remembered = Rect{-1300, 100, 400, 300};  // partly off today's virtual screen
    RegionSelector s(setup);
    EXPECT_EQ(s.remembered(), (Rect{-1280, 100, 380, 300}));
    s.key(SelectKey::Enter, false, false);
    EXPECT_EQ(s.phase(), SelectPhase::Confirmed);
    EXPECT_EQ(s.chosen(), (Rect{-1280, 100, 380, 300}));

    // Once something new is dragged the old one is no longer shown, and Enter takes the new.
    RegionSelector t(setup);
    t.buttonDown({10, 10}, false);
    t.pointerMove({20, 20}, false);
    EXPECT_EQ(t.remembered(), std::nullopt);
    t.buttonUp({20, 20}, false);
    t.key(SelectKey::Enter, false, false);
    EXPECT_EQ(t.chosen(), (Rect{10, 10, 11, 11}));

    // A remembered selection wholly off the screens now cannot be taken.
    setup.remembered = Rect{5000, 5000, 10, 10};
    RegionSelector u(setup);
    EXPECT_EQ(u.remembered(), std::nullopt);
    u.key(SelectKey::Enter, false, false);
    // Enter ends the selector here, while with no remembered selection at all it stays in
    // Pointing. The selector must keep apart "none was given" and "the given one is no longer on
    // the screen".
    EXPECT_EQ(u.phase(), SelectPhase::Cancelled);
}

TEST(RegionSelector, ASelectionAcrossTwoMonitorsAndAtNegativeCoordinates) {
    RegionSelector s(TwoMonitors());
    s.buttonDown({-300, -150}, false);
    s.pointerMove({299, 149}, false);
    s.buttonUp({299, 149}, false);
    s.key(SelectKey::Enter, false, false);
    // The area above the primary monitor, x 0 to 299 and y -150 to -1, is on no monitor, yet the
    // result remains one whole rectangle of 600 x 300.
    EXPECT_EQ(s.chosen(), (Rect{-300, -150, 600, 300}));
}

TEST(RegionSelector, AidsShownInEachPhase) {
    RegionSelector s(TwoMonitors({350, 350}));
    EXPECT_TRUE(s.showsCrosshair());
    EXPECT_TRUE(s.showsMagnifier());
    EXPECT_FALSE(s.showsHandles());
    s.key(SelectKey::Magnifier, false, false);
    EXPECT_FALSE(s.showsMagnifier()) << "M hides it";
    s.key(SelectKey::Magnifier, false, false);
    EXPECT_TRUE(s.showsMagnifier()) << "and shows it again";
    s.buttonDown({350, 350}, false);
    s.pointerMove({400, 400}, false);
    EXPECT_FALSE(s.showsCrosshair()) << "the drag has begun";
    // Once the drag has begun a release no longer takes a window, so none is outlined.
    EXPECT_EQ(s.candidate(), std::nullopt);
    s.buttonUp({400, 400}, false);
    EXPECT_TRUE(s.showsHandles());
    // (400, 400) is the last pixel of the selection, because both ends of the drag belong to it.
    EXPECT_EQ(s.gripAt({400, 400}), Grip::BottomRight);
    EXPECT_EQ(s.gripAt({370, 370}), Grip::Body);
}

// ---- placement ------------------------------------------------------------------------------

TEST(PlaceMagnifier, StaysOnThePointersMonitorAtEveryEdgeAndCorner) {
    const std::vector<Rect> monitors = {kPrimary, kLeft};
    const Size box{137, 173};
    struct Case {
        ScreenPoint p;
        Rect expected;
    };
    // The box starts 16 pixels right of and below the pointer, and each axis flips on its own when
    // it would leave the monitor. At x 1900 the right side would be 1916 + 137 = 2053, past 1920,
    // so it goes to 1900 - 16 - 137 = 1747. At x -5 the limit is the left monitor's own edge at 0,
    // although the primary monitor would have room.
    const Case cases[] = {
        {{500, 500}, {516, 516, 137, 173}},        // below right
        {{1900, 500}, {1747, 516, 137, 173}},      // at the right edge: to the left
        {{500, 1070}, {516, 881, 137, 173}},       // at the bottom: above
        {{1910, 1075}, {1757, 886, 137, 173}},     // bottom-right corner: above left
        {{0, 0}, {16, 16, 137, 173}},              // top-left corner of the primary monitor
        {{-5, 500}, {-158, 516, 137, 173}},        // just left of it: on the left monitor's right
        {{-5, 820}, {-158, 631, 137, 173}},        // bottom-right of the left monitor
        {{-1280, -200}, {-1264, -184, 137, 173}},  // top-left of the virtual screen
        {{-1000, 700}, {-984, 511, 137, 173}},     // near the left monitor's bottom: above
    };
    for (const Case& c : cases) {
        const Rect r = PlaceMagnifier(c.p, box, monitors, 16);
        EXPECT_EQ(r, c.expected) << c.p.x << "," << c.p.y;
        const Rect m = MonitorAt(c.p, monitors);
        // An intersection equal to the box itself means that the box lies wholly on that monitor.
        EXPECT_EQ(Intersect(r, m), r) << "on the pointer's monitor";
        EXPECT_FALSE(Contains(r, c.p)) << "never under the pointer";
    }
}

TEST(PlaceSizeLabel, BesideTheSelectionAndOnItsMonitor) {
    const std::vector<Rect> monitors = {kPrimary, kLeft};
    const Size label{90, 20};
    struct Case {
        Rect sel;
        Rect expected;
    };
    // Below is tried first: 100 + 200 + 8 = 308. With the selection ending at 1075 the label would
    // reach 1103, past 1080, so it goes above at 900 - 8 - 20 = 872. If neither fits, it sits 8
    // pixels inside the top-left corner. At the right edge it is pushed back to 1920 - 90 = 1830.
    const Case cases[] = {
        {{100, 100, 300, 200}, {100, 308, 90, 20}},          // below the left edge
        {{100, 900, 300, 175}, {100, 872, 90, 20}},          // no room below: above
        {{100, 0, 300, 1080}, {108, 8, 90, 20}},             // room for neither: inside
        {{1880, 100, 40, 40}, {1830, 148, 90, 20}},          // pushed in from the right edge
        {{-1280, -200, 1280, 1024}, {-1272, -192, 90, 20}},  // a whole monitor
        {{-300, 500, 600, 100}, {-300, 608, 90, 20}},        // across two monitors
    };
    for (const Case& c : cases) {
        const Rect r = PlaceSizeLabel(c.sel, label, monitors, 16);
        EXPECT_EQ(r, c.expected) << c.sel.left << "," << c.sel.top;
    }
    // The text has a multiplication sign, unlike the plain letter x in SizeLabelText.
    EXPECT_EQ(SizeText({0, 0, 640, 480}), "640 × 480");
}

// ---- redrawing --------------------------------------------------------------------------------

namespace {

// Counts the rectangles that hold the pixel. They may overlap, so the tests ask for more than
// zero, or for exactly zero, and never for one.
long long Covered(const std::vector<Rect>& parts, ScreenPoint p) {
    long long n = 0;
    for (const Rect& r : parts) n += Contains(r, p) ? 1 : 0;
    return n;
}

// Overlaps are counted more than once, so this is an upper bound on the pixels repainted, which is
// what the limit below needs.
long long TotalArea(const std::vector<Rect>& parts) {
    long long a = 0;
    for (const Rect& r : parts) a += static_cast<long long>(r.width) * r.height;
    return a;
}

}  // namespace

TEST(SceneDamage, APointerMoveRepaintsTheCrosshairAndTheMagnifierOnly) {
    SelectSetup setup;
    setup.screen = {0, 0, 3840, 2160};
    // With one monitor and no windows the candidate is the whole monitor both before and after the
    // move, so its outline does not change by itself.
    setup.monitors = {setup.screen};
    setup.pointer = {1000, 1000};
    RegionSelector s(setup);
    const SceneMetrics m;
    const SelectionScene before = SceneOf(s, m);
    s.pointerMove({1003, 1001}, false);
    const SelectionScene after = SceneOf(s, m);
    const std::vector<Rect> damage = SceneDamage(before, after, setup.screen, m);

    // The old and new lines, the old and new magnifier, and what the monitor's outline covers.
    EXPECT_GT(Covered(damage, {5, 1000}), 0) << "the old row";
    EXPECT_GT(Covered(damage, {5, 1001}), 0) << "the new row";
    EXPECT_GT(Covered(damage, {1000, 5}), 0) << "the old column";
    EXPECT_GT(Covered(damage, {1003, 5}), 0) << "the new column";
    EXPECT_GT(Covered(damage, {1016 + 50, 1016 + 50}), 0) << "the magnifier";
    EXPECT_EQ(Covered(damage, {2000, 1500}), 0) << "the rest of the picture stays";
    // The limit is 8294400 / 50 = 165888 pixels. The two pairs of crosshair lines, one pixel wide,
    // need about 12000, which leaves room for both magnifiers but not for a full repaint.
    EXPECT_LT(TotalArea(damage), 3840LL * 2160 / 50) << "a small part of the 4K picture";
}

TEST(SceneDamage, AGrowingDragRepaintsTheNewStripsNotTheWholeSelection) {
    SelectSetup setup;
    setup.screen = {0, 0, 3840, 2160};
    setup.monitors = {setup.screen};
    RegionSelector s(setup);
    SceneMetrics m;
    s.buttonDown({100, 100}, false);
    s.pointerMove({2000, 1500}, false);
    const SelectionScene before = SceneOf(s, m);
    // The drag grows by one column and two rows, so what lights up is column 2001 and rows 1501
    // and 1502.
    s.pointerMove({2001, 1502}, false);
    const SelectionScene after = SceneOf(s, m);
    const std::vector<Rect> damage = SceneDamage(before, after, setup.screen, m);
    EXPECT_GT(Covered(damage, {1000, 1502}), 0) << "the new bottom row lights up";
    EXPECT_GT(Covered(damage, {2001, 800}), 0) << "the new right column";
    EXPECT_EQ(Covered(damage, {1000, 800}), 0) << "the inside stays as it was";
    EXPECT_EQ(Covered(damage, {3000, 300}), 0) << "and so does the far outside";
    // Comparing a scene with itself must give no rectangle at all, so an event without a visible
    // effect costs no painting.
    EXPECT_EQ(SceneDamage(after, after, setup.screen, m), std::vector<Rect>{}) << "no change, nothing";
}

TEST(SceneDamage, EveryChangedPixelIsRepainted) {
    // Each pair of scenes: every pixel whose look differs (brightness inside or out of the
    // selection, an outline, a box) lies in the damage.
    const Rect screen{0, 0, 200, 150};
    const SceneMetrics m{3, 2, 4, Size{30, 40}, [](const std::string&) { return Size{20, 10}; }};
    // The scenes are filled in by hand and not through SceneOf, so they can combine parts freely,
    // such as a crosshair beside a selection with handles in `b`.
    SelectionScene a, b;
    a.selection = Rect{20, 20, 50, 40};
    a.handles = true;
    a.label = Rect{20, 62, 20, 10};
    b.selection = Rect{60, 50, 30, 30};
    b.handles = true;
    b.label = Rect{60, 82, 20, 10};
    b.magnifier = Rect{100, 100, 30, 40};
    b.crosshair = ScreenPoint{150, 10};
    const std::vector<Rect> damage = SceneDamage(a, b, screen, m);
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x) {
            const ScreenPoint p{x, y};
            const bool inA = Contains(*a.selection, p), inB = Contains(*b.selection, p);
            // True within a band from 4 pixels outside to 4 pixels inside either selection. The
            // whole band is demanded, although handles sit only at the corners and the middles of
            // the edges.
            const bool nearOutline = [&](const Rect& r) {
                const Rect g{r.left - 4, r.top - 4, r.width + 8, r.height + 8};
                const Rect in{r.left + 4, r.top + 4, r.width - 8, r.height - 8};
                return Contains(g, p) && !Contains(in, p);
            }(*a.selection) || [&](const Rect& r) {
                const Rect g{r.left - 4, r.top - 4, r.width + 8, r.height + 8};
                const Rect in{r.left + 4, r.top + 4, r.width - 8, r.height - 8};
                return Contains(g, p) && !Contains(in, p);
            }(*b.selection);
            // Brightness changes only where a pixel is inside one selection and not the other. A
            // pixel well inside both, such as (65, 55), is not demanded. The test is one-sided:
            // damage beyond the changed pixels does not fail it.
            const bool changed = inA != inB || nearOutline || Contains(*a.label, p) ||
                                 Contains(*b.label, p) || Contains(*b.magnifier, p) || x == 150 || y == 10;
            if (changed) {
                ASSERT_GT(Covered(damage, p), 0) << x << "," << y;
            }
        }
}

TEST(DarkenPixels, HalvesEachChannel) {
    // The inputs have odd channels to show the lost bit: 0x010203 shifted as one number would be
    // 0x008101, with the low bit of one channel turning up as the high bit of the next. Each
    // channel is rounded down by itself instead, giving 0x000101. The high byte comes out as zero,
    // even from 0xFF.
    std::uint32_t px[] = {0x00FFFFFF, 0x00808080, 0x00010203, 0x00FF0000, 0xFF000001};
    DarkenPixels(px, 5);
    EXPECT_EQ(px[0], 0x007F7F7Fu);
    EXPECT_EQ(px[1], 0x00404040u);
    EXPECT_EQ(px[2], 0x00000101u);
    EXPECT_EQ(px[3], 0x007F0000u);
    EXPECT_EQ(px[4], 0x00000000u) << "no bit crosses into the next channel";
}

// ---- a long run of random input against the rules that always hold ---------------------------

namespace {

// What the selection window draws at one pixel, as a value: the footprints the window paints
// (the outline one pixel outside the selection, handles of `handle` pixels centred on it, the
// window outline inside the window's rectangle, the dashed ring, the crosshair's lines, the
// boxes and what the magnifier shows).
std::string Look(const SelectionScene& s, const SceneMetrics& m, ScreenPoint p) {
    // Each drawn part adds its mark, so two scenes look the same at a pixel exactly when the
    // strings are equal, and a failure can print both.
    std::string look;
    // `grow` pushes the outer edge outwards and `width` is then measured inwards from there: (1,
    // 1) is the line just outside a rectangle, while (0, n) is a band of n pixels within it.
    const auto ring = [&](const Rect& r, int grow, int width) {
        const Rect outer{r.left - grow, r.top - grow, r.width + 2 * grow, r.height + 2 * grow};
        const Rect inner{outer.left + width, outer.top + width, outer.width - 2 * width,
                         outer.height - 2 * width};
        return Contains(outer, p) && !Contains(inner, p);
    };
    if (s.selection) {
        // Outside a selection the mark is the same as with no selection at all, so the start of a
        // drag demands only the part that lights up.
        look += Contains(*s.selection, p) ? 'B' : 'd';
        if (ring(*s.selection, 1, 1)) look += 'o';
        if (s.handles) {
            const Rect& r = *s.selection;
            // The handles are centred on the outline, hence left - 1 and right(), the columns just
            // outside the selection. The 3 x 3 grid skips its centre, which leaves eight.
            const int xs[] = {r.left - 1, r.left + r.width / 2, r.right()};
            const int ys[] = {r.top - 1, r.top + r.height / 2, r.bottom()};
            for (int iy = 0; iy < 3; ++iy)
                for (int ix = 0; ix < 3; ++ix)
                    if (!(ix == 1 && iy == 1) &&
                        Contains(Rect{xs[ix] - m.handle / 2, ys[iy] - m.handle / 2, m.handle, m.handle}, p))
                        look += 'h';
        }
    } else {
        look += 'd';
    }
    if (s.candidate && ring(*s.candidate, 0, m.candidateOutline)) look += 'c';
    if (s.remembered && ring(*s.remembered, 1, 1)) look += 'r';
    if (s.crosshair && (s.crosshair->x == p.x || s.crosshair->y == p.y)) look += 'x';
    // The text is part of the look because it can change while its box stays the same, for example
    // from one two-digit size to another.
    if (s.label && Contains(*s.label, p)) look += "l" + s.labelText;
    // The magnified point stands for the box's contents: when it changes, the whole box has to be
    // repainted even if the box itself stays in place.
    if (s.magnifier && Contains(*s.magnifier, p))
        look += "m" + std::to_string(s.magnified.x) + "," + std::to_string(s.magnified.y);
    return look;
}

}  // namespace

TEST(RegionSelector, ARandomRunKeepsEverythingOnTheScreenAndRepaintsEveryChange) {
    // A small screen keeps the pixel-by-pixel comparison of every step affordable: 160 x 100 is
    // 16000 pixels.
    const Rect screen{-60, -20, 160, 100};
    SceneMetrics m;
    m.handle = 5;
    m.gap = 4;
    m.magnifier = {20, 24};
    // The width follows the length of the text, so the label's box changes as the numbers gain or
    // lose digits.
    m.labelSize = [](const std::string& t) { return Size{static_cast<int>(t.size()) * 2, 8}; };
    std::uint32_t seed = 12345;
    const auto next = [&](std::uint32_t n) {
        // Unsigned arithmetic wraps by definition and the seed is fixed, so each execution replays
        // the same events and a failing run and step can be found again. The shift drops the low
        // bits, which repeat quickly in this kind of generator.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int run = 0; run < 40; ++run) {
        SelectSetup setup;
        setup.screen = screen;
        setup.monitors = {{-60, -20, 60, 80}, {0, 0, 100, 80}};  // a gap under the left one
        setup.windows = {{{-50, -10, 40, 30}, -1, true, false},
                         {{-45, -5, 10, 10}, 0, true, false},
                         {{10, 10, 50, 40}, -1, true, false}};
        // Every second run starts with a remembered selection, so its dashed ring has to appear
        // and vanish correctly as well.
        if (run % 2) setup.remembered = Rect{5, 5, 30, 20};
        setup.pointer = {0, 0};
        RegionSelector s(setup);
        SelectionScene before = SceneOf(s, m);
        for (int step = 0; step < 150 && !s.finished(); ++step) {
            // The points run from -70 to 109 and from -30 to 89, up to 10 pixels beyond the screen
            // on each side, so the selector has to limit them itself. The braces fix the order of
            // the two draws, left to right.
            const ScreenPoint p{screen.left - 10 + static_cast<int>(next(180)),
                                screen.top - 10 + static_cast<int>(next(120))};
            const bool ctrl = next(4) == 0;
            // Events are sent whatever the phase, so releases without a press and presses during a
            // drag occur too. Values 6 to 11 all fall to the default, which makes about half of
            // the steps pointer moves.
            switch (next(12)) {
                case 0:
                    s.buttonDown(p, ctrl);
                    break;
                case 1:
                    s.buttonUp(p, ctrl);
                    break;
                case 2:
                    // The inputs that can end a run are thinned out by a second draw, so that most
                    // of the 150 steps are not lost to an early finish.
                    if (next(8) == 0) s.doubleClick(p, ctrl);
                    break;
                case 3:
                    if (next(30) == 0) s.rightClick();
                    break;
                case 4: {
                    const SelectKey keys[] = {SelectKey::Left,  SelectKey::Right,     SelectKey::Up,
                                              SelectKey::Down,  SelectKey::Magnifier, SelectKey::Enter,
                                              SelectKey::Escape};
                    const SelectKey k = keys[next(7)];
                    // Enter and Escape pass only one time in ten. For the other keys the second
                    // draw is not made at all, because || stops early.
                    if ((k != SelectKey::Enter && k != SelectKey::Escape) || next(10) == 0)
                        s.key(k, next(2) == 0, ctrl);
                    break;
                }
                case 5:
                    s.ctrlChanged(ctrl);
                    break;
                default:
                    s.pointerMove(p, ctrl);
                    break;
            }
            const ScreenPoint at = s.pointer();
            ASSERT_TRUE(Contains(screen, at)) << run << "/" << step;
            if (const auto sel = s.selection()) {
                // The selection may turn over while it is resized, but it must keep at least one
                // pixel and never need clipping afterwards.
                ASSERT_FALSE(IsEmpty(*sel)) << run << "/" << step;
                ASSERT_EQ(Intersect(*sel, screen), *sel) << run << "/" << step << ": on the virtual screen";
            }
            if (s.phase() == SelectPhase::Confirmed) {
                ASSERT_TRUE(s.chosen());
                ASSERT_EQ(Intersect(*s.chosen(), screen), *s.chosen());
            }
            const SelectionScene after = SceneOf(s, m);
            // The bounds have been checked by now even for the final step; only the repaint check
            // is left out, since a finished selector takes no further input.
            if (s.finished()) break;
            const std::vector<Rect> damage = SceneDamage(before, after, screen, m);
            for (int y = screen.top; y < screen.bottom(); ++y)
                for (int x = screen.left; x < screen.right(); ++x) {
                    // Only pixels whose look differs have to be covered, so damage that is too
                    // large passes here; the two tests on the 4K screen guard against that.
                    if (Look(before, m, {x, y}) == Look(after, m, {x, y})) continue;
                    bool covered = false;
                    for (const Rect& r : damage) covered = covered || Contains(r, ScreenPoint{x, y});
                    ASSERT_TRUE(covered)
                        << "run " << run << " step " << step << ": " << x << "," << y << " was "
                        << Look(before, m, {x, y}) << " and is " << Look(after, m, {x, y});
                }
            // Each step is compared with the scene just before it, as a window would that repaints
            // after every event.
            before = after;
        }
    }
}
