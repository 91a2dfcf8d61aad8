#pragma once
// Image files opened for editing ("/edit FILE"), read through the system's own decoders (WIC):
// PNG, BMP, JPEG and GIF, and whatever else the system has a codec for.
#include <windows.h>

#include <string>

#include "core/image/pixel_buffer.h"

namespace tivolen::win {

// What the user is told about a file that can't be read; the path follows on a line of its own.
inline constexpr const wchar_t* kCannotOpenImageText = L"그림 파일을 열 수 없습니다.";

// A picture larger than this many pixels is refused rather than decoded: its pixels and the
// editor's copy would not fit the memory of the machines the program runs on.
inline constexpr unsigned long long kMaxImagePixels = 1ull << 28;

// The first frame as a 32-bit picture (blue, green, red, unused; top row first). Transparent
// pixels are laid on white, as a viewer shows them. Throws tivolen::Error with
// kCannotOpenImageText and the path when the file is missing, unreadable, not an image, or too
// large. Needs a COM apartment on the calling thread.
image::PixelBuffer DecodeImageFile(const std::wstring& path);

}  // namespace tivolen::win
