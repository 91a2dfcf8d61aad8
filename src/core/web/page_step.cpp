#include "core/web/page_step.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/failure.h"

namespace tivolen::web {

namespace {

// after - before, with both as the page reports them: any int at all. A move further than an
// int can say is reported as the furthest one in its direction.
int Moved(int before, int after) {
    const std::int64_t d = std::int64_t{after} - before;
    return static_cast<int>(
        std::clamp<std::int64_t>(d, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

int PageStep(ProbeBrowser& browser, const PressPageDown& pressPageDown, int& frameIndex) {
    const std::unique_ptr<ScrollElement> documentElement = browser.documentElement();
    if (!documentElement) return 0;
    IgnoreFailure(
        "some documents refuse the focus on their root element; the body's focus below is the "
        "one that matters for where the key goes",
        [&] { documentElement->focus(); });
    const std::unique_ptr<ProbeDocument> document = browser.document();
    const std::unique_ptr<ScrollElement> body = document->body();
    body->focus();

    const int bodyBefore = body->scrollTop();
    const int rootBefore = documentElement->scrollTop();
    pressPageDown();
    const int bodyAfter = body->scrollTop();
    const int rootAfter = documentElement->scrollTop();

    // Which element scrolls depends on the document's mode; the body is asked first.
    if (bodyAfter != bodyBefore) return Moved(bodyBefore, bodyAfter);
    if (rootAfter != rootBefore) return Moved(rootBefore, rootAfter);
    // Scrolled, but it did not move: the end of the page is reached, frames or not.
    if (bodyBefore > 0) return 0;
    if (rootBefore > 0) return 0;

    const int given = frameIndex;
    const int step = FramePageStep(*document, pressPageDown, frameIndex);
    // The caller asked about one particular frame; a step of another frame is not its answer.
    if (given != kNoFrame && frameIndex != given) return 0;
    return step;
}

int FramePageStep(ProbeDocument& document, const PressPageDown& pressPageDown, int& frameIndex) {
    int result = 0;
    const int count = document.frameCount();
    // The last frame first: in the usual frame sets the content frame comes after the menus.
    // A count below 1 (whatever the collection claims) means no frames.
    for (int i = count > 0 ? count - 1 : -1; i >= 0; --i) {
        bool answered = false;
        IgnoreFailure(
            "a frame from another site, or one that went away: the next frame may still answer", [&] {
                const std::unique_ptr<ProbeFrame> frame = document.frame(i);
                const std::unique_ptr<ProbeDocument> frameDocument = frame->document();
                if (!frameDocument) return;  // nothing reachable, nothing to search
                if (const std::unique_ptr<ScrollElement> body = frameDocument->textBody()) {
                    frame->focus();
                    const std::unique_ptr<ScrollElement> root = frameDocument->documentElementIfAny();
                    // Each frame compares only its own readings: values left over from another
                    // frame, perhaps half-read before it failed, would report a move that never was.
                    int rootBefore = 0;
                    int rootAfter = 0;
                    const int bodyBefore = body->scrollTop();
                    if (root) rootBefore = root->scrollTop();
                    pressPageDown();
                    const int bodyAfter = body->scrollTop();
                    if (root) rootAfter = root->scrollTop();

                    if (rootBefore != rootAfter && rootAfter != 0) {
                        frameIndex = i;
                        result = Moved(rootBefore, rootAfter);
                        answered = true;
                        return;
                    }
                    if (bodyAfter == bodyBefore || bodyAfter == 0) return;
                    frameIndex = i;
                    result = Moved(bodyBefore, bodyAfter);
                    answered = true;
                    return;
                }
                // A frame set inside the frame: its own frames may scroll.
                result = FramePageStep(*frameDocument, pressPageDown, frameIndex);
                answered = result > 0;
            });
        if (answered) return result;
    }
    return result;
}

}  // namespace tivolen::web
