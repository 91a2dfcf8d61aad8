#include "core/output/png_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/image/pixel_buffer.h"
#include "core/io/byte_sink.h"
#include "test_images.h"

#if TIVOLEN_HAVE_DECODERS
#include <png.h>
#endif

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using tivolen::image::PixelBuffer;
using tivolen::image::Rgb;
using tivolen::io::VectorSink;
using tivolen::output::WritePng;
using namespace tivolen::testing;

Bytes Png(const PixelBuffer& img) {
    VectorSink sink;
    WritePng(img, sink);
    return sink.bytes;
}

std::vector<std::string> ChunkTypes(const std::vector<PngChunk>& chunks) {
    std::vector<std::string> types;
    for (const auto& c : chunks) types.push_back(c.type);
    return types;
}

std::vector<std::size_t> IdatSizes(const std::vector<PngChunk>& chunks) {
    std::vector<std::size_t> sizes;
    for (const auto& c : chunks)
        if (c.type == "IDAT") sizes.push_back(c.data.size());
    return sizes;
}

TEST(PngWriter, OneBlackPixelFromA32BitScreen) {
    PixelBuffer img(1, 1, 32);
    img.row(0)[3] = 0xFF;  // the unused fourth byte must not reach the file
    const Bytes png = Png(img);

    const Bytes signatureAndIhdr = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00,
                                    0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                    0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE};
    const Bytes iend = {0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    ASSERT_GT(png.size(), signatureAndIhdr.size() + iend.size());
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 33), signatureAndIhdr);
    EXPECT_EQ(Bytes(png.end() - 12, png.end()), iend);

    const auto chunks = ParsePngChunks(png);
    EXPECT_THAT(ChunkTypes(chunks), ElementsAre("IHDR", "IDAT", "IEND"));
    const Bytes z = IdatStream(chunks);
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0xDA);  // level 7 is flagged as maximum compression
    EXPECT_THAT(Inflate(z), ElementsAre(0x01, 0x00, 0x00, 0x00));
}

// Two pixels (10, 20, 30), (15, 25, 35) in the truecolour screen layouts.
class PngSubFilter : public ::testing::TestWithParam<int> {};

TEST_P(PngSubFilter, FiltersEachByteAgainstThePixelToItsLeft) {
    const int bpp = GetParam();
    PixelBuffer img(2, 1, bpp);
    const int step = bpp / 8;
    const std::uint8_t bgr[2][3] = {{30, 20, 10}, {35, 25, 15}};
    for (int x = 0; x < 2; ++x)
        for (int c = 0; c < 3; ++c) img.row(0)[x * step + c] = bgr[x][c];
    EXPECT_THAT(Inflate(IdatStream(ParsePngChunks(Png(img)))),
                ElementsAre(0x01, 0x0A, 0x14, 0x1E, 0x05, 0x05, 0x05));
}

INSTANTIATE_TEST_SUITE_P(TruecolourScreens, PngSubFilter, ::testing::Values(32, 24));

// ---- every screen depth ------------------------------------------------------------------

struct DepthCase {
    const char* name;
    int bpp;
    int width;
    int height;
    int paletteSize;           // indexed depths: entries in the image's colour table (-1: all 2^bpp)
    PixelBuffer::Masks masks;  // 16 and 32 bits; all zero keeps the buffer's default
    int bitDepth;
    int colourType;
    std::size_t plteBytes;  // 0: no PLTE chunk
};

class PngDepth : public ::testing::TestWithParam<DepthCase> {
protected:
    PixelBuffer Image() const {
        const DepthCase& c = GetParam();
        PixelBuffer img = NoiseImage(c.width, c.height, c.bpp, 42, c.paletteSize);
        if (c.masks.red != 0) img.masks() = c.masks;
        return img;
    }
};

TEST_P(PngDepth, WritesTheFixedHeaderChunkSetAndSubFilteredRows) {
    const DepthCase& c = GetParam();
    const PixelBuffer img = Image();
    const auto chunks = ParsePngChunks(Png(img));

    std::vector<std::string> expected = {"IHDR"};
    if (c.plteBytes != 0) expected.push_back("PLTE");
    expected.push_back("IDAT");
    expected.push_back("IEND");
    ASSERT_EQ(ChunkTypes(chunks), expected);

    const Bytes& ihdr = chunks[0].data;
    ASSERT_EQ(ihdr.size(), 13u);
    EXPECT_EQ(BigEndian32(&ihdr[0]), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(BigEndian32(&ihdr[4]), static_cast<std::uint32_t>(c.height));
    EXPECT_THAT(Bytes(ihdr.begin() + 8, ihdr.end()), ElementsAre(c.bitDepth, c.colourType, 0, 0, 0));
    if (c.plteBytes != 0) {
        EXPECT_EQ(chunks[1].data.size(), c.plteBytes);
    }

    const std::size_t rowBytes = c.colourType == 2 ? 3 * static_cast<std::size_t>(c.width)
                                                   : (static_cast<std::size_t>(c.width) * c.bpp + 7) / 8;
    const Bytes raw = Inflate(IdatStream(chunks));
    ASSERT_EQ(raw.size(), (rowBytes + 1) * static_cast<std::size_t>(c.height));
    for (int y = 0; y < c.height; ++y) EXPECT_EQ(raw[y * (rowBytes + 1)], 1) << "row " << y;
}

#if TIVOLEN_HAVE_DECODERS
TEST_P(PngDepth, LibpngDecodesTheSourcePixels) {
    const PixelBuffer img = Image();
    const Bytes png = Png(img);

    png_image decoded{};
    decoded.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&decoded, png.data(), png.size())) << decoded.message;
    decoded.format = PNG_FORMAT_RGB;
    Bytes rgb(PNG_IMAGE_SIZE(decoded));
    ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, rgb.data(), 0, nullptr)) << decoded.message;
    ASSERT_EQ(decoded.width, static_cast<png_uint_32>(img.width()));
    ASSERT_EQ(decoded.height, static_cast<png_uint_32>(img.height()));

    int mismatches = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const std::uint8_t* p = &rgb[3 * (static_cast<std::size_t>(y) * img.width() + x)];
            if (Rgb{p[0], p[1], p[2]} != img.pixel(x, y) && ++mismatches < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}
#endif

const PixelBuffer::Masks kDefault{};
const PixelBuffer::Masks kRgbx32{0x000000FFu, 0x0000FF00u, 0x00FF0000u, true};
const PixelBuffer::Masks k565{0xF800u, 0x07E0u, 0x001Fu, true};

INSTANTIATE_TEST_SUITE_P(Screens, PngDepth,
                         ::testing::Values(DepthCase{"Bgrx32", 32, 37, 11, -1, kDefault, 8, 2, 0},
                                           DepthCase{"Rgbx32BitFields", 32, 37, 11, -1, kRgbx32, 8, 2, 0},
                                           DepthCase{"Bgr24", 24, 37, 11, -1, kDefault, 8, 2, 0},
                                           DepthCase{"Rgb555", 16, 37, 11, -1, kDefault, 8, 2, 0},
                                           DepthCase{"Rgb565", 16, 37, 11, -1, k565, 8, 2, 0},
                                           DepthCase{"Indexed8", 8, 37, 11, -1, kDefault, 8, 3, 768},
                                           DepthCase{"Indexed4", 4, 13, 9, -1, kDefault, 4, 3, 48},
                                           DepthCase{"Indexed4ShortTablePaddedBlack", 4, 13, 9, 5, kDefault,
                                                     4, 3, 48},
                                           DepthCase{"Indexed1", 1, 19, 7, -1, kDefault, 1, 3, 6}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// ---- image data split into IDAT chunks ---------------------------------------------------

// Random bytes leave deflate nothing to gain, so it stores them and the compressed size follows
// the width of a one-row 8-bit image byte for byte. Adjusting the width by the miss converges
// on an image whose zlib stream has exactly `target` bytes.
PixelBuffer ImageCompressingTo(std::size_t target) {
    long width = static_cast<long>(target) - 64;
    for (int attempt = 0; attempt < 30; ++attempt) {
        PixelBuffer img = NoiseImage(static_cast<int>(width), 1, 8, 3);
        const std::size_t size = IdatStream(ParsePngChunks(Png(img))).size();
        if (size == target) return img;
        width += static_cast<long>(target) - static_cast<long>(size);
    }
    throw std::runtime_error("no image found that compresses to " + std::to_string(target) + " bytes");
}

struct SplitCase {
    std::size_t compressed;
    std::vector<std::size_t> chunks;
};

class PngIdatSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PngIdatSplit, FillsEveryChunkButTheLastAndNeverWritesAnEmptyOne) {
    const PixelBuffer img = ImageCompressingTo(GetParam().compressed);
    const auto chunks = ParsePngChunks(Png(img));
    EXPECT_THAT(IdatSizes(chunks), ElementsAreArray(GetParam().chunks));
    EXPECT_EQ(chunks.back().type, "IEND");
}

INSTANTIATE_TEST_SUITE_P(CompressedSizes, PngIdatSplit,
                         ::testing::Values(SplitCase{65535, {65535}}, SplitCase{65536, {65535, 1}},
                                           SplitCase{131070, {65535, 65535}},
                                           SplitCase{140000, {65535, 65535, 8930}}),
                         [](const auto& tp) { return "Bytes" + std::to_string(tp.param.compressed); });

}  // namespace

// ---- bands deflated on worker threads ----------------------------------------------------

namespace bands {

using tivolen::output::kPngBandBytes;
using tivolen::output::detail::PngThreading;

Bytes Png(const PixelBuffer& img, PngThreading threading) {
    VectorSink sink;
    tivolen::output::detail::WritePng(img, sink, threading);
    return sink.bytes;
}

// Where in the decompressed data the compressor was flushed to a byte boundary: the offsets at
// which an empty stored block (00 00 FF FF) ends. A single stream has none; bands have one
// where each band but the last ends.
std::vector<std::size_t> SyncPoints(const Bytes& z) {
    z_stream s{};
    if (inflateInit(&s) != Z_OK) throw std::runtime_error("inflateInit");
    s.next_in = const_cast<Bytef*>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    std::vector<std::size_t> points;
    Bytes out(1 << 16);
    uLong boundaryOut = ~uLong{0};
    static const std::uint8_t kMarker[4] = {0x00, 0x00, 0xFF, 0xFF};
    for (;;) {
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&s, Z_BLOCK);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) {
            inflateEnd(&s);
            throw std::runtime_error("bad deflate data");
        }
        if ((s.data_type & 128) == 0) continue;  // not at a block boundary
        const bool emptyBlock = s.total_out == boundaryOut;
        const bool byteAligned = (s.data_type & 7) == 0;
        if (emptyBlock && byteAligned && s.total_in >= 4 && std::memcmp(&z[s.total_in - 4], kMarker, 4) == 0)
            points.push_back(s.total_out);
        boundaryOut = s.total_out;
    }
    inflateEnd(&s);
    return points;
}

// The row offsets at which n bands of an image of `height` rows of `rowSize` filtered bytes
// begin, the first band excepted.
std::vector<std::size_t> BandStarts(std::size_t n, int height, std::size_t rowSize) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 1; i < n; ++i) starts.push_back(i * static_cast<std::size_t>(height) / n * rowSize);
    return starts;
}

std::size_t FilteredRowSize(const PixelBuffer& img) {
    return 1 + (img.indexed() ? (static_cast<std::size_t>(img.width()) * img.bitsPerPixel() + 7) / 8
                              : 3 * static_cast<std::size_t>(img.width()));
}

#if TIVOLEN_HAVE_DECODERS
// libpng's reading of the file, row by row against the source's pixels, so tall images need
// no second full-size buffer.
void ExpectLibpngReadsTheSource(const Bytes& png, const PixelBuffer& img) {
    png_image decoded{};
    decoded.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&decoded, png.data(), png.size())) << decoded.message;
    decoded.format = PNG_FORMAT_RGB;
    ASSERT_EQ(decoded.width, static_cast<png_uint_32>(img.width()));
    ASSERT_EQ(decoded.height, static_cast<png_uint_32>(img.height()));
    Bytes rgb(PNG_IMAGE_SIZE(decoded));
    ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, rgb.data(), 0, nullptr)) << decoded.message;
    const std::size_t rowSize = 3 * static_cast<std::size_t>(img.width());
    Bytes expected(rowSize);
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const Rgb c = img.pixel(x, y);
            expected[3 * x] = c.r;
            expected[3 * x + 1] = c.g;
            expected[3 * x + 2] = c.b;
        }
        ASSERT_EQ(std::memcmp(&rgb[static_cast<std::size_t>(y) * rowSize], expected.data(), rowSize), 0)
            << "row " << y;
    }
}
#endif

// What every banded file must show: the zlib header of the stated parameters, full IDAT chunks
// but the last, a sync point exactly where each band but the last ends, and the very rows (so
// the very pixels) of the single-stream writer, whose Adler-32 the joined stream carries.
void ExpectBandedFile(const PixelBuffer& img, const Bytes& png, std::size_t bands) {
    const auto chunks = ParsePngChunks(png);
    const Bytes z = IdatStream(chunks);
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0xDA);
    const auto sizes = IdatSizes(chunks);
    ASSERT_FALSE(sizes.empty());
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], tivolen::output::kPngMaxIdatSize) << "IDAT " << i;
    EXPECT_GE(sizes.back(), 1u);
    EXPECT_LE(sizes.back(), tivolen::output::kPngMaxIdatSize);

    EXPECT_THAT(SyncPoints(z), ElementsAreArray(BandStarts(bands, img.height(), FilteredRowSize(img))));
    const Bytes single = Png(img, {1, 1});
    EXPECT_TRUE(SyncPoints(IdatStream(ParsePngChunks(single))).empty());
    EXPECT_EQ(Inflate(z), Inflate(IdatStream(ParsePngChunks(single))));
    // Everything but the image data is the single-stream writer's, byte for byte.
    const auto singleChunks = ParsePngChunks(single);
    ASSERT_EQ(ChunkTypes(chunks).front(), "IHDR");
    EXPECT_EQ(chunks.front().data, singleChunks.front().data);
    EXPECT_EQ(chunks.back().type, "IEND");
}

struct BandCase {
    const char* name;
    int width, height, bpp;
    bool noise;  // random bytes (stored by deflate) or a photo-like picture
    PngThreading threading;
    std::size_t bands;  // bands the file must show
};

class PngBandCount : public ::testing::TestWithParam<BandCase> {};

TEST_P(PngBandCount, JoinsTheBandsIntoOneStreamOfTheSameRows) {
    const BandCase& c = GetParam();
    const PixelBuffer img =
        c.noise ? NoiseImage(c.width, c.height, c.bpp, 5) : PhotoImage(c.width, c.height, c.bpp);
    const Bytes png = Png(img, c.threading);
    ExpectBandedFile(img, png, c.bands);
#if TIVOLEN_HAVE_DECODERS
    ExpectLibpngReadsTheSource(png, img);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Bands, PngBandCount,
    ::testing::Values(BandCase{"One", 300, 40, 32, false, {2, 1}, 1},
                      BandCase{"Two", 300, 40, 32, false, {2, 2}, 2},
                      BandCase{"Seven", 300, 40, 32, false, {2, 7}, 7},
                      BandCase{"SevenOnThreeThreads", 301, 41, 24, false, {3, 7}, 7},
                      BandCase{"SevenOnTheCallingThreadAlone", 300, 40, 32, false, {1, 7}, 7},
                      BandCase{"MoreThanRowsIsOnePerRow", 300, 13, 32, false, {2, 50}, 13},
                      BandCase{"MoreThreadsThanBands", 90, 30, 16, false, {8, 3}, 3},
                      // Rows shorter than the dictionary: a band is primed across several of them.
                      BandCase{"NarrowRowsPrimeAcrossRows", 7, 9000, 32, false, {2, 7}, 7},
                      // Stored noise: bands and IDAT chunks cross each other's ends.
                      BandCase{"NoiseAcrossManyIdats", 1000, 330, 8, true, {2, 7}, 7},
                      BandCase{"Indexed4", 301, 50, 4, false, {2, 7}, 7},
                      BandCase{"Indexed1", 257, 50, 1, true, {2, 7}, 7}),
    [](const auto& tp) { return std::string(tp.param.name); });

// The writer's own choice: one band (the single stream) while the filtered rows fit into one
// band's bytes, and more as soon as they do not: 1024 filtered bytes a row, 512 rows fill one
// band exactly. Neither depends on how many cores there are.
struct SizeCase {
    const char* name;
    int width, height, bpp;
    std::size_t bands;
};

class PngBandsBySize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PngBandsBySize, CutsBandsBySizeAloneAndRoundTrips) {
    const SizeCase& c = GetParam();
    ASSERT_EQ(kPngBandBytes, 1024u * 512u) << "the cases below are sized for this band";
    const PixelBuffer img = PhotoImage(c.width, c.height, c.bpp);
    const Bytes png = ::Png(img);  // the writer as the program calls it
    for (unsigned threads : {1u, 3u}) EXPECT_EQ(Png(img, {threads, 0}), png) << threads << " threads";
    ExpectBandedFile(img, png, c.bands);
#if TIVOLEN_HAVE_DECODERS
    ExpectLibpngReadsTheSource(png, img);
#endif
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngBandsBySize,
                         ::testing::Values(SizeCase{"OnePixel", 1, 1, 32, 1},
                                           SizeCase{"OneBandExactly", 341, 512, 32, 1},
                                           SizeCase{"OneBandPlusOneRow", 341, 513, 32, 2},
                                           SizeCase{"IndexedOneBandExactly", 1023, 512, 8, 1},
                                           SizeCase{"IndexedOneBandPlusOneRow", 1023, 513, 8, 2},
                                           SizeCase{"ThreeBands", 341, 1100, 32, 3}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Two rows in two bands whose joined stream has exactly `target` bytes: the first row random,
// the second random in its first k bytes only, k found by a few corrections.
PixelBuffer TwoBandImageCompressingTo(std::size_t target) {
    const int width = static_cast<int>(target * 2 / 3);
    PixelBuffer img = NoiseImage(width, 2, 8, 9);
    std::uint8_t* second = img.row(1);
    long k = static_cast<long>(target) - width;
    for (int attempt = 0; attempt < 40; ++attempt) {
        Rng rng(11);
        for (int x = 0; x < width; ++x) second[x] = x < k ? rng.Byte() : 0;
        const std::size_t size = IdatStream(ParsePngChunks(Png(img, {2, 2}))).size();
        if (size == target) return img;
        k += static_cast<long>(target) - static_cast<long>(size);
        if (k < 0 || k > width) break;
    }
    throw std::runtime_error("no two-band image found that compresses to " + std::to_string(target) +
                             " bytes");
}

class PngBandedIdatSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PngBandedIdatSplit, FillsEveryChunkButTheLastAndNeverWritesAnEmptyOne) {
    const PixelBuffer img = TwoBandImageCompressingTo(GetParam().compressed);
    const Bytes png = Png(img, {2, 2});
    const auto chunks = ParsePngChunks(png);
    EXPECT_THAT(IdatSizes(chunks), ElementsAreArray(GetParam().chunks));
    ExpectBandedFile(img, png, 2);
}

INSTANTIATE_TEST_SUITE_P(CompressedSizes, PngBandedIdatSplit,
                         ::testing::Values(SplitCase{65535, {65535}}, SplitCase{65536, {65535, 1}},
                                           SplitCase{131070, {65535, 65535}},
                                           SplitCase{140000, {65535, 65535, 8930}}),
                         [](const auto& tp) { return "Bytes" + std::to_string(tp.param.compressed); });

// A picture read band by band, as the Win32 layer reads a captured bitmap: it copies the rows
// asked for out of a whole picture and remembers what was asked, and fails at the call given.
class RecordingSource final : public tivolen::output::PngRowSource {
public:
    explicit RecordingSource(const PixelBuffer& image, int failAtCall = -1)
        : image_(image), failAtCall_(failAtCall) {}
    int width() const override { return image_.width(); }
    int height() const override { return image_.height(); }
    int bitsPerPixel() const override { return image_.bitsPerPixel(); }
    PixelBuffer rows(int first, int count) override {
        if (static_cast<int>(calls.size()) == failAtCall_) throw tivolen::Error("Out of system resources");
        calls.emplace_back(first, count);
        PixelBuffer part(image_.width(), count, image_.bitsPerPixel());
        std::memcpy(part.data(), image_.row(first), image_.stride() * static_cast<std::size_t>(count));
        part.palette() = image_.palette();
        part.masks() = image_.masks();
        return part;
    }
    std::vector<std::pair<int, int>> calls;

private:
    const PixelBuffer& image_;
    int failAtCall_;
};

struct SourceCase {
    const char* name;
    int width, height, bpp;
    PngThreading threading;
};

class PngRowSourceWrite : public ::testing::TestWithParam<SourceCase> {};

TEST_P(PngRowSourceWrite, WritesTheWholePicturesFileFromBandsOfRows) {
    const SourceCase& c = GetParam();
    PixelBuffer img = PhotoImage(c.width, c.height, c.bpp);
    if (c.bpp == 16) img.masks() = {0xF800u, 0x07E0u, 0x001Fu, true};
    RecordingSource source(img);
    VectorSink sink;
    tivolen::output::detail::WritePng(source, sink, c.threading);
    EXPECT_EQ(sink.bytes, Png(img, c.threading));

    // Rows in order, from the top to the bottom, none skipped; each read brings one band's rows
    // (an even share) and reads again at most the rows that prime the band's dictionary.
    ASSERT_FALSE(source.calls.empty());
    EXPECT_EQ(source.calls.front().first, 0);
    const int bandsRead = static_cast<int>(source.calls.size());
    const int share = (img.height() + bandsRead - 1) / bandsRead;
    const int priming = static_cast<int>((32768 + FilteredRowSize(img) - 1) / FilteredRowSize(img));
    int end = 0;
    for (const auto& [first, count] : source.calls) {
        EXPECT_LE(first, end);
        EXPECT_GE(first, end - priming);
        EXPECT_LE(first + count - end, share);
        end = first + count;
    }
    EXPECT_EQ(end, img.height());
}

INSTANTIATE_TEST_SUITE_P(Sources, PngRowSourceWrite,
                         ::testing::Values(SourceCase{"SingleStream", 61, 40, 32, {2, 0}},
                                           SourceCase{"SevenBandsOnTwoThreads", 300, 90, 32, {2, 7}},
                                           SourceCase{"SevenBandsOnTheCallingThread", 300, 90, 24, {1, 7}},
                                           SourceCase{"ByTheWritersOwnBandSize", 700, 900, 32, {0, 0}},
                                           SourceCase{"Masks565", 300, 90, 16, {3, 7}},
                                           SourceCase{"PaletteFromTheRows", 300, 90, 8, {2, 7}},
                                           SourceCase{"ShortRowsPrimedAcrossMany", 5, 9000, 4, {2, 7}}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(PngRowSourceWrite, ASourceFailingMidwayEndsTheWriteWithItsError) {
    const PixelBuffer img = PhotoImage(300, 90, 32);
    for (int failAt : {0, 1, 4}) {
        RecordingSource source(img, failAt);
        VectorSink sink;
        try {
            tivolen::output::detail::WritePng(source, sink, {2, 7});
            ADD_FAILURE() << "no error when the source fails at call " << failAt;
        } catch (const tivolen::Error& e) {
            EXPECT_STREQ(e.what(), "Out of system resources");
        }
        // Nothing is written before the first rows are at hand.
        if (failAt == 0) {
            EXPECT_TRUE(sink.bytes.empty());
        }
    }
}

// A source that hands back a picture other than the one asked for, from the call given on:
// fewer rows, more rows, another width or another depth. Its rows are all there is; a writer that
// took the rows it asked for would read past the end of the picture.
class MisshapenSource final : public tivolen::output::PngRowSource {
public:
    enum class Slip { FewerRows, MoreRows, Narrower, OtherDepth };
    MisshapenSource(const PixelBuffer& image, Slip slip, int fromCall)
        : image_(image), slip_(slip), fromCall_(fromCall) {}
    int width() const override { return image_.width(); }
    int height() const override { return image_.height(); }
    int bitsPerPixel() const override { return image_.bitsPerPixel(); }
    PixelBuffer rows(int first, int count) override {
        const bool slip = calls_++ >= fromCall_;
        int w = image_.width(), n = count, bpp = image_.bitsPerPixel();
        if (slip && slip_ == Slip::FewerRows) n = count - 1;
        if (slip && slip_ == Slip::MoreRows) n = count + 1;
        if (slip && slip_ == Slip::Narrower) w -= 1;
        if (slip && slip_ == Slip::OtherDepth) bpp = 24;
        PixelBuffer part(w, n, bpp);
        for (int y = 0; y < n && first + y < image_.height(); ++y)
            std::memcpy(part.row(y), image_.row(first + y), std::min(part.stride(), image_.stride()));
        return part;
    }

private:
    const PixelBuffer& image_;
    Slip slip_;
    int fromCall_;
    int calls_ = 0;
};

TEST(PngRowSourceWrite, ASourceThatHandsBackOtherRowsThanAskedForIsRefused) {
    const PixelBuffer img = PhotoImage(300, 90, 32);
    using Slip = MisshapenSource::Slip;
    for (const Slip slip : {Slip::FewerRows, Slip::MoreRows, Slip::Narrower, Slip::OtherDepth}) {
        // The first call (one stream, and band 0 of many) and a later band's call.
        for (const auto& [threading, fromCall] :
             std::vector<std::pair<PngThreading, int>>{{{1, 1}, 0}, {{2, 7}, 0}, {{2, 7}, 3}, {{1, 7}, 3}}) {
            MisshapenSource source(img, slip, fromCall);
            VectorSink sink;
            EXPECT_THROW(tivolen::output::detail::WritePng(source, sink, threading), tivolen::Error)
                << "slip " << static_cast<int>(slip) << ", " << threading.bands << " bands, from call "
                << fromCall;
        }
    }
}

#if TIVOLEN_HAVE_DECODERS
// A full-page capture: 1280 x 100000 pixels of text-like lines, some 750 bands on every core.
TEST(PngBandedPage, TallPageRoundTripsThroughLibpng) {
    constexpr int kWidth = 1280, kHeight = 100000;
    PixelBuffer img(kWidth, kHeight, 32);
    // 48 kinds of line, white with grey "glyph" pixels, each kind four rows high, shuffled.
    std::vector<Bytes> lines;
    Rng rng(3);
    for (int k = 0; k < 48; ++k) {
        Bytes line(img.stride(), 0xFF);
        for (int x = 0; x < kWidth; x += 2 + static_cast<int>(rng.Next() % 24)) {
            const auto grey = static_cast<std::uint8_t>(rng.Next() % 4 * 40);
            for (int c = 0; c < 3; ++c) line[4 * x + c] = grey;
        }
        lines.push_back(std::move(line));
    }
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(img.row(y), lines[(static_cast<std::size_t>(y) / 4 * 7 + y / 13) % lines.size()].data(),
                    img.stride());

    const Bytes png = ::Png(img);
    const auto chunks = ParsePngChunks(png);
    const Bytes z = IdatStream(chunks);
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0xDA);
    const auto sizes = IdatSizes(chunks);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        ASSERT_EQ(sizes[i], tivolen::output::kPngMaxIdatSize) << "IDAT " << i;
    const std::size_t rowSize = FilteredRowSize(img);
    const std::size_t expectedBands = (rowSize * kHeight + kPngBandBytes - 1) / kPngBandBytes;
    EXPECT_EQ(SyncPoints(z).size(), expectedBands - 1);

    // libpng, row by row, against the rows in red, green, blue.
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(reader);
    struct Source {
        const Bytes* png;
        std::size_t pos;
    } source{&png, 0};
    png_set_read_fn(reader, &source, [](png_structp p, png_bytep out, png_size_t n) {
        auto* s = static_cast<Source*>(png_get_io_ptr(p));
        if (s->png->size() - s->pos < n) png_error(p, "read past the end");
        std::memcpy(out, s->png->data() + s->pos, n);
        s->pos += n;
    });
    Bytes row(3 * kWidth), expected(3 * kWidth);
    volatile int mismatch = -1;  // read after a longjmp
    if (setjmp(png_jmpbuf(reader)) == 0) {
        png_read_info(reader, info);
        for (int y = 0; y < kHeight; ++y) {
            png_read_row(reader, row.data(), nullptr);
            tivolen::image::RowToRgb(img, y, expected.data());
            if (row != expected) {
                mismatch = y;
                break;
            }
        }
        if (mismatch < 0) png_read_end(reader, nullptr);
    } else {
        ADD_FAILURE() << "libpng failed";
    }
    png_destroy_read_struct(&reader, &info, nullptr);
    EXPECT_EQ(mismatch, -1);
}
#endif

}  // namespace bands
