#include "core/edit/mosaic.h"

#include <algorithm>

#include "core/edit/shape_geometry.h"

namespace tivolen::edit {

namespace {

inline constexpr Color kNoBorderColor{0x80, 0x80, 0x80};

int BlockOf(const std::vector<int>& bounds, int v) {
    return static_cast<int>(std::upper_bound(bounds.begin(), bounds.end(), v) - bounds.begin()) - 1;
}

}  // namespace

EdgeRect HiddenLayers::Clip(const EdgeRect& a, const EdgeRect& b) {
    return detail::Intersect(a, b);
}

std::vector<int> HiddenLayers::Splits(int from, int to) {
    const int length = to - from;
    const int n = std::max(1, length / kMosaicBlock);
    std::vector<int> out(static_cast<std::size_t>(n) + 1);
    for (int i = 0; i <= n; ++i)
        out[static_cast<std::size_t>(i)] = from + static_cast<int>(static_cast<long long>(length) * i / n);
    return out;
}

Color HiddenLayers::Layer::colorAt(int x, int y) const {
    if (!mosaic) return fill;
    const int column = BlockOf(xs, x), row = BlockOf(ys, y);
    return blocks[static_cast<std::size_t>(row) * (xs.size() - 1) + static_cast<std::size_t>(column)];
}

HiddenLayers::HiddenLayers(const Document& document) : document_(document), canvas_(document.canvas()) {
    for (const Object& o : document.objects()) {
        if (!IsHiding(o.kind) || o.points.size() < 2) continue;
        Layer layer;
        layer.area = detail::Intersect(detail::BoxOf(o.points[0], o.points[1]), canvas_);
        if (detail::IsEmpty(layer.area)) continue;
        layer.mosaic = o.kind == ObjectKind::Mosaic;
        layer.fill = o.color;
        layers_.push_back(std::move(layer));
    }
    // Every area is known before any blocks are made: a mosaic must not read what a later box
    // or mosaic hides either.
    for (std::size_t i = 0; i < layers_.size(); ++i)
        if (layers_[i].mosaic) makeBlocks(i);
}

Color HiddenLayers::below(std::size_t layer, int x, int y) const {
    for (std::size_t j = layer; j > 0; --j) {
        const Layer& l = layers_[j - 1];
        if (detail::Contains(l.area, {x, y})) return l.colorAt(x, y);
    }
    const std::uint8_t* p = document_.base().row(y) + static_cast<std::size_t>(x) * 4;
    return {p[2], p[1], p[0]};
}

void HiddenLayers::makeBlocks(std::size_t index) {
    Layer& layer = layers_[index];
    const EdgeRect a = layer.area;
    layer.xs = Splits(a.left, a.right);
    layer.ys = Splits(a.top, a.bottom);
    const bool hasTop = a.top > canvas_.top, hasBottom = a.bottom < canvas_.bottom;
    const bool hasLeft = a.left > canvas_.left, hasRight = a.right < canvas_.right;

    // A pixel of the line outside an edge is read through the layers below (their hidden
    // result) and skipped where a layer above hides it: that pixel's original is hidden too,
    // and the layer above may itself be made from this one's blocks.
    const auto hiddenAbove = [&](int x, int y) {
        for (std::size_t j = index + 1; j < layers_.size(); ++j)
            if (detail::Contains(layers_[j].area, {x, y})) return true;
        return false;
    };
    // The average of the readable pixels of the line just outside one edge, alongside a block.
    const auto average = [&](bool horizontal, int fixed, int from, int to, Color& out) {
        unsigned r = 0, g = 0, b = 0, n = 0;
        for (int v = from; v < to; ++v) {
            const int x = horizontal ? v : fixed, y = horizontal ? fixed : v;
            if (hiddenAbove(x, y)) continue;
            const Color c = below(index, x, y);
            r += c.r;
            g += c.g;
            b += c.b;
            ++n;
        }
        if (n == 0) return false;
        out = Color{static_cast<std::uint8_t>((r + n / 2) / n), static_cast<std::uint8_t>((g + n / 2) / n),
                    static_cast<std::uint8_t>((b + n / 2) / n)};
        return true;
    };

    const std::size_t columns = layer.xs.size() - 1, rows = layer.ys.size() - 1;
    layer.blocks.assign(columns * rows, kNoBorderColor);
    for (std::size_t j = 0; j < rows; ++j) {
        const int y0 = layer.ys[j], y1 = layer.ys[j + 1];
        for (std::size_t i = 0; i < columns; ++i) {
            const int x0 = layer.xs[i], x1 = layer.xs[i + 1];
            // The sides by twice the distance from the block's centre (so they stay whole);
            // a tie goes to the top, then the bottom, then the left.
            struct Side {
                bool present;
                long long distance;
                int which;
            };
            Side sides[4] = {
                {hasTop, static_cast<long long>(y0) + y1 - 2LL * a.top, 0},
                {hasBottom, 2LL * a.bottom - y0 - y1, 1},
                {hasLeft, static_cast<long long>(x0) + x1 - 2LL * a.left, 2},
                {hasRight, 2LL * a.right - x0 - x1, 3},
            };
            std::stable_sort(std::begin(sides), std::end(sides),
                             [](const Side& p, const Side& q) { return p.distance < q.distance; });
            Color& c = layer.blocks[j * columns + i];
            for (const Side& s : sides) {
                if (!s.present) continue;
                bool found = false;
                switch (s.which) {
                    case 0:
                        found = average(true, a.top - 1, x0, x1, c);
                        break;
                    case 1:
                        found = average(true, a.bottom, x0, x1, c);
                        break;
                    case 2:
                        found = average(false, a.left - 1, y0, y1, c);
                        break;
                    default:
                        found = average(false, a.right, y0, y1, c);
                        break;
                }
                if (found) break;
            }
        }
    }
}

}  // namespace tivolen::edit
