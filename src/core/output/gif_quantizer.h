#pragma once
// Colour reduction for GIF: an octree picks at most 236 colours of the picture, they go between
// the 20 reserved system colours to make a 256-entry palette, and every pixel takes the nearest
// entry (no dithering). The nearest-entry search is what dominates a GIF save of a large screen,
// so it runs through a per-colour cache and a pruned search; both give exactly the index the
// plain search over all 256 entries gives (squared RGB distance, lowest index wins a tie).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/image/pixel_buffer.h"

namespace tivolen::output {

using GifPalette = std::array<image::Rgb, 256>;

// An 8-bit indexed picture: one palette index per pixel, rows top-down, no padding.
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> indices;
    GifPalette palette{};
};

// Octree colour quantizer: leaves at depth 8 hold exact colours; whenever a pixel pushes the
// leaf count above 236, the most recently made inner node of the deepest level that has any is
// folded into a leaf. Merging after every pixel keeps the tree small whatever the picture holds.
class OctreeQuantizer {
public:
    static constexpr int kMaxColors = 236;
    static constexpr int kDepth = 8;

    OctreeQuantizer();

    // Forgets every colour (keeps the node storage for the next picture).
    void clear();
    // Takes in `count` pixels of one colour, one after another. Equivalent to `count` single
    // insertions: repeating a colour never makes a node, so it can never cause a merge.
    void addRun(std::uint32_t rgb, std::uint32_t count);  // colour packed as 0xRRGGBB
    void addRun(image::Rgb c, std::uint32_t count) {
        addRun((std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b, count);
    }
    void add(image::Rgb c) { addRun(c, 1); }

    int leafCount() const { return leafCount_; }
    // The leaf colours in tree order (depth first, children 0 to 7), each channel the integer
    // average of the pixels in the leaf, rounded down.
    void colors(std::vector<image::Rgb>& out) const;
    std::vector<image::Rgb> colors() const {
        std::vector<image::Rgb> out;
        colors(out);
        return out;
    }

private:
    struct Node {
        std::uint64_t count = 0;
        std::uint64_t red = 0, green = 0, blue = 0;
        std::int32_t children[8];
        std::int32_t next = -1;  // next node of the same level's mergeable list
        // Where the node sits: the colours under it are those with (rgb & mask) == tag.
        std::uint32_t mask = 0, tag = 0;
        bool leaf = false;
    };

    std::int32_t makeNode(int level, std::uint32_t rgb);
    void freeNode(std::int32_t n);
    void mergeOne();

    std::vector<Node> nodes_;
    std::vector<std::int32_t> free_;
    std::int32_t root_ = -1;
    int leafCount_ = 0;
    std::array<std::int32_t, kDepth> mergeable_{};  // list heads per level 0..7, -1 when empty

    // The leaf some recent colour's walk ended in, per hash of the colour. A remembered node
    // answers for a colour when it is still a leaf and the colour lies under it: the nodes
    // above a live leaf are all inner nodes (a node is merged only once all its children are
    // leaves), so the walk would end right there. Merges elsewhere leave the entry good.
    static constexpr int kLeafCacheBits = 12;
    std::vector<std::int32_t> leafCache_;
};

// The palette for the quantizer's colours: system colours 0-9 at 0-9, the quantizer colours
// (at most 236) at 10 onwards, black up to 245, system colours 10-19 at 246-255.
GifPalette BuildGifPalette(std::span<const image::Rgb> quantizerColors);

// The reference nearest-colour match: every one of the 256 entries, squared RGB distance,
// the lowest index wins a tie.
std::uint8_t NearestIndexPlain(const GifPalette& palette, image::Rgb c);

// The same answer as NearestIndexPlain, fast: a direct-mapped cache of colours already looked
// up, and below it a search that only looks at the few entries that can be nearest at all. The
// colour cube is cut into cells of 8x8x8 colours; the first time a colour of a cell is searched,
// the cell gets its candidate list: every entry whose smallest distance to the cell is no more
// than the largest distance from the cell to the entry that is farthest-but-closest (the least,
// over all entries, of the distance to the cell's farthest corner). Any other entry is strictly
// farther than that one from every colour of the cell, so it can neither win nor tie.
class NearestColorLookup {
public:
    NearestColorLookup();
    explicit NearestColorLookup(const GifPalette& palette) : NearestColorLookup() { reset(palette); }

    // Prepares the search for a palette and empties the cache.
    void reset(const GifPalette& palette);

    // Cached lookup of a colour packed as 0xRRGGBB.
    std::uint8_t find(std::uint32_t rgb) {
        const std::uint32_t slot = (rgb * 0x9E3779B1u) >> (32 - kCacheBits);
        const std::uint32_t e = cache_[slot];
        if ((e >> 8) == rgb) return static_cast<std::uint8_t>(e);
        const std::uint8_t index = search(rgb);
        cache_[slot] = (rgb << 8) | index;
        return index;
    }
    std::uint8_t find(image::Rgb c) { return find(pack(c)); }

    // The pruned search alone, without the colour cache (it builds cell lists as it goes).
    std::uint8_t search(std::uint32_t rgb);

    static std::uint32_t pack(image::Rgb c) {
        return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    }

private:
    static constexpr int kCacheBits = 16;
    static constexpr int kCellBits = 3;  // a cell spans 8 values per channel
    static constexpr int kCellsPerAxis = 256 >> kCellBits;
    static constexpr std::uint32_t kNotBuilt = 0xFFFFFFFFu;

    struct Entry {
        std::int32_t r, g, b, index;
    };
    void buildCell(std::uint32_t cell);

    // Distinct palette colours (the lowest index of each: a later copy can only lose a tie),
    // in index order.
    std::vector<Entry> distinct_;
    std::vector<std::int32_t> channels_;  // the same colours as three runs: reds, greens, blues
    // Per cell: where its candidates start in candidates_ (kNotBuilt until first needed) and
    // how many there are. Candidates are kept in index order so the first best one wins a tie.
    std::vector<std::uint32_t> cellStart_;
    std::vector<std::uint16_t> cellCount_;
    std::vector<Entry> candidates_;
    // Each slot holds colour << 8 | index. Every slot starts out holding black and black's true
    // index, so an untouched slot either misses or answers correctly: no separate valid flag.
    std::vector<std::uint32_t> cache_;
};

enum class ColorSearch {
    Cached,  // cache and pruned search (what the program uses)
    Plain,   // NearestIndexPlain for every pixel (the reference, for tests and benchmarks)
};

// Reduces pictures one after another, keeping its buffers between them.
class GifColorReducer {
public:
    // Builds the palette from `image` (any depth) and maps every pixel to it. An empty image
    // gives an empty result whose palette holds only the system colours.
    void reduce(const image::PixelBuffer& image, IndexedImage& out, ColorSearch search = ColorSearch::Cached);

private:
    OctreeQuantizer quantizer_;
    NearestColorLookup lookup_;
    // One row as 0xRRGGBB words.
    const std::uint32_t* packedRow(const image::PixelBuffer& image, int y);

    std::vector<image::Rgb> colors_;
    std::vector<std::uint8_t> row_;
    std::vector<std::uint32_t> packed_;
};

// One-shot form of GifColorReducer::Reduce.
IndexedImage ReduceToIndexed(const image::PixelBuffer& image, ColorSearch search = ColorSearch::Cached);

}  // namespace tivolen::output
