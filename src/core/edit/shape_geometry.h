#pragma once
// The measures the hit tests, the bounds and the flattening must agree on: where a shape's
// strokes run and how large its parts are. Coordinates here are continuous, a pixel (x, y)
// being the unit square from (x, y) to (x + 1, y + 1), so a point's centre is (x + 0.5, y + 0.5).
#include <algorithm>
#include <cmath>

#include "core/edit/document.h"
#include "core/geometry.h"

namespace tivolen::edit::detail {

struct Vec {
    double x = 0;
    double y = 0;
};

inline Vec CentreOf(Point p) {
    return {p.x + 0.5, p.y + 0.5};
}

inline int StrokeWidth(const Object& o) {
    const int w = PixelsOf(o.lineWidth);
    return o.kind == ObjectKind::Highlighter ? w * kHighlighterWidthFactor : w;
}

// The arrow's head: its length along the shaft and its half width, both growing with the line.
struct ArrowHead {
    double length = 0;
    double halfWidth = 0;
};
inline ArrowHead ArrowHeadFor(int width) {
    return {3.0 * width + 6.0, 1.5 * width + 3.0};
}

// A numbered circle's diameter and the size its digits are drawn at.
inline int NumberDiameter(const Object& o) {
    return PixelsOf(o.textSize) * 3 / 2;
}
inline int NumberRadius(const Object& o) {
    return NumberDiameter(o) / 2;
}
inline int NumberDigitSize(const Object& o) {
    return PixelsOf(o.textSize);
}

// The box of two corner pixels, both included.
inline EdgeRect BoxOf(Point a, Point b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1};
}
// The box of every point of a stroke, each pixel included.
inline EdgeRect PointsBox(const std::vector<Point>& points) {
    if (points.empty()) return {};
    EdgeRect r{points[0].x, points[0].y, points[0].x + 1, points[0].y + 1};
    for (const Point& p : points) {
        r.left = std::min(r.left, p.x);
        r.top = std::min(r.top, p.y);
        r.right = std::max(r.right, p.x + 1);
        r.bottom = std::max(r.bottom, p.y + 1);
    }
    return r;
}

inline bool IsEmpty(const EdgeRect& r) {
    return r.right <= r.left || r.bottom <= r.top;
}
inline EdgeRect Intersect(const EdgeRect& a, const EdgeRect& b) {
    EdgeRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
    if (IsEmpty(r)) return {};
    return r;
}
inline EdgeRect Union(const EdgeRect& a, const EdgeRect& b) {
    if (IsEmpty(a)) return b;
    if (IsEmpty(b)) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}
inline EdgeRect Inflate(const EdgeRect& r, int by) {
    if (IsEmpty(r)) return {};
    return {r.left - by, r.top - by, r.right + by, r.bottom + by};
}
inline bool Contains(const EdgeRect& r, Point p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

inline double DistanceToSegment(Vec p, Vec a, Vec b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

}  // namespace tivolen::edit::detail
