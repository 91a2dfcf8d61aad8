#include "core/output/gif_quantizer.h"

#include <algorithm>
#include <limits>

#include "core/error.h"
#include "core/output/system_palette.h"

namespace tivolen::output {

using image::Rgb;

// ---- octree ----------------------------------------------------------------------------------

OctreeQuantizer::OctreeQuantizer() { Clear(); }

void OctreeQuantizer::Clear() {
    nodes_.clear();
    free_.clear();
    root_ = -1;
    leafCount_ = 0;
    mergeable_.fill(-1);
    lastLeaf_ = -1;
}

std::int32_t OctreeQuantizer::MakeNode(int level) {
    std::int32_t n;
    if (!free_.empty()) {
        n = free_.back();
        free_.pop_back();
    } else {
        n = static_cast<std::int32_t>(nodes_.size());
        nodes_.emplace_back();
    }
    Node& node = nodes_[static_cast<std::size_t>(n)];
    node = Node{};
    std::fill(std::begin(node.children), std::end(node.children), -1);
    if (level == kDepth) {
        node.leaf = true;
        ++leafCount_;
    } else {
        node.next = mergeable_[static_cast<std::size_t>(level)];
        mergeable_[static_cast<std::size_t>(level)] = n;
    }
    return n;
}

void OctreeQuantizer::FreeNode(std::int32_t n) { free_.push_back(n); }

void OctreeQuantizer::MergeOne() {
    // The deepest level that still has inner nodes; its most recent one goes first.
    int level = kDepth - 1;
    while (level > 0 && mergeable_[static_cast<std::size_t>(level)] < 0) --level;
    const std::int32_t n = mergeable_[static_cast<std::size_t>(level)];
    if (n < 0) return;  // nothing left to fold (cannot happen while there are leaves to spare)
    Node& node = nodes_[static_cast<std::size_t>(n)];
    mergeable_[static_cast<std::size_t>(level)] = node.next;
    node.next = -1;
    // Deeper levels have no inner nodes left, so every child is a leaf.
    int removed = 0;
    for (std::int32_t& c : node.children) {
        if (c < 0) continue;
        const Node& child = nodes_[static_cast<std::size_t>(c)];
        node.count += child.count;
        node.red += child.red;
        node.green += child.green;
        node.blue += child.blue;
        FreeNode(c);
        c = -1;
        ++removed;
    }
    node.leaf = true;
    leafCount_ -= removed - 1;
    lastLeaf_ = -1;
}

void OctreeQuantizer::AddRun(Rgb c, std::uint32_t count) {
    if (count == 0) return;
    const std::uint32_t key = NearestColorLookup::Pack(c);
    std::int32_t n;
    if (lastLeaf_ >= 0 && key == lastKey_) {
        // Same colour as last time and no merge since: the walk would end in the same leaf.
        n = lastLeaf_;
    } else {
        if (root_ < 0) root_ = MakeNode(0);
        n = root_;
        for (int level = 0; !nodes_[static_cast<std::size_t>(n)].leaf; ++level) {
            const int shift = 7 - level;
            const std::size_t child = (((c.r >> shift) & 1u) << 2) | (((c.g >> shift) & 1u) << 1) |
                                      ((c.b >> shift) & 1u);
            std::int32_t next = nodes_[static_cast<std::size_t>(n)].children[child];
            if (next < 0) {
                next = MakeNode(level + 1);  // may move nodes_: index again below
                nodes_[static_cast<std::size_t>(n)].children[child] = next;
            }
            n = next;
        }
    }
    Node& leaf = nodes_[static_cast<std::size_t>(n)];
    leaf.count += count;
    leaf.red += std::uint64_t{c.r} * count;
    leaf.green += std::uint64_t{c.g} * count;
    leaf.blue += std::uint64_t{c.b} * count;
    lastKey_ = key;
    lastLeaf_ = n;
    while (leafCount_ > kMaxColors) MergeOne();
}

void OctreeQuantizer::Colors(std::vector<Rgb>& out) const {
    out.clear();
    if (root_ < 0) return;
    // Depth first, children in index order: an explicit stack pushed in reverse.
    std::int32_t stack[8 * kDepth + 1];
    int top = 0;
    stack[top++] = root_;
    while (top > 0) {
        const Node& node = nodes_[static_cast<std::size_t>(stack[--top])];
        if (node.leaf) {
            if (node.count == 0) {
                out.push_back(Rgb{});
            } else {
                out.push_back(Rgb{static_cast<std::uint8_t>(node.red / node.count),
                                  static_cast<std::uint8_t>(node.green / node.count),
                                  static_cast<std::uint8_t>(node.blue / node.count)});
            }
            continue;
        }
        for (int i = 7; i >= 0; --i) {
            if (node.children[i] >= 0) stack[top++] = node.children[i];
        }
    }
}

// ---- palette ---------------------------------------------------------------------------------

GifPalette BuildGifPalette(std::span<const Rgb> quantizerColors) {
    if (quantizerColors.size() > static_cast<std::size_t>(OctreeQuantizer::kMaxColors)) {
        throw Error("Too many colours for the GIF palette");
    }
    GifPalette p{};  // black everywhere
    for (std::size_t i = 0; i < 10; ++i) {
        p[i] = kSystemPaletteColors[i];
        p[246 + i] = kSystemPaletteColors[10 + i];
    }
    std::copy(quantizerColors.begin(), quantizerColors.end(), p.begin() + 10);
    return p;
}

// ---- nearest colour --------------------------------------------------------------------------

namespace {

inline int Sq(int v) { return v * v; }

}  // namespace

std::uint8_t NearestIndexPlain(const GifPalette& palette, Rgb c) {
    int best = std::numeric_limits<int>::max();
    std::size_t bestIndex = 0;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const Rgb& e = palette[i];
        const int d = Sq(int{e.r} - c.r) + Sq(int{e.g} - c.g) + Sq(int{e.b} - c.b);
        if (d < best) {
            best = d;
            bestIndex = i;
        }
    }
    return static_cast<std::uint8_t>(bestIndex);
}

NearestColorLookup::NearestColorLookup() : cache_(std::size_t{1} << kCacheBits, 0) {}

void NearestColorLookup::Reset(const GifPalette& palette) {
    // Only the first occurrence of a colour can ever win (lowest index on a tie), so later
    // duplicates (the run of black filling unused entries, mostly) are left out.
    sorted_.clear();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const Rgb& e = palette[i];
        const bool seen = std::any_of(palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(i),
                                      [&](const Rgb& o) { return o == e; });
        if (!seen) sorted_.push_back({e.g, e.r, e.b, static_cast<std::int32_t>(i)});
    }
    std::sort(sorted_.begin(), sorted_.end(), [](const Entry& a, const Entry& b) {
        return a.g != b.g ? a.g < b.g : a.index < b.index;
    });
    std::size_t pos = 0;
    for (int g = 0; g <= 256; ++g) {
        while (pos < sorted_.size() && sorted_[pos].g < g) ++pos;
        firstWithGreen_[static_cast<std::size_t>(g)] = static_cast<std::uint16_t>(pos);
    }
    const std::uint32_t black = (0u << 8) | Search(0);
    std::fill(cache_.begin(), cache_.end(), black);
}

std::uint8_t NearestColorLookup::Search(std::uint32_t rgb) const {
    const int r = static_cast<int>(rgb >> 16);
    const int g = static_cast<int>((rgb >> 8) & 0xFF);
    const int b = static_cast<int>(rgb & 0xFF);
    int best = std::numeric_limits<int>::max();
    int bestIndex = 256;
    // An entry whose green difference alone is above the best distance cannot win, and neither
    // can any entry further out in the same direction. Equal distances still get compared,
    // because a lower index wins them.
    auto consider = [&](const Entry& e) {
        const int dg = Sq(e.g - g);
        if (dg > best) return false;
        const int d = dg + Sq(e.r - r) + Sq(e.b - b);
        if (d < best || (d == best && e.index < bestIndex)) {
            best = d;
            bestIndex = e.index;
        }
        return true;
    };
    const std::size_t start = firstWithGreen_[static_cast<std::size_t>(g)];
    for (std::size_t i = start; i < sorted_.size(); ++i) {
        if (!consider(sorted_[i])) break;
    }
    for (std::size_t i = start; i-- > 0;) {
        if (!consider(sorted_[i])) break;
    }
    return static_cast<std::uint8_t>(bestIndex);
}

// ---- the whole reduction ---------------------------------------------------------------------

void GifColorReducer::Reduce(const image::PixelBuffer& image, IndexedImage& out, ColorSearch search) {
    out.width = image.empty() ? 0 : image.width();
    out.height = image.empty() ? 0 : image.height();
    const std::size_t w = static_cast<std::size_t>(out.width);
    out.indices.resize(w * static_cast<std::size_t>(out.height));
    row_.resize(w * 3);

    // First pass: the palette. Runs of one colour go in at once.
    quantizer_.Clear();
    for (int y = 0; y < out.height; ++y) {
        image::RowToRgb(image, y, row_.data());
        const std::uint8_t* p = row_.data();
        std::size_t x = 0;
        while (x < w) {
            const std::uint8_t* q = p + x * 3;
            std::size_t end = x + 1;
            while (end < w && p[end * 3] == q[0] && p[end * 3 + 1] == q[1] && p[end * 3 + 2] == q[2]) ++end;
            quantizer_.AddRun(Rgb{q[0], q[1], q[2]}, static_cast<std::uint32_t>(end - x));
            x = end;
        }
    }
    quantizer_.Colors(colors_);
    out.palette = BuildGifPalette(colors_);

    // Second pass: every pixel to its nearest entry. No error is carried between pixels, so the
    // order of the walk does not matter.
    if (search == ColorSearch::Plain) {
        for (int y = 0; y < out.height; ++y) {
            image::RowToRgb(image, y, row_.data());
            std::uint8_t* dst = out.indices.data() + static_cast<std::size_t>(y) * w;
            const std::uint8_t* p = row_.data();
            for (std::size_t x = 0; x < w; ++x, p += 3) dst[x] = NearestIndexPlain(out.palette, Rgb{p[0], p[1], p[2]});
        }
        return;
    }
    lookup_.Reset(out.palette);
    for (int y = 0; y < out.height; ++y) {
        image::RowToRgb(image, y, row_.data());
        std::uint8_t* dst = out.indices.data() + static_cast<std::size_t>(y) * w;
        const std::uint8_t* p = row_.data();
        std::uint32_t last = 0xFFFFFFFFu;  // no colour packs to this
        std::uint8_t lastIndex = 0;
        for (std::size_t x = 0; x < w; ++x, p += 3) {
            const std::uint32_t c = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
            if (c != last) {
                last = c;
                lastIndex = lookup_.Find(c);
            }
            dst[x] = lastIndex;
        }
    }
}

IndexedImage ReduceToIndexed(const image::PixelBuffer& image, ColorSearch search) {
    GifColorReducer reducer;
    IndexedImage out;
    reducer.Reduce(image, out, search);
    return out;
}

}  // namespace tivolen::output
