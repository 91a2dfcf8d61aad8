#include "core/edit/flatten.h"

namespace tivolen::edit {

Surface SurfaceOf(image::PixelBuffer& buffer, Point origin) {
    return {buffer.data(), buffer.width(), buffer.height(), static_cast<std::ptrdiff_t>(buffer.stride()),
            origin.x, origin.y};
}

void FlattenArea(const Document&, EdgeRect, const Surface&) {}

image::PixelBuffer Flatten(const Document& document) {
    const EdgeRect c = document.canvas();
    return image::PixelBuffer(c.right - c.left, c.bottom - c.top, 32);
}

}  // namespace tivolen::edit
