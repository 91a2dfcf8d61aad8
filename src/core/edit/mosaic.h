#pragma once
// The hiding layer of a flattening: hide boxes and mosaics in their order, each applied to the
// picture as the ones below it left it.
//
// A mosaic's blocks are coloured only from the pixels just outside its area: each block takes
// the average of the one-pixel line outside the nearest edge of the area, alongside the block.
// Nothing inside the area is ever read, so no reconstruction from the blocks (as has been done
// for pixelation and blur) can recover what it covers. The pixels read outside are themselves
// the hidden result (an earlier box or mosaic already applied there), and only the canvas is
// read: at the crop's edge, or the picture's, that side gives nothing and the other sides
// serve; an area with no side left is filled with middle grey.
#include <cstdint>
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
            for (int y = r.top; y < r.bottom; ++y) {
                std::uint8_t* p = pixelAt(r.left, y);
                for (int x = r.left; x < r.right; ++x, p += 4) {
                    const Color c = layer.colorAt(x, y);
                    p[0] = c.b;
                    p[1] = c.g;
                    p[2] = c.r;
                    p[3] = 0;
                }
            }
        }
    }

    // Block boundaries of a mosaic along one side from..to: blocks of kMosaicBlock pixels or a
    // little more, the length shared out evenly, so no block is smaller unless the area is.
    static std::vector<int> Splits(int from, int to);

private:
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
