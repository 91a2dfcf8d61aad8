#pragma once
// Fixtures of the editor tests: pictures of plain colours, a text rasteriser that draws each
// character as a box, and reading pixels back.
#include <string>
#include <string_view>
#include <vector>

#include "core/edit/document.h"
#include "core/edit/flatten.h"
#include "core/image/pixel_buffer.h"

namespace tivolen::testing {

using edit::Color;

inline constexpr Color kWhite{255, 255, 255};
inline constexpr Color kBlack{0, 0, 0};
inline constexpr Color kRed{255, 0, 0};

inline void SetPixel(image::PixelBuffer& img, int x, int y, Color c) {
    std::uint8_t* p = img.row(y) + 4 * x;
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
    p[3] = 0;
}

inline image::PixelBuffer SolidImage(int width, int height, Color c) {
    image::PixelBuffer img(width, height, 32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) SetPixel(img, x, y, c);
    return img;
}

// Each character (each byte of the UTF-8 text, so a Korean syllable is three boxes) is a box
// half the size wide and the size high, inked fully but for a one-pixel margin; an empty text
// is a two-pixel caret. Remembers what it was asked to draw.
class BoxText final : public edit::TextRasterizer {
public:
    edit::TextMask render(std::string_view utf8, int pixelSize, bool bold) const override {
        calls.push_back(std::string(utf8) + (bold ? "/b" : ""));
        const int glyph = pixelSize / 2;
        edit::TextMask m;
        m.width = utf8.empty() ? 2 : glyph * static_cast<int>(utf8.size());
        m.height = pixelSize;
        m.coverage.assign(static_cast<std::size_t>(m.width) * m.height, 0);
        for (int y = 1; y < m.height - 1; ++y)
            for (int x = 0; x < m.width; ++x)
                if (utf8.empty() || (x % glyph != 0 && x % glyph != glyph - 1))
                    m.coverage[static_cast<std::size_t>(y) * m.width + x] = 255;
        return m;
    }
    mutable std::vector<std::string> calls;
};

inline edit::Object MakeObject(edit::ObjectKind kind, std::vector<edit::Point> points, Color color = kRed,
                               edit::LineWidth width = edit::LineWidth::Thin) {
    edit::Object o;
    o.kind = kind;
    o.points = std::move(points);
    o.color = color;
    o.lineWidth = width;
    return o;
}

}  // namespace tivolen::testing
