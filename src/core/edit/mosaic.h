#pragma once
// The hiding layer of a flattening: hide boxes and mosaics in their order, each applied to the
// picture as the ones below it left it.
//
// A mosaic's blocks are coloured only from the pixels just outside its area: each block takes
// the average of the one-pixel line outside the nearest edge of the area, alongside the block.
// Nothing inside the area is ever read, so no reconstruction from the blocks (as has been done
// for pixelation and blur) can recover what it covers. Nor is anything another hiding object
// covers: a pixel under an earlier one is read as that one left it, a pixel under a later one
// is skipped. Only the canvas is read: at the crop's edge, or the picture's, that side gives
// nothing, and a block whose nearest side has nothing readable takes the next nearest; one
// with no side left is middle grey.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/edit/document.h"
#include "core/geometry.h"

namespace tivolen::edit {

class HiddenLayers {
public:
    explicit HiddenLayers(const Document& document);

    // The colour of picture pixel (x, y) after every hiding object (the base picture's where none
    // covers it). (x, y) must lie in the canvas.
    Color colorAt(int x, int y) const { return below(layers_.size(), x, y); }

    // Writes the hidden colour of every pixel of area covered by some hiding object through
    // pixelAt(x, y), which gives the address of a 32-bit pixel (blue, green, red, unused).
    template <class PixelAt>
    void fill(const EdgeRect& area, PixelAt pixelAt) const {
        for (const Layer& layer : layers_) {
            const EdgeRect r = Clip(layer.area, area);
            if (r.right <= r.left || r.bottom <= r.top) continue;
            if (!layer.mosaic) {
                fillRect(r, layer.fill, pixelAt);
                continue;
            }
            // Block by block: each is one colour.
            const std::size_t columns = layer.xs.size() - 1;
            for (std::size_t j = 0; j + 1 < layer.ys.size(); ++j) {
                const int top = std::max(layer.ys[j], r.top), bottom = std::min(layer.ys[j + 1], r.bottom);
                if (top >= bottom) continue;
                for (std::size_t i = 0; i < columns; ++i) {
                    const int left = std::max(layer.xs[i], r.left),
                              right = std::min(layer.xs[i + 1], r.right);
                    if (left < right)
                        fillRect({left, top, right, bottom}, layer.blocks[j * columns + i], pixelAt);
                }
            }
        }
    }

    // Block boundaries of a mosaic along one side from..to: blocks of kMosaicBlock pixels or a
    // little more, the length shared out evenly, so no block is smaller unless the area is.
    static std::vector<int> Splits(int from, int to);

private:
    template <class PixelAt>
    static void fillRect(const EdgeRect& r, Color c, PixelAt& pixelAt) {
        const std::uint8_t bytes[4] = {c.b, c.g, c.r, 0};
        for (int y = r.top; y < r.bottom; ++y) {
            std::uint8_t* p = pixelAt(r.left, y);
            for (int x = r.left; x < r.right; ++x, p += 4) std::memcpy(p, bytes, 4);
        }
    }

    struct Layer {
        EdgeRect area;  // inside the canvas
        bool mosaic = false;
        Color fill;
        std::vector<int> xs, ys;  // block boundaries, mosaic only
        std::vector<Color> blocks;
        Color colorAt(int x, int y) const;
    };
    static EdgeRect Clip(const EdgeRect& a, const EdgeRect& b);
    Color below(std::size_t layer, int x, int y) const;
    void makeBlocks(std::size_t layer);

    const Document& document_;
    EdgeRect canvas_;
    std::vector<Layer> layers_;
};

}  // namespace tivolen::edit
