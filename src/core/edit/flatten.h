#pragma once
// The document rendered to pixels: the one picture the editor shows and delivers.
//
// Order, whatever the z-order says: the base picture, then every hiding object (hide boxes as
// opaque fills, mosaics from the pixels just outside their area, each seeing the ones below it
// already applied), then every other object in z-order. So nothing drawn later can show what
// was hidden, and a hidden area's pixels depend only on pixels outside it. Only the canvas (the
// crop) is read: a mosaic at the crop's edge takes its border from inside the crop.
#include <cstddef>
#include <cstdint>

#include "core/edit/document.h"
#include "core/geometry.h"
#include "core/image/pixel_buffer.h"
#include "core/output/png_writer.h"

namespace tivolen::edit {

// 32-bit pixels (blue, green, red, unused: a 32-bit DIB's layout) somewhere in memory, rows top
// row first: a PixelBuffer of 32 bits, or a window's DIB section. Pixel (0, 0) of the surface
// shows picture pixel (originX, originY).
struct Surface {
    std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    int originX = 0;
    int originY = 0;
};
// A view of a 32-bit buffer whose pixel (0, 0) shows picture pixel origin.
Surface SurfaceOf(image::PixelBuffer& buffer, Point origin = {});

// Renders the part of area that lies inside both the canvas and the surface into the surface;
// no other pixel of the surface is written. Any area gives exactly the pixels the whole
// flattening gives there, so the window can redraw only what an edit damaged.
void FlattenArea(const Document& document, EdgeRect area, const Surface& surface);

// The delivered picture: the canvas as a 32-bit buffer of its size (pixel (0, 0) is the
// canvas's top-left corner), every unused byte 0.
image::PixelBuffer Flatten(const Document& document);

// The delivered picture for the PNG writer a strip of rows at a time (output::WritePng(rows,
// sink)): the same file as WritePng(Flatten(document), sink) without a whole flattened copy, and
// the flattening runs on the calling thread while the writer's workers deflate earlier bands.
// Each strip rasterises the objects that reach into it, so a strip is several writer bands tall.
class FlattenedRows final : public output::PngRowSource {
public:
    static constexpr int kStripRows = 256;
    explicit FlattenedRows(const Document& document) : document_(document) {}
    int width() const override;
    int height() const override;
    int bitsPerPixel() const override { return 32; }
    image::PixelBuffer rows(int first, int count) override;

private:
    const Document& document_;
    image::PixelBuffer strip_;
    int stripFirst_ = 0;  // canvas row of the strip's first row
};

}  // namespace tivolen::edit
