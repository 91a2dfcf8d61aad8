#pragma once
// PNG output. The file keeps every choice fixed: truecolour 8-bit (colour type 2) for 16-bit and
// deeper screens, indexed colour (type 3, the screen's own depth) for palette screens, the Sub
// filter on every row, one zlib stream at level 7 (window 15 bits, memory level 8, default
// strategy), and image data cut into IDAT chunks of 65535 bytes. No ancillary chunks are written.
//
// Large images are deflated in bands of rows on every core, as parallel gzip tools do: each band
// is primed with the 32 KiB of rows before it and ends on a byte boundary, so the bands joined
// are still one zlib stream with the same parameters, only with block boundaries of its own.
// The bands depend on the image's size only, never on the number of cores, so two captures of
// the same screen still give the same bytes on any machine; they are not the bytes of a
// single-stream run, but they decode to the same pixels.
#include <cstddef>

#include "core/image/pixel_buffer.h"
#include "core/io/byte_sink.h"

namespace tivolen::output {

// Largest data size of one IDAT chunk; every image-data chunk but the last has exactly this size.
inline constexpr std::size_t kPngMaxIdatSize = 65535;

// Filtered bytes per band when the writer chooses. A band is a few milliseconds of deflate, so
// starting it costs little against it (priming the 32 KiB dictionary, a flush marker and a
// fresh block header); and a 4K frame gives dozens of bands to share among the cores.
inline constexpr std::size_t kPngBandBytes = std::size_t{512} * 1024;

// Writes image as a complete PNG stream into sink, on all cores for large images. An image
// without pixels (width or height 0) writes nothing at all: PNG has no form for an empty picture.
// Failures of the sink propagate; the worker threads are finished before this returns or throws.
void WritePng(const image::PixelBuffer& image, io::ByteSink& sink);

// A picture read a band of rows at a time, so that the writer never needs a whole copy of it:
// the Win32 layer reads a captured bitmap's rows this way. The writer calls rows() on its own
// calling thread only, with increasing first rows; consecutive calls may overlap by a few rows.
class PngRowSource {
public:
    virtual ~PngRowSource() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // 32, 24, 16, 8, 4 or 1, as the rows come.
    virtual int bitsPerPixel() const = 0;
    // Rows first to first + count - 1 (top row 0) as a picture of their own: width() wide, count
    // rows high, in bitsPerPixel() with the picture's colour table or masks.
    virtual image::PixelBuffer rows(int first, int count) = 0;
};

// The same file as WritePng(image, sink) of the whole picture; failures of the source propagate.
void WritePng(PngRowSource& source, io::ByteSink& sink);

namespace detail {

struct PngThreading {
    // Deflating threads; 0: one per core (std::thread::hardware_concurrency()).
    unsigned threads = 0;
    // Bands the rows are cut into (never more than there are rows); 0: one per kPngBandBytes of
    // filtered rows. One band is the plain single-stream writer, which small images take.
    std::size_t bands = 0;
};

void WritePng(const image::PixelBuffer& image, io::ByteSink& sink, const PngThreading& threading);
void WritePng(PngRowSource& source, io::ByteSink& sink, const PngThreading& threading);

}  // namespace detail
}  // namespace tivolen::output
