#include "win/edit/picture_bitmap.h"

#include <cstring>

#include "win/common/error.h"

namespace tivolen::win {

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
