// The editor's document: hit tests and handles of every kind, the history with crops, the
// numbering of circles, z-order, and what a deep history costs.
#include <gtest/gtest.h>

#include "core/edit/document.h"
#include "core/edit/flatten.h"
#include "core/error.h"
#include "edit_test_support.h"

namespace tivolen::edit {
namespace {

using testing::BoxText;
using testing::kBlack;
using testing::kRed;
using testing::kWhite;
using testing::MakeObject;
using testing::SolidImage;

// A row of the hit table: `what` goes into the trace of a failure, and `hit` chooses between the
// id of the row's own object and kNoObject as the expected answer.
struct HitCase {
    const char* what;
    Object object;
    Point point;
    bool hit;
};

// The size is pinned to Small so the mask's extent follows from the byte count: "ab" at (10, 10)
// is 16 by 16 and covers 10 to 25 both ways. The table's text rows rely on that: x = 20 is inside,
// x = 30 is 5 past the last column and so beyond the slop.
Object TextAt(Point p, std::string text) {
    Object o = MakeObject(ObjectKind::Text, {p});
    o.text = std::move(text);
    o.textSize = TextSize::Small;  // BoxText: 8 wide per byte, 16 high
    return o;
}

TEST(EditHitTest, EachKindIsHitOnWhatItDraws) {
    // The slop is added to the drawn width and does not replace it: with slop 2, a point 3 pixels
    // off the line at y = 10 still hits, while one 5 pixels off misses.
    const int slop = 2;
    // Rows come in groups that pin both sides of a boundary. A point 6 pixels below the arrow hits
    // at x = 55, where the head is wide, and misses at x = 20 beside the shaft. Rectangles and
    // ellipses are hollow, so their middle misses, while hide boxes and mosaics are hit anywhere
    // inside.
    const HitCase cases[] = {
        {"line, on it", MakeObject(ObjectKind::Line, {{10, 10}, {50, 10}}), {30, 11}, true},
        {"line, within slop", MakeObject(ObjectKind::Line, {{10, 10}, {50, 10}}), {30, 13}, true},
        {"line, beyond slop", MakeObject(ObjectKind::Line, {{10, 10}, {50, 10}}), {30, 15}, false},
        {"line, past its end", MakeObject(ObjectKind::Line, {{10, 10}, {50, 10}}), {56, 10}, false},
        {"arrow, shaft", MakeObject(ObjectKind::Arrow, {{10, 40}, {60, 40}}), {20, 41}, true},
        {"arrow, wide head", MakeObject(ObjectKind::Arrow, {{10, 40}, {60, 40}}), {55, 46}, true},
        {"arrow, beside the shaft", MakeObject(ObjectKind::Arrow, {{10, 40}, {60, 40}}), {20, 46}, false},
        {"rectangle, edge", MakeObject(ObjectKind::Rectangle, {{10, 10}, {50, 40}}), {10, 25}, true},
        {"rectangle, inside", MakeObject(ObjectKind::Rectangle, {{10, 10}, {50, 40}}), {30, 25}, false},
        {"ellipse, outline", MakeObject(ObjectKind::Ellipse, {{10, 10}, {50, 30}}), {30, 10}, true},
        {"ellipse, side", MakeObject(ObjectKind::Ellipse, {{10, 10}, {50, 30}}), {50, 20}, true},
        {"ellipse, centre", MakeObject(ObjectKind::Ellipse, {{10, 10}, {50, 30}}), {30, 20}, false},
        {"ellipse, box corner", MakeObject(ObjectKind::Ellipse, {{10, 10}, {50, 30}}), {11, 11}, false},
        {"pen, second segment", MakeObject(ObjectKind::Pen, {{10, 10}, {30, 10}, {30, 40}}), {31, 30}, true},
        {"pen, inside the bend",
         MakeObject(ObjectKind::Pen, {{10, 10}, {30, 10}, {30, 40}}),
         {20, 30},
         false},
        {"highlighter, its width", MakeObject(ObjectKind::Highlighter, {{10, 10}, {60, 10}}), {30, 16}, true},
        {"hide box, inside", MakeObject(ObjectKind::HideBox, {{10, 10}, {50, 40}}, kBlack), {30, 25}, true},
        {"hide box, outside", MakeObject(ObjectKind::HideBox, {{10, 10}, {50, 40}}, kBlack), {30, 45}, false},
        {"mosaic, inside", MakeObject(ObjectKind::Mosaic, {{10, 10}, {50, 40}}), {11, 39}, true},
        {"text, in its mask", TextAt({10, 10}, "ab"), {20, 20}, true},
        {"text, beyond it", TextAt({10, 10}, "ab"), {30, 20}, false},
        {"number, inside the circle", MakeObject(ObjectKind::Number, {{40, 40}}), {50, 40}, true},
        {"number, outside", MakeObject(ObjectKind::Number, {{40, 40}}), {40, 62}, false},
    };
    // Documents take the rasterizer by address and ask it for masks later, so it is declared
    // before them and outlives them.
    BoxText text;
    for (const HitCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh document per row keeps the row's object the sole candidate, so a miss has to
        // come back as kNoObject and not as something lying beneath.
        Document doc(SolidImage(100, 80, kWhite), &text);
        doc.add(c.object);
        const ObjectId id = doc.objects()[0].id;
        EXPECT_EQ(HitObject(doc, c.point, slop), c.hit ? id : kNoObject);
    }
}

TEST(EditHitTest, TheTopmostObjectWinsAndHidingLiesUnderEverythingElse) {
    Document doc(SolidImage(100, 80, kWhite));
    doc.add(MakeObject(ObjectKind::Line, {{0, 20}, {99, 20}}));
    const ObjectId line = doc.lastAdded();
    doc.add(MakeObject(ObjectKind::HideBox, {{10, 10}, {50, 40}}, kBlack));  // later, yet drawn below
    const ObjectId box = doc.lastAdded();
    doc.add(MakeObject(ObjectKind::HideBox, {{30, 10}, {70, 40}}, kBlack));
    const ObjectId box2 = doc.lastAdded();
    // (20, 20) lies on the line and inside the first box, and the line wins although it was added
    // first. (20, 30) is 10 pixels off the line, so the box is left. (40, 30) is inside both
    // boxes, where the later one is on top.
    EXPECT_EQ(HitObject(doc, {20, 20}, 1), line);
    EXPECT_EQ(HitObject(doc, {20, 30}, 1), box);
    EXPECT_EQ(HitObject(doc, {40, 30}, 1), box2);
    // Lowering box2 makes it trade places with the other box, so the same point now answers with
    // that one; the undo must bring the old answer back.
    doc.lower(box2);
    EXPECT_EQ(HitObject(doc, {40, 30}, 1), box);
    doc.undo();
    EXPECT_EQ(HitObject(doc, {40, 30}, 1), box2);
}

TEST(EditZOrder, ObjectsPassOnlyObjectsOfTheirOwnLayer) {
    // Hiding objects lie below the rest whatever their place, so bringing a box forward past
    // an arrow would show nothing: it passes the next box instead.
    Document doc(SolidImage(100, 80, kWhite));
    // The four objects alternate between the layers: box1 and the mosaic hide, the arrow and the
    // line do not. Merely swapping neighbours in the list would therefore give other orders than
    // those expected below.
    doc.add(MakeObject(ObjectKind::HideBox, {{0, 0}, {10, 10}}, kBlack));
    const ObjectId box1 = doc.lastAdded();
    doc.add(MakeObject(ObjectKind::Arrow, {{0, 0}, {50, 50}}));
    const ObjectId arrow1 = doc.lastAdded();
    doc.add(MakeObject(ObjectKind::Mosaic, {{5, 5}, {30, 30}}));
    const ObjectId mosaic = doc.lastAdded();
    doc.add(MakeObject(ObjectKind::Line, {{0, 40}, {50, 40}}));
    const ObjectId line = doc.lastAdded();
    auto order = [&] {
        std::vector<ObjectId> ids;
        for (const Object& o : doc.objects()) ids.push_back(o.id);
        return ids;
    };
    // The box goes directly behind the mosaic in the list, jumping over arrow1 on the way; the
    // arrow and the line keep their order.
    doc.raise(box1);
    EXPECT_EQ(order(), (std::vector<ObjectId>{arrow1, mosaic, box1, line}));
    EXPECT_EQ(doc.raise(box1), (EdgeRect{}));  // the topmost hiding object already
    // The line's next lower neighbour in its own layer is arrow1, so it lands in front of that and
    // passes the box and the mosaic as well.
    doc.lower(line);
    EXPECT_EQ(order(), (std::vector<ObjectId>{line, arrow1, mosaic, box1}));
    doc.lower(line);  // the bottom one of its layer: no step
    // The refused raise and the second lower recorded nothing, so this undo already takes back the
    // lower that moved the line, and the next one takes back the first raise.
    doc.undo();
    EXPECT_EQ(order(), (std::vector<ObjectId>{arrow1, mosaic, box1, line}));
    doc.undo();
    EXPECT_EQ(order(), (std::vector<ObjectId>{box1, arrow1, mosaic, line}));
}

TEST(EditHitTest, NothingOutsideTheCropIsTaken) {
    Document doc(SolidImage(100, 80, kWhite));
    doc.add(MakeObject(ObjectKind::HideBox, {{10, 10}, {90, 70}}, kBlack));
    const ObjectId box = doc.lastAdded();
    // The right and bottom edges are exclusive: columns 40 to 59 and rows 30 to 49 remain. The
    // slop does not widen the crop, so x = 60 misses even with slop 2.
    doc.crop({40, 30, 60, 50});
    EXPECT_EQ(HitObject(doc, {45, 35}, 2), box);
    EXPECT_EQ(HitObject(doc, {20, 20}, 2), kNoObject);  // still under the box, but cut away
    EXPECT_EQ(HitObject(doc, {60, 40}, 2), kNoObject);  // just past the right edge
    // The crop left the box's own points alone, so undoing it is enough to make the far corner of
    // the box hit again.
    doc.undo();
    EXPECT_EQ(HitObject(doc, {20, 20}, 2), box);
}

TEST(EditHandles, BoxesGetEightLinesTwoTextAndNumbersNone) {
    // The corners are given in reverse on purpose: the handles must come from the ordered box, x
    // 10 to 30 and y 10 to 20, with middles at 20 and 15.
    const Object rect = MakeObject(ObjectKind::Rectangle, {{30, 20}, {10, 10}});
    // The vectors are compared element by element, so the order is part of what is checked:
    // clockwise from the top left.
    const std::vector<HandleAt> expected{
        {Handle::TopLeft, {10, 10}},    {Handle::Top, {20, 10}},         {Handle::TopRight, {30, 10}},
        {Handle::Right, {30, 15}},      {Handle::BottomRight, {30, 20}}, {Handle::Bottom, {20, 20}},
        {Handle::BottomLeft, {10, 20}}, {Handle::Left, {10, 15}},
    };
    EXPECT_EQ(Handles(rect), expected);
    for (ObjectKind k : {ObjectKind::Ellipse, ObjectKind::HideBox, ObjectKind::Mosaic}) {
        Object o = rect;
        o.kind = k;
        EXPECT_EQ(Handles(o), expected);
    }
    // A stroke's handles are those of the box of its points.
    EXPECT_EQ(Handles(MakeObject(ObjectKind::Pen, {{10, 20}, {30, 10}, {20, 15}})), expected);
    // An arrow's handles are its two points in the order they were given, not the corners of a
    // box, so Start stays with the first point.
    EXPECT_EQ(Handles(MakeObject(ObjectKind::Arrow, {{5, 6}, {70, 8}})),
              (std::vector<HandleAt>{{Handle::Start, {5, 6}}, {Handle::End, {70, 8}}}));
    EXPECT_TRUE(Handles(TextAt({1, 1}, "x")).empty());
    EXPECT_TRUE(Handles(MakeObject(ObjectKind::Number, {{5, 5}})).empty());
}

TEST(EditHandles, HitHandleFindsTheGripThenTheBody) {
    Document doc(SolidImage(100, 80, kWhite));
    doc.add(MakeObject(ObjectKind::HideBox, {{10, 10}, {50, 40}}, kBlack));
    const ObjectId id = doc.lastAdded();
    // Handles are tried before the body. (52, 38) is 2 off the corner both ways and within slop 3;
    // (30, 11) is inside the box, yet 1 pixel from the top handle at (30, 10), so it answers Top.
    // (25, 25) is at least 15 from any handle and falls through to Body.
    EXPECT_EQ(HitHandle(doc, id, {50, 40}, 3), Handle::BottomRight);
    EXPECT_EQ(HitHandle(doc, id, {52, 38}, 3), Handle::BottomRight);
    EXPECT_EQ(HitHandle(doc, id, {30, 11}, 3), Handle::Top);
    EXPECT_EQ(HitHandle(doc, id, {25, 25}, 3), Handle::Body);
    EXPECT_EQ(HitHandle(doc, id, {80, 70}, 3), Handle::None);
    // An id the document does not hold answers None here, whereas remove and raise throw for one.
    EXPECT_EQ(HitHandle(doc, 999, {50, 40}, 3), Handle::None);
}

// The state a step can change, to compare after every undo and redo.
struct Snapshot {
    std::vector<Object> objects;
    EdgeRect canvas;
    // The default comparison goes member by member, so it needs Object and EdgeRect to be
    // comparable themselves.
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
// The object list is copied into the result, so later edits of the document cannot change a state
// already taken.
Snapshot Take(const Document& d) {
    return {d.objects(), d.canvas()};
}

TEST(EditHistory, EveryStepIncludingCropsUndoesAndRedoesInOrder) {
    Document doc(SolidImage(120, 90, kWhite));
    // states[0] is the untouched picture and states[n] what step n left. The eight steps below
    // make nine states.
    std::vector<Snapshot> states{Take(doc)};
    // One call must amount to exactly one step of the history. An edit that made two steps, or
    // none, would put the undo loop out of phase with the states.
    auto step = [&](auto&& edit) {
        edit();
        states.push_back(Take(doc));
    };
    step([&] { doc.add(MakeObject(ObjectKind::Rectangle, {{10, 10}, {40, 30}})); });
    const ObjectId rect = doc.lastAdded();
    step([&] { doc.add(MakeObject(ObjectKind::Arrow, {{0, 0}, {60, 60}})); });
    const ObjectId arrow = doc.lastAdded();
    step([&] { doc.crop({5, 5, 100, 80}); });
    // A change is made on a copy that keeps the object's id and is then handed back whole; the id
    // tells the document which object to replace.
    step([&] {
        Object o = *doc.find(rect);
        o.color = {0, 0, 255};
        o.points[1] = {70, 50};
        doc.change(o);
    });
    // The arrow lies above the rectangle in the same layer, so this raise does move something and
    // counts as a step.
    step([&] { doc.raise(rect); });
    step([&] { doc.crop({20, 10, 60, 50}); });
    step([&] { doc.remove(arrow); });
    step([&] { doc.add(MakeObject(ObjectKind::Mosaic, {{0, 0}, {30, 30}})); });

    // The loop stops at 1 because it compares with states[i - 1]. ASSERT ends the test at the
    // first mismatch, since the states after it would differ too.
    for (std::size_t i = states.size() - 1; i > 0; --i) {
        ASSERT_TRUE(doc.canUndo());
        doc.undo();
        ASSERT_EQ(Take(doc), states[i - 1]) << "undo back to state " << i - 1;
    }
    EXPECT_FALSE(doc.canUndo());
    EXPECT_FALSE(doc.modified());
    for (std::size_t i = 1; i < states.size(); ++i) {
        ASSERT_TRUE(doc.canRedo());
        doc.redo();
        ASSERT_EQ(Take(doc), states[i]) << "redo to state " << i;
    }
    EXPECT_FALSE(doc.canRedo());
    EXPECT_TRUE(doc.modified());

    // A new step after undoing forgets the steps that could have been redone.
    doc.undo();
    doc.undo();
    doc.add(MakeObject(ObjectKind::Line, {{1, 1}, {9, 9}}));
    EXPECT_FALSE(doc.canRedo());
    doc.undo();
    // Two undos led from state 8 to state 6, and the line was added and undone on top of that, so
    // state 6 of the nine must be back.
    EXPECT_EQ(Take(doc), states[states.size() - 3]);
}

TEST(EditHistory, UndoReturnsTheDamageOfWhatItChanged) {
    Document doc(SolidImage(120, 90, kWhite));
    doc.add(MakeObject(ObjectKind::HideBox, {{10, 10}, {20, 20}}, kBlack));
    Object moved = doc.objects()[0];
    moved.points = {{60, 50}, {70, 60}};
    doc.change(moved);
    // The damage joins the old and the new place of the box. Points are inclusive and edges
    // exclusive, so the far corner (70, 60) gives right 71 and bottom 61.
    EXPECT_EQ(doc.undo(), (EdgeRect{10, 10, 71, 61}));
    doc.crop({30, 30, 50, 50});
    // Undoing a crop changes the canvas itself, so the whole restored picture is damaged and not
    // just the cropped part.
    EXPECT_EQ(doc.undo(), (EdgeRect{0, 0, 120, 90}));
}

TEST(EditHistory, KeepsTheDepthItPromisesAndForgetsOnlyTheOldest) {
    Document doc(SolidImage(50, 50, kWhite));
    doc.add(MakeObject(ObjectKind::Line, {{0, 0}, {10, 10}}));
    Object o = doc.objects()[0];
    // The first pass sets the point to (10, 10), where it already is, so it makes no step. With
    // the add that leaves 250 steps to record.
    for (int i = 0; i < 250; ++i) {
        o.points[1] = {10 + i, 10};
        doc.change(o);
    }
    int undone = 0;
    while (doc.canUndo()) {
        doc.undo();
        ++undone;
    }
    EXPECT_EQ(undone, static_cast<int>(Document::kHistoryDepth));
    EXPECT_GE(Document::kHistoryDepth, 100u);
    // The last change put x at 259. Undoing 200 steps brings it to 59, which is 10 + 250 - 201, so
    // this line holds for a depth of 200 and must change with it. The add is among the forgotten
    // steps, which is why the object is still there.
    EXPECT_EQ(doc.objects()[0].points[1], (Point{10 + 250 - 201, 10}));
    EXPECT_TRUE(doc.modified());  // the oldest steps are gone, so this is not the opened picture
}

TEST(EditHistory, MemoryStaysBoundedHoweverLongTheHistory) {
    Document doc(SolidImage(400, 300, kWhite));
    std::vector<Point> stroke;
    for (int i = 0; i < 500; ++i) stroke.push_back({i % 400, (i * 7) % 300});
    doc.add(MakeObject(ObjectKind::Pen, stroke));
    Object o = doc.objects()[0];
    std::size_t after300 = 0;
    for (int i = 0; i < 2000; ++i) {
        // The x values wrap at the picture's width, so the stroke differs at each pass while its
        // point count, and so its size, stays the same.
        for (Point& p : o.points) p.x = (p.x + 1) % 400;
        doc.change(o);
        // After 300 changes the history is already full. From then on, dropping an old step must
        // free as much as a new one takes, or the figures compared below would differ.
        if (i == 299) after300 = doc.extraBytes();
    }
    EXPECT_EQ(doc.extraBytes(), after300);
    // The whole history of moves of a 500-point stroke is far below one copy of the picture.
    EXPECT_LT(doc.extraBytes(), doc.base().sizeBytes() * 5);
    EXPECT_LT(doc.extraBytes(), std::size_t{2} * 1024 * 1024);
}

TEST(EditNumbering, CirclesRenumberWhenOneGoesAndBackWhenItComesBack) {
    BoxText text;
    Document doc(SolidImage(200, 100, kWhite), &text);
    std::vector<ObjectId> ids;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(doc.nextNumber(), i + 1);
        doc.add(MakeObject(ObjectKind::Number, {{20 + 40 * i, 50}}));
        ids.push_back(doc.lastAdded());
    }
    auto numbers = [&] {
        // A removed circle has number 0, so the list keeps four places and shows which circle is
        // missing.
        std::vector<int> n;
        for (ObjectId id : ids) n.push_back(doc.numberOf(id));
        return n;
    };
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 4}));
    const EdgeRect damage = doc.remove(ids[1]);
    EXPECT_EQ(numbers(), (std::vector<int>{1, 0, 2, 3}));
    EXPECT_EQ(doc.nextNumber(), 4);
    ASSERT_NE(doc.textMask(ids[3]), nullptr);
    // The rasterizer's last call has to be for the digit 3: the fourth circle's mask was made anew
    // and not kept from when it read 4.
    EXPECT_EQ(text.calls.back(), "3/b");
    // The circles whose digits changed are inside the damage.
    EXPECT_LE(damage.left, doc.bounds(ids[2]).left);
    EXPECT_GE(damage.right, doc.bounds(ids[3]).right);
    doc.raise(ids[0]);  // z-order never changes the numbers
    EXPECT_EQ(numbers(), (std::vector<int>{1, 0, 2, 3}));
    doc.undo();
    doc.undo();
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 4}));
    doc.remove(ids[0]);
    doc.add(MakeObject(ObjectKind::Number, {{180, 20}}));  // placed last, numbered last
    const ObjectId fifth = doc.lastAdded();
    EXPECT_EQ(doc.numberOf(fifth), 4);
    // With the first circle gone, the other three close up to 1, 2 and 3, and the new one gets 4.
    // Two undos then take back the add and the remove.
    EXPECT_EQ(numbers(), (std::vector<int>{0, 1, 2, 3}));
    doc.undo();
    doc.undo();
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 4}));
    // The digits drawn follow: the last circle's mask says "4".
    ASSERT_NE(doc.textMask(ids[3]), nullptr);
    EXPECT_EQ(text.calls.back(), "4/b");
}

TEST(EditDocument, RefusesWhatCannotBeDone) {
    Document doc(SolidImage(50, 40, kWhite));
    EXPECT_THROW(doc.remove(42), Error);
    EXPECT_THROW(doc.raise(42), Error);
    try {
        // The rectangle begins at x = 60 on a picture 50 wide, so nothing of it is left after
        // clipping, and the crop is refused.
        doc.crop({60, 0, 80, 10});
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), kEmptyCropMessage);
    }
    // None of the three refused calls may leave a step behind.
    EXPECT_FALSE(doc.canUndo());
    // A crop reaching outside keeps the part on the picture.
    doc.crop({-10, 30, 20, 90});
    EXPECT_EQ(doc.canvas(), (EdgeRect{0, 30, 20, 40}));
    // A step that changes nothing is no step.
    doc.add(MakeObject(ObjectKind::Line, {{0, 0}, {5, 5}}));
    const Object same = doc.objects()[0];
    // Had this counted as a step, the undo below would take it back and leave the line in place.
    doc.change(same);
    doc.undo();
    EXPECT_TRUE(doc.objects().empty());
}

TEST(EditDocument, AMaskThatDoesNotMatchItsSizeIsRefusedBeforeItIsRead) {
    class ShortMasks final : public TextRasterizer {
    public:
        // The mask claims size rows but carries the bytes of one, so reading it by its width and
        // height would run past the end of the coverage.
        TextMask render(std::string_view, int size, bool) const override {
            TextMask m;
            m.width = size;
            m.height = size;
            m.coverage.assign(static_cast<std::size_t>(size), 255);  // one row of size rows
            return m;
        }
    } shortMasks;
    Document doc(SolidImage(50, 40, kWhite), &shortMasks);
    Object t = MakeObject(ObjectKind::Text, {{1, 1}});
    t.text = "a";
    try {
        doc.add(t);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), kBadTextMaskMessage);
    }
    // Nothing half-done is left: no object, no step, and the picture still flattens.
    EXPECT_TRUE(doc.objects().empty());
    EXPECT_FALSE(doc.canUndo());
    // Flattening would have to draw any text still in the document with its short mask, so a white
    // pixel at the text's origin confirms that nothing stayed.
    EXPECT_EQ(Flatten(doc).pixel(1, 1), kWhite);
    // The same for a line turned into text by a change.
    doc.add(MakeObject(ObjectKind::Line, {{0, 0}, {9, 9}}));
    Object changed = doc.objects()[0];
    changed.kind = ObjectKind::Text;
    changed.text = "b";
    // The refused change must leave the stored object as it was. The single undo below then
    // removes the line itself, which shows that no step was recorded for the change.
    EXPECT_THROW(doc.change(changed), Error);
    EXPECT_EQ(doc.objects()[0].kind, ObjectKind::Line);
    doc.undo();
    EXPECT_TRUE(doc.objects().empty());
}

}  // namespace
}  // namespace tivolen::edit
