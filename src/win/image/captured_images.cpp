/*
 * Keeps each captured image in a heap holder whose address, cast to an integer, serves as the
 * handle. createImage makes an empty holder, SizeImage gives it a bitmap, and releaseImage deletes
 * both. The casts check nothing, so a handle must come from HandleOf and its holder must still
 * exist.
 */
#include "win/image/captured_images.h"

#include "win/image/dib.h"

namespace tivolen::win {

CapturedBitmap& HolderOf(capture::ImageHandle image) {
    return *reinterpret_cast<CapturedBitmap*>(static_cast<std::uintptr_t>(image));
}

HBITMAP BitmapOf(capture::ImageHandle image) {
    return HolderOf(image).bitmap.get();
}

capture::ImageHandle HandleOf(CapturedBitmap& holder) {
    return static_cast<capture::ImageHandle>(reinterpret_cast<std::uintptr_t>(&holder));
}

void SizeImage(capture::ImageHandle image, int width, int height) {
    CapturedBitmap& holder = HolderOf(image);
    // The old bitmap goes before the new one is made: the two never take up memory together, and a
    // failure below leaves the image without a bitmap.
    holder.bitmap.reset();
    // CreateCompatibleBitmap answers a zero size with a 1 x 1 monochrome bitmap, which would
    // turn "nothing to capture" into one black pixel.
    if (width <= 0 || height <= 0) return;
    WindowDc screen(nullptr);
    if (!screen) ThrowSystemResourceError();
    ::SetLastError(0);
    BitmapHandle bitmap(::CreateCompatibleBitmap(screen.get(), width, height));
    if (!bitmap) ThrowSystemResourceError();
    holder.bitmap = std::move(bitmap);
}

capture::ImageHandle BitmapImages::createImage() {
    return HandleOf(*new CapturedBitmap);
}

void BitmapImages::releaseImage(capture::ImageHandle image) noexcept {
    if (image == capture::ImageHandle{}) return;
    delete &HolderOf(image);
}

Size BitmapImages::imageSize(capture::ImageHandle image) {
    const BitmapInfo info = DescribeBitmap(BitmapOf(image));
    return {info.width, info.height};
}

}  // namespace tivolen::win
