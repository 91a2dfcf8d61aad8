#include "core/output/png_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>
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

    const Bytes signatureAndIhdr = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,
                                    0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00,
                                    0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE};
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
    EXPECT_THAT(Inflate(IdatStream(ParsePngChunks(Png(img)))), ElementsAre(0x01, 0x0A, 0x14, 0x1E, 0x05, 0x05, 0x05));
}

INSTANTIATE_TEST_SUITE_P(TruecolourScreens, PngSubFilter, ::testing::Values(32, 24));

// ---- every screen depth ------------------------------------------------------------------

struct DepthCase {
    const char* name;
    int bpp;
    int width;
    int height;
    int paletteSize;  // indexed depths: entries in the image's colour table (-1: all 2^bpp)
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

INSTANTIATE_TEST_SUITE_P(
    Screens, PngDepth,
    ::testing::Values(DepthCase{"Bgrx32", 32, 37, 11, -1, kDefault, 8, 2, 0},
                      DepthCase{"Rgbx32BitFields", 32, 37, 11, -1, kRgbx32, 8, 2, 0},
                      DepthCase{"Bgr24", 24, 37, 11, -1, kDefault, 8, 2, 0},
                      DepthCase{"Rgb555", 16, 37, 11, -1, kDefault, 8, 2, 0},
                      DepthCase{"Rgb565", 16, 37, 11, -1, k565, 8, 2, 0},
                      DepthCase{"Indexed8", 8, 37, 11, -1, kDefault, 8, 3, 768},
                      DepthCase{"Indexed4", 4, 13, 9, -1, kDefault, 4, 3, 48},
                      DepthCase{"Indexed4ShortTablePaddedBlack", 4, 13, 9, 5, kDefault, 4, 3, 48},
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
