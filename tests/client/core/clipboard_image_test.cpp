/*
 * Checks the byte layout that MakeDibV5 produces: a 124-byte header followed directly by 32-bit
 * pixels. The first test reads header fields at their fixed offsets through the two little-endian
 * readers. The second compares pixels with the source image at six colour depths, and the last
 * covers images with a zero width or height.
 */
#include "core/output/clipboard_image.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "test_images.h"

using namespace tivolen;

namespace {

std::uint32_t Read32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would not fit.
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t Read16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

TEST(ClipboardDibV5, HeaderSaysOpaqueBottomUpSrgbBitFields) {
    const auto dib = output::MakeDibV5(tivolen::testing::NoiseImage(5, 3, 32));
    // Stops the test on a wrong size, because the readers below index the vector without a bounds
    // check.
    ASSERT_EQ(dib.size(), 124u + 5 * 4 * 3);
    EXPECT_EQ(Read32(dib, 0), 124u);
    EXPECT_EQ(Read32(dib, 4), 5u);
    EXPECT_EQ(Read32(dib, 8), 3u) << "positive height: bottom row first";
    EXPECT_EQ(Read16(dib, 12), 1u);
    EXPECT_EQ(Read16(dib, 14), 32u);
    EXPECT_EQ(Read32(dib, 16), 3u) << "BI_BITFIELDS";
    EXPECT_EQ(Read32(dib, 20), 60u);
    for (std::size_t at : {24u, 28u, 32u, 36u}) EXPECT_EQ(Read32(dib, at), 0u) << at;
    EXPECT_EQ(Read32(dib, 40), 0x00FF0000u);
    EXPECT_EQ(Read32(dib, 44), 0x0000FF00u);
    EXPECT_EQ(Read32(dib, 48), 0x000000FFu);
    EXPECT_EQ(Read32(dib, 52), 0xFF000000u);
    EXPECT_EQ(Read32(dib, 56), 0x73524742u) << "LCS_sRGB";
    EXPECT_EQ(Read32(dib, 108), 4u) << "LCS_GM_IMAGES";
    for (std::size_t at : {112u, 116u, 120u}) EXPECT_EQ(Read32(dib, at), 0u) << "no profile";
}

TEST(ClipboardDibV5, EveryDepthGivesTheSameColoursBottomRowFirstWithFullAlpha) {
    for (int bpp : {32, 24, 16, 8, 4, 1}) {
        const image::PixelBuffer image = tivolen::testing::NoiseImage(7, 4, bpp, 11);
        const auto dib = output::MakeDibV5(image);
        ASSERT_EQ(dib.size(), 124u + 7 * 4 * 4) << bpp;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 7; ++x) {
                // Rows are 7 * 4 = 28 bytes and stored bottom first, so image row 0 starts at 124
                // + 3 * 28 = 208.
                const std::size_t at =
                    124 + static_cast<std::size_t>(3 - y) * 28 + static_cast<std::size_t>(x) * 4;
                const image::Rgb want = image.pixel(x, y);
                // The red mask 0x00FF0000 puts red in the third byte of a little-endian pixel,
                // hence the reversed indices.
                EXPECT_EQ((image::Rgb{dib[at + 2], dib[at + 1], dib[at]}), want)
                    << bpp << " at " << x << "," << y;
                EXPECT_EQ(dib[at + 3], 0xFF) << bpp;
            }
    }
}

TEST(ClipboardDibV5, AnImageWithoutPixelsGivesNoBytes) {
    EXPECT_TRUE(output::MakeDibV5(image::PixelBuffer(0, 5, 32)).empty());
    EXPECT_TRUE(output::MakeDibV5(image::PixelBuffer(5, 0, 24)).empty());
}
