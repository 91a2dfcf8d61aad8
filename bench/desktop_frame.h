#pragma once
// A synthetic screenshot for the writer benchmarks: what a capture of a working desktop holds,
// in proportions that make compressors work as they do on real captures. Large flat areas
// (window backgrounds, the taskbar), small high-contrast glyphs in lines of "text", smooth
// gradients (wallpaper, title bars) and a noisy photo-like picture in a viewer window.
// Integer arithmetic only, so the frame is the same on every machine and every run.
#include <algorithm>
#include <cstdint>

#include "core/image/pixel_buffer.h"

namespace tivolen::bench {

namespace desktop_detail {

inline std::uint32_t Hash(std::uint32_t a, std::uint32_t b) {
    std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

struct Colour {
    int r, g, b;
};

inline Colour Mix(Colour a, Colour b, int t, int scale) {
    return {a.r + (b.r - a.r) * t / scale, a.g + (b.g - a.g) * t / scale, a.b + (b.b - a.b) * t / scale};
}

class Canvas {
public:
    explicit Canvas(image::PixelBuffer& img) : img_(img) {}

    void Put(int x, int y, Colour c) {
        if (x < 0 || y < 0 || x >= img_.width() || y >= img_.height()) return;
        std::uint8_t* p = img_.row(y) + 4 * static_cast<std::size_t>(x);
        p[0] = Clamp(c.b);
        p[1] = Clamp(c.g);
        p[2] = Clamp(c.r);
        p[3] = 0;
    }
    Colour Get(int x, int y) const {
        const std::uint8_t* p = img_.row(y) + 4 * static_cast<std::size_t>(x);
        return {p[2], p[1], p[0]};
    }
    void Fill(int x0, int y0, int w, int h, Colour c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) Put(x, y, c);
    }
    void HorizontalGradient(int x0, int y0, int w, int h, Colour from, Colour to) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) Put(x, y, Mix(from, to, x - x0, std::max(1, w - 1)));
    }
    void VerticalGradient(int x0, int y0, int w, int h, Colour from, Colour to) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) Put(x, y, Mix(from, to, y - y0, std::max(1, h - 1)));
    }
    // One 6 x 9 glyph of an invented alphabet, anti-aliased: ink blended over what is there.
    void Glyph(int x0, int y0, std::uint32_t code, Colour ink) {
        for (int gy = 0; gy < 9; ++gy)
            for (int gx = 0; gx < 6; ++gx) {
                const std::uint32_t bits = Hash(code, static_cast<std::uint32_t>(gy * 6 + gx));
                const int coverage = (bits & 3u) == 0 ? 3 : (bits & 12u) == 0 ? 1 + (bits >> 4 & 1u) : 0;
                if (coverage == 0 || gx == 5) continue;  // the last column keeps glyphs apart
                Put(x0 + gx, y0 + gy, Mix(Get(x0 + gx, y0 + gy), ink, coverage, 3));
            }
    }
    // Lines of words of 2 to 9 glyphs, words and lines of varying length, like a document.
    void Text(int x0, int y0, int w, int h, int lineHeight, Colour ink, std::uint32_t seed) {
        for (int line = 0; (line + 1) * lineHeight <= h; ++line) {
            const int lineWidth = w * (40 + static_cast<int>(Hash(seed, line) % 61)) / 100;
            int x = 0;
            for (std::uint32_t word = 0; x < lineWidth; ++word) {
                const int letters = 2 + static_cast<int>(Hash(seed + line, word) % 8);
                for (int i = 0; i < letters && x + 6 <= lineWidth; ++i, x += 6)
                    Glyph(x0 + x, y0 + line * lineHeight + (lineHeight - 9) / 2,
                          Hash(seed * 7919u + static_cast<std::uint32_t>(line) * 131u + word,
                               static_cast<std::uint32_t>(i)) %
                              80,
                          ink);
                x += 6;
            }
        }
    }
    void Window(int x, int y, int w, int h, Colour client) {
        Fill(x - 1, y - 1, w + 2, h + 2, {100, 100, 100});
        HorizontalGradient(x, y, w, 30, {0, 84, 227}, {61, 149, 255});
        Text(x + 8, y + 4, std::min(w / 2, 240), 22, 22, {255, 255, 255},
             static_cast<std::uint32_t>(x * 31 + y));
        for (int i = 0; i < 3; ++i) Fill(x + w - 28 - 30 * i, y + 4, 24, 22, {220, 230, 255});
        Fill(x, y + 30, w, h - 30, client);
    }
    // A photograph's worth of detail: broad smooth colour fields plus sensor-like grain.
    void Photo(int x0, int y0, int w, int h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int dx1 = x - w / 3, dy1 = y - h / 3, dx2 = x - 3 * w / 4, dy2 = y - 2 * h / 3;
                const int d1 = (dx1 * dx1 + dy1 * dy1) / std::max(1, (w * w + h * h) / 512);
                const int d2 = (dx2 * dx2 + dy2 * dy2) / std::max(1, (w * w + h * h) / 768);
                const std::uint32_t n =
                    Hash(static_cast<std::uint32_t>(x0 + x), static_cast<std::uint32_t>(y0 + y));
                const int grain = static_cast<int>(n % 25) - 12;
                Put(x0 + x, y0 + y,
                    {230 - d1 + grain, 90 + d2 / 2 + y * 100 / std::max(1, h) + grain,
                     60 + d1 / 2 + (x * 90 / std::max(1, w)) + grain});
            }
    }

private:
    static std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
    image::PixelBuffer& img_;
};

}  // namespace desktop_detail

// A width x height 32-bit frame (blue, green, red, unused; rows top-down).
inline image::PixelBuffer MakeDesktopFrame(int width, int height) {
    using desktop_detail::Canvas;
    image::PixelBuffer img(width, height, 32);
    Canvas c(img);
    const int taskbar = std::max(24, height / 27);

    c.VerticalGradient(0, 0, width, height - taskbar, {18, 60, 120}, {40, 150, 170});
    for (int i = 0; i < height / 160; ++i) {  // desktop icons with their labels
        const int y = 20 + i * 110;
        c.HorizontalGradient(30, y, 48, 48, {240, 200, 60}, {200, 120, 20});
        c.Text(10, y + 54, 88, 32, 16, {255, 255, 255}, 1000u + static_cast<std::uint32_t>(i));
    }

    // A document editor: white page full of text, with a scroll bar.
    const int ex = width / 12, ey = height / 14, ew = width * 11 / 20, eh = height * 7 / 10;
    c.Window(ex, ey, ew, eh, {255, 255, 255});
    c.Fill(ex, ey + 30, ew, 26, {240, 240, 240});
    c.Text(ex + 6, ey + 32, ew / 2, 22, 22, {30, 30, 30}, 7u);
    c.Text(ex + 12, ey + 64, ew - 40, eh - 72, 16, {0, 0, 0}, 11u);
    c.Fill(ex + ew - 17, ey + 56, 17, eh - 56, {230, 230, 230});
    c.Fill(ex + ew - 15, ey + 90, 13, eh / 5, {190, 190, 190});

    // A picture viewer partly covering it.
    const int vx = width * 9 / 20, vy = height / 5, vw = width * 9 / 20, vh = height * 11 / 20;
    c.Window(vx, vy, vw, vh, {45, 45, 48});
    c.Photo(vx + 10, vy + 40, vw - 20, vh - 80);
    c.Text(vx + 12, vy + vh - 34, vw / 2, 22, 22, {210, 210, 210}, 23u);

    // The taskbar: flat, a start button, some buttons with labels and the clock.
    c.Fill(0, height - taskbar, width, taskbar, {32, 32, 36});
    c.HorizontalGradient(0, height - taskbar, taskbar * 2, taskbar, {60, 160, 60}, {30, 110, 30});
    for (int i = 0; i < 6; ++i) {
        const int bx = taskbar * 2 + 8 + i * 170;
        c.Fill(bx, height - taskbar + 3, 160, taskbar - 6, {58, 58, 64});
        c.Text(bx + 6, height - taskbar + 3, 148, taskbar - 6, taskbar - 6, {235, 235, 235}, 50u + i);
    }
    c.Text(width - 70, height - taskbar, 64, taskbar, taskbar, {235, 235, 235}, 99u);
    return img;
}

}  // namespace tivolen::bench
