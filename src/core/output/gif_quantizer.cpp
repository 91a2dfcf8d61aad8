/*
 * Reduces a picture to palette indices in two passes over its rows. The first feeds runs of equal
 * colour into an octree that folds its deepest nodes whenever it has too many leaves; the leaf
 * averages then fill the palette between the fixed system colours. The second gives each pixel the
 * entry at the smallest squared distance, either by trying every entry or through a grid of colour
 * cells whose candidate lists are built on demand. Colours travel as 0xRRGGBB words. The quantizer
 * must be cleared for each picture and the lookup reset for each palette, because both keep state
 * between calls.
 */
#include "core/output/gif_quantizer.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#include "core/error.h"
#include "core/output/system_palette.h"

namespace tivolen::output {

using image::Rgb;

// ---- octree ----------------------------------------------------------------------------------

OctreeQuantizer::OctreeQuantizer() : leafCache_(std::size_t{1} << kLeafCacheBits, -1) {
    clear();
}

// Empties the tree but keeps the vectors' capacity for the next picture. The leaf cache must be
// wiped along with the nodes: it holds indices, which addRun would otherwise look up in an emptied
// nodes_.
void OctreeQuantizer::clear() {
    nodes_.clear();
    free_.clear();
    root_ = -1;
    leafCount_ = 0;
    mergeable_.fill(-1);
    std::fill(leafCache_.begin(), leafCache_.end(), -1);
}

// Takes a freed slot before growing nodes_, and returns an index because growth moves the nodes
// and would leave pointers dangling. The caller links the node into its parent.
std::int32_t OctreeQuantizer::makeNode(int level, std::uint32_t rgb) {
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
    // At level 3 this gives 0xE0, the top three bits of a channel. A colour belongs under this
    // node exactly when its masked bits equal tag, which lets addRun test a cached leaf without
    // walking down to it.
    const std::uint32_t top = (0xFF00u >> level) & 0xFFu;  // the channel bits decided above this node
    node.mask = (top << 16) | (top << 8) | top;
    node.tag = rgb & node.mask;
    if (level == kDepth) {
        node.leaf = true;
        ++leafCount_;
    } else {
        // Inner nodes of one level form a linked list with the newest at its head; mergeOne takes
        // them from there. Leaves at full depth have nothing to fold and stay out of it.
        node.next = mergeable_[static_cast<std::size_t>(level)];
        mergeable_[static_cast<std::size_t>(level)] = n;
    }
    return n;
}

void OctreeQuantizer::freeNode(std::int32_t n) {
    nodes_[static_cast<std::size_t>(n)].leaf = false;  // no cached walk may end here any more
    free_.push_back(n);
}

void OctreeQuantizer::mergeOne() {
    // The deepest level that still has inner nodes; its most recent one goes first.
    int level = kDepth - 1;
    while (level > 0 && mergeable_[static_cast<std::size_t>(level)] < 0) --level;
    const std::int32_t n = mergeable_[static_cast<std::size_t>(level)];
    if (n < 0) return;  // nothing left to fold (cannot happen while there are leaves to spare)
    // This reference and the one to the child stay valid throughout the fold, as freeing a node
    // only adds its index to free_ and never resizes nodes_.
    Node& node = nodes_[static_cast<std::size_t>(n)];
    mergeable_[static_cast<std::size_t>(level)] = node.next;
    node.next = -1;
    // Deeper levels have no inner nodes left, so every child is a leaf.
    int removed = 0;
    for (std::int32_t& c : node.children) {
        if (c < 0) continue;
        const Node& child = nodes_[static_cast<std::size_t>(c)];
        // Only leaves collect sums, so the node starts from zero here and ends with the exact
        // totals of its children; no colour weight is lost by folding.
        node.count += child.count;
        node.red += child.red;
        node.green += child.green;
        node.blue += child.blue;
        freeNode(c);
        c = -1;
        ++removed;
    }
    node.leaf = true;
    // The children go and the node itself becomes a leaf: folding three children lowers the count
    // by two. A node with a single child lowers it by nothing, which is why addRun folds in a
    // loop.
    leafCount_ -= removed - 1;
}

// Adds count pixels of one colour. The order of folding does not depend on pixel counts, so a run
// leaves the same tree as adding its pixels one at a time.
void OctreeQuantizer::addRun(std::uint32_t rgb, std::uint32_t count) {
    if (count == 0) return;
    // The multiplication spreads the colour over the word and its top bits pick the slot.
    // Different colours may share a slot, so the entry is only a hint, checked below against the
    // leaf flag and the tag.
    std::int32_t& cached = leafCache_[(rgb * 0x9E3779B1u) >> (32 - kLeafCacheBits)];
    std::int32_t n = cached;
    if (n >= 0 && nodes_[static_cast<std::size_t>(n)].leaf &&
        (rgb & nodes_[static_cast<std::size_t>(n)].mask) == nodes_[static_cast<std::size_t>(n)].tag) {
        // The walk would end in this leaf and make no node on the way.
    } else {
        if (root_ < 0) root_ = makeNode(0, rgb);
        n = root_;
        for (int level = 0; !nodes_[static_cast<std::size_t>(n)].leaf; ++level) {
            const int shift = 7 - level;
            // One bit of each channel, red highest, picks the child: at level 0 the colour
            // 0xFF8000 has top bits 1, 1 and 0 and goes to child 6.
            const std::size_t child = (((rgb >> (16 + shift)) & 1u) << 2) |
                                      (((rgb >> (8 + shift)) & 1u) << 1) | ((rgb >> shift) & 1u);
            std::int32_t next = nodes_[static_cast<std::size_t>(n)].children[child];
            if (next < 0) {
                next = makeNode(level + 1, rgb);  // may move nodes_: index again below
                nodes_[static_cast<std::size_t>(n)].children[child] = next;
            }
            n = next;
        }
    }
    Node& leaf = nodes_[static_cast<std::size_t>(n)];
    leaf.count += count;
    leaf.red += std::uint64_t{(rgb >> 16) & 0xFF} * count;
    leaf.green += std::uint64_t{(rgb >> 8) & 0xFF} * count;
    leaf.blue += std::uint64_t{rgb & 0xFF} * count;
    // Stored before the folding below, which may free this very leaf. That does no harm, since
    // freeNode clears the leaf flag and the next lookup then walks from the root again.
    cached = n;
    while (leafCount_ > kMaxColors) mergeOne();
}

void OctreeQuantizer::colors(std::vector<Rgb>& out) const {
    out.clear();
    if (root_ < 0) return;
    // Depth first, children in index order: an explicit stack pushed in reverse.
    std::int32_t stack[8 * kDepth + 1];
    // Replacing an inner node by its children adds at most seven entries per level, so the stack's
    // 8 * kDepth + 1 places are enough.
    int top = 0;
    stack[top++] = root_;
    while (top > 0) {
        const Node& node = nodes_[static_cast<std::size_t>(stack[--top])];
        if (node.leaf) {
            if (node.count == 0) {
                out.push_back(Rgb{});
            } else {
                // The average colour of the leaf's pixels, rounded down: two pixels with red 10
                // and 13 give 23 / 2 = 11.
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
    // System colours take entries 0 to 9 and 246 to 255, and the picture's colours start at 10.
    // With three of them, 10 to 12 are filled and 13 to 245 stay black.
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

inline int Sq(int v) {
    return v * v;
}

}  // namespace

// Tries every entry. The strict comparison keeps the lowest index among equally near entries, a
// rule that NearestColorLookup::search follows too, so both choose the same entry.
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

// The tables get their full size once, and reset only refills them. It has to run before the first
// search, as there are no entries to choose from until then.
NearestColorLookup::NearestColorLookup()
    : cellStart_(std::size_t{kCellsPerAxis} * kCellsPerAxis * kCellsPerAxis, kNotBuilt),
      cellCount_(cellStart_.size(), 0),
      cache_(std::size_t{1} << kCacheBits, 0) {}

// Takes over a new palette. Repeated colours are dropped in favour of their first index; a later
// copy could never win a tie, and the candidate lists get shorter.
void NearestColorLookup::reset(const GifPalette& palette) {
    distinct_.clear();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const Rgb& e = palette[i];
        const bool seen = std::any_of(palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(i),
                                      [&](const Rgb& o) { return o == e; });
        if (!seen) distinct_.push_back({e.r, e.g, e.b, static_cast<std::int32_t>(i)});
    }
    // All reds come first, then all greens, then all blues, the layout buildCell relies on when it
    // steps from one channel to the next by the entry count.
    channels_.resize(distinct_.size() * 3);
    for (std::size_t i = 0; i < distinct_.size(); ++i) {
        channels_[i] = distinct_[i].r;
        channels_[distinct_.size() + i] = distinct_[i].g;
        channels_[2 * distinct_.size() + i] = distinct_[i].b;
    }
    std::fill(cellStart_.begin(), cellStart_.end(), kNotBuilt);
    candidates_.clear();
    // A cache word holds the colour above its index byte. Filling every slot with the true answer
    // for black leaves no stale index from the last palette. The search builds a cell, so it must
    // follow the clearing of the cells and candidates.
    const std::uint32_t black = (0u << 8) | search(0);
    std::fill(cache_.begin(), cache_.end(), black);
}

// Collects the entries that can be nearest to some colour in the cell. An entry is left out only
// if another is closer for every colour there.
void NearestColorLookup::buildCell(std::uint32_t cell) {
    constexpr int kSide = 1 << kCellBits;
    const int lo[3] = {static_cast<int>(cell >> (2 * (8 - kCellBits))) << kCellBits,
                       static_cast<int>((cell >> (8 - kCellBits)) & (kCellsPerAxis - 1)) << kCellBits,
                       static_cast<int>(cell & (kCellsPerAxis - 1)) << kCellBits};
    const int hi[3] = {lo[0] + kSide - 1, lo[1] + kSide - 1, lo[2] + kSide - 1};
    // Squared distance from a channel value to the nearest and to the farthest value of the
    // cell's range on that axis.
    auto nearSq = [](int v, int l, int h) {
        // For a range of 0 to 7, the value 10 is 3 away from the nearest end, giving 9, while
        // farSq measures 10 to the far end, giving 100. A value inside the range gives 0 here.
        const int d = std::max({l - v, v - h, 0});
        return d * d;
    };
    auto farSq = [](int v, int l, int h) {
        const int d = std::max(v - l, h - v);
        return d * d;
    };
    const std::size_t n = distinct_.size();
    const std::int32_t* r = channels_.data();
    const std::int32_t* g = r + n;
    const std::int32_t* b = g + n;
    // The smallest of the farthest distances: wherever a colour lies in the cell, some entry is at
    // most this far from it.
    int bound = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < n; ++i) {
        bound = std::min(bound,
                         farSq(r[i], lo[0], hi[0]) + farSq(g[i], lo[1], hi[1]) + farSq(b[i], lo[2], hi[2]));
    }
    cellStart_[cell] = static_cast<std::uint32_t>(candidates_.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Equality must pass as well, or an entry that ties for nearest with a lower index could
        // be lost and the result would differ from the plain search.
        if (nearSq(r[i], lo[0], hi[0]) + nearSq(g[i], lo[1], hi[1]) + nearSq(b[i], lo[2], hi[2]) <= bound) {
            candidates_.push_back(distinct_[i]);
        }
    }
    cellCount_[cell] = static_cast<std::uint16_t>(candidates_.size() - cellStart_[cell]);
}

// Expects a colour of at most 0xFFFFFF: red is shifted down without a mask, so higher bits would
// push the cell number out of the table.
std::uint8_t NearestColorLookup::search(std::uint32_t rgb) {
    const std::uint32_t cell = ((rgb >> (16 + kCellBits)) << (2 * (8 - kCellBits))) |
                               (((rgb >> (8 + kCellBits)) & (kCellsPerAxis - 1)) << (8 - kCellBits)) |
                               ((rgb & 0xFF) >> kCellBits);
    if (cellStart_[cell] == kNotBuilt) buildCell(cell);
    const int r = static_cast<int>(rgb >> 16);
    const int g = static_cast<int>((rgb >> 8) & 0xFF);
    const int b = static_cast<int>(rgb & 0xFF);
    // Taken only after buildCell has run, since appending candidates can move the whole vector.
    const Entry* e = candidates_.data() + cellStart_[cell];
    const Entry* const end = e + cellCount_[cell];
    int best = std::numeric_limits<int>::max();
    int bestIndex = 0;
    for (; e != end; ++e) {
        const int d = Sq(e->r - r) + Sq(e->g - g) + Sq(e->b - b);
        if (d < best) {  // candidates are in index order: the first of equals stays
            best = d;
            bestIndex = e->index;
        }
    }
    return static_cast<std::uint8_t>(bestIndex);
}

// ---- the whole reduction ---------------------------------------------------------------------

const std::uint32_t* GifColorReducer::packedRow(const image::PixelBuffer& image, int y) {
    // The row is unpacked into a buffer shared by all rows, so the returned pointer holds good
    // only until the next call. reduce sizes packed_ and row_ beforehand.
    const std::size_t w = static_cast<std::size_t>(image.width());
    std::uint32_t* out = packed_.data();
    const auto& m = image.masks();
    if (image.bitsPerPixel() == 32 && m.red == 0x00FF0000u && m.green == 0x0000FF00u &&
        m.blue == 0x000000FFu) {
        // Blue, green, red, unused: as a little-endian word, the low three bytes are 0xRRGGBB.
        const std::uint8_t* p = image.row(y);
        for (std::size_t x = 0; x < w; ++x, p += 4) {
            out[x] = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
        }
        return out;
    }
    image::RowToRgb(image, y, row_.data());
    const std::uint8_t* p = row_.data();
    for (std::size_t x = 0; x < w; ++x, p += 3) {
        out[x] = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
    return out;
}

// Fills out completely, whatever it held before. An image without pixels gives no indices but
// still a full palette, black between the system colours.
void GifColorReducer::reduce(const image::PixelBuffer& image, IndexedImage& out, ColorSearch search) {
    out.width = image.empty() ? 0 : image.width();
    out.height = image.empty() ? 0 : image.height();
    const std::size_t w = static_cast<std::size_t>(out.width);
    try {
        out.indices.resize(w * static_cast<std::size_t>(out.height));
        row_.resize(w * 3);
        packed_.resize(w);
    } catch (const std::bad_alloc&) {
        throw Error("Failed to allocate memory for GIF DIB");
    }

    // First pass: the palette. Runs of one colour go in at once.
    quantizer_.clear();
    for (int y = 0; y < out.height; ++y) {
        const std::uint32_t* p = packedRow(image, y);
        std::size_t x = 0;
        while (x < w) {
            const std::uint32_t c = p[x];
            std::size_t end = x + 1;
            while (end < w && p[end] == c) ++end;
            // A row A A A B becomes two calls, with counts 3 and 1. Runs end with the row because
            // each row overwrites the last one's buffer.
            quantizer_.addRun(c, static_cast<std::uint32_t>(end - x));
            x = end;
        }
    }
    quantizer_.colors(colors_);
    out.palette = BuildGifPalette(colors_);

    // Second pass: every pixel to its nearest entry. No error is carried between pixels, so the
    // order of the walk does not matter.
    if (search == ColorSearch::Plain) {
        for (int y = 0; y < out.height; ++y) {
            image::RowToRgb(image, y, row_.data());
            std::uint8_t* dst = out.indices.data() + static_cast<std::size_t>(y) * w;
            const std::uint8_t* p = row_.data();
            for (std::size_t x = 0; x < w; ++x, p += 3)
                dst[x] = NearestIndexPlain(out.palette, Rgb{p[0], p[1], p[2]});
        }
        return;
    }
    // Must come after the palette is final, because the cells and cached answers are valid for
    // that palette alone.
    lookup_.reset(out.palette);
    for (int y = 0; y < out.height; ++y) {
        const std::uint32_t* p = packedRow(image, y);
        std::uint8_t* dst = out.indices.data() + static_cast<std::size_t>(y) * w;
        std::uint32_t last = 0xFFFFFFFFu;  // no colour packs to this
        std::uint8_t lastIndex = 0;
        for (std::size_t x = 0; x < w; ++x) {
            // Neighbouring pixels are often equal, and a repeated colour reuses the last index
            // without a lookup.
            if (p[x] != last) {
                last = p[x];
                lastIndex = lookup_.find(last);
            }
            dst[x] = lastIndex;
        }
    }
}

// Builds a fresh reducer with all its tables for one picture; a GifColorReducer kept by the caller
// reuses them from picture to picture.
IndexedImage ReduceToIndexed(const image::PixelBuffer& image, ColorSearch search) {
    GifColorReducer reducer;
    IndexedImage out;
    reducer.reduce(image, out, search);
    return out;
}

}  // namespace tivolen::output
