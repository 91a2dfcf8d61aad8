#pragma once
// PNG output. The file keeps every choice fixed so that two captures of the same screen give
// the same bytes: truecolour 8-bit (colour type 2) for 16-bit and deeper screens, indexed colour
// (type 3, the screen's own depth) for palette screens, the Sub filter on every row, deflate at
// level 7, and image data cut into IDAT chunks of 65535 bytes. No ancillary chunks are written.
#include <cstddef>

#include "core/image/pixel_buffer.h"
#include "core/io/byte_sink.h"

namespace tivolen::output {

// Largest data size of one IDAT chunk; every image-data chunk but the last has exactly this size.
inline constexpr std::size_t kPngMaxIdatSize = 65535;

// Writes image as a complete PNG stream into sink. An image without pixels (width or height 0)
// writes nothing at all: PNG has no form for an empty picture. Failures of the sink propagate.
void WritePng(const image::PixelBuffer& image, io::ByteSink& sink);

}  // namespace tivolen::output
