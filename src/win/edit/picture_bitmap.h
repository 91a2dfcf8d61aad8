#pragma once
// The editor's pictures as bitmaps the rest of the program knows: to paint, to pin, and to hand
// to the writers, the clipboard and the printer as a capture is handed to them.
#include <windows.h>

#include <cstdint>

#include "core/image/pixel_buffer.h"
#include "win/common/handle.h"
#include "win/image/dib.h"

namespace tivolen::win {

// A 32-bit top-down DIB section holding a copy of the picture (32 bits per pixel, blue, green,
// red, unused). bits, when given, receives the section's pixels. Raises the system's error text,
// or "Out of system resources", when it can't be made.
BitmapHandle BitmapFromPicture(const image::PixelBuffer& picture, std::uint8_t** bits = nullptr);

}  // namespace tivolen::win
