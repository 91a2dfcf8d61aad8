#pragma once
// Text reaches the editor's pictures as coverage only. Shaping Korean (jamo composition, the
// system's fallback fonts, the UI font's hinting) is the platform's job: the Win32 layer draws
// the text with DirectWrite or GDI into an 8-bit mask and the core does the rest (colour,
// placement, compositing, hit tests), so the picture still comes out of one flattening.
#include <cstdint>
#include <string_view>
#include <vector>

namespace tivolen::edit {

// Coverage of one piece of text: 0 nothing, 255 fully inked; width * height bytes, rows top
// row first, no padding. The mask's top-left corner is placed at the text object's position.
struct TextMask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;
    bool empty() const { return width <= 0 || height <= 0; }
    std::uint8_t at(int x, int y) const { return coverage[static_cast<std::size_t>(y) * width + x]; }
};

class TextRasterizer {
public:
    virtual ~TextRasterizer() = default;
    // The mask of utf8 (lines broken at '\n') in the text font at pixelSize pixels of line
    // height; bold for the digits of the numbered circles. The mask is as tall as the lines and
    // as wide as the widest one (an empty text gives one line's height and a caret's width), so
    // a text object's bounds are its mask's. Called on the user-interface thread only, whenever
    // a text object's text or size changes; the core keeps the result.
    virtual TextMask render(std::string_view utf8, int pixelSize, bool bold) const = 0;
};

}  // namespace tivolen::edit
