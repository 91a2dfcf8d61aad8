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

}  // namespace tivolen::edit
