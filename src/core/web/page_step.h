#pragma once
// The page step: how many pixels one press of Page Down scrolls the page shown in a browser,
// looking into frames (last first, nested ones too) when the top document does not scroll
// itself. The browser's document objects are reached through the small interfaces below, which
// the Win32 layer implements over the document interfaces of the browser control and the tests
// implement with fakes.
#include <functional>
#include <memory>

namespace tivolen::web {

// frameIndex when no frame is meant.
inline constexpr int kNoFrame = -1;

// An element with a vertical scroll position: a body or a document element.
class ScrollElement {
public:
    virtual ~ScrollElement() = default;
    virtual int scrollTop() = 0;
    virtual void focus() = 0;
};

class ProbeDocument;

// A frame's window object, as the frames collection hands it out.
class ProbeFrame {
public:
    virtual ~ProbeFrame() = default;
    // The document of the browser behind the frame's window; nullptr when there is none to be
    // had (no browser service, or no HTML document). Throws when the browser's document can't
    // be read.
    virtual std::unique_ptr<ProbeDocument> document() = 0;
    virtual void focus() = 0;
};

class ProbeDocument {
public:
    virtual ~ProbeDocument() = default;
    // The body as an element that takes the focus. Throws when it can't be had.
    virtual std::unique_ptr<ScrollElement> body() = 0;
    // The body as a text container; nullptr when it is none (the body of a frame-set page).
    // Throws when the body can't be read. Its focus() is never called.
    virtual std::unique_ptr<ScrollElement> textBody() = 0;
    // The document element; nullptr when any step of getting it fails.
    virtual std::unique_ptr<ScrollElement> documentElementIfAny() = 0;
    // The frames collection's length and its items. Both throw on failure.
    virtual int frameCount() = 0;
    virtual std::unique_ptr<ProbeFrame> frame(int index) = 0;
};

// The web-browser object of a page.
class ProbeBrowser {
public:
    virtual ~ProbeBrowser() = default;
    // The document element of the browser's document: nullptr when the document can't be read
    // as a document with a document element at all (nothing loaded, not HTML); throws when
    // the document is there but its element is not a scrollable element.
    virtual std::unique_ptr<ScrollElement> documentElement() = 0;
    // The browser's document, read again. Throws when it can't be had.
    virtual std::unique_ptr<ProbeDocument> document() = 0;
};

// Sends one Page Down (key down, then key up) to the window and returns after the window has
// processed both.
using PressPageDown = std::function<void()>;

// The step of the browser's page. The top document's body decides first, then its document
// element; a top document scrolled away from its start that did not move has reached its end
// (0, frames are not looked at). Only when nothing is scrolled and nothing moved are the frames
// searched: then frameIndex, given as kNoFrame, names the frame that moved; given as another
// index, a step found in a frame of a different index counts as 0.
// Errors of the top document (other than a missing document, which gives 0) propagate.
int PageStep(ProbeBrowser& browser, const PressPageDown& pressPageDown, int& frameIndex);

// The step found in the document's frames, last frame first, each frame's nested frames
// searched when the frame itself did not move; each frame is judged by its own readings only.
// Sets frameIndex to the index of the moving frame
// within its own collection, at whatever depth. A frame that fails in any way is passed over.
// Returns 0, a step (a move beyond the range of int is given as the int furthest in its
// direction), or the last non-positive value a nested search gave. Only reading the
// document's own frames collection can throw.
int FramePageStep(ProbeDocument& document, const PressPageDown& pressPageDown, int& frameIndex);

}  // namespace tivolen::web
