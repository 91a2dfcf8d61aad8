#pragma once
// A desktop-like 32-bit frame for the GIF benchmark: a flat desktop with a gradient wallpaper
// strip, windows with gradient title bars and grey chrome, white client areas full of small
// high-contrast glyphs with anti-aliased grey edges, a noisy photo, and a taskbar.
// Deterministic for a given size and seed.
#include <algorithm>
#include <cstdint>
#include <random>

#include "core/image/pixel_buffer.h"

namespace gif_bench {

using tivolen::image::PixelBuffer;
using tivolen::image::Rgb;

inline void Put(PixelBuffer& p, int x, int y, Rgb c) {
    std::uint8_t* q = p.row(y) + static_cast<std::size_t>(x) * 4;
    q[0] = c.b;
    q[1] = c.g;
    q[2] = c.r;
    q[3] = 0;
}

inline void Fill(PixelBuffer& p, int x0, int y0, int x1, int y1, Rgb c) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, p.width());
    y1 = std::min(y1, p.height());
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) Put(p, x, y, c);
}

inline PixelBuffer MakeDesktopFrame(int w, int h, std::uint32_t seed = 1) {
    PixelBuffer p(w, h, 32);
    std::mt19937 rng(seed);
    auto rnd = [&](int n) { return n <= 0 ? 0 : static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
    auto u8 = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };

    // Desktop: flat teal, with a vertical gradient band as wallpaper on the right third.
    Fill(p, 0, 0, w, h, Rgb{0x00, 0x80, 0x80});
    for (int y = 0; y < h; ++y) {
        const Rgb c{u8(20 + y * 60 / h), u8(60 + y * 120 / h), u8(140 + y * 100 / h)};
        for (int x = w * 2 / 3; x < w; ++x) Put(p, x, y, c);
    }
    // Desktop icons: small squares with labels.
    for (int i = 0; i < h / 90; ++i) {
        const int ix = 20, iy = 20 + i * 80;
        Fill(p, ix, iy, ix + 32, iy + 32, Rgb{u8(rnd(256)), u8(rnd(256)), u8(rnd(256))});
        Fill(p, ix - 4, iy + 38, ix + 40, iy + 50, Rgb{0x00, 0x00, 0x80});
    }

    // Windows, the later ones on top.
    const int windows = 4;
    for (int i = 0; i < windows; ++i) {
        const int ww = w * (35 + rnd(25)) / 100;
        const int wh = h * (35 + rnd(30)) / 100;
        const int wx = rnd(std::max(1, w - ww));
        const int wy = rnd(std::max(1, h - wh - h / 30));
        Fill(p, wx, wy, wx + ww, wy + wh, Rgb{0xD4, 0xD0, 0xC8});
        Fill(p, wx, wy, wx + ww, wy + 1, Rgb{0xFF, 0xFF, 0xFF});
        Fill(p, wx, wy + wh - 1, wx + ww, wy + wh, Rgb{0x40, 0x40, 0x40});
        const int title = 22;
        for (int x = wx + 2; x < std::min(w, wx + ww - 2); ++x) {
            const int t = (x - wx) * 255 / std::max(1, ww);
            const Rgb c{u8(10 + t * 156 / 255), u8(36 + t * 166 / 255), u8(106 + t * 134 / 255)};
            for (int y = wy + 2; y < std::min(h, wy + title); ++y) Put(p, x, y, c);
        }
        // Toolbar, then the white client area with text.
        const int cx0 = wx + 4, cy0 = wy + title + 30, cx1 = wx + ww - 4, cy1 = wy + wh - 4;
        for (int b = 0; b < 8; ++b) Fill(p, wx + 8 + b * 28, wy + title + 4, wx + 30 + b * 28, wy + title + 26,
                                         Rgb{u8(100 + rnd(120)), u8(100 + rnd(120)), u8(100 + rnd(120))});
        Fill(p, cx0, cy0, cx1, cy1, Rgb{0xFF, 0xFF, 0xFF});
        for (int ty = cy0 + 4; ty + 12 <= cy1; ty += 16) {
            if (rnd(6) == 0) continue;  // blank line
            const int lineEnd = cx0 + (cx1 - cx0) * (50 + rnd(50)) / 100;
            for (int tx = cx0 + 6; tx + 7 <= lineEnd; tx += 7) {
                if (rnd(7) == 0) continue;  // space between words
                const Rgb ink = rnd(15) == 0 ? Rgb{0x00, 0x00, 0xEE} : Rgb{0x00, 0x00, 0x00};
                for (int gy = 0; gy < 11; ++gy)
                    for (int gx = 0; gx < 6; ++gx) {
                        const int v = rnd(9);
                        if (v < 3) Put(p, tx + gx, ty + gy, ink);
                        else if (v == 3) {  // anti-aliased edge
                            const int a = 0x50 + rnd(0xA0);
                            Put(p, tx + gx, ty + gy, ink.b ? Rgb{u8(a), u8(a), 0xFF} : Rgb{u8(a), u8(a), u8(a)});
                        }
                    }
            }
        }
    }

    // A photo: smooth gradients with sensor-like noise.
    const int px0 = w / 10, py0 = h / 6, px1 = px0 + w / 4, py1 = py0 + h / 3;
    for (int y = py0; y < std::min(py1, h); ++y)
        for (int x = px0; x < std::min(px1, w); ++x) {
            const int fx = (x - px0) * 255 / std::max(1, px1 - px0), fy = (y - py0) * 255 / std::max(1, py1 - py0);
            const int n = rnd(25) - 12;
            Put(p, x, y, Rgb{u8(60 + fx * 3 / 4 + n), u8(120 + fy / 2 - fx / 5 + rnd(17) - 8), u8(40 + fy / 3 + n / 2)});
        }

    // Taskbar.
    const int bar = std::max(1, h / 27);
    Fill(p, 0, h - bar, w, h, Rgb{0xC0, 0xC0, 0xC0});
    Fill(p, 0, h - bar, w, h - bar + 1, Rgb{0xFF, 0xFF, 0xFF});
    Fill(p, 2, h - bar + 3, 80, h - 3, Rgb{0x00, 0x80, 0x00});
    return p;
}

}  // namespace gif_bench
