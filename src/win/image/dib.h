#pragma once
// Between the screen's device-dependent bitmaps and the core's pixel buffer.
#include <windows.h>

#include <cstdint>
#include <memory>

#include "core/image/pixel_buffer.h"
#include "core/output/png_writer.h"
// ThrowSystemResourceError, which the callers of these use for their own GDI failures too.
#include "win/common/error.h"
#include "win/common/handle.h"

namespace tivolen::win {

// Width, height and bits per pixel of a bitmap, as GetObject reports them.
struct BitmapInfo {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
};
BitmapInfo DescribeBitmap(HBITMAP bitmap);

// An empty 32-bit top-down DIB section of that size (blue, green, red, unused), zero-filled;
// bits, when given, receives its pixels. Raises the system's error text, or "Out of system
// resources", when it can't be made.
BitmapHandle MakeDibSection(int width, int height, std::uint8_t** bits);

// The bitmap's pixels in its own depth (32, 24, 16, 8, 4 or 1 bits), top row first, with the
// colour table for the indexed depths; a 16-bit bitmap with bit fields (5-6-5) keeps its masks.
// Raises the system's error text, or "Out of system
// resources", when the system can't convert it.
image::PixelBuffer PixelBufferFromBitmap(HBITMAP bitmap);

// The bitmap's pixels widened to 24 bits, whatever its depth: what the colour writers read.
image::PixelBuffer Rgb24FromBitmap(HBITMAP bitmap);

// The bitmap's rows in its own depth, as PixelBufferFromBitmap gives them, read a band at a
// time for the PNG writer, so a capture is never copied whole. Raises what
// PixelBufferFromBitmap raises, from the band that fails.
class BitmapRows final : public output::PngRowSource {
public:
    explicit BitmapRows(HBITMAP bitmap);
    ~BitmapRows() override;
    int width() const override { return info_.width; }
    int height() const override { return info_.height; }
    int bitsPerPixel() const override { return depth_; }
    image::PixelBuffer rows(int first, int count) override;

private:
    struct Reader;
    HBITMAP bitmap_;
    BitmapInfo info_;
    int depth_;
    std::unique_ptr<Reader> reader_;  // made with the first band: the screen's DC and the request
};

}  // namespace tivolen::win
