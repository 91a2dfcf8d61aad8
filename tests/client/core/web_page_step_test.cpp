/*
 * Checks how PageStep and FramePageStep measure the distance one Page Down scrolls a page or one
 * of its frames, using an in-memory browser. World owns the elements, documents and frames,
 * remembers the focused group and logs focus calls, key presses and frame lookups. The Ref classes
 * are thin wrappers that show this state to the code under test. Focusing one sets the group, the
 * key action then moves that group's elements, and the next scrollTop read reveals the move. A
 * test sets up positions and steps, runs the measurement, then checks the step, the frame index or
 * the log.
 */
#include "core/web/page_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

using namespace tivolen;
using namespace tivolen::web;

namespace {

// A small model of a browser: elements belong to a document (a focus group); Page Down moves
// the elements of the group that has the focus by their step, up to their end.
struct World;

// World::element fills this struct by position, so a new or reordered field has to be matched
// there. With the defaults an element accepts the focus, can be read without limit and has a step
// of 0.
struct Element {
    World* world = nullptr;
    std::string name;
    int group = 0;
    int top = 0;
    int step = 0;
    int end = INT_MAX;
    bool refuseFocus = false;
    std::optional<int> jumpTo;    // where Page Down puts it, whatever its step (any int at all)
    // A negative value leaves reading unlimited; ElementRef::scrollTop counts a positive one down
    // and throws at 0. With 1 the first read succeeds and the second throws, so an element can
    // fail between the readings before and after the key.
    int readsBeforeFailure = -1;  // reading scrollTop throws once this many reads were made
};

struct Frame;

struct Document {
    std::string name;
    int group = 0;
    Element* body = nullptr;  // nullptr: reading the body fails
    bool bodyIsText = true;   // false: the body is a frame set
    Element* root = nullptr;  // nullptr: no document element
    std::vector<Frame*> frames;
    bool refuseFrames = false;
    std::optional<int> claimedFrameCount;  // what the collection's length says, if not its size
};

struct Frame {
    std::string name;
    Document* document = nullptr;  // nullptr: no document to be had
    bool refuseItem = false;       // frames.item(i) fails
    bool refuseDocument = false;   // the browser's document read fails
};

// The containers are deques because push_back on a deque keeps references to existing items valid.
// Documents, frames, the Ref classes and TopPage hold such pointers or references while more items
// are added; a vector could move its contents and leave them dangling. Elements also point back to
// their World, so it must stay at one address.
struct World {
    std::vector<std::string> log;
    // The tests number their groups from 0, so -1 matches no element and a press before a
    // successful focus call moves nothing.
    int focused = -1;
    std::deque<Element> elements;
    std::deque<Document> documents;
    std::deque<Frame> frames;

    Element& element(const std::string& name, int group, int top, int step, int end = INT_MAX) {
        elements.push_back({this, name, group, top, step, end, false, std::nullopt, -1});
        return elements.back();
    }
    Document& document(const std::string& name, int group) {
        documents.emplace_back();
        documents.back().name = name;
        documents.back().group = group;
        return documents.back();
    }
    Frame& frame(const std::string& name, Document* doc) {
        frames.emplace_back();
        frames.back().name = name;
        frames.back().document = doc;
        return frames.back();
    }
    // Moves the whole focused group at once, so a body and a document element can both change on
    // one press. With top 2400, step 614 and end 2400 an element stays at 2400. A jump replaces
    // the sum altogether, which keeps the tests at the limits of int from overflowing here.
    void pressPageDown() {
        log.push_back("key");
        for (Element& e : elements)
            if (e.group == focused) e.top = e.jumpTo ? *e.jumpTo : std::min(e.top + e.step, e.end);
    }
    bool logged(const std::string& entry) const {
        return std::find(log.begin(), log.end(), entry) != log.end();
    }
    bool loggedPrefix(const std::string& prefix) const {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    }
};

class ElementRef : public ScrollElement {
public:
    explicit ElementRef(Element& e) : e_(e) {}
    int scrollTop() override {
        if (e_.readsBeforeFailure == 0) throw Error("the element went away");
        if (e_.readsBeforeFailure > 0) --e_.readsBeforeFailure;
        return e_.top;
    }
    void focus() override {
        // Logged before a possible refusal, so the log lists attempts. After a refusal the focus
        // stays with the group that had it, and the next key press moves that group.
        e_.world->log.push_back("focus " + e_.name);
        if (e_.refuseFocus) throw Error("focus refused");
        e_.world->focused = e_.group;
    }

private:
    Element& e_;
};

class DocumentRef;

class FrameRef : public ProbeFrame {
public:
    FrameRef(World& w, Frame& f) : w_(w), f_(f) {}
    std::unique_ptr<ProbeDocument> document() override;
    void focus() override {
        w_.log.push_back("focus " + f_.name);
        if (f_.document) w_.focused = f_.document->group;
    }

private:
    World& w_;
    Frame& f_;
};

class DocumentRef : public ProbeDocument {
public:
    DocumentRef(World& w, Document& d) : w_(w), d_(d) {}
    std::unique_ptr<ScrollElement> body() override {
        if (!d_.body) throw Error("no body");
        return std::make_unique<ElementRef>(*d_.body);
    }
    // Keeps two outcomes apart: a body that can't be read throws, a body that is a frame set gives
    // nullptr. In a frame the first means it is passed over, the second sends the search into the
    // frames inside it.
    std::unique_ptr<ScrollElement> textBody() override {
        if (!d_.body) throw Error("no body");
        if (!d_.bodyIsText) return nullptr;
        return std::make_unique<ElementRef>(*d_.body);
    }
    std::unique_ptr<ScrollElement> documentElementIfAny() override {
        if (!d_.root) return nullptr;
        return std::make_unique<ElementRef>(*d_.root);
    }
    int frameCount() override {
        w_.log.push_back("frames of " + d_.name);
        if (d_.refuseFrames) throw Error("access denied");
        return d_.claimedFrameCount ? *d_.claimedFrameCount : static_cast<int>(d_.frames.size());
    }
    std::unique_ptr<ProbeFrame> frame(int index) override {
        Frame& f = *d_.frames.at(static_cast<std::size_t>(index));
        w_.log.push_back("item " + f.name);
        if (f.refuseItem) throw Error("access denied");
        return std::make_unique<FrameRef>(w_, f);
    }

private:
    World& w_;
    Document& d_;
};

// Defined after DocumentRef because make_unique needs the complete type, while DocumentRef itself
// creates FrameRef objects. The tests expect both the error and the nullptr to make the search
// pass over the frame.
std::unique_ptr<ProbeDocument> FrameRef::document() {
    if (f_.refuseDocument) throw Error("access denied");
    if (!f_.document) return nullptr;
    return std::make_unique<DocumentRef>(w_, *f_.document);
}

class BrowserRef : public ProbeBrowser {
public:
    BrowserRef(World& w, Document* top) : w_(w), top_(top) {}
    bool rootRefuses = false;
    // A nullptr says that there is no document at all, and PageStep answers it with 0. A document
    // without a usable root throws instead, and that error reaches PageStep's caller.
    std::unique_ptr<ScrollElement> documentElement() override {
        if (!top_) return nullptr;
        if (rootRefuses || !top_->root) throw Error("no element");
        return std::make_unique<ElementRef>(*top_->root);
    }
    std::unique_ptr<ProbeDocument> document() override { return std::make_unique<DocumentRef>(w_, *top_); }

private:
    World& w_;
    Document* top_;
};

// A top page whose body and document element start at the top and do not move.
struct TopPage {
    // world has to come before the three references: members are initialized in the order of
    // declaration, and each reference is the result of a call on it.
    World world;
    Document& top = world.document("top", 0);
    Element& body = world.element("body", 0, 0, 0);
    Element& root = world.element("root", 0, 0, 0);
    TopPage() {
        top.body = &body;
        top.root = &root;
    }
    // A frame of the top document whose body scrolls by `step`.
    Frame& addFrame(const std::string& name, int step) {
        // The top document is already counted, so the first frame gets group 1, the second group
        // 2. With a group of its own, a frame that receives the key moves neither the top page nor
        // its neighbours.
        const int group = static_cast<int>(world.documents.size());
        Document& d = world.document(name + " doc", group);
        d.body = &world.element(name + " body", group, 0, step);
        d.root = &world.element(name + " root", group, 0, 0);
        Frame& f = world.frame(name, &d);
        top.frames.push_back(&f);
        return f;
    }
    // frameIndex goes in as the frame the caller insists on, or kNoFrame for no preference, and
    // comes back as the index of the frame where a step was found. The key action has changed the
    // model by the time it returns, so the readings after it need no waiting.
    int run(int& frameIndex) {
        BrowserRef browser(world, &top);
        return PageStep(
            browser, [this] { world.pressPageDown(); }, frameIndex);
    }
};

// One press moves both elements, by 614 and 700, because they share group 0, and the body's move
// is the answer. The log fixes the order too: document element focused, then body, then a single
// key.
TEST(WebPageStep, BodyStepComesFirstEvenWhenTheDocumentElementMovesToo) {
    TopPage page;
    page.body.step = 614;
    page.root.step = 700;
    int frameIndex = kNoFrame;
    EXPECT_EQ(page.run(frameIndex), 614);
    EXPECT_EQ(frameIndex, kNoFrame);
    const std::vector<std::string> expected = {"focus root", "focus body", "key"};
    EXPECT_EQ(page.world.log, expected);
}

TEST(WebPageStep, DocumentElementStepWhenTheBodyStays) {
    TopPage page;
    page.root.step = 560;
    int frameIndex = kNoFrame;
    EXPECT_EQ(page.run(frameIndex), 560);
}

// A body that stays at 2400 is not at the top, so the page itself scrolls and has reached its end.
// The frames are searched when body and document element both stay at 0; f0 would have given 300
// here.
TEST(WebPageStep, BodyAtItsEndGivesZeroWithoutLookingAtFrames) {
    TopPage page;
    page.body.top = 2400;
    page.body.step = 614;
    page.body.end = 2400;
    page.addFrame("f0", 300);
    int frameIndex = kNoFrame;
    EXPECT_EQ(page.run(frameIndex), 0);
    EXPECT_FALSE(page.world.loggedPrefix("frames of"));
    EXPECT_EQ(frameIndex, kNoFrame);
}

TEST(WebPageStep, DocumentElementAtItsEndGivesZeroWithoutLookingAtFrames) {
    TopPage page;
    page.root.top = 900;
    page.addFrame("f0", 300);
    int frameIndex = kNoFrame;
    EXPECT_EQ(page.run(frameIndex), 0);
    EXPECT_FALSE(page.world.loggedPrefix("frames of"));
}

TEST(WebPageStep, NoDocumentGivesZeroAndTouchesNothing) {
    World world;
    BrowserRef browser(world, nullptr);
    int frameIndex = 3;
    EXPECT_EQ(PageStep(
                  browser, [&] { world.pressPageDown(); }, frameIndex),
              0);
    EXPECT_TRUE(world.log.empty());
    EXPECT_EQ(frameIndex, 3);
}

TEST(WebPageStep, DocumentElementRefusingTheFocusIsIgnored) {
    TopPage page;
    page.root.refuseFocus = true;
    page.body.step = 614;
    int frameIndex = kNoFrame;
    EXPECT_EQ(page.run(frameIndex), 614);
}

// Unlike a refusal by the document element, this one is not swallowed, although group 0 already
// has the focus from the document element.
TEST(WebPageStep, BodyRefusingTheFocusPropagates) {
    TopPage page;
    page.body.refuseFocus = true;
    int frameIndex = kNoFrame;
    EXPECT_THROW(page.run(frameIndex), Error);
}

TEST(WebPageStep, DocumentElementThatIsNoElementPropagates) {
    TopPage page;
    BrowserRef browser(page.world, &page.top);
    browser.rootRefuses = true;
    int frameIndex = kNoFrame;
    EXPECT_THROW(PageStep(
                     browser, [] {}, frameIndex),
                 Error);
}

TEST(WebPageStep, MissingBodyPropagates) {
    TopPage page;
    page.top.body = nullptr;
    int frameIndex = kNoFrame;
    EXPECT_THROW(page.run(frameIndex), Error);
}

// The search runs from the last index down and stops at the first positive step, so f0 with its
// 250 is not even fetched.
TEST(WebPageStep, SecondOfTwoFramesIsTriedFirst) {
    TopPage page;
    page.addFrame("f0", 250);
    page.addFrame("f1", 400);
    int frameIndex = kNoFrame;
    EXPECT_EQ(page.run(frameIndex), 400);
    EXPECT_EQ(frameIndex, 1);
    EXPECT_FALSE(page.world.logged("focus f0"));
    EXPECT_FALSE(page.world.logged("item f0"));
}

TEST(WebPageStep, FirstFrameAnswersWhenTheSecondDoesNotMove) {
    TopPage page;
    page.addFrame("f0", 250);
    page.addFrame("f1", 0);
    int frameIndex = kNoFrame;
    EXPECT_EQ(page.run(frameIndex), 250);
    EXPECT_EQ(frameIndex, 0);
    // f1 did not move, and "go on with the next frame" means its own frames are not searched.
    const std::vector<std::string> expected = {"focus root", "focus body", "key", "frames of top",
                                               "item f1",    "focus f1",   "key", "item f0",
                                               "focus f0",   "key"};
    EXPECT_EQ(page.world.log, expected);
}

// A step counts only in the frame that was asked for. f1 moves by 400 but the caller gave 0, so
// the result is 0, while frameIndex still changes to 1 and tells where the scrolling happened.
TEST(WebPageStep, GivenFrameIndexAndAStepInAnotherFrameGivesZero) {
    TopPage page;
    page.addFrame("f0", 0);
    page.addFrame("f1", 400);
    int frameIndex = 0;
    EXPECT_EQ(page.run(frameIndex), 0);
    EXPECT_EQ(frameIndex, 1);
}

TEST(WebPageStep, GivenFrameIndexAndAStepInThatFrameCounts) {
    TopPage page;
    page.addFrame("f0", 0);
    page.addFrame("f1", 400);
    int frameIndex = 1;
    EXPECT_EQ(page.run(frameIndex), 400);
    EXPECT_EQ(frameIndex, 1);
}

TEST(WebPageStep, GivenFrameIndexAndNoStepAnywhereGivesZero) {
    TopPage page;
    page.addFrame("f0", 0);
    int frameIndex = 0;
    EXPECT_EQ(page.run(frameIndex), 0);
    EXPECT_EQ(frameIndex, 0);
}

TEST(WebPageStep, UnreachableFrameIsPassedOver) {
    TopPage page;
    page.addFrame("f0", 300);
    Frame& f1 = page.addFrame("f1", 999);
    f1.document = nullptr;
    int frameIndex = kNoFrame;
    EXPECT_EQ(page.run(frameIndex), 300);
    EXPECT_EQ(frameIndex, 0);
    EXPECT_FALSE(page.world.logged("focus f1"));
}

// Going down from f3, first the body read fails, then the document read, then the fetch of the
// frame itself. None of these errors may end the search before f0 gives its 300.
TEST(WebPageStep, FramesFailingInAnyWayArePassedOver) {
    TopPage page;
    page.addFrame("f0", 300);
    page.addFrame("f1", 999).refuseItem = true;
    page.addFrame("f2", 999).refuseDocument = true;
    page.addFrame("f3", 999).document->body = nullptr;
    int frameIndex = kNoFrame;
    EXPECT_EQ(page.run(frameIndex), 300);
    EXPECT_EQ(frameIndex, 0);
}

// Body and document element stay at 0, so the search gets as far as counting frames. The error
// comes out for the top document; the same refusal by a nested document is swallowed.
TEST(WebPageStep, UnreadableFramesOfTheTopDocumentPropagate) {
    TopPage page;
    page.top.refuseFrames = true;
    int frameIndex = kNoFrame;
    EXPECT_THROW(page.run(frameIndex), Error);
}

TEST(WebPageStep, NestedFrameSetIsSearchedAndFrameIndexIsTheInnerIndex) {
    TopPage page;
    page.addFrame("f0", 0);
    Frame& set = page.addFrame("f1", 0);
    set.document->bodyIsText = false;
    Document& outer = *set.document;
    // Three frames inside the frame set; the last does not move, the middle one does.
    for (int i = 0; i < 3; ++i) {
        const int group = static_cast<int>(page.world.documents.size());
        Document& d = page.world.document("n" + std::to_string(i) + " doc", group);
        d.body = &page.world.element("n" + std::to_string(i) + " body", group, 0, i == 1 ? 480 : 0);
        outer.frames.push_back(&page.world.frame("n" + std::to_string(i), &d));
    }
    int frameIndex = kNoFrame;
    EXPECT_EQ(page.run(frameIndex), 480);
    EXPECT_EQ(frameIndex, 1);
    EXPECT_FALSE(page.world.logged("focus f1"));  // a frame set's window is not focused
    EXPECT_FALSE(page.world.logged("item f0"));   // found inside f1: f0 is never tried
}

// The order is the reverse of the top page's: one press moves the document element by 520 and the
// body by 300, and 520 wins.
TEST(WebPageStep, FrameDocumentElementDecidesBeforeItsBody) {
    TopPage page;
    Frame& f = page.addFrame("f0", 300);
    f.document->root->step = 520;
    int frameIndex = kNoFrame;
    EXPECT_EQ(page.run(frameIndex), 520);
    EXPECT_EQ(frameIndex, 0);
}

// The body goes from 100 to 0. A reading of 0 after the key is taken as no step, so neither -100
// nor the index 0 is reported.
TEST(WebPageStep, FrameBodyBackAtZeroCountsAsNoStep) {
    TopPage page;
    Frame& f = page.addFrame("f0", -100);
    f.document->body->top = 100;
    int frameIndex = kNoFrame;
    EXPECT_EQ(page.run(frameIndex), 0);
    EXPECT_EQ(frameIndex, kNoFrame);
}

// The search starts with the last frame, set, and goes inside it, where inner moves from 200 to
// 150. A step of -50 does not end the search, so quiet is tried as well and passed over for want
// of a document, and -50 remains. The index 0 is inner's place within set; set itself is at 1.
TEST(WebPageStep, NegativeNestedStepIsTheResultWhenNothingPositiveFollows) {
    World world;
    Document& top = world.document("top", 0);
    const int g = 1;
    Document& set = world.document("set", g);
    set.body = &world.element("set body", g, 0, 0);
    set.bodyIsText = false;
    Document& inner = world.document("inner", 2);
    inner.body = &world.element("inner body", 2, 200, -50);
    set.frames.push_back(&world.frame("inner", &inner));
    top.frames.push_back(&world.frame("quiet", nullptr));
    top.frames.push_back(&world.frame("set", &set));
    DocumentRef doc(world, top);
    int frameIndex = kNoFrame;
    EXPECT_EQ(FramePageStep(
                  doc, [&] { world.pressPageDown(); }, frameIndex),
              -50);
    EXPECT_EQ(frameIndex, 0);
}

TEST(WebPageStep, NestedFramesThatCannotBeReadArePassedOver) {
    TopPage page;
    page.addFrame("f0", 300);
    Frame& set = page.addFrame("f1", 0);
    set.document->bodyIsText = false;
    set.document->refuseFrames = true;
    int frameIndex = kNoFrame;
    EXPECT_EQ(page.run(frameIndex), 300);
    EXPECT_EQ(frameIndex, 0);
}

// ---- page-reported numbers at the ends of int ------------------------------------------------

struct MoveCase {
    const char* name;
    int bodyBefore, bodyAfter, rootBefore, rootAfter;
    int step;
};

class WebPageStepMoves : public ::testing::TestWithParam<MoveCase> {};

// A difference that does not fit an int becomes the nearest limit. From -2147483647 to 1024 is
// 2147484671, so INT_MAX is expected; from INT_MAX to -5 is -2147483652, so INT_MIN is. A body
// that moves would hide the document element, so the root cases keep the body at 0.
TEST_P(WebPageStepMoves, StepIsTheMoveAsFarAsAnIntReaches) {
    const MoveCase& c = GetParam();
    TopPage page;
    page.body.top = c.bodyBefore;
    page.body.jumpTo = c.bodyAfter;
    page.root.top = c.rootBefore;
    page.root.jumpTo = c.rootAfter;
    int frameIndex = kNoFrame;
    EXPECT_EQ(page.run(frameIndex), c.step);
    EXPECT_EQ(frameIndex, kNoFrame);
}

INSTANTIATE_TEST_SUITE_P(
    Web, WebPageStepMoves,
    ::testing::Values(MoveCase{"OrdinaryBodyStep", 0, 614, 0, 0, 614},
                      MoveCase{"BodyFromNearIntMinUpByFarMoreThanAnInt", -2147483647, 1024, 0, 0, INT_MAX},
                      MoveCase{"BodyFromIntMaxDownToIntMin", INT_MAX, INT_MIN, 0, 0, INT_MIN},
                      MoveCase{"BodyFromIntMinUpToIntMax", INT_MIN, INT_MAX, 0, 0, INT_MAX},
                      MoveCase{"BodyByExactlyIntMax", 0, INT_MAX, 0, 0, INT_MAX},
                      MoveCase{"RootFromNearIntMinUp", 0, 0, -2147483647, 1024, INT_MAX},
                      MoveCase{"RootFromIntMaxDown", 0, 0, INT_MAX, -5, INT_MIN},
                      MoveCase{"NegativeBodyThatStaysIsNoStep", -2147483647, -2147483647, 0, 0, 0}),
    [](const ::testing::TestParamInfo<MoveCase>& p) { return std::string(p.param.name); });

struct FrameMoveCase {
    const char* name;
    int before, after;
    bool root;  // the frame's document element moves, otherwise its body
    int step;
};

class WebFramePageStepMoves : public ::testing::TestWithParam<FrameMoveCase> {};

TEST_P(WebFramePageStepMoves, StepIsTheMoveAsFarAsAnIntReaches) {
    const FrameMoveCase& c = GetParam();
    TopPage page;
    Frame& f = page.addFrame("f0", 0);
    // The other element stays at 0 and leaves the decision to this one. INT_MAX to -2 is
    // -2147483649, one below INT_MIN, and gives INT_MIN. INT_MIN to 0 is a huge move, but ending
    // at 0 counts as no step.
    Element& moving = c.root ? *f.document->root : *f.document->body;
    moving.top = c.before;
    moving.jumpTo = c.after;
    int frameIndex = kNoFrame;
    EXPECT_EQ(page.run(frameIndex), c.step);
    EXPECT_EQ(frameIndex, c.step == 0 ? kNoFrame : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Web, WebFramePageStepMoves,
    ::testing::Values(FrameMoveCase{"BodyFromNearIntMinUp", -2147483647, 1024, false, INT_MAX},
                      FrameMoveCase{"BodyFromIntMaxDown", INT_MAX, -2, false, INT_MIN},
                      FrameMoveCase{"RootFromIntMinUp", INT_MIN, INT_MAX, true, INT_MAX},
                      FrameMoveCase{"RootFromIntMaxDown", INT_MAX, INT_MIN, true, INT_MIN},
                      FrameMoveCase{"RootBackToZeroIsNoStep", INT_MIN, 0, true, 0}),
    [](const ::testing::TestParamInfo<FrameMoveCase>& p) { return std::string(p.param.name); });

// f0 would scroll by 300, so a search that went ahead despite the count would show as a step or an
// "item" entry. INT_MIN is in the list because taking 1 from it to get the last index would
// overflow.
TEST(WebPageStep, AFrameCountBelowOneMeansNoFrames) {
    for (const int claimed : {INT_MIN, INT_MIN + 1, -1, 0}) {
        TopPage page;
        page.addFrame("f0", 300);
        page.top.claimedFrameCount = claimed;
        int frameIndex = kNoFrame;
        EXPECT_EQ(page.run(frameIndex), 0) << claimed;
        EXPECT_EQ(frameIndex, kNoFrame);
        EXPECT_FALSE(page.world.loggedPrefix("item")) << claimed;
    }
}

TEST(WebPageStep, EachFrameIsJudgedByItsOwnReadingsOnly) {
    // Last frame first: f2's document element stays at 11; f1's reads 0 and then its body can't
    // be read after the key; f0 has no document element and does not move. Nothing moved.
    TopPage page;
    Frame& f0 = page.addFrame("f0", 0);
    Frame& f1 = page.addFrame("f1", 0);
    Frame& f2 = page.addFrame("f2", 0);
    // Carried over to f1 or f0, whose readings are 0 or missing, this 11 would make a difference
    // that looks like a move.
    f2.document->root->top = 11;
    f1.document->body->readsBeforeFailure = 1;
    f0.document->root = nullptr;
    int frameIndex = kNoFrame;
    EXPECT_EQ(page.run(frameIndex), 0);
    EXPECT_EQ(frameIndex, kNoFrame);
    EXPECT_TRUE(page.world.logged("focus f0"));  // f0 was measured, not skipped
}

}  // namespace
