#pragma once
// The 20 colours Windows reserves in its default system palette (stock object DEFAULT_PALETTE):
// the 16 VGA colours plus money green, sky blue, cream and medium grey. In a 256-entry palette
// the first ten sit at the start and the last ten at the end, so a GIF made on a palette screen
// keeps those colours where the system expects them. We carry them as data so the core needs
// no GDI; the Win32 layer can compare them against GetPaletteEntries in its own tests.
#include <array>

#include "core/image/pixel_buffer.h"

namespace tivolen::output {

inline constexpr std::array<image::Rgb, 20> kSystemPaletteColors = {{
    {0x00, 0x00, 0x00},  //  0 black
    {0x80, 0x00, 0x00},  //  1 dark red
    {0x00, 0x80, 0x00},  //  2 dark green
    {0x80, 0x80, 0x00},  //  3 dark yellow
    {0x00, 0x00, 0x80},  //  4 dark blue
    {0x80, 0x00, 0x80},  //  5 dark magenta
    {0x00, 0x80, 0x80},  //  6 dark cyan
    {0xC0, 0xC0, 0xC0},  //  7 light grey
    {0xC0, 0xDC, 0xC0},  //  8 money green
    {0xA6, 0xCA, 0xF0},  //  9 sky blue
    {0xFF, 0xFB, 0xF0},  // 10 cream
    {0xA0, 0xA0, 0xA4},  // 11 medium grey
    {0x80, 0x80, 0x80},  // 12 grey
    {0xFF, 0x00, 0x00},  // 13 red
    {0x00, 0xFF, 0x00},  // 14 green
    {0xFF, 0xFF, 0x00},  // 15 yellow
    {0x00, 0x00, 0xFF},  // 16 blue
    {0xFF, 0x00, 0xFF},  // 17 magenta
    {0x00, 0xFF, 0xFF},  // 18 cyan
    {0xFF, 0xFF, 0xFF},  // 19 white
}};

}  // namespace tivolen::output
