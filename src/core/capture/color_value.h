#pragma once
// A Windows colour value without Windows: 32 bits, red in the lowest byte, then green, then
// blue (0x00BBGGRR), the order every colour of the frames and the colour picker is kept in.
#include <cstdint>

namespace tivolen::capture {

using ColorValue = std::uint32_t;

constexpr ColorValue MakeColor(unsigned red, unsigned green, unsigned blue) {
    return (red & 0xFFu) | (green & 0xFFu) << 8 | (blue & 0xFFu) << 16;
}
constexpr unsigned RedOf(ColorValue c) {
    return c & 0xFFu;
}
constexpr unsigned GreenOf(ColorValue c) {
    return c >> 8 & 0xFFu;
}
constexpr unsigned BlueOf(ColorValue c) {
    return c >> 16 & 0xFFu;
}

// Red 255, green 0, blue 0: the colour of both frames.
inline constexpr ColorValue kFrameRed = 0x0000FF;

}  // namespace tivolen::capture
