#include "core/edit/flatten.h"

#include <agg_conv_stroke.h>
#include <agg_ellipse.h>
#include <agg_path_storage.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_scanline_u.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/edit/mosaic.h"
#include "core/edit/shape_geometry.h"

// AGG's vertex sources fill their out-parameters only for some commands, which GCC cannot see
// through once add_path is inlined here; the rasteriser never reads them for the others.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace tivolen::edit {

using detail::CentreOf;
using detail::Intersect;
using detail::IsEmpty;
using detail::Vec;

Surface SurfaceOf(image::PixelBuffer& buffer, Point origin) {
    return {buffer.data(), buffer.width(), buffer.height(), static_cast<std::ptrdiff_t>(buffer.stride()),
            origin.x,      origin.y};
}

namespace {

// Where the pixels of one flattening go: the surface, addressed in picture coordinates, and the
// rectangle of it that is being drawn.
struct Target {
    const Surface& surface;
    EdgeRect area;
    std::uint8_t* at(int x, int y) const {
        return surface.pixels + static_cast<std::ptrdiff_t>(y - surface.originY) * surface.stride +
               static_cast<std::ptrdiff_t>(x - surface.originX) * 4;
    }
};

std::uint8_t Mix(unsigned under, unsigned over, unsigned cover) {
    return static_cast<std::uint8_t>((under * (255 - cover) + over * cover + 127) / 255);
}

enum class Blend {
    Over,      // the colour laid over the picture by the coverage
    Multiply,  // the highlighter: the picture tinted by the colour, dark stays dark
};

// Rasterises a path and hands over its anti-aliased coverage row by row, only within rect.
// The clip box is the same for every area drawn (the canvas), so the cells, and with them every
// pixel's coverage, never depend on which part of the picture is redrawn.
template <class VertexSource, class Spans>
void Sweep(VertexSource& path, const EdgeRect& clip, const EdgeRect& rect, Spans spans) {
    if (IsEmpty(rect)) return;
    agg::rasterizer_scanline_aa<> ras;
    ras.clip_box(clip.left, clip.top, clip.right, clip.bottom);
    ras.filling_rule(agg::fill_non_zero);
    ras.add_path(path);
    if (!ras.rewind_scanlines()) return;
    agg::scanline_u8 sl;
    sl.reset(ras.min_x(), ras.max_x());
    while (ras.sweep_scanline(sl)) {
        const int y = sl.y();
        if (y < rect.top) continue;
        if (y >= rect.bottom) break;
        auto span = sl.begin();
        for (unsigned n = sl.num_spans(); n > 0; --n, ++span) {
            const int from = std::max<int>(span->x, rect.left);
            const int to = std::min<int>(span->x + span->len, rect.right);
            if (from < to) spans(y, from, span->covers + (from - span->x), to - from);
        }
    }
}

// Lays coverage over the target's pixels in a colour.
void Lay(const Target& t, int y, int x, const std::uint8_t* covers, int len, Color color, Blend blend) {
    std::uint8_t* p = t.at(x, y);
    for (int i = 0; i < len; ++i, p += 4) {
        const unsigned cover = covers[i];
        if (cover == 0) continue;
        if (blend == Blend::Over) {
            p[0] = Mix(p[0], color.b, cover);
            p[1] = Mix(p[1], color.g, cover);
            p[2] = Mix(p[2], color.r, cover);
        } else {
            p[0] = Mix(p[0], (p[0] * color.b + 127u) / 255u, cover);
            p[1] = Mix(p[1], (p[1] * color.g + 127u) / 255u, cover);
            p[2] = Mix(p[2], (p[2] * color.r + 127u) / 255u, cover);
        }
    }
}

// One path laid straight onto the pixels, for the objects that are one path.
template <class VertexSource>
void FillPath(VertexSource& path, const EdgeRect& clip, const Target& t, const EdgeRect& rect, Color color,
              Blend blend) {
    Sweep(path, clip, rect, [&](int y, int x, const std::uint8_t* covers, int len) {
        Lay(t, y, x, covers, len, color, blend);
    });
}

template <class Path>
void FillStroke(Path& path, double width, agg::line_cap_e cap, agg::line_join_e join, const EdgeRect& clip,
                const Target& t, const EdgeRect& rect, Color color, Blend blend) {
    agg::conv_stroke<Path> stroke(path);
    stroke.width(width);
    stroke.line_cap(cap);
    stroke.line_join(join);
    // The inner side of a sharp turn rounded too: a mitred one reaches out of the stroke's band.
    stroke.inner_join(agg::inner_round);
    FillPath(stroke, clip, t, rect, color, blend);
}

// Coverage of several paths of one object (an arrow's shaft and head) over the part of the
// area its bounds reach, laid over the pixels once.
class Coverage {
public:
    Coverage(EdgeRect rect) : rect_(rect) {
        if (!IsEmpty(rect_))
            cells_.assign(static_cast<std::size_t>(rect_.right - rect_.left) * (rect_.bottom - rect_.top), 0);
    }
    EdgeRect rect() const { return rect_; }
    std::uint8_t& at(int x, int y) {
        return cells_[static_cast<std::size_t>(y - rect_.top) * (rect_.right - rect_.left) +
                      (x - rect_.left)];
    }

    // Adds a path's anti-aliased coverage, each pixel keeping the larger of what it had and
    // what the path gives. Within one path overlaps never add up (non-zero winding saturates),
    // so a stroke that crosses itself covers the crossing once.
    template <class VertexSource>
    void add(VertexSource& path, const EdgeRect& clip) {
        Sweep(path, clip, rect_, [&](int y, int x, const std::uint8_t* covers, int len) {
            for (int i = 0; i < len; ++i) {
                std::uint8_t& c = at(x + i, y);
                c = std::max(c, covers[i]);
            }
        });
    }

    void composite(const Target& t, Color color, Blend blend) const {
        if (IsEmpty(rect_)) return;
        const int width = rect_.right - rect_.left;
        for (int y = rect_.top; y < rect_.bottom; ++y)
            Lay(t, y, rect_.left, cells_.data() + static_cast<std::size_t>(y - rect_.top) * width, width,
                color, blend);
    }

private:
    EdgeRect rect_;
    std::vector<std::uint8_t> cells_;
};

void CompositeMask(const Target& t, const TextMask& mask, Point at, Color color) {
    const EdgeRect r = Intersect(t.area, {at.x, at.y, at.x + mask.width, at.y + mask.height});
    for (int y = r.top; y < r.bottom; ++y) {
        std::uint8_t* p = t.at(r.left, y);
        for (int x = r.left; x < r.right; ++x, p += 4) {
            const unsigned cover = mask.at(x - at.x, y - at.y);
            if (cover == 0) continue;
            p[0] = Mix(p[0], color.b, cover);
            p[1] = Mix(p[1], color.g, cover);
            p[2] = Mix(p[2], color.r, cover);
        }
    }
}

agg::path_storage Polyline(const std::vector<Point>& points) {
    agg::path_storage path;
    const Vec first = CentreOf(points[0]);
    path.move_to(first.x, first.y);
    if (points.size() == 1) {
        // A click with the pen: a dot, which the stroker makes of a segment too short to see.
        path.line_to(first.x + 0.01, first.y);
    }
    for (std::size_t i = 1; i < points.size(); ++i) {
        const Vec v = CentreOf(points[i]);
        path.line_to(v.x, v.y);
    }
    return path;
}

template <class Path>
void AddStroke(Coverage& cov, Path& path, double width, agg::line_cap_e cap, agg::line_join_e join,
               const EdgeRect& clip) {
    agg::conv_stroke<Path> stroke(path);
    stroke.width(width);
    stroke.line_cap(cap);
    stroke.line_join(join);
    stroke.inner_join(agg::inner_round);
    cov.add(stroke, clip);
}

void DrawArrow(Coverage& cov, const Object& o, const EdgeRect& clip) {
    const Vec a = CentreOf(o.points[0]), b = CentreOf(o.points[1]);
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    if (length <= 0) return;
    const double ux = dx / length, uy = dy / length;
    const int w = detail::StrokeWidth(o);
    detail::ArrowHead head = detail::ArrowHeadFor(w);
    if (head.length > length) {  // a short arrow is all head, in proportion
        head.halfWidth *= length / head.length;
        head.length = length;
    }
    // The shaft ends inside the head so that no seam shows between them.
    const double shaftEnd = length - head.length / 2;
    if (shaftEnd > 0) {
        agg::path_storage shaft;
        shaft.move_to(a.x, a.y);
        shaft.line_to(a.x + ux * shaftEnd, a.y + uy * shaftEnd);
        AddStroke(cov, shaft, w, agg::round_cap, agg::round_join, clip);
    }
    const double bx = b.x - ux * head.length, by = b.y - uy * head.length;
    agg::path_storage tip;
    tip.move_to(b.x, b.y);
    tip.line_to(bx - uy * head.halfWidth, by + ux * head.halfWidth);
    tip.line_to(bx + uy * head.halfWidth, by - ux * head.halfWidth);
    tip.close_polygon();
    cov.add(tip, clip);
}

void DrawObject(const Document& document, const Object& o, const Target& t, const EdgeRect& canvas) {
    const TextMask* mask = nullptr;
    if (o.kind == ObjectKind::Text || o.kind == ObjectKind::Number) mask = document.textMask(o.id);
    const EdgeRect bounds = Intersect(Bounds(o, mask), t.area);
    if (IsEmpty(bounds)) return;
    const int w = detail::StrokeWidth(o);
    switch (o.kind) {
        case ObjectKind::Arrow: {
            Coverage cov(bounds);
            DrawArrow(cov, o, canvas);
            cov.composite(t, o.color, Blend::Over);
            return;
        }
        case ObjectKind::Line:
        case ObjectKind::Pen:
        case ObjectKind::Highlighter: {
            agg::path_storage path = Polyline(o.points);
            FillStroke(path, w, agg::round_cap, agg::round_join, canvas, t, bounds, o.color,
                       o.kind == ObjectKind::Highlighter ? Blend::Multiply : Blend::Over);
            return;
        }
        case ObjectKind::Rectangle: {
            const EdgeRect box = detail::BoxOf(o.points[0], o.points[1]);
            agg::path_storage path;
            path.move_to(box.left + 0.5, box.top + 0.5);
            path.line_to(box.right - 0.5, box.top + 0.5);
            path.line_to(box.right - 0.5, box.bottom - 0.5);
            path.line_to(box.left + 0.5, box.bottom - 0.5);
            path.close_polygon();
            FillStroke(path, w, agg::square_cap, agg::miter_join, canvas, t, bounds, o.color, Blend::Over);
            return;
        }
        case ObjectKind::Ellipse: {
            const EdgeRect box = detail::BoxOf(o.points[0], o.points[1]);
            agg::ellipse outline((box.left + box.right) / 2.0, (box.top + box.bottom) / 2.0,
                                 (box.right - box.left - 1) / 2.0, (box.bottom - box.top - 1) / 2.0);
            FillStroke(outline, w, agg::round_cap, agg::round_join, canvas, t, bounds, o.color, Blend::Over);
            return;
        }
        case ObjectKind::Text:
            if (mask != nullptr) CompositeMask(t, *mask, o.points[0], o.color);
            return;
        case ObjectKind::Number: {
            const Vec c = CentreOf(o.points[0]);
            const double r = detail::NumberDiameter(o) / 2.0;
            agg::ellipse disc(c.x, c.y, r, r);
            FillPath(disc, canvas, t, bounds, o.color, Blend::Over);
            if (mask != nullptr && !mask->empty()) {
                // Light colours carry dark digits.
                const int luma = (o.color.r * 299 + o.color.g * 587 + o.color.b * 114) / 1000;
                const Color digits = luma > 160 ? Color{0, 0, 0} : Color{255, 255, 255};
                const Point at{static_cast<int>(std::lround(c.x - mask->width / 2.0)),
                               static_cast<int>(std::lround(c.y - mask->height / 2.0))};
                CompositeMask(t, *mask, at, digits);
            }
            return;
        }
        case ObjectKind::HideBox:
        case ObjectKind::Mosaic:
            return;  // drawn before everything else
    }
}

}  // namespace

void FlattenArea(const Document& document, EdgeRect area, const Surface& surface) {
    const EdgeRect canvas = document.canvas();
    const EdgeRect surfaceRect{surface.originX, surface.originY, surface.originX + surface.width,
                               surface.originY + surface.height};
    const EdgeRect a = Intersect(Intersect(area, canvas), surfaceRect);
    if (IsEmpty(a)) return;
    const Target t{surface, a};

    const image::PixelBuffer& base = document.base();
    for (int y = a.top; y < a.bottom; ++y)
        std::memcpy(t.at(a.left, y), base.row(y) + static_cast<std::size_t>(a.left) * 4,
                    static_cast<std::size_t>(a.right - a.left) * 4);

    const HiddenLayers hidden(document);
    hidden.fill(a, [&](int x, int y) { return t.at(x, y); });

    for (const Object& o : document.objects())
        if (!IsHiding(o.kind) && !o.points.empty()) DrawObject(document, o, t, canvas);
}

image::PixelBuffer Flatten(const Document& document) {
    const EdgeRect c = document.canvas();
    image::PixelBuffer out(c.right - c.left, c.bottom - c.top, 32);
    if (out.empty()) return out;
    FlattenArea(document, c, SurfaceOf(out, {c.left, c.top}));
    return out;
}

int FlattenedRows::width() const {
    return document_.canvas().right - document_.canvas().left;
}
int FlattenedRows::height() const {
    return document_.canvas().bottom - document_.canvas().top;
}

image::PixelBuffer FlattenedRows::rows(int first, int count) {
    const EdgeRect c = document_.canvas();
    count = std::clamp(count, 0, height() - std::clamp(first, 0, height()));
    const bool inStrip =
        !strip_.empty() && first >= stripFirst_ && first + count <= stripFirst_ + strip_.height();
    if (!inStrip) {
        const int rowsToMake = std::min(std::max(kStripRows, count), height() - first);
        if (strip_.width() != width() || strip_.height() != rowsToMake)
            strip_ = image::PixelBuffer(width(), rowsToMake, 32);
        stripFirst_ = first;
        FlattenArea(document_, {c.left, c.top + first, c.right, c.top + first + rowsToMake},
                    SurfaceOf(strip_, {c.left, c.top + first}));
    }
    image::PixelBuffer out(width(), count, 32);
    if (count > 0)
        std::memcpy(out.data(), strip_.row(first - stripFirst_),
                    static_cast<std::size_t>(count) * strip_.stride());
    return out;
}

}  // namespace tivolen::edit
