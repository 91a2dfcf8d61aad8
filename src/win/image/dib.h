#pragma once
// Between the screen's device-dependent bitmaps and the core's pixel buffer.
#include <windows.h>

#include "core/image/pixel_buffer.h"
// ThrowSystemResourceError, which the callers of these use for their own GDI failures too.
#include "win/common/error.h"

namespace tivolen::win {

// Width, height and bits per pixel of a bitmap, as GetObject reports them.
struct BitmapInfo {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
};
BitmapInfo DescribeBitmap(HBITMAP bitmap);

// The bitmap's pixels in its own depth (32, 24, 16, 8, 4 or 1 bits), top row first, with the
// colour table for the indexed depths; a 16-bit bitmap with bit fields (5-6-5) keeps its masks.
// Raises the system's error text, or "Out of system
// resources", when the system can't convert it.
image::PixelBuffer PixelBufferFromBitmap(HBITMAP bitmap);

// The bitmap's pixels widened to 24 bits, whatever its depth: what the colour writers read.
image::PixelBuffer Rgb24FromBitmap(HBITMAP bitmap);

}  // namespace tivolen::win
