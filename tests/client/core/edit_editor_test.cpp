// The editor's tools as the window drives them: presses, moves and releases in picture pixels,
// the selection, styles, typing, the crop, and the damage every step reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/edit/editor.h"
#include "edit_test_support.h"
#include "test_images.h"

namespace tivolen::edit {
namespace {

using testing::BoxText;
using testing::kBlack;
using testing::kRed;
using testing::kWhite;
using testing::SolidImage;

// Edges are exclusive on the right and bottom, so equal edges already hold no pixel. This lets a
// test ask for no damage without fixing which empty rectangle is returned.
bool IsEmptyRect(const EdgeRect& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// The halfway move matters: freehand tools record it as a point of the stroke, while two-point
// tools keep the press and the end. The release repeats the last position and adds no point. The
// damage each call returns is dropped here; DragChecked is the variant that looks at it.
void Drag(Editor& e, Point from, Point to, Modifiers m = {}) {
    e.pointerDown(from, m);
    e.pointerMove({(from.x + to.x) / 2, (from.y + to.y) / 2}, m);
    e.pointerMove(to, m);
    e.pointerUp(to, m);
}

TEST(EditTools, KeysNameTheToolsBothWays) {
    const std::pair<Tool, char> table[] = {
        {Tool::Select, 'V'},  {Tool::Arrow, 'A'},   {Tool::Line, 'L'},        {Tool::Rectangle, 'R'},
        {Tool::Ellipse, 'E'}, {Tool::Pen, 'P'},     {Tool::Highlighter, 'H'}, {Tool::Text, 'T'},
        {Tool::Number, 'N'},  {Tool::HideBox, 'B'}, {Tool::Mosaic, 'M'},      {Tool::Crop, 'C'},
    };
    // Both directions are checked from one table, so a key that is changed on one side alone fails
    // here.
    for (auto [tool, key] : table) {
        EXPECT_EQ(ToolKey(tool), key);
        EXPECT_EQ(ToolForKey(key), tool);
        // The arithmetic turns the capital into its small letter, 'V' into 'v' for example: a key
        // works with or without shift.
        EXPECT_EQ(ToolForKey(static_cast<char>(key - 'A' + 'a')), tool);
    }
    EXPECT_EQ(ToolForKey('X'), std::nullopt);
    EXPECT_EQ(ToolForKey('1'), std::nullopt);
}

// `expected` holds the points after the drag from (10, 10) to (50, 30). Two-point tools keep the
// ends, and freehand ones also keep the halfway move at (30, 20).
struct DrawCase {
    Tool tool;
    ObjectKind kind;
    std::vector<Point> expected;
};

TEST(EditTools, EachDrawingToolMakesItsObjectOnRelease) {
    const DrawCase cases[] = {
        {Tool::Arrow, ObjectKind::Arrow, {{10, 10}, {50, 30}}},
        {Tool::Line, ObjectKind::Line, {{10, 10}, {50, 30}}},
        {Tool::Rectangle, ObjectKind::Rectangle, {{10, 10}, {50, 30}}},
        {Tool::Ellipse, ObjectKind::Ellipse, {{10, 10}, {50, 30}}},
        {Tool::Pen, ObjectKind::Pen, {{10, 10}, {30, 20}, {50, 30}}},
        {Tool::Highlighter, ObjectKind::Highlighter, {{10, 10}, {30, 20}, {50, 30}}},
        {Tool::HideBox, ObjectKind::HideBox, {{10, 10}, {50, 30}}},
        {Tool::Mosaic, ObjectKind::Mosaic, {{10, 10}, {50, 30}}},
        {Tool::Number, ObjectKind::Number, {{50, 30}}},  // dragged to where it is let go
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tool));
        Editor e(SolidImage(100, 80, kWhite));
        e.setTool(c.tool);
        Drag(e, {10, 10}, {50, 30});
        ASSERT_EQ(e.document().objects().size(), 1u);
        const Object& o = e.document().objects()[0];
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.points, c.expected);
        // A finished object is left selected, which the later tests rely on when they recolour or
        // delete what was just drawn.
        EXPECT_EQ(e.selected(), o.id);
        EXPECT_TRUE(e.canUndo());
        e.undo();
        EXPECT_TRUE(e.document().objects().empty());
        // The whole drag was one step, so a single undo both empties the document and makes it
        // count as unmodified again.
        EXPECT_FALSE(e.modified());
    }
}

TEST(EditTools, AClickWithoutADragDrawsNothingAndLeavesNoStep) {
    for (Tool t : {Tool::Arrow, Tool::Line, Tool::Rectangle, Tool::Ellipse, Tool::HideBox, Tool::Mosaic}) {
        Editor e(SolidImage(100, 80, kWhite));
        e.setTool(t);
        e.pointerDown({20, 20});
        EXPECT_EQ(e.document().objects().size(), 1u);  // shown while the button is down
        // One pixel of movement between press and release still counts as a click, so the object
        // shown since the press is taken out again without a step.
        e.pointerUp({21, 20});
        EXPECT_TRUE(e.document().objects().empty());
        EXPECT_FALSE(e.canUndo());
    }
    // The pen makes a dot.
    Editor pen(SolidImage(100, 80, kWhite));
    pen.setTool(Tool::Pen);
    pen.pointerDown({20, 20});
    pen.pointerUp({20, 20});
    ASSERT_EQ(pen.document().objects().size(), 1u);
    // A stroke whose press and release fall on one spot must still paint that pixel.
    EXPECT_EQ(Flatten(pen.document()).pixel(20, 20), pen.color());
}

TEST(EditTools, ShiftKeepsLinesAtFortyFiveDegreesAndBoxesSquare) {
    // The press is at (10, 10). The line to (60, 14) moves 50 across and 4 down, so it snaps level
    // and keeps x = 60. The arrow moves 35 and 31, so it snaps to the diagonal with the longer
    // side, giving (45, 45). The rectangle moves 30 and 15 and becomes 30 square. The ellipse
    // moves -10 and 20: the side becomes 20 and the direction is kept, so its corner ends at (-10,
    // 30), off the picture.
    const struct {
        Tool tool;
        Point to;
        Point expected;
    } cases[] = {
        {Tool::Line, {60, 14}, {60, 10}},   // nearly level
        {Tool::Line, {13, 70}, {10, 70}},   // nearly upright
        {Tool::Arrow, {45, 41}, {45, 45}},  // nearly diagonal
        {Tool::Rectangle, {40, 25}, {40, 40}}, {Tool::Ellipse, {0, 30}, {-10, 30}},
    };
    for (const auto& c : cases) {
        Editor e(SolidImage(100, 80, kWhite));
        e.setTool(c.tool);
        // The modifier is passed with the press, the moves and the release alike, as if the key
        // were held throughout.
        Drag(e, {10, 10}, c.to, {.shift = true});
        ASSERT_EQ(e.document().objects().size(), 1u);
        EXPECT_EQ(e.document().objects()[0].points[1], c.expected);
    }
}

TEST(EditTools, TheHideBoxStaysBlackUntilAColourIsPickedForIt) {
    Editor e(SolidImage(100, 80, kWhite));
    e.setTool(Tool::Arrow);
    e.setColor({0, 0, 255});
    e.setTool(Tool::HideBox);
    // The blue picked with the arrow tool must not carry over: the hide box has a colour of its
    // own.
    EXPECT_EQ(e.color(), kBlack);
    Drag(e, {10, 10}, {30, 30});
    EXPECT_EQ(e.document().objects().back().color, kBlack);
    e.setColor({255, 255, 255});  // picked with the box tool: this box and the next ones
    EXPECT_EQ(e.document().objects().back().color, (Color{255, 255, 255}));
    Drag(e, {40, 40}, {60, 60});
    EXPECT_EQ(e.document().objects().back().color, (Color{255, 255, 255}));
    // The separation works the other way as well: white picked for the box leaves the blue of the
    // other tools alone.
    e.setTool(Tool::Line);
    EXPECT_EQ(e.color(), (Color{0, 0, 255}));
}

TEST(EditSelection, MoveResizeRecolourAndDeleteAreEachOneStep) {
    Editor e(SolidImage(200, 150, kWhite));
    e.setTool(Tool::Rectangle);
    Drag(e, {20, 20}, {60, 50});
    e.setTool(Tool::Select);
    const ObjectId id = e.document().objects()[0].id;
    // The object is looked up at each call, because a step may replace or remove it and a kept
    // pointer could then be stale.
    auto points = [&] { return e.document().find(id)->points; };

    // A press on the outline (away from its handles) moves it; many moves are one step.
    e.pointerDown({20, 28});
    for (int i = 1; i <= 30; ++i) e.pointerMove({20 + i, 28 + i});
    // The thirty moves add up to (30, 30), and the release closes them into one step.
    e.pointerUp({50, 58});
    EXPECT_EQ(e.selected(), id);
    EXPECT_EQ(points(), (std::vector<Point>{{50, 50}, {90, 80}}));

    // The bottom-right handle sizes it.
    Drag(e, {90, 80}, {120, 100});
    EXPECT_EQ(points(), (std::vector<Point>{{50, 50}, {120, 100}}));
    // Past the opposite edge it turns over.
    Drag(e, {50, 50}, {150, 120});
    // The top-left handle went past the fixed corner (120, 100) to (150, 120). The box now spans
    // 120 to 150 and 100 to 120, so the fixed corner has become its top left.
    EXPECT_EQ(HitHandle(e.document(), id, {120, 100}, 1), Handle::TopLeft);

    e.setColor({0, 128, 0});
    // Colour and width apply to the selected object at once, and each is a step of its own, as the
    // undos below count them.
    e.setLineWidth(LineWidth::Thick);
    EXPECT_EQ(e.document().find(id)->color, (Color{0, 128, 0}));
    EXPECT_EQ(e.document().find(id)->lineWidth, LineWidth::Thick);

    e.deleteSelected();
    EXPECT_EQ(e.document().find(id), nullptr);
    EXPECT_EQ(e.selected(), kNoObject);

    e.undo();  // delete
    // The deleted object returns under its old id, so the id taken at the start stays usable
    // through the rest of the undos.
    EXPECT_NE(e.document().find(id), nullptr);
    e.undo();  // width
    EXPECT_EQ(e.document().find(id)->lineWidth, LineWidth::Thin);
    e.undo();  // colour
    EXPECT_EQ(e.document().find(id)->color, kDefaultColor);
    e.undo();  // turned over
    e.undo();  // sized
    EXPECT_EQ(points(), (std::vector<Point>{{50, 50}, {90, 80}}));
    e.undo();  // moved
    EXPECT_EQ(points(), (std::vector<Point>{{20, 20}, {60, 50}}));
    e.undo();  // drawn
    EXPECT_TRUE(e.document().objects().empty());
    EXPECT_FALSE(e.canUndo());
}

TEST(EditSelection, APressOnNothingClearsItAndCancelledDragsLeaveNoTrace) {
    Editor e(SolidImage(200, 150, kWhite));
    e.setTool(Tool::HideBox);
    Drag(e, {20, 20}, {60, 50});
    e.setTool(Tool::Select);
    // A hide box can be taken anywhere inside, and (30, 30) is well away from its handles, so this
    // press starts a move.
    e.pointerDown({30, 30});
    e.pointerMove({100, 100});
    // Cancelling puts the points back but keeps the selection that the press made.
    e.cancelDrag();
    EXPECT_EQ(e.document().objects()[0].points, (std::vector<Point>{{20, 20}, {60, 50}}));
    EXPECT_EQ(e.selected(), e.document().objects()[0].id);
    e.pointerDown({150, 140});
    e.pointerUp({150, 140});
    EXPECT_EQ(e.selected(), kNoObject);
    EXPECT_TRUE(e.handles().empty());
    // One undo empties the document, so the drawing is the sole step and the cancelled move left
    // none.
    e.undo();
    EXPECT_TRUE(e.document().objects().empty());
}

TEST(EditSelection, APressWithoutTheLastReleaseEndsTheDragWhereItWas) {
    Editor e(SolidImage(200, 150, kWhite));
    e.setTool(Tool::Line);
    e.pointerDown({10, 10});
    e.pointerMove({80, 40});
    // The new press first finishes the drag still open, at its last move to (80, 40), and then
    // begins a line of its own. Without that, the first line would be lost or stretched to the new
    // point.
    e.pointerDown({100, 100});  // the release went to another window
    e.pointerUp({150, 120});
    ASSERT_EQ(e.document().objects().size(), 2u);
    EXPECT_EQ(e.document().objects()[0].points, (std::vector<Point>{{10, 10}, {80, 40}}));
    EXPECT_EQ(e.document().objects()[1].points, (std::vector<Point>{{100, 100}, {150, 120}}));
    // Both lines are full steps, the one that was ended by a press no less than the one that was
    // released.
    e.undo();
    e.undo();
    EXPECT_FALSE(e.canUndo());
}

TEST(EditSelection, BringForwardAndBackChangeTheZOrder) {
    Editor e(SolidImage(100, 80, kWhite));
    e.setTool(Tool::Pen);
    Drag(e, {10, 10}, {50, 50});
    // This stroke starts at (10, 50), the bottom-left handle of the first stroke, which is still
    // selected. With a drawing tool the press draws there and does not take the handle.
    Drag(e, {10, 50}, {50, 10});
    Drag(e, {30, 5}, {30, 60});
    const auto order = [&] {
        std::vector<ObjectId> ids;
        for (const Object& o : e.document().objects()) ids.push_back(o.id);
        return ids;
    };
    const std::vector<ObjectId> start = order();
    e.select(start[0]);
    e.bringForward();
    EXPECT_EQ(order(), (std::vector<ObjectId>{start[1], start[0], start[2]}));
    e.bringForward();
    e.bringForward();  // already on top: nothing, and no step
    EXPECT_EQ(order(), (std::vector<ObjectId>{start[1], start[2], start[0]}));
    e.sendBackward();
    EXPECT_EQ(order(), (std::vector<ObjectId>{start[1], start[0], start[2]}));
    // Four calls changed the order or tried to, but the third found the stroke on top already, so
    // three undos reach the start.
    e.undo();
    e.undo();
    e.undo();
    EXPECT_EQ(order(), start);
}

TEST(EditText, TypedTextIsOneStepAndAnEmptyOneNone) {
    BoxText text;
    Editor e(SolidImage(200, 100, kWhite), &text);
    e.setTool(Tool::Text);
    e.pointerDown({20, 30});
    e.pointerUp({20, 30});
    EXPECT_EQ(e.textOrigin(), (Point{20, 30}));
    e.setEditingText("안");
    // Each call passes the whole text so far and not the newly typed part, so the second text
    // replaces the first.
    const EdgeRect damage = e.setEditingText("안녕");
    EXPECT_EQ(damage.left, 20);
    EXPECT_GE(damage.right, 20 + 6 * 12);  // six bytes of 12-pixel boxes at the medium size
    e.commitText();
    ASSERT_EQ(e.document().objects().size(), 1u);
    EXPECT_EQ(e.document().objects()[0].text, "안녕");

    // Continuing the text later, then undoing: back to what it was.
    e.pointerDown({25, 35});
    e.setEditingText("안녕하세요");
    e.undo();  // the typing ends and is what goes
    EXPECT_EQ(e.document().objects()[0].text, "안녕");
    e.undo();
    EXPECT_TRUE(e.document().objects().empty());

    // A text left empty is not kept, and makes no step.
    e.pointerDown({100, 50});
    e.setTool(Tool::Select);
    EXPECT_TRUE(e.document().objects().empty());
    EXPECT_FALSE(e.document().canUndo());
}

TEST(EditText, ADoubleClickedTextIsTypedIntoAndIsOneStep) {
    BoxText text;
    Editor e(SolidImage(200, 100, kWhite), &text);
    e.setTool(Tool::Text);
    e.pointerDown({20, 30});
    e.setEditingText("abc");
    // Changing the tool commits what was typed, just as commitText does, so "abc" is a finished
    // object when it is looked up.
    e.setTool(Tool::Select);
    const ObjectId id = e.document().objects()[0].id;
    EXPECT_EQ(e.editingText(), kNoObject);
    e.editText(id);
    EXPECT_EQ(e.editingText(), id);
    EXPECT_EQ(e.textOrigin(), (Point{20, 30}));
    e.setEditingText("abcd");
    e.commitText();
    EXPECT_EQ(e.document().objects()[0].text, "abcd");
    // The retyping is a step apart from the first typing, so one undo gives "abc" back and does
    // not remove the text.
    e.undo();
    EXPECT_EQ(e.document().objects()[0].text, "abc");
    // Not a text: nothing happens.
    e.setTool(Tool::Line);
    Drag(e, {10, 80}, {90, 80});
    // The line is objects()[1], drawn after the text. Asking to edit it reports empty damage and
    // opens nothing.
    EXPECT_TRUE(IsEmptyRect(e.editText(e.document().objects()[1].id)));
    EXPECT_EQ(e.editingText(), kNoObject);
}

TEST(EditText, TextBeingTypedCountsAsAChangeBeforeItEnds) {
    BoxText text;
    Editor e(SolidImage(200, 100, kWhite), &text);
    e.setTool(Tool::Text);
    e.pointerDown({20, 30});
    EXPECT_FALSE(e.modified());  // nothing typed yet
    e.setEditingText("a");
    EXPECT_TRUE(e.modified());
    // Typing has made no step so far, so clearing the text brings the editor back to unmodified.
    e.setEditingText("");
    EXPECT_FALSE(e.modified());
    // This ends the empty text that was still open, so what follows depends on the drag alone.
    e.setTool(Tool::Rectangle);
    e.pointerDown({10, 10});
    EXPECT_TRUE(e.modified());  // a drag under way
    e.cancelDrag();
    EXPECT_FALSE(e.modified());
}

TEST(EditText, TypingEverythingAwayRemovesTheTextAsOneStep) {
    BoxText text;
    Editor e(SolidImage(200, 100, kWhite), &text);
    e.setTool(Tool::Text);
    e.pointerDown({20, 30});
    e.setEditingText("abc");
    e.commitText();
    // The press is inside the "abc" placed at (20, 30), so the text is opened again and then
    // emptied.
    e.pointerDown({22, 32});
    e.setEditingText("");
    e.commitText();
    EXPECT_TRUE(e.document().objects().empty());
    // The emptying and the removal count as one step: a single undo returns the text with its old
    // content, not an empty one.
    e.undo();
    ASSERT_EQ(e.document().objects().size(), 1u);
    EXPECT_EQ(e.document().objects()[0].text, "abc");
}

TEST(EditCrop, ADragMakesAPendingCropThatHandlesAdjustAndApplyCommits) {
    Editor e(testing::PhotoImage(200, 150, 32));
    e.setTool(Tool::Crop);
    Drag(e, {20, 30}, {119, 99});
    ASSERT_TRUE(e.pendingCrop());
    // The pixel under the pointer belongs to the crop, and the edges are exclusive, so a drag
    // ending at (119, 99) gives right 120 and bottom 100.
    EXPECT_EQ(*e.pendingCrop(), (EdgeRect{20, 30, 120, 100}));
    EXPECT_EQ(e.handles().size(), 8u);
    // The handle is taken at the last pixel inside the crop, (119, 99). Moving it 20 and 10 makes
    // the edges 140 and 110.
    Drag(e, {119, 99}, {139, 109});  // the bottom-right handle
    EXPECT_EQ(*e.pendingCrop(), (EdgeRect{20, 30, 140, 110}));
    // The drag asks for 150 to the left, but the crop starts at x = 20 and stops at 0. It keeps
    // its size of 120 by 80 and does not shrink against the edge.
    Drag(e, {50, 50}, {-100, 50});  // moved as a whole, stopping at the picture's edge
    EXPECT_EQ(*e.pendingCrop(), (EdgeRect{0, 30, 120, 110}));
    EXPECT_EQ(e.document().canvas(), (EdgeRect{0, 0, 200, 150}));  // nothing cut yet

    e.applyCrop();
    EXPECT_EQ(e.document().canvas(), (EdgeRect{0, 30, 120, 110}));
    const image::PixelBuffer out = Flatten(e.document());
    EXPECT_EQ(out.width(), 120);
    EXPECT_EQ(out.height(), 80);
    // The flattened picture starts at the canvas corner, so its first pixel is the one at (0, 30)
    // of the base, which itself remains uncut.
    EXPECT_EQ(out.pixel(0, 0), e.document().base().pixel(0, 30));

    e.undo();
    EXPECT_EQ(e.document().canvas(), (EdgeRect{0, 0, 200, 150}));
    e.redo();
    EXPECT_EQ(e.document().canvas(), (EdgeRect{0, 30, 120, 110}));
    // A second crop works within the first.
    Drag(e, {-50, -50}, {50, 60});
    // The start at (-50, -50) is held to the canvas, whose corner is (0, 30); the end at (50, 60)
    // is included, which gives 51 and 61.
    EXPECT_EQ(*e.pendingCrop(), (EdgeRect{0, 30, 51, 61}));
    // Cancelling drops the pending rectangle and leaves the crop applied earlier in force.
    e.cancelCrop();
    EXPECT_FALSE(e.pendingCrop());
    EXPECT_EQ(e.document().canvas(), (EdgeRect{0, 30, 120, 110}));
}

TEST(EditNumbers, TheNumberToolPlacesOneTwoThreeAndDeletesRenumber) {
    BoxText text;
    Editor e(SolidImage(300, 100, kWhite), &text);
    e.setTool(Tool::Number);
    for (int i = 0; i < 3; ++i) {
        e.pointerDown({40 + 80 * i, 50});
        e.pointerUp({40 + 80 * i, 50});
    }
    // The list is copied so that the ids, also that of the circle deleted below, can still be read
    // after the document has changed.
    const std::vector<Object> objects = e.document().objects();
    ASSERT_EQ(objects.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e.document().numberOf(objects[i].id), i + 1);
    e.setTool(Tool::Select);
    // With the Select tool, a press on the first circle selects it; the deletion then moves the
    // other two down to 1 and 2.
    e.pointerDown({40, 50});
    e.pointerUp({40, 50});
    e.deleteSelected();
    EXPECT_EQ(e.document().numberOf(objects[1].id), 1);
    EXPECT_EQ(e.document().numberOf(objects[2].id), 2);
    e.undo();
    EXPECT_EQ(e.document().numberOf(objects[2].id), 3);
}

// Whatever a step changes on screen lies inside the damage it reports: the window redraws only
// that, so a pixel outside it would stay stale.
class DamageCheck {
public:
    // The first picture is taken here, so the checker has to be made before the edits it judges.
    // It keeps a reference, so the editor must outlive it.
    explicit DamageCheck(const Editor& e) : editor_(e), before_(Flatten(e.document())) {}
    // The edit runs while the arguments are worked out, so the picture flattened here already
    // shows it. Each editor call needs its own check: a change made in between would be held
    // against the next call's damage.
    void operator()(EdgeRect damage, const char* what) {
        const image::PixelBuffer after = Flatten(editor_.document());
        const EdgeRect canvas = editor_.document().canvas();
        // After a crop the two pictures differ in size and their pixels no longer correspond, so
        // nothing is compared and the new picture just becomes the base for the next call.
        if (after.width() == before_.width() && after.height() == before_.height()) {
            for (int y = 0; y < after.height(); ++y)
                for (int x = 0; x < after.width(); ++x)
                    if (std::memcmp(before_.row(y) + 4 * x, after.row(y) + 4 * x, 4) != 0) {
                        // Flattened pixels count from the canvas corner, while the damage is in
                        // picture coordinates, so the corner is added before they are compared.
                        const int px = x + canvas.left, py = y + canvas.top;
                        // ASSERT leaves this operator at the first pixel outside the damage, so
                        // one wrong rectangle does not print a message per pixel.
                        ASSERT_TRUE(px >= damage.left && px < damage.right && py >= damage.top &&
                                    py < damage.bottom)
                            << what << ": pixel " << px << "," << py << " changed outside the damage";
                        ++changed;
                    }
        }
        before_ = after;
    }
    // Counts the pixels that changed over the checker's life. The tests look at it at the end,
    // since edits that drew nothing would pass the comparison without proving anything.
    int changed = 0;

private:
    const Editor& editor_;
    image::PixelBuffer before_;
};

// The halfway move keeps the y of the press, so a shape is first flat and then opens up. The four
// calls are checked one by one, because each reports its own damage.
void DragChecked(Editor& e, DamageCheck& check, Point from, Point to, const char* what) {
    check(e.pointerDown(from), what);
    check(e.pointerMove({(from.x + to.x) / 2, from.y}), what);
    check(e.pointerMove(to), what);
    check(e.pointerUp(to), what);
}

TEST(EditDamage, EveryChangedPixelLiesInsideTheReportedDamage) {
    BoxText text;
    Editor e(testing::PhotoImage(160, 120, 32), &text);
    DamageCheck check(e);
    const std::pair<Tool, const char*> tools[] = {
        {Tool::Arrow, "arrow"},     {Tool::Line, "line"},     {Tool::Rectangle, "rectangle"},
        {Tool::Ellipse, "ellipse"}, {Tool::Pen, "pen"},       {Tool::Highlighter, "highlighter"},
        {Tool::HideBox, "box"},     {Tool::Mosaic, "mosaic"}, {Tool::Number, "number"},
    };
    int row = 0;
    for (auto [tool, what] : tools) {
        check(e.setTool(tool), what);
        // The drags shift with the row, from (10, 10)-(90, 20) at row 0 to (34, 98)-(130, 100) at
        // row 8, so the objects overlap in part and later ones are drawn over earlier ones.
        DragChecked(e, check, {10 + row * 3, 10 + row * 11}, {90 + row * 5, 20 + row * 10}, what);
        // The object just drawn is still selected, so the colour and the width repaint it and have
        // to report that.
        check(e.setColor({0, 0, 255}), what);
        check(e.setLineWidth(LineWidth::Thick), what);
        ++row;
    }
    check(e.setTool(Tool::Text), "text");
    check(e.pointerDown({100, 100}), "text");
    check(e.setEditingText("ab"), "text");
    check(e.setEditingText("abcd"), "text");
    check(e.setTextSize(TextSize::Large), "text");
    check(e.commitText(), "text");
    check(e.setTool(Tool::Select), "select");
    DragChecked(e, check, {60, 90}, {30, 70}, "move");
    check(e.nudgeSelected(3, -2), "nudge");
    check(e.bringForward(), "forward");
    check(e.sendBackward(), "back");
    check(e.deleteSelected(), "delete");
    // Going back and forward reports damage of its own, so it is compared step by step like the
    // edits themselves.
    for (int i = 0; i < 8; ++i) check(e.undo(), "undo");
    for (int i = 0; i < 5; ++i) check(e.redo(), "redo");
    // Guards against a run that passes because hardly anything was drawn.
    EXPECT_GT(check.changed, 1000);
}

TEST(EditDamage, AFreehandStrokeBeingDrawnDamagesOnlyAroundItsNewPiece) {
    for (Tool tool : {Tool::Pen, Tool::Highlighter}) {
        for (LineWidth width : {LineWidth::Thin, LineWidth::Thick}) {
            Editor e(testing::PhotoImage(300, 200, 32));
            DamageCheck check(e);
            check(e.setTool(tool), "tool");
            check(e.setLineWidth(width), "width");
            check(e.pointerDown({150, 100}), "press");
            // Zigzags, sharp reversals and tiny steps: the joins are where a stroke could change
            // pixels away from its newest piece.
            testing::Rng rng(static_cast<std::uint64_t>(tool) * 7 + static_cast<std::uint64_t>(width));
            Point p{150, 100};
            long long damagedArea = 0;
            for (int i = 0; i < 150; ++i) {
                // Every tenth move may jump up to 40 pixels each way, the others up to 6. The
                // remainder by 2 * step + 1, less step, gives -6 to 6 for a step of 6.
                const int step = i % 10 == 0 ? 40 : 6;
                // The limits reach 10 pixels beyond the picture of 300 by 200, so the stroke also
                // leaves it and comes back.
                p = {std::clamp(p.x + static_cast<int>(rng.Next() % (2 * step + 1)) - step, -10, 310),
                     std::clamp(p.y + static_cast<int>(rng.Next() % (2 * step + 1)) - step, -10, 210)};
                const EdgeRect damage = e.pointerMove(p);
                check(damage, "stroke");
                // The areas are added up over the moves, because a single long jump may rightly
                // damage much more than a short one; the average is what gets limited.
                damagedArea +=
                    static_cast<long long>(damage.right - damage.left) * (damage.bottom - damage.top);
            }
            // Each move repaints around its newest pieces, not the stroke's whole box.
            const EdgeRect box = e.document().bounds(e.document().objects()[0].id);
            const long long boxArea = static_cast<long long>(box.right - box.left) * (box.bottom - box.top);
            // On average a move may repaint less than an eighth of the finished stroke's box.
            // Reporting the whole box each time would satisfy the pixel check but fail here.
            EXPECT_LT(damagedArea / 150, boxArea / 8);
            check(e.pointerUp(p), "release");
            EXPECT_GT(check.changed, 2000);
        }
    }
}

TEST(EditDamage, ABoxMovingUnderAMosaicsBorderRepaintsTheMosaic) {
    // The mosaic's blocks come from the line just outside it, so moving a box across that
    // line changes pixels all over the mosaic, far from the box.
    Editor e(testing::PhotoImage(200, 150, 32));
    DamageCheck check(e);
    check(e.setTool(Tool::HideBox), "box");
    DragChecked(e, check, {10, 10}, {30, 30}, "box");  // below the mosaic: what it samples
    check(e.setTool(Tool::Mosaic), "mosaic");
    DragChecked(e, check, {60, 40}, {139, 119}, "mosaic");
    check(e.setTool(Tool::Select), "select");
    // The count so far includes drawing the two objects, so it is noted here and subtracted at the
    // end.
    const int before = check.changed;
    DragChecked(e, check, {20, 20}, {90, 20}, "box under the top line");  // now covers y = 39
    // This moves the box by (60, 30), to x 140 to 160 and y 40 to 60. It then covers column 140,
    // directly beside the mosaic, whose last column is 139.
    DragChecked(e, check, {90, 20}, {150, 50}, "box along the right side");
    // The two undos take back the two moves, last one first, and the mosaic's repainting has to be
    // in their damage as well.
    check(e.undo(), "undo");
    check(e.undo(), "undo");
    EXPECT_GT(check.changed - before, 4 * 1000);  // the top quarter of the mosaic, over and back
}

}  // namespace
}  // namespace tivolen::edit
