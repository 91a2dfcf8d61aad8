#pragma once
// JPEG output through libjpeg: baseline JFIF, YCbCr with 2x2 subsampled chroma, the standard
// Huffman tables, quantization scaled by the caller's quality, and the floating-point DCT.
#include "core/image/pixel_buffer.h"
#include "core/io/byte_sink.h"

namespace tivolen::output {

// Compresses image at quality (1..100; libjpeg clamps anything outside) entirely in memory and
// then writes the result into sink in one piece. An image without pixels writes nothing. A
// compressor failure raises tivolen::Error("JPEG error #<libjpeg message code>"); failures of the
// sink propagate unchanged.
void WriteJpeg(const image::PixelBuffer& image, int quality, io::ByteSink& sink);

namespace detail {

// The product always uses the floating-point DCT; the integer one exists only so that the
// benchmark can compare the two on the same path.
enum class JpegDct { kFloat, kIntegerSlow };

void WriteJpeg(const image::PixelBuffer& image, int quality, io::ByteSink& sink, JpegDct dct);

}  // namespace detail
}  // namespace tivolen::output
