/*
 * Builds a shape by starting from one full rectangle and cutting others out of it in turn.
 * CutShape feeds each result of Subtract into the next cut, so the list stays free of overlaps,
 * and Area relies on that when it simply adds up the rectangles. Right and bottom edges are
 * exclusive throughout.
 */
#include "core/capture/rect_list.h"

#include <algorithm>

namespace tivolen::capture {

EdgeRect Normalized(const EdgeRect& r) {
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
            std::max(r.top, r.bottom)};
}

bool IsEmpty(const EdgeRect& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

bool Contains(const EdgeRect& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

bool Contains(const RectList& shape, int x, int y) {
    return std::any_of(shape.begin(), shape.end(), [&](const EdgeRect& r) { return Contains(r, x, y); });
}

long long Area(const RectList& shape) {
    long long total = 0;
    for (const EdgeRect& r : shape)
        if (!IsEmpty(r)) total += static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
    return total;
}

RectList Subtract(const RectList& shape, const EdgeRect& rawCut) {
    const EdgeRect cut = Normalized(rawCut);
    RectList out;
    for (const EdgeRect& r : shape) {
        // Where the two don't meet, this comes out reversed or without extent, and the rectangle
        // is kept whole.
        const EdgeRect overlap{std::max(r.left, cut.left), std::max(r.top, cut.top),
                               std::min(r.right, cut.right), std::min(r.bottom, cut.bottom)};
        if (IsEmpty(overlap)) {
            out.push_back(r);
            continue;
        }
        // Cutting {3,3,7,7} from {0,0,10,10} leaves {0,0,10,3}, {0,7,10,10}, {0,3,3,7} and
        // {7,3,10,7}: 30 + 30 + 12 + 12 = 84, which is 100 less the 16 removed.
        const EdgeRect pieces[] = {
            {r.left, r.top, r.right, overlap.top},
            {r.left, overlap.bottom, r.right, r.bottom},
            {r.left, overlap.top, overlap.left, overlap.bottom},
            {overlap.right, overlap.top, r.right, overlap.bottom},
        };
        for (const EdgeRect& p : pieces)
            if (!IsEmpty(p)) out.push_back(p);
    }
    return out;
}

RectList CutShape(int width, int height, const std::vector<EdgeRect>& cuts) {
    RectList shape;
    const EdgeRect whole = Normalized({0, 0, width, height});
    if (!IsEmpty(whole)) shape.push_back(whole);
    for (const EdgeRect& c : cuts) shape = Subtract(shape, c);
    return shape;
}

}  // namespace tivolen::capture
