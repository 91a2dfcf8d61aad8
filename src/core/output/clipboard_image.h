#pragma once
// The image formats placed on the clipboard beside the screen bitmap, for the programs that read
// lossless images from it: browsers, chat programs and office programs take the registered
// "PNG" format or CF_DIBV5 and ignore a device-dependent bitmap.
#include <cstdint>
#include <vector>

#include "core/image/pixel_buffer.h"

namespace tivolen::output {

// The name under which the PNG bytes are registered (RegisterClipboardFormat).
inline constexpr const char* kClipboardPngFormatName = "PNG";

// Size of a BITMAPV5HEADER.
inline constexpr std::uint32_t kBitmapV5HeaderSize = 124;

// The CF_DIBV5 block: a BITMAPV5HEADER followed by the pixels, 32 bits per pixel as blue, green,
// red and alpha, bottom row first. The capture is opaque, so every alpha byte is 255 and the
// header names the alpha mask: a reader that honours alpha (browsers do) must not take the
// picture for transparent, and one that ignores it sees the same colours. Colour space sRGB,
// like the screen the pixels came from. An image without pixels gives no bytes.
std::vector<std::uint8_t> MakeDibV5(const image::PixelBuffer& image);

}  // namespace tivolen::output
