/*
 * Checks how a picture is reduced to a 256-entry GIF palette and one index per pixel. An octree
 * gathers the colours and merges leaves until at most 236 are left; these go between the two
 * halves of the twenty system colours, and each pixel then takes the nearest entry, the lowest
 * index winning a tie. The shortcuts, such as adding runs and caching lookups, are compared with
 * plain versions of the same work: a second octree written here and a full palette search. Random
 * pictures come from fixed seeds, so a failure can be repeated.
 */
#include "core/output/gif_quantizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

#include "core/error.h"
#include "core/output/system_palette.h"
#include "gif_test_support.h"

namespace {

using tivolen::image::PixelBuffer;
using tivolen::image::Rgb;
using namespace tivolen::output;
using gif_test::SetPixel32;

// A one-row 24-bit picture of the given colours.
PixelBuffer Row24(const std::vector<Rgb>& colours) {
    PixelBuffer p(static_cast<int>(colours.size()), 1, 24);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        // 24-bit rows store blue first, so the channels are written in reverse.
        p.row(0)[i * 3] = colours[i].b;
        p.row(0)[i * 3 + 1] = colours[i].g;
        p.row(0)[i * 3 + 2] = colours[i].r;
    }
    return p;
}

// A second octree, written as plainly as possible (owning pointers, one insertion per pixel,
// full walk every time), to check the quantizer's shortcuts against.
class ReferenceOctree {
public:
    // Walks from the root to a leaf, making missing nodes on the way, adds the colour to the
    // leaf's sums and then merges until the limit holds again. Merging after each pixel matters:
    // which nodes are merged depends on what has been seen so far.
    void add(Rgb c) {
        if (!root_) root_ = Make(0);
        Node* n = root_.get();
        int level = 0;
        while (!n->leaf) {
            const int s = 7 - level;
            // One bit of each channel picks the child, from the highest bit down, with red
            // weighing 4, green 2 and blue 1. At the root pure red goes to child 4 and pure blue
            // to child 1.
            const int i = (((c.r >> s) & 1) << 2) | (((c.g >> s) & 1) << 1) | ((c.b >> s) & 1);
            if (!n->kids[i]) n->kids[i] = Make(level + 1);
            n = n->kids[i].get();
            ++level;
        }
        n->count += 1;
        n->r += c.r;
        n->g += c.g;
        n->b += c.b;
        // One merge may not be enough: a node with a single child turns into a leaf without
        // lowering the count.
        while (leaves_ > 236) {
            // Level 7 is the deepest that holds inner nodes. The search goes up to the deepest
            // level that still has one, so the children of the chosen node are all leaves and can
            // be summed directly.
            int l = 7;
            while (l > 0 && lists_[l].empty()) --l;
            // The back of the list is the node made last, so the newest node at that level is
            // merged first.
            Node* m = lists_[l].back();
            lists_[l].pop_back();
            int k = 0;
            for (auto& kid : m->kids) {
                if (!kid) continue;
                m->count += kid->count;
                m->r += kid->r;
                m->g += kid->g;
                m->b += kid->b;
                kid.reset();
                ++k;
            }
            // The node has left its list and now ends the walk, so later colours in its range are
            // added to its sums.
            m->leaf = true;
            // The k children vanish and their parent becomes a leaf, a net loss of k - 1.
            leaves_ -= k - 1;
        }
    }
    std::vector<Rgb> colors() const {
        std::vector<Rgb> out;
        Walk(root_.get(), out);
        return out;
    }

private:
    struct Node {
        bool leaf = false;
        // Sums over the pixels that reached the leaf, not averages, so that merging is plain
        // addition and loses nothing to rounding.
        unsigned long long count = 0, r = 0, g = 0, b = 0;
        std::unique_ptr<Node> kids[8];
    };
    // Level 8 has used up all eight bits of a channel, so its nodes are leaves, each standing for
    // one exact colour. Other nodes go into the list of their level in order of creation.
    std::unique_ptr<Node> Make(int level) {
        auto n = std::make_unique<Node>();
        if (level == 8) {
            n->leaf = true;
            ++leaves_;
        } else {
            // The raw pointer stays valid when the owner is moved into its parent, because the
            // node itself does not move. A node is taken off its list before it can be destroyed
            // as a leaf.
            lists_[level].push_back(n.get());
        }
        return n;
    }
    // Goes through the children from 0 to 7, which fixes the palette order by position in the
    // tree, not by first appearance.
    static void Walk(const Node* n, std::vector<Rgb>& out) {
        if (!n) return;
        if (n->leaf) {
            // The average is rounded down. The count can't be zero, since a leaf is made either
            // for a pixel that is added at once or from children that have pixels.
            out.push_back(Rgb{static_cast<std::uint8_t>(n->r / n->count),
                              static_cast<std::uint8_t>(n->g / n->count),
                              static_cast<std::uint8_t>(n->b / n->count)});
            return;
        }
        for (const auto& k : n->kids) Walk(k.get(), out);
    }
    std::unique_ptr<Node> root_;
    int leaves_ = 0;
    // One list for each inner level, 0 to 7; leaves are counted but not listed.
    std::vector<Node*> lists_[8];
};

TEST(SystemPalette, HoldsTheTwentyReservedColoursInOrder) {
    ASSERT_EQ(kSystemPaletteColors.size(), 20u);
    EXPECT_EQ(kSystemPaletteColors[0], (Rgb{0, 0, 0}));
    EXPECT_EQ(kSystemPaletteColors[1], (Rgb{0x80, 0, 0}));
    EXPECT_EQ(kSystemPaletteColors[7], (Rgb{0xC0, 0xC0, 0xC0}));
    EXPECT_EQ(kSystemPaletteColors[8], (Rgb{0xC0, 0xDC, 0xC0}));
    EXPECT_EQ(kSystemPaletteColors[9], (Rgb{0xA6, 0xCA, 0xF0}));
    EXPECT_EQ(kSystemPaletteColors[10], (Rgb{0xFF, 0xFB, 0xF0}));
    EXPECT_EQ(kSystemPaletteColors[11], (Rgb{0xA0, 0xA0, 0xA4}));
    EXPECT_EQ(kSystemPaletteColors[12], (Rgb{0x80, 0x80, 0x80}));
    EXPECT_EQ(kSystemPaletteColors[13], (Rgb{0xFF, 0, 0}));
    EXPECT_EQ(kSystemPaletteColors[16], (Rgb{0, 0, 0xFF}));
    EXPECT_EQ(kSystemPaletteColors[19], (Rgb{0xFF, 0xFF, 0xFF}));
}

TEST(GifPalette, SystemColoursAtBothEndsQuantizerColoursFromTenBlackBetween) {
    const std::vector<Rgb> q = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const GifPalette p = BuildGifPalette(q);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(p[i], kSystemPaletteColors[i]) << i;
        // The second half starts at 246, because the ten entries in front and 236 quantizer
        // colours fill 0 to 245.
        EXPECT_EQ(p[246 + i], kSystemPaletteColors[10 + i]) << i;
    }
    EXPECT_EQ(p[10], (Rgb{1, 2, 3}));
    EXPECT_EQ(p[11], (Rgb{4, 5, 6}));
    EXPECT_EQ(p[12], (Rgb{7, 8, 9}));
    for (std::size_t i = 13; i <= 245; ++i) EXPECT_EQ(p[i], (Rgb{0, 0, 0})) << i;
    // One colour more than the middle part can hold is refused instead of running into the system
    // colours at 246.
    EXPECT_THROW(BuildGifPalette(std::vector<Rgb>(237)), tivolen::Error);
}

TEST(GifReduce, OneColour) {
    PixelBuffer img(5, 4, 32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) SetPixel32(img, x, y, Rgb{1, 2, 3});
    const IndexedImage r = ReduceToIndexed(img);
    EXPECT_EQ(r.width, 5);
    EXPECT_EQ(r.height, 4);
    EXPECT_EQ(r.palette[10], (Rgb{1, 2, 3}));
    for (std::size_t i = 11; i <= 245; ++i) EXPECT_EQ(r.palette[i], (Rgb{0, 0, 0})) << i;
    ASSERT_EQ(r.indices.size(), 20u);
    for (const auto i : r.indices) EXPECT_EQ(i, 10);
}

TEST(GifReduce, TwoColoursComeInTreeOrderNotFirstSeen) {
    const IndexedImage r = ReduceToIndexed(Row24({{255, 0, 0}, {0, 0, 255}}));
    // Blue comes first although red was the first pixel: at the root blue lies in child 1 and red
    // in child 4.
    EXPECT_EQ(r.palette[10], (Rgb{0, 0, 255}));
    EXPECT_EQ(r.palette[11], (Rgb{255, 0, 0}));
    EXPECT_EQ(r.palette[12], (Rgb{0, 0, 0}));
    // Red and blue are system colours too (13 and 16 of the reserved set, at 249 and 252), but the
    // quantizer's copies come first, so they win the tie.
    EXPECT_EQ(r.indices, (std::vector<std::uint8_t>{11, 10}));
}

TEST(GifReduce, UpTo236ColoursAreKeptExactly) {
    std::vector<Rgb> colours;
    std::mt19937 rng(7);
    // Keeps the colours distinct while they are drawn, and later serves as the expected content of
    // the palette. Without 236 different colours the limit would not be reached.
    std::set<std::uint32_t> seen;
    while (colours.size() < 236) {
        const std::uint32_t v = rng() & 0xFFFFFF;
        if (!seen.insert(v).second) continue;
        colours.push_back(Rgb{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                              static_cast<std::uint8_t>(v)});
    }
    // Each colour several times, spread over a picture.
    PixelBuffer img(40, 30, 32);
    // The 1200 pixels go through the 236 colours five times, and the first 20 colours appear once
    // more.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            SetPixel32(img, x, y, colours[static_cast<std::size_t>(y * 40 + x) % colours.size()]);
    const IndexedImage r = ReduceToIndexed(img);
    std::set<std::uint32_t> inPalette;
    // Exactly 236 entries lie between the system colours, so equal sets also mean that no colour
    // was merged, repeated or left black.
    for (std::size_t i = 10; i < 246; ++i) inPalette.insert(NearestColorLookup::pack(r.palette[i]));
    EXPECT_EQ(inPalette, seen);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            EXPECT_EQ(r.palette[r.indices[static_cast<std::size_t>(y * 40 + x)]], img.pixel(x, y))
                << x << "," << y;
}

TEST(GifReduce, TwoHundredThirtySevenGreysMergeTheNewestDeepestNodesFirst) {
    std::vector<Rgb> greys;
    for (int i = 0; i <= 236; ++i)
        greys.push_back(
            Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)});
    OctreeQuantizer q;
    for (const Rgb& g : greys) q.add(g);
    // Grey 236 makes the 237th leaf. The newest level 7 node holds only that grey, so merging it
    // removes nothing; the next newest joins 234 and 235 and brings the count to 236.
    EXPECT_EQ(q.leafCount(), 236);
    const IndexedImage r = ReduceToIndexed(Row24(greys));
    for (int i = 0; i <= 233; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        EXPECT_EQ(r.palette[static_cast<std::size_t>(10 + i)], (Rgb{v, v, v})) << i;
    }
    // The average of 234 and 235 is 234.5, cut down to 234. Greys 0 to 233 fill entries 10 to 243
    // before it.
    EXPECT_EQ(r.palette[244], (Rgb{234, 234, 234}));  // greys 234 and 235, averaged down
    EXPECT_EQ(r.palette[245], (Rgb{236, 236, 236}));
}

TEST(OctreeQuantizer, RunsGiveTheSameColoursAsSinglePixels) {
    std::mt19937 rng(11);
    OctreeQuantizer byRuns, byPixels;
    ReferenceOctree ref;
    for (int i = 0; i < 3000; ++i) {
        const std::uint32_t v = rng();
        const Rgb c{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                    static_cast<std::uint8_t>(v >> 16)};
        // The low 24 bits make the colour and the top byte the run length, from 1 to 5.
        const std::uint32_t n = 1 + (v >> 24) % 5;
        byRuns.addRun(c, n);
        for (std::uint32_t k = 0; k < n; ++k) {
            byPixels.add(c);
            ref.add(c);
        }
        // Checked after each run, since the limit must hold throughout and not just at the end.
        ASSERT_LE(byRuns.leafCount(), 236);
    }
    EXPECT_EQ(byRuns.colors(), byPixels.colors());
    // Vectors are compared, so the order of the colours must agree as well as their values; the
    // order becomes the palette order.
    EXPECT_EQ(byRuns.colors(), ref.colors());
    EXPECT_EQ(static_cast<int>(byRuns.colors().size()), byRuns.leafCount());
}

// The quantizer against the plain reference octree, on pictures of several kinds.
struct OctreeCase {
    const char* name;
    int w, h;
    std::uint32_t seed;
    bool desktop;
    int levels;  // channel values restricted to this many levels (0: any)
};

class OctreeMatchesReference : public ::testing::TestWithParam<OctreeCase> {};

TEST_P(OctreeMatchesReference, SameColoursInSameOrder) {
    const OctreeCase& c = GetParam();
    PixelBuffer img =
        c.desktop ? gif_test::DesktopLikeImage(c.w, c.h, c.seed) : gif_test::RandomImage(c.w, c.h, c.seed);
    if (c.levels > 0) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const Rgb p = img.pixel(x, y);
                // Rounds each channel down to a multiple of the step. With 4 levels the step is
                // 64, so 200 becomes 192. Few levels mean many repeated colours and long shared
                // paths in the tree.
                const int step = 256 / c.levels;
                SetPixel32(img, x, y,
                           Rgb{static_cast<std::uint8_t>(p.r / step * step),
                               static_cast<std::uint8_t>(p.g / step * step),
                               static_cast<std::uint8_t>(p.b / step * step)});
            }
    }
    // Fed row by row from left to right, because a different order could merge different nodes and
    // give other colours.
    ReferenceOctree ref;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ref.add(img.pixel(x, y));
    const IndexedImage r = ReduceToIndexed(img);
    const std::vector<Rgb> expected = ref.colors();
    ASSERT_LE(expected.size(), 236u);
    EXPECT_EQ(std::vector<Rgb>(r.palette.begin() + 10,
                               r.palette.begin() + 10 + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
    // Unfilled entries must be black, so nothing is left over behind the last quantizer colour.
    for (std::size_t i = 10 + expected.size(); i < 246; ++i) EXPECT_EQ(r.palette[i], (Rgb{0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Pictures, OctreeMatchesReference,
                         ::testing::Values(OctreeCase{"random_small", 16, 16, 1, false, 0},
                                           OctreeCase{"random", 200, 150, 2, false, 0},
                                           OctreeCase{"random_few_levels", 120, 80, 3, false, 4},
                                           OctreeCase{"random_eight_levels", 160, 100, 4, false, 8},
                                           OctreeCase{"desktop", 320, 200, 5, true, 0},
                                           OctreeCase{"desktop_wide", 640, 120, 6, true, 0}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// ---- nearest colour ----------------------------------------------------------------------------

GifPalette RandomPalette(std::uint32_t seed, int quantizerColours, int levels) {
    std::mt19937 rng(seed);
    std::vector<Rgb> q;
    const int step = levels > 0 ? 256 / levels : 1;
    for (int i = 0; i < quantizerColours; ++i) {
        const std::uint32_t v = rng();
        q.push_back(Rgb{static_cast<std::uint8_t>((v & 0xFF) / step * step),
                        static_cast<std::uint8_t>(((v >> 8) & 0xFF) / step * step),
                        static_cast<std::uint8_t>(((v >> 16) & 0xFF) / step * step)});
    }
    return BuildGifPalette(q);
}

TEST(NearestColour, TiesGoToTheLowestIndex) {
    // Entry 10 is (2,0,0), 11 black again, 12 and 13 both (4,0,0). (1,0,0) is 1 away from entry 0
    // (black) and from 10: 0 wins. (3,0,0) is 1 away from 10 and from 12: 10 wins.
    const GifPalette p = BuildGifPalette(std::vector<Rgb>{{2, 0, 0}, {0, 0, 0}, {4, 0, 0}, {4, 0, 0}});
    NearestColorLookup lookup(p);
    struct Case {
        Rgb c;
        std::uint8_t index;
    };
    // Black goes to entry 0 and not to its copy at 11. White and pure red have no copy among the
    // quantizer colours here, so they fall to the system entries 255 and 249.
    for (const Case t : {Case{{1, 0, 0}, 0}, Case{{3, 0, 0}, 10}, Case{{4, 0, 0}, 12}, Case{{0, 0, 0}, 0},
                         Case{{2, 0, 0}, 10}, Case{{255, 255, 255}, 255}, Case{{255, 0, 0}, 249}}) {
        EXPECT_EQ(NearestIndexPlain(p, t.c), t.index);
        // The direct search is tested apart from find, which may answer from its cache; both must
        // agree with the full scan.
        EXPECT_EQ(lookup.search(NearestColorLookup::pack(t.c)), t.index);
        EXPECT_EQ(lookup.find(t.c), t.index);
        EXPECT_EQ(lookup.find(t.c), t.index);  // now from the cache
    }
}

struct PaletteCase {
    const char* name;
    std::uint32_t seed;
    // At most 236, since BuildGifPalette throws above that.
    int colours;
    int levels;
};

class NearestMatchesPlain : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(NearestMatchesPlain, OverAGridOfColoursAndRandomOnes) {
    const PaletteCase& c = GetParam();
    const GifPalette p = RandomPalette(c.seed, c.colours, c.levels);
    NearestColorLookup lookup(p);
    // Differences are counted and tested once at the end, so a broken search gives one number
    // instead of a message for each of many thousand colours.
    int mismatches = 0;
    // A grid through the whole cube (every 7th level), twice so that the
    // second round is answered from the cache.
    for (int round = 0; round < 2; ++round)
        for (int r = 0; r < 256; r += 7)
            for (int g = 0; g < 256; g += 7)
                for (int b = 0; b < 256; b += 7) {
                    const Rgb col{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                  static_cast<std::uint8_t>(b)};
                    const std::uint8_t want = NearestIndexPlain(p, col);
                    if (lookup.find(col) != want) ++mismatches;
                    if (lookup.search(NearestColorLookup::pack(col)) != want) ++mismatches;
                }
    // Every colour near the ends and the middle of each channel, across cell borders.
    std::vector<int> levels;
    for (int v = 0; v < 10; ++v) levels.push_back(v);
    for (int v = 120; v < 137; ++v) levels.push_back(v);
    for (int v = 246; v < 256; ++v) levels.push_back(v);
    for (const int r : levels)
        for (const int g : levels)
            for (const int b : levels) {
                const Rgb col{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                              static_cast<std::uint8_t>(b)};
                if (lookup.find(col) != NearestIndexPlain(p, col)) ++mismatches;
            }
    // Seeded differently from the palette, so that the colours looked up are not simply those the
    // palette was drawn from.
    std::mt19937 rng(c.seed + 100);
    for (int i = 0; i < 30000; ++i) {
        const std::uint32_t v = rng() & 0xFFFFFF;
        const Rgb col{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                      static_cast<std::uint8_t>(v)};
        // This overload takes the packed form, with red in the top byte as in the line that
        // unpacks it.
        if (lookup.find(v) != NearestIndexPlain(p, col)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

// The rows run from system colours alone to a full palette. The coarse ones matter most for the
// tie rule, since their channel values lie on a few levels and many entries are equally near.
INSTANTIATE_TEST_SUITE_P(Palettes, NearestMatchesPlain,
                         ::testing::Values(PaletteCase{"no_quantizer_colours", 1, 0, 0},
                                           PaletteCase{"one_colour", 2, 1, 0}, PaletteCase{"a_few", 3, 12, 0},
                                           PaletteCase{"full_random", 4, 236, 0},
                                           PaletteCase{"full_coarse_many_ties", 5, 236, 4},
                                           PaletteCase{"half_coarse", 6, 120, 8}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// ---- the whole reduction -------------------------------------------------------------------------

struct ReduceCase {
    const char* name;
    int w, h;
    std::uint32_t seed;
    bool desktop;
};

class CachedReductionMatchesPlain : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(CachedReductionMatchesPlain, SameIndicesAndPalette) {
    const ReduceCase& c = GetParam();
    const PixelBuffer img =
        c.desktop ? gif_test::DesktopLikeImage(c.w, c.h, c.seed) : gif_test::RandomImage(c.w, c.h, c.seed);
    // One reducer does both runs, so the plain run also shows that nothing from the cached run
    // leaks into its result.
    GifColorReducer reducer;
    IndexedImage fast, plain;
    reducer.reduce(img, fast, ColorSearch::Cached);
    reducer.reduce(img, plain, ColorSearch::Plain);
    // Indices mean something only together with their palette, so the palettes must agree before
    // the indices can be compared.
    EXPECT_EQ(fast.palette, plain.palette);
    EXPECT_EQ(fast.indices, plain.indices);
    // And each index really is the nearest one for its pixel.
    for (int y = 0; y < img.height(); y += 7)
        for (int x = 0; x < img.width(); x += 3)
            ASSERT_EQ(fast.indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width()) +
                                   static_cast<std::size_t>(x)],
                      NearestIndexPlain(fast.palette, img.pixel(x, y)));
}

INSTANTIATE_TEST_SUITE_P(Pictures, CachedReductionMatchesPlain,
                         ::testing::Values(ReduceCase{"random_1x1", 1, 1, 1, false},
                                           ReduceCase{"random_7x3", 7, 3, 2, false},
                                           ReduceCase{"random_200x150", 200, 150, 3, false},
                                           ReduceCase{"desktop_320x240", 320, 240, 4, true},
                                           ReduceCase{"desktop_800x600", 800, 600, 5, true}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(GifReduce, ReusingTheReducerGivesTheSameResultAsAFreshOne) {
    GifColorReducer reducer;
    IndexedImage a, b;
    // The first picture has another size and other colours, so the second call has to replace the
    // indices, tree and lookup results it left behind.
    reducer.reduce(gif_test::RandomImage(64, 64, 1), a);
    reducer.reduce(gif_test::DesktopLikeImage(200, 150, 2), a);
    // The same picture again, into an output that has not been used: neither the reducer's past
    // nor the output's may show in the result.
    reducer.reduce(gif_test::DesktopLikeImage(200, 150, 2), b);
    const IndexedImage fresh = ReduceToIndexed(gif_test::DesktopLikeImage(200, 150, 2));
    EXPECT_EQ(a.indices, fresh.indices);
    EXPECT_EQ(b.indices, fresh.indices);
    EXPECT_EQ(a.palette, fresh.palette);
}

class ReduceEveryDepth : public ::testing::TestWithParam<int> {};

// A picture of any depth must reduce exactly as if its rows had first been turned into 24-bit
// colour, which covers palette depths and 16-bit pixels without separate expected values.
TEST_P(ReduceEveryDepth, SameAsTheTwentyFourBitForm) {
    const PixelBuffer src = gif_test::ConvertDepth(gif_test::DesktopLikeImage(97, 61, 9), GetParam());
    // The picture as the writer sees it: each row converted to 24 bits.
    PixelBuffer as24(src.width(), src.height(), 24);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(src.width()) * 3);
    for (int y = 0; y < src.height(); ++y) {
        tivolen::image::RowToRgb(src, y, rgb.data());
        for (int x = 0; x < src.width(); ++x) {
            // RowToRgb delivers red first while a 24-bit row stores blue first, so the outer two
            // bytes change places.
            as24.row(y)[x * 3] = rgb[static_cast<std::size_t>(x) * 3 + 2];
            as24.row(y)[x * 3 + 1] = rgb[static_cast<std::size_t>(x) * 3 + 1];
            as24.row(y)[x * 3 + 2] = rgb[static_cast<std::size_t>(x) * 3];
        }
    }
    const IndexedImage a = ReduceToIndexed(src);
    const IndexedImage b = ReduceToIndexed(as24);
    EXPECT_EQ(a.palette, b.palette);
    EXPECT_EQ(a.indices, b.indices);
    // Compares the full scan too, so a lookup mistake that affects both cached results alike would
    // still show.
    EXPECT_EQ(a.indices, ReduceToIndexed(src, ColorSearch::Plain).indices);
}

INSTANTIATE_TEST_SUITE_P(Depths, ReduceEveryDepth, ::testing::Values(32, 24, 16, 8, 4, 1));

// A width of 0 makes the whole result empty, so the height is reported as 0 and not 5. The palette
// is still built, with white at its end.
TEST(GifReduce, EmptyImageGivesNoIndices) {
    const IndexedImage r = ReduceToIndexed(PixelBuffer(0, 5, 32));
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.height, 0);
    EXPECT_TRUE(r.indices.empty());
    EXPECT_EQ(r.palette[255], (Rgb{255, 255, 255}));
}

}  // namespace
