#pragma once
// Window shapes as lists of rectangles. The frames are built the way the system builds their
// window regions: a full rectangle with other rectangles cut out of it, in order. Keeping the
// arithmetic here lets the shapes be checked pixel by pixel without a window system.
#include <vector>

#include "core/geometry.h"

namespace tivolen::capture {

using RectList = std::vector<EdgeRect>;

// The same span with left <= right and top <= bottom.
EdgeRect Normalized(const EdgeRect& r);
bool IsEmpty(const EdgeRect& r);
bool Contains(const EdgeRect& r, int x, int y);
bool Contains(const RectList& shape, int x, int y);
long long Area(const RectList& shape);

// Removes `cut` from a shape of disjoint rectangles; the result stays disjoint. Each rectangle
// that `cut` overlaps falls into at most four pieces: the full-width band above the cut, the
// full-width band below it, then the parts left and right of it.
RectList Subtract(const RectList& shape, const EdgeRect& cut);

// The full rectangle (0, 0, width, height) with each of `cuts` removed in turn.
RectList CutShape(int width, int height, const std::vector<EdgeRect>& cuts);

}  // namespace tivolen::capture
