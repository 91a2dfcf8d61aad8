#include "win/edit/picture_bitmap.h"

#include <cstring>

#include "win/common/error.h"

namespace tivolen::win {

BitmapHandle MakeDibSection(int width, int height, std::uint8_t** bits) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    ::SetLastError(0);
    BitmapHandle bitmap(::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &pixels, nullptr, 0));
    if (!bitmap || !pixels) ThrowSystemResourceError();
    // A DIB section's rows are whole 32-bit words already: width * 4 bytes.
    std::memset(pixels, 0, static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
    if (bits) *bits = static_cast<std::uint8_t*>(pixels);
    return bitmap;
}

BitmapHandle BitmapFromPicture(const image::PixelBuffer& picture, std::uint8_t** bits) {
    std::uint8_t* pixels = nullptr;
    BitmapHandle bitmap = MakeDibSection(picture.width(), picture.height(), &pixels);
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width()) * 4;
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(pixels + rowBytes * static_cast<std::size_t>(y), picture.row(y), rowBytes);
    ::GdiFlush();
    if (bits) *bits = pixels;
    return bitmap;
}

}  // namespace tivolen::win
