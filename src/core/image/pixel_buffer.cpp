/*
 * Builds a zeroed bitmap for a given depth and turns its stored pixels back into 8-bit red, green
 * and blue. The constructor fixes the stride, default masks and palette size, and the readers
 * depend on all three. Single pixels are decoded through the effective masks or the palette; whole
 * rows take a direct byte loop for the two plain layouts and fall back to the single-pixel path
 * otherwise. Coordinates are not range-checked, so callers must stay inside the image.
 */
#include "core/image/pixel_buffer.h"

#include <bit>
#include <stdexcept>
#include <utility>

namespace tivolen::image {

PixelBuffer::PixelBuffer(int width, int height, int bitsPerPixel)
    : width_(width < 0 ? 0 : width), height_(height < 0 ? 0 : height), bpp_(bitsPerPixel) {
    switch (bpp_) {
        case 32:
            masks_ = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, false};
            break;
        case 16:
            masks_ = {0x7C00u, 0x03E0u, 0x001Fu, false};
            break;
        case 24:
        case 8:
        case 4:
        case 1:
            break;
        default:
            throw std::invalid_argument("unsupported bits per pixel");
    }
    // Width 5 at 24 bits is 120 bits, which rounds up to 4 words, so a stride of 16 bytes.
    stride_ = DibStride(width_, bpp_);
    data_.assign(stride_ * static_cast<std::size_t>(height_), 0);
    if (bpp_ <= 8) palette_.assign(std::size_t{1} << bpp_, Rgb{});
}

namespace {

// Widens a masked channel to 8 bits by repeating its top bits, so full scale stays full scale.
std::uint8_t Channel(std::uint32_t word, std::uint32_t mask) {
    // An empty mask has no lowest set bit: countr_zero would return 32, and shifting a 32-bit word
    // by that is undefined.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    std::uint32_t v = (word & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    // Five bits 10110 (22) become 22 * 32 + 22 = 726 after two rounds, ten bits; dropping the
    // lowest two gives 181. A full 31 gives 255.
    std::uint32_t out = 0;
    int have = 0;
    while (have < 8) {
        out = (out << bits) | v;
        have += bits;
    }
    return static_cast<std::uint8_t>(out >> (have - 8));
}

}  // namespace

PixelBuffer::Masks PixelBuffer::pixelMasks() const {
    if (masks_.red != 0 || masks_.green != 0 || masks_.blue != 0) return masks_;
    if (bpp_ == 16 && masks_.bitFields) return {0xF800u, 0x07E0u, 0x001Fu, true};
    if (bpp_ == 16) return {0x7C00u, 0x03E0u, 0x001Fu, false};
    return {0x00FF0000u, 0x0000FF00u, 0x000000FFu, masks_.bitFields};
}

Rgb PixelBuffer::pixel(int x, int y) const {
    const std::uint8_t* p = row(y);
    switch (bpp_) {
        case 32: {
            const std::uint8_t* q = p + static_cast<std::size_t>(x) * 4;
            // The top byte is widened to unsigned first, so its high bit never lands in the sign
            // bit of an int.
            const std::uint32_t w = q[0] | (q[1] << 8) | (q[2] << 16) | (std::uint32_t{q[3]} << 24);
            const Masks m = pixelMasks();
            return {Channel(w, m.red), Channel(w, m.green), Channel(w, m.blue)};
        }
        case 24: {
            const std::uint8_t* q = p + static_cast<std::size_t>(x) * 3;
            return {q[2], q[1], q[0]};
        }
        case 16: {
            const std::uint8_t* q = p + static_cast<std::size_t>(x) * 2;
            const std::uint32_t w = q[0] | (q[1] << 8);
            const Masks m = pixelMasks();
            return {Channel(w, m.red), Channel(w, m.green), Channel(w, m.blue)};
        }
        default: {
            // The leftmost pixel sits in the highest bits of its byte. At 1 bit, x = 10 is byte 1
            // with shift 5; at 4 bits, x = 1 is the low half of byte 0.
            const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp_);
            const int shift = 8 - bpp_ - static_cast<int>(bit % 8);
            const unsigned index = (p[bit / 8] >> shift) & ((1u << bpp_) - 1);
            return index < palette_.size() ? palette_[index] : Rgb{};
        }
    }
}

void RowToRgb(const PixelBuffer& image, int y, std::uint8_t* out) {
    const int w = image.width();
    const std::uint8_t* p = image.row(y);
    if (image.bitsPerPixel() == 24) {
        for (int x = 0; x < w; ++x, p += 3, out += 3) {
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
        }
        return;
    }
    // This looks at the stored masks, not pixelMasks(): a 32-bit image whose masks are all 0 takes
    // the slower loop below and yields the same colours.
    if (image.bitsPerPixel() == 32 && image.masks().red == 0x00FF0000u &&
        image.masks().green == 0x0000FF00u && image.masks().blue == 0x000000FFu) {
        for (int x = 0; x < w; ++x, p += 4, out += 3) {
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
        }
        return;
    }
    for (int x = 0; x < w; ++x, out += 3) {
        const Rgb c = image.pixel(x, y);
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
    }
}

void RowToBgr(const PixelBuffer& image, int y, std::uint8_t* out) {
    RowToRgb(image, y, out);
    for (int x = 0; x < image.width(); ++x, out += 3) std::swap(out[0], out[2]);
}

}  // namespace tivolen::image
