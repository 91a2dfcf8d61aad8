#include "core/output/bmp_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/image/pixel_buffer.h"
#include "core/io/byte_sink.h"
#include "test_images.h"

namespace {

using tivolen::image::PixelBuffer;
using tivolen::io::VectorSink;
using tivolen::output::WriteBmp;
using namespace tivolen::testing;

Bytes Bmp(const PixelBuffer& img) {
    VectorSink sink;
    WriteBmp(img, sink);
    return sink.bytes;
}

std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (std::uint32_t{b.at(at + 3)} << 24);
}
std::uint32_t Le16(const Bytes& b, std::size_t at) {
    return b.at(at) | (b.at(at + 1) << 8);
}

// What a reader of the file gets: the header fields and the picture rebuilt from the file alone
// (rows turned top-down, masks and colour table as the file gives them).
struct ReadBmp {
    std::uint32_t fileSize, pixelOffset, compression, sizeImage, clrUsed;
    PixelBuffer::Masks masks;
    PixelBuffer image;
};

ReadBmp ReadBitmap(const Bytes& f) {
    EXPECT_EQ(f.at(0), 'B');
    EXPECT_EQ(f.at(1), 'M');
    EXPECT_EQ(Le32(f, 14), 40u);
    EXPECT_EQ(Le16(f, 26), 1u);
    const auto width = static_cast<int>(Le32(f, 18));
    const auto height = static_cast<int>(Le32(f, 22));
    const auto bpp = static_cast<int>(Le16(f, 28));
    ReadBmp r{
        Le32(f, 2), Le32(f, 10), Le32(f, 30), Le32(f, 34), Le32(f, 46), {}, PixelBuffer(width, height, bpp)};
    std::size_t at = 54;
    if (r.compression == 3) {
        r.masks = {Le32(f, 54), Le32(f, 58), Le32(f, 62), true};
        r.image.masks() = r.masks;
        at += 12;
    }
    if (bpp <= 8) {
        const std::size_t n = r.clrUsed != 0 ? r.clrUsed : std::size_t{1} << bpp;
        r.image.palette().resize(n);
        for (std::size_t i = 0; i < n; ++i, at += 4)
            r.image.palette()[i] = {f.at(at + 2), f.at(at + 1), f.at(at)};
    }
    EXPECT_EQ(at, r.pixelOffset) << "the pixels follow the header and colour table directly";
    const std::size_t stride = r.image.stride();
    for (int y = 0; y < height; ++y) {
        const std::size_t from = r.pixelOffset + static_cast<std::size_t>(height - 1 - y) * stride;
        if (from + stride > f.size()) throw std::runtime_error("pixel rows run past the end");
        std::copy(f.begin() + static_cast<long>(from), f.begin() + static_cast<long>(from + stride),
                  r.image.row(y));
    }
    return r;
}

TEST(BmpWriter, OnePixelFrom32BitScreenHasThePlainHeader) {
    PixelBuffer img(1, 1, 32);
    img.row(0)[0] = 0x30;  // blue
    img.row(0)[1] = 0x20;  // green
    img.row(0)[2] = 0x10;  // red
    const Bytes expected = {
        0x42, 0x4D, 0x3A, 0,   0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0,  // file header: 58 bytes, pixels at 54
        0x28, 0,    0,    0,   1, 0, 0, 0, 1, 0, 0,    0, 1, 0,
        32,   0,                            // 40-byte header, 1 x 1, 1 plane, 32 bits
        0,    0,    0,    0,   4, 0, 0, 0,  // BI_RGB, 4 bytes of pixels
        0,    0,    0,    0,   0, 0, 0, 0, 0, 0, 0,    0, 0, 0,
        0,    0,  // no resolution, no colour table
        0x30, 0x20, 0x10, 0x00};
    EXPECT_EQ(Bmp(img), expected);
}

struct LayoutCase {
    const char* name;
    int bpp;
    int width;
    int height;
    int paletteSize;           // indexed depths; -1: all 2^bpp
    PixelBuffer::Masks masks;  // 16 and 32 bits; as given to the writer
    std::uint32_t pixelOffset;
    std::uint32_t compression;
    std::uint32_t clrUsed;
    PixelBuffer::Masks fileMasks;  // what the file must declare when compression is 3
};

class BmpLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BmpLayout, HeadersDescribeThePixelsAReaderGetsBack) {
    const LayoutCase& c = GetParam();
    PixelBuffer img = NoiseImage(c.width, c.height, c.bpp, 9, c.paletteSize);
    if (c.bpp == 16 || c.bpp == 32) img.masks() = c.masks;
    const Bytes file = Bmp(img);
    const ReadBmp r = ReadBitmap(file);

    EXPECT_EQ(r.fileSize, file.size());
    EXPECT_EQ(r.pixelOffset, c.pixelOffset);
    EXPECT_EQ(r.compression, c.compression);
    EXPECT_EQ(r.sizeImage, img.stride() * static_cast<std::size_t>(c.height));
    EXPECT_EQ(r.pixelOffset + r.sizeImage, file.size());
    EXPECT_EQ(r.clrUsed, c.clrUsed);
    if (c.compression == 3) {
        EXPECT_EQ(r.masks.red, c.fileMasks.red);
        EXPECT_EQ(r.masks.green, c.fileMasks.green);
        EXPECT_EQ(r.masks.blue, c.fileMasks.blue);
    }

    // The source read with the masks the file declares: for bit fields given without masks the
    // pixels are taken to be in the default layout.
    PixelBuffer source = img;
    if (c.compression == 3) source.masks() = c.fileMasks;
    int mismatches = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            if (r.image.pixel(x, y) != source.pixel(x, y) && ++mismatches < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

const PixelBuffer::Masks kNone{};
const PixelBuffer::Masks kBgrx{0x00FF0000u, 0x0000FF00u, 0x000000FFu, false};
const PixelBuffer::Masks kBgrxFields{0x00FF0000u, 0x0000FF00u, 0x000000FFu, true};
const PixelBuffer::Masks kRgbxFields{0x000000FFu, 0x0000FF00u, 0x00FF0000u, true};
const PixelBuffer::Masks k555{0x7C00u, 0x03E0u, 0x001Fu, false};
const PixelBuffer::Masks k565Fields{0xF800u, 0x07E0u, 0x001Fu, true};
const PixelBuffer::Masks k565{0xF800u, 0x07E0u, 0x001Fu, false};
const PixelBuffer::Masks kFieldsNoMasks{0, 0, 0, true};

INSTANTIATE_TEST_SUITE_P(
    Screens, BmpLayout,
    ::testing::Values(
        LayoutCase{"Bgrx32", 32, 7, 5, -1, kBgrx, 54, 0, 0, kNone},
        LayoutCase{"Bgrx32BitFields", 32, 7, 5, -1, kBgrxFields, 66, 3, 0, kBgrxFields},
        LayoutCase{"Rgbx32BitFields", 32, 7, 5, -1, kRgbxFields, 66, 3, 0, kRgbxFields},
        LayoutCase{"BitFields32WithoutMasksGetDefaults", 32, 7, 5, -1, kFieldsNoMasks, 66, 3, 0, kBgrxFields},
        LayoutCase{"Bgr24OddWidthPadded", 24, 7, 5, -1, kNone, 54, 0, 0, kNone},
        LayoutCase{"Rgb555", 16, 7, 5, -1, k555, 54, 0, 0, kNone},
        LayoutCase{"Rgb565BitFields", 16, 7, 5, -1, k565Fields, 66, 3, 0, k565Fields},
        LayoutCase{"BitFields16WithoutMasksGetDefaults", 16, 7, 5, -1, kFieldsNoMasks, 66, 3, 0, k565Fields},
        // Masks other than 5-5-5 can't be described as BI_RGB, even when not flagged as fields.
        LayoutCase{"Rgb565NotFlagged", 16, 7, 5, -1, k565, 66, 3, 0, k565Fields},
        // No masks at all: the pixels are what PNG, GIF and JPEG make of them too (5-5-5 and
        // 8-8-8), not black.
        LayoutCase{"NoMasks32", 32, 7, 5, -1, kNone, 54, 0, 0, kNone},
        LayoutCase{"NoMasks16", 16, 7, 5, -1, kNone, 54, 0, 0, kNone},
        LayoutCase{"Indexed8", 8, 7, 5, -1, kNone, 1078, 0, 256, kNone},
        LayoutCase{"Indexed8ShortTable", 8, 7, 5, 20, kNone, 134, 0, 20, kNone},
        LayoutCase{"Indexed4", 4, 13, 5, -1, kNone, 118, 0, 16, kNone},
        LayoutCase{"Indexed4WithoutTableGetsABlackOne", 4, 13, 5, 0, kNone, 118, 0, 16, kNone},
        LayoutCase{"Indexed1", 1, 37, 5, -1, kNone, 62, 0, 2, kNone}),
    [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
