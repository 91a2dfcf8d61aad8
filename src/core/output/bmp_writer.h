#pragma once
// Windows bitmap output in the screen's own depth: a BITMAPFILEHEADER, a BITMAPINFOHEADER,
// channel masks for bit-field images of 16 and 32 bits, the colour table of palette depths, and
// the pixel rows bottom row first, each padded to whole 32-bit words.
#include "core/image/pixel_buffer.h"
#include "core/io/byte_sink.h"

namespace tivolen::output {

// Writes image as a BMP file into sink. An image without pixels (width or height 0) writes
// nothing. Failures of the sink propagate.
void WriteBmp(const image::PixelBuffer& image, io::ByteSink& sink);

}  // namespace tivolen::output
