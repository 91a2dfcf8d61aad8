#pragma once
// The bitmaps of captures. The core knows an image only as a handle; here that handle is the
// address of a holder that owns the bitmap, because the grabber replaces the bitmap when it
// sizes it and the handle the command holds must stay the same.
#include <windows.h>

#include "core/capture/capture_command.h"
#include "win/common/handle.h"

namespace tivolen::win {

struct CapturedBitmap {
    // None until the image is sized; stays none for a size of zero, which every writer and
    // sink treats as an empty picture.
    BitmapHandle bitmap;
};

CapturedBitmap& HolderOf(capture::ImageHandle image);
HBITMAP BitmapOf(capture::ImageHandle image);
capture::ImageHandle HandleOf(CapturedBitmap& holder);

// Replaces the image's bitmap by one of width x height in the screen's format (its colour
// depth, as CreateCompatibleBitmap on the screen's DC makes it), contents undefined. A width
// or height of zero or less leaves no bitmap. Raises the system's error text, or "Out of
// system resources", when the bitmap can't be made.
void SizeImage(capture::ImageHandle image, int width, int height);

class BitmapImages final : public capture::CapturedImages {
public:
    capture::ImageHandle createImage() override;
    void releaseImage(capture::ImageHandle image) noexcept override;
    Size imageSize(capture::ImageHandle image) override;
};

}  // namespace tivolen::win
