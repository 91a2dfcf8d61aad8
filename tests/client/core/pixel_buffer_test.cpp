/*
 * Pins PixelBuffer's memory layout: row padding, byte and bit order, channel masks and palette
 * lookup. The tests write raw row bytes and read colours back through pixel() or RowToRgb.
 */
#include "core/image/pixel_buffer.h"

#include <gtest/gtest.h>

using tivolen::image::PixelBuffer;
using tivolen::image::Rgb;

TEST(PixelBuffer, StrideIsWholeWordsForEveryDepth) {
    struct Case {
        int w, bpp;
        std::size_t stride;
    };
    // Rows round up to 32-bit words: 3 pixels of 24 bits are 72 bits, so three words or 12 bytes.
    for (const Case c : {Case{1, 32, 4}, Case{3, 24, 12}, Case{3, 16, 8}, Case{5, 8, 8}, Case{9, 4, 8},
                         Case{33, 1, 8}, Case{0, 24, 0}}) {
        EXPECT_EQ(PixelBuffer(c.w, 2, c.bpp).stride(), c.stride) << c.w << "x" << c.bpp;
    }
}

TEST(PixelBuffer, ConvertsEveryDepthToRgb) {
    PixelBuffer p32(1, 1, 32);
    p32.row(0)[0] = 30;
    p32.row(0)[1] = 20;
    p32.row(0)[2] = 10;
    p32.row(0)[3] = 99;
    EXPECT_EQ(p32.pixel(0, 0), (Rgb{10, 20, 30}));

    PixelBuffer p16(2, 1, 16);  // 5-5-5: full red, then a mid grey
    // Low byte first: 0x00, 0x7C is 0x7C00, red 31 of 31.
    p16.row(0)[0] = 0x00;
    p16.row(0)[1] = 0x7C;
    const std::uint16_t grey = (16 << 10) | (16 << 5) | 16;
    p16.row(0)[2] = grey & 0xFF;
    p16.row(0)[3] = grey >> 8;
    EXPECT_EQ(p16.pixel(0, 0), (Rgb{255, 0, 0}));
    EXPECT_EQ(p16.pixel(1, 0), (Rgb{132, 132, 132}));

    PixelBuffer p565(1, 1, 16);
    p565.masks() = {0xF800, 0x07E0, 0x001F, true};
    p565.row(0)[0] = 0xE0;
    p565.row(0)[1] = 0x07;  // all green
    EXPECT_EQ(p565.pixel(0, 0), (Rgb{0, 255, 0}));

    PixelBuffer p4(3, 1, 4);
    p4.palette()[1] = {1, 2, 3};
    p4.palette()[15] = {200, 100, 50};
    // The high nibble is the left pixel, so 0x1F gives indices 1 and 15.
    p4.row(0)[0] = 0x1F;
    p4.row(0)[1] = 0x10;
    EXPECT_EQ(p4.pixel(0, 0), (Rgb{1, 2, 3}));
    EXPECT_EQ(p4.pixel(1, 0), (Rgb{200, 100, 50}));
    EXPECT_EQ(p4.pixel(2, 0), (Rgb{1, 2, 3}));

    PixelBuffer p1(9, 1, 1);
    p1.palette()[1] = {255, 255, 255};
    // The top bit of byte 1 is pixel 8, whose red lands at rgb[24].
    p1.row(0)[1] = 0x80;
    std::uint8_t rgb[27];
    tivolen::image::RowToRgb(p1, 0, rgb);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[24], 255);
}
