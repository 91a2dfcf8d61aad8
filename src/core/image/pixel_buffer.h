#pragma once
// The portable picture of a captured bitmap: what the screen handed us, in the screen's own
// depth, laid out like a device-independent bitmap (rows padded to 4 bytes) but top-down.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tivolen::image {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Bytes per row of a device-independent bitmap: whole 32-bit words.
constexpr std::size_t DibStride(int width, int bitsPerPixel) {
    return ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 31) / 32) * 4;
}

class PixelBuffer {
public:
    PixelBuffer() = default;
    // Zero-filled. bitsPerPixel is one of 32, 24, 16, 8, 4, 1. Indexed depths get a colour
    // table of 2^bpp black entries; 16 bits default to 5-5-5, 32 bits to 8-8-8 in the low bytes.
    PixelBuffer(int width, int height, int bitsPerPixel);

    int width() const { return width_; }
    int height() const { return height_; }
    int bitsPerPixel() const { return bpp_; }
    std::size_t stride() const { return stride_; }
    bool empty() const { return width_ <= 0 || height_ <= 0; }
    bool indexed() const { return bpp_ <= 8; }

    // Rows are stored top row first.
    std::uint8_t* row(int y) { return data_.data() + static_cast<std::size_t>(y) * stride_; }
    const std::uint8_t* row(int y) const { return data_.data() + static_cast<std::size_t>(y) * stride_; }
    std::uint8_t* data() { return data_.data(); }
    const std::uint8_t* data() const { return data_.data(); }
    std::size_t sizeBytes() const { return data_.size(); }

    // Colour table of the indexed depths, in index order (may hold fewer than 2^bpp entries).
    std::vector<Rgb>& palette() { return palette_; }
    const std::vector<Rgb>& palette() const { return palette_; }

    // Channel masks of the 16- and 32-bit depths (a pixel is read as a little-endian word).
    // bitFields says the masks were given explicitly (BI_BITFIELDS) rather than implied.
    struct Masks {
        std::uint32_t red = 0, green = 0, blue = 0;
        bool bitFields = false;
    };
    Masks& masks() { return masks_; }
    const Masks& masks() const { return masks_; }
    // The masks the pixels are read with, by pixel() and every writer alike: the given ones, or,
    // when all three are 0 (no masks given), the layout a bitmap of the depth has without them:
    // 5-6-5 for 16-bit bit fields, 5-5-5 for other 16-bit pixels, 8-8-8 in the low bytes of 32.
    Masks pixelMasks() const;

    // Pixel y, x as 8-bit red, green, blue (masked channels widened to 8 bits).
    Rgb pixel(int x, int y) const;

private:
    int width_ = 0;
    int height_ = 0;
    int bpp_ = 32;
    std::size_t stride_ = 0;
    std::vector<std::uint8_t> data_;
    std::vector<Rgb> palette_;
    Masks masks_;
};

// Row y of the buffer as 3 * width bytes of red, green, blue. out must hold 3 * width bytes.
void RowToRgb(const PixelBuffer& image, int y, std::uint8_t* out);
// Row y as 3 * width bytes of blue, green, red (the layout of a 24-bit DIB row).
void RowToBgr(const PixelBuffer& image, int y, std::uint8_t* out);

}  // namespace tivolen::image
