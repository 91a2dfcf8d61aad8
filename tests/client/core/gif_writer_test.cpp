/*
 * Checks the GIF writer from several sides: exact bytes for tiny pictures, the split into
 * sub-blocks, LZW code widths and clears, refused input, and full pictures decoded again. Many
 * tests send a picture through one of the two Gif helpers, which collect the output in memory,
 * then compare it with bytes built by hand or pass it to the readers in gif_test_support.h.
 * ExpectedTable and PackCodes rebuild the colour table and the code stream without calling the
 * writer. The round trips through giflib are compiled only when TIVOLEN_HAVE_DECODERS is set.
 */
#include "core/output/gif_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "gif_test_support.h"

namespace {

using tivolen::image::PixelBuffer;
using tivolen::image::Rgb;
using namespace tivolen::output;
using Bytes = std::vector<std::uint8_t>;

Bytes Gif(const PixelBuffer& img) {
    tivolen::io::VectorSink sink;
    WriteGif(img, sink);
    return sink.bytes;
}

Bytes Gif(const IndexedImage& img) {
    tivolen::io::VectorSink sink;
    WriteGif(img, sink);
    return sink.bytes;
}

void Append(Bytes& out, std::initializer_list<int> bytes) {
    for (const int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}

// Codes packed least significant bit first, all at one width, as an independent check.
Bytes PackCodes(const std::vector<unsigned>& codes, unsigned width) {
    // acc never holds more than 7 leftover bits plus one code, so 64 bits are ample. {256, 10,
    // 257} at 9 bits becomes 00 15 04 04, the last byte padded with zero bits.
    Bytes out;
    std::uint64_t acc = 0;
    unsigned n = 0;
    for (const unsigned c : codes) {
        acc |= std::uint64_t{c} << n;
        n += width;
        while (n >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    if (n > 0) out.push_back(static_cast<std::uint8_t>(acc));
    return out;
}

// The 768 bytes of the table the reduction builds for quantizer colours `q`.
Bytes ExpectedTable(const std::vector<Rgb>& q) {
    Bytes t;
    Append(t, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80, 0x80, 0x00, 0x00, 0x00, 0x80,
               0x80, 0x00, 0x80, 0x00, 0x80, 0x80, 0xC0, 0xC0, 0xC0, 0xC0, 0xDC, 0xC0, 0xA6, 0xCA, 0xF0});
    for (const Rgb& c : q) Append(t, {c.r, c.g, c.b});
    // The fixed colours take indices 0 to 9 and 246 to 255, leaving 236 slots from index 10 on for
    // q; unused ones are black. A longer q would be cut off here.
    t.resize(246 * 3, 0);
    Append(t, {0xFF, 0xFB, 0xF0, 0xA0, 0xA0, 0xA4, 0x80, 0x80, 0x80, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00,
               0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    return t;
}

// An indexed picture with a given row of indices and the system-only palette.
IndexedImage IndexedRow(const Bytes& indices) {
    IndexedImage img;
    img.width = static_cast<int>(indices.size());
    img.height = 1;
    img.indices = indices;
    // With no colours passed in, the table still has 256 entries, so any byte is a valid index.
    img.palette = BuildGifPalette({});
    return img;
}

TEST(GifWriter, OnePixelFileByteForByte) {
    PixelBuffer img(1, 1, 32);
    gif_test::SetPixel32(img, 0, 0, Rgb{1, 2, 3});
    Bytes want;
    Append(want, {0x47, 0x49, 0x46, 0x38, 0x37, 0x61});        // GIF87a
    Append(want, {0x01, 0x00, 0x01, 0x00, 0x77, 0x00, 0x00});  // screen 1x1
    Append(want, {0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x87});
    const Bytes table = ExpectedTable({{1, 2, 3}});
    want.insert(want.end(), table.begin(), table.end());
    // Code size 8, a 4-byte block with codes 256, 10 and 257, the terminator and the trailer. The
    // pixel is index 10 because the first reduced colour follows ten fixed ones.
    Append(want, {0x08, 0x04, 0x00, 0x15, 0x04, 0x04, 0x00, 0x3B});  // clear, 10, end at 9 bits
    const Bytes got = Gif(img);
    EXPECT_EQ(got.size(), 799u);
    EXPECT_EQ(got, want);
}

class EmptyGif : public ::testing::TestWithParam<std::pair<int, int>> {};

// One zero side is enough: the screen is written as 0x0 even for 7x0, with no descriptor or table.
// The indexed picture has no palette or indices set, which must not matter here.
TEST_P(EmptyGif, FourteenBytesWithoutAFrame) {
    const auto [w, h] = GetParam();
    const Bytes want = {0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x00, 0x00, 0x00, 0x00, 0x77, 0x00, 0x00, 0x3B};
    EXPECT_EQ(Gif(PixelBuffer(w, h, 32)), want);
    IndexedImage indexed;
    indexed.width = w;
    indexed.height = h;
    EXPECT_EQ(Gif(indexed), want);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EmptyGif,
                         ::testing::Values(std::pair{0, 0}, std::pair{0, 7}, std::pair{7, 0}));

// A row of n different indices never repeats a pair, so every pixel is its own 9-bit code:
// clear, 0 .. n-1, end: 9 (n + 2) bits.
struct BlockCase {
    int pixels;
    std::vector<int> blockLengths;
};

class SubBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(SubBlocks, SplitAt255Bytes) {
    const BlockCase& c = GetParam();
    Bytes indices;
    // All codes fit in 9 bits because the largest case has 225 pixels: strings are numbered from
    // 258, so the table stays below 512 entries, where 10-bit codes would start.
    std::vector<unsigned> codes = {256};
    for (int i = 0; i < c.pixels; ++i) {
        indices.push_back(static_cast<std::uint8_t>(i));
        codes.push_back(static_cast<unsigned>(i));
    }
    codes.push_back(257);
    const Bytes stream = PackCodes(codes, 9);
    const Bytes file = Gif(IndexedRow(indices));

    Bytes want;
    std::size_t pos = 0;
    for (const int len : c.blockLengths) {
        want.push_back(static_cast<std::uint8_t>(len));
        want.insert(want.end(), stream.begin() + static_cast<std::ptrdiff_t>(pos),
                    stream.begin() + static_cast<std::ptrdiff_t>(pos) + len);
        pos += static_cast<std::size_t>(len);
    }
    ASSERT_EQ(pos, stream.size());
    Append(want, {0x00, 0x3B});
    const std::size_t dataStart = 13 + 10 + 768;
    ASSERT_EQ(file.size(), dataStart + 1 + want.size());
    EXPECT_EQ(file[dataStart], 8);
    EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(dataStart) + 1, file.end()), want);
}

// 223 pixels make 9 * 225 = 2025 bits, so 254 bytes; 224 make 2034 bits, so 255, one full block;
// 225 make 2043 bits, so 256, which spills one byte into a second block.
INSTANTIATE_TEST_SUITE_P(Lengths, SubBlocks,
                         ::testing::Values(BlockCase{1, {4}}, BlockCase{223, {254}}, BlockCase{224, {255}},
                                           BlockCase{225, {255, 1}}));

TEST(GifWriter, ExactlyOneFullSubBlock) {
    Bytes indices;
    for (int i = 0; i < 224; ++i) indices.push_back(static_cast<std::uint8_t>(i));
    const Bytes file = Gif(IndexedRow(indices));
    const gif_test::ParsedFrame f = gif_test::ParseSingleFrame(file);
    EXPECT_EQ(f.blockLengths, (std::vector<int>{255}));
    EXPECT_EQ(file[f.minCodeSizeOffset + 1], 0xFF);
    // One length byte and 255 data bytes come before this position, so the terminator follows
    // directly and no second block is written.
    EXPECT_EQ(file[f.minCodeSizeOffset + 1 + 256], 0x00);
    EXPECT_EQ(f.end + 1, file.size());
}

TEST(GifWriter, ClearAfterEntry4094IsTwelveBitsAndNineBitCodesFollow) {
    std::mt19937 rng(3);
    Bytes indices(30000);
    for (auto& v : indices) v = static_cast<std::uint8_t>(rng());
    IndexedImage img;
    img.width = 300;
    img.height = 100;
    img.indices = indices;
    img.palette = BuildGifPalette({});
    const Bytes file = Gif(img);
    const gif_test::ParsedFrame f = gif_test::ParseSingleFrame(file);
    const gif_test::LzwDecodeResult d = gif_test::DecodeLzw(f.codeStream, f.minCodeSize);
    ASSERT_TRUE(d.sawEnd);
    EXPECT_EQ(d.pixels, indices);
    EXPECT_EQ((d.bitsRead + 7) / 8, f.codeStream.size());  // nothing after the end code

    ASSERT_FALSE(d.codes.empty());
    EXPECT_EQ(d.codes[0].code, 256u);
    EXPECT_EQ(d.codes[0].width, 9u);
    int laterClears = 0;
    for (std::size_t i = 1; i < d.codes.size(); ++i) {
        if (d.codes[i].code != 256) continue;
        ++laterClears;
        EXPECT_EQ(d.codes[i].width, 12u) << i;
        EXPECT_EQ(d.codes[i].tableNext, 4095u) << i;  // entries up to 4094 made, 4095 never
        ASSERT_LT(i + 1, d.codes.size());
        EXPECT_EQ(d.codes[i + 1].width, 9u);
        EXPECT_NE(d.codes[i + 1].code, 256u);
    }
    // A round is 3838 codes: the first adds no string and the next 3837 take the table from 258 to
    // 4095. At one pixel per code, 30000 pixels would give 7 full rounds; the bound of 5 leaves
    // room for codes that cover several pixels.
    EXPECT_GE(laterClears, 5);
    for (const auto& c : d.codes) EXPECT_LE(c.width, 12u);
}

TEST(GifWriter, LongRunsBuildLongStrings) {
    // One colour over a large area: strings grow by one pixel per code.
    IndexedImage img;
    img.width = 500;
    img.height = 400;
    img.indices.assign(200000, 42);
    img.palette = BuildGifPalette({});
    const Bytes file = Gif(img);
    const gif_test::ParsedFrame f = gif_test::ParseSingleFrame(file);
    const gif_test::LzwDecodeResult d = gif_test::DecodeLzw(f.codeStream, f.minCodeSize);
    EXPECT_EQ(d.pixels, img.indices);
    // k codes cover 1 + 2 + ... + k pixels, so 632 codes reach 200028. They add at most 631
    // strings, which keeps codes at 10 bits or fewer: under 800 bytes in total.
    EXPECT_LT(f.codeStream.size(), 1200u);
}

TEST(GifWriter, IndexOutsideTheTableIsRefused) {
    // The same encoder is used again after the refused call, so the second encode also shows that
    // a failure leaves nothing behind that spoils the next one.
    LzwEncoder lzw;
    Bytes out;
    const Bytes indices = {0, 1, 2, 5};
    // The inner try checks the message, then rethrows so that EXPECT_THROW still sees the
    // exception and its type; if the handler swallowed it, the outer check would fail.
    EXPECT_THROW(
        {
            try {
                lzw.encode(indices, 4, out);
            } catch (const tivolen::Error& e) {
                EXPECT_STREQ(e.what(), "Color not in color table");
                throw;
            }
        },
        tivolen::Error);
    // A table of 4 colours still uses 2 as the smallest minimum code size.
    Bytes small;
    lzw.encode(Bytes{0, 1, 2, 3, 3, 3}, 4, small);
    EXPECT_EQ(small[0], 2);
    Bytes stream;
    std::size_t pos = 1;
    // encode writes the code size, then length-prefixed blocks up to a zero length. pos stands on
    // a length byte at each turn and steps over it and its data.
    while (small[pos] != 0) {
        stream.insert(stream.end(), small.begin() + static_cast<std::ptrdiff_t>(pos) + 1,
                      small.begin() + static_cast<std::ptrdiff_t>(pos) + 1 + small[pos]);
        pos += 1 + small[pos];
    }
    EXPECT_EQ(gif_test::DecodeLzw(stream, 2).pixels, (Bytes{0, 1, 2, 3, 3, 3}));
}

class PackedFieldsByDepth : public ::testing::TestWithParam<int> {};

TEST_P(PackedFieldsByDepth, Always0x77And0x87) {
    const PixelBuffer img = gif_test::ConvertDepth(gif_test::DesktopLikeImage(37, 23, 5), GetParam());
    const Bytes f = Gif(img);
    ASSERT_GT(f.size(), 13u + 10 + 768 + 3);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{'G', 'I', 'F', '8', '7', 'a'}));
    // 0x77 has its top bit clear, so no global table follows the screen descriptor. 0x87 below has
    // it set, and its low three bits, 7, stand for 2^(7 + 1) = 256 local entries whatever the
    // source depth.
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 13), (Bytes{37, 0, 23, 0, 0x77, 0, 0}));
    EXPECT_EQ(Bytes(f.begin() + 13, f.begin() + 23), (Bytes{0x2C, 0, 0, 0, 0, 37, 0, 23, 0, 0x87}));
    EXPECT_EQ(f[13 + 10 + 768], 8);
    EXPECT_EQ(f.back(), 0x3B);
    // No extension introducer anywhere before the image data: the descriptor follows the screen.
    EXPECT_EQ(f[13], 0x2C);
}

INSTANTIATE_TEST_SUITE_P(Depths, PackedFieldsByDepth, ::testing::Values(32, 24, 16, 8, 4, 1));

TEST(GifWriter, SinkFailureReachesTheCaller) {
    struct FailingSink : tivolen::io::ByteSink {
        // Fails on the very first write, so WriteGif has to let the exception pass instead of
        // swallowing it.
        void write(const void*, std::size_t) override {
            throw tivolen::Error(tivolen::io::kStreamWriteError);
        }
    } sink;
    EXPECT_THROW(WriteGif(gif_test::RandomImage(3, 3, 1), sink), tivolen::Error);
}

TEST(GifWriter, TooWideForTheFormatIsRefused) {
    IndexedImage img;
    img.width = 65536;
    img.height = 1;
    img.indices.assign(65536, 0);
    tivolen::io::VectorSink sink;
    // Sizes are stored in 16 bits, so 65536 cannot be written. The empty sink shows that the check
    // runs before the first byte goes out.
    EXPECT_THROW(WriteGif(img, sink), tivolen::Error);
    EXPECT_TRUE(sink.bytes.empty());
}

TEST(GifWriter, TooLargePixelsAreRefusedWithTheFormatsMessage) {
    // 1-bit buffers keep the pixels small; either side alone past 65535 is refused, 65535 is not.
    struct Size {
        int w, h;
        bool fits;
    };
    for (const Size s : {Size{65536, 2, false}, Size{2, 65536, false}, Size{65535, 1, true}}) {
        const tivolen::image::PixelBuffer img(s.w, s.h, 1);
        tivolen::io::VectorSink sink;
        GifWriter writer;
        if (s.fits) {
            writer.write(img, sink);
            // Bytes 6 and 7 hold the screen width, low byte first, so 65535 is stored as FF FF.
            EXPECT_EQ(sink.bytes[6] | (sink.bytes[7] << 8), 65535);
            continue;
        }
        try {
            writer.write(img, sink);
            ADD_FAILURE() << s.w << "x" << s.h << " was written";
        } catch (const tivolen::Error& e) {
            EXPECT_STREQ(e.what(), "Image too large for GIF");
        }
        EXPECT_TRUE(sink.bytes.empty());
    }
}

TEST(GifWriter, ReusedWriterWritesWhatAFreshOneWrites) {
    GifWriter writer;
    tivolen::io::VectorSink a, b, c;
    // The first picture is written again after one of another size and content, so tables or
    // buffers the writer kept from earlier calls would show up as a difference.
    writer.write(gif_test::RandomImage(120, 90, 1), a);
    writer.write(gif_test::DesktopLikeImage(160, 120, 2), b);
    writer.write(gif_test::RandomImage(120, 90, 1), c);
    EXPECT_EQ(a.bytes, Gif(gif_test::RandomImage(120, 90, 1)));
    EXPECT_EQ(b.bytes, Gif(gif_test::DesktopLikeImage(160, 120, 2)));
    EXPECT_EQ(c.bytes, a.bytes);
}

TEST(GifWriter, CachedAndPlainSearchWriteTheSameFile) {
    // One writer serves all four writes, so whatever it keeps between them must not change the
    // output either.
    GifWriter writer;
    for (const PixelBuffer& img :
         {gif_test::DesktopLikeImage(400, 300, 8), gif_test::RandomImage(150, 100, 9)}) {
        tivolen::io::VectorSink fast, plain;
        writer.write(img, fast, ColorSearch::Cached);
        writer.write(img, plain, ColorSearch::Plain);
        EXPECT_EQ(fast.bytes, plain.bytes);
    }
}

#if TIVOLEN_HAVE_DECODERS

struct RoundTripCase {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    int w, h;
    std::uint32_t seed;
    enum Kind { kRandom, kDesktop, kFlat } kind;
    int bpp;
};

class GiflibRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(GiflibRoundTrip, DecodesToTheChosenPaletteColours) {
    const RoundTripCase& c = GetParam();
    PixelBuffer img;
    switch (c.kind) {
        case RoundTripCase::kRandom:
            img = gif_test::RandomImage(c.w, c.h, c.seed);
            break;
        case RoundTripCase::kDesktop:
            img = gif_test::DesktopLikeImage(c.w, c.h, c.seed);
            break;
        case RoundTripCase::kFlat:
            img = PixelBuffer(c.w, c.h, 32);
            gif_test::FillRect(img, 0, 0, c.w, c.h, Rgb{200, 10, 30});
            break;
    }
    // img itself is replaced, so the colour check below compares against the converted pixels, not
    // the picture drawn first.
    if (c.bpp != 32) img = gif_test::ConvertDepth(img, c.bpp);
    const Bytes file = Gif(img);
    const gif_test::GiflibImage g = gif_test::DecodeWithGiflib(file);
    EXPECT_EQ(g.screenWidth, c.w);
    EXPECT_EQ(g.screenHeight, c.h);
    EXPECT_FALSE(g.globalMap);
    EXPECT_EQ(g.imageCount, 1);
    EXPECT_EQ(g.extensionBlocks, 0);
    EXPECT_EQ(g.left, 0);
    EXPECT_EQ(g.top, 0);
    EXPECT_FALSE(g.interlaced);
    // These are ASSERTs because the loop below indexes raster and colors on the strength of them.
    ASSERT_EQ(g.width, c.w);
    ASSERT_EQ(g.height, c.h);
    ASSERT_EQ(g.colors.size(), 256u);

    const IndexedImage expected = ReduceToIndexed(img);
    EXPECT_TRUE(std::equal(g.colors.begin(), g.colors.end(), expected.palette.begin()));
    EXPECT_EQ(g.raster, expected.indices);
    // Each decoded pixel is the palette colour nearest to the source pixel (the plain search,
    // once per distinct colour).
    std::unordered_map<std::uint32_t, Rgb> nearest;
    std::size_t bad = 0;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const std::size_t i =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(c.w) + static_cast<std::size_t>(x);
            const Rgb src = img.pixel(x, y);
            auto [it, added] = nearest.try_emplace(NearestColorLookup::pack(src));
            if (added) it->second = expected.palette[NearestIndexPlain(expected.palette, src)];
            // Compares colours rather than indices: the palette can hold the same colour twice,
            // for example black at index 0 and in the padding, and either entry is right.
            if (g.colors[g.raster[i]] != it->second) ++bad;
        }
    EXPECT_EQ(bad, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, GiflibRoundTrip,
    ::testing::Values(RoundTripCase{"random_1x1", 1, 1, 1, RoundTripCase::kRandom, 32},
                      RoundTripCase{"random_2x3", 2, 3, 2, RoundTripCase::kRandom, 32},
                      RoundTripCase{"random_17x5", 17, 5, 3, RoundTripCase::kRandom, 32},
                      RoundTripCase{"random_row_1000", 1000, 1, 4, RoundTripCase::kRandom, 32},
                      RoundTripCase{"random_column_700", 1, 700, 5, RoundTripCase::kRandom, 32},
                      RoundTripCase{"random_233x111", 233, 111, 6, RoundTripCase::kRandom, 32},
                      RoundTripCase{"random_320x240_24bit", 320, 240, 7, RoundTripCase::kRandom, 24},
                      RoundTripCase{"flat_300x200", 300, 200, 8, RoundTripCase::kFlat, 32},
                      RoundTripCase{"desktop_640x480", 640, 480, 9, RoundTripCase::kDesktop, 32},
                      RoundTripCase{"desktop_1024x768_16bit", 1024, 768, 10, RoundTripCase::kDesktop, 16},
                      RoundTripCase{"desktop_1280x720", 1280, 720, 11, RoundTripCase::kDesktop, 32},
                      RoundTripCase{"desktop_300x200_8bit", 300, 200, 12, RoundTripCase::kDesktop, 8},
                      RoundTripCase{"desktop_300x200_4bit", 300, 200, 13, RoundTripCase::kDesktop, 4},
                      RoundTripCase{"desktop_300x200_1bit", 300, 200, 14, RoundTripCase::kDesktop, 1}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(GiflibRoundTrip, RandomIndicesWithManyClears) {
    std::mt19937 rng(21);
    IndexedImage img;
    img.width = 512;
    img.height = 300;
    // In one thousand pixels out of every three the index changes only every 7 pixels, which forms
    // longer strings; the random rest fills the table and forces the clears.
    img.indices.resize(512 * 300);
    // Mostly random, with stretches of repeats so strings of many lengths appear.
    for (std::size_t i = 0; i < img.indices.size(); ++i)
        img.indices[i] =
            (i / 1000) % 3 == 0 ? static_cast<std::uint8_t>(i / 7) : static_cast<std::uint8_t>(rng());
    img.palette = BuildGifPalette({});
    const gif_test::GiflibImage g = gif_test::DecodeWithGiflib(Gif(img));
    EXPECT_EQ(g.raster, img.indices);
}

#endif

}  // namespace
