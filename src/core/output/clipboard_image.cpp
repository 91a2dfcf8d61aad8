#include "core/output/clipboard_image.h"

#include <cstring>

namespace tivolen::output {

namespace {

void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::uint32_t kBiBitFields = 3;
constexpr std::uint32_t kLcsSrgb = 0x73524742;  // 'sRGB'
constexpr std::uint32_t kLcsGmImages = 4;       // LCS_GM_IMAGES, perceptual rendering

}  // namespace

std::vector<std::uint8_t> MakeDibV5(const image::PixelBuffer& image) {
    if (image.empty()) return {};
    const auto width = static_cast<std::size_t>(image.width());
    const auto height = static_cast<std::size_t>(image.height());
    const std::size_t stride = width * 4;
    std::vector<std::uint8_t> out(kBitmapV5HeaderSize + stride * height, 0);
    std::uint8_t* h = out.data();
    Put32(h + 0, kBitmapV5HeaderSize);                           // bV5Size
    Put32(h + 4, static_cast<std::uint32_t>(image.width()));     // bV5Width
    Put32(h + 8, static_cast<std::uint32_t>(image.height()));    // bV5Height, positive: bottom-up
    Put16(h + 12, 1);                                            // bV5Planes
    Put16(h + 14, 32);                                           // bV5BitCount
    Put32(h + 16, kBiBitFields);                                 // bV5Compression
    Put32(h + 20, static_cast<std::uint32_t>(stride * height));  // bV5SizeImage
    // 24, 28: pixels per metre; 32, 36: colours used and important: all 0.
    Put32(h + 40, 0x00FF0000);     // bV5RedMask
    Put32(h + 44, 0x0000FF00);     // bV5GreenMask
    Put32(h + 48, 0x000000FF);     // bV5BlueMask
    Put32(h + 52, 0xFF000000);     // bV5AlphaMask
    Put32(h + 56, kLcsSrgb);       // bV5CSType; the endpoints and gamma that follow are unused
    Put32(h + 108, kLcsGmImages);  // bV5Intent; profile data, size and reserved stay 0

    std::vector<std::uint8_t> bgr(width * 3);
    for (std::size_t y = 0; y < height; ++y) {
        image::RowToBgr(image, static_cast<int>(y), bgr.data());
        std::uint8_t* row = out.data() + kBitmapV5HeaderSize + (height - 1 - y) * stride;
        for (std::size_t x = 0; x < width; ++x) {
            std::memcpy(row + 4 * x, bgr.data() + 3 * x, 3);
            row[4 * x + 3] = 0xFF;
        }
    }
    return out;
}

}  // namespace tivolen::output
