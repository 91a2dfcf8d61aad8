#pragma once
// The file targets of a capture: the bitmap is lent for the call, converted once, and written.
#include <windows.h>

#include <string>

#include "win/output/file_sink.h"

namespace tivolen::win {

void SavePng(HBITMAP image, const std::wstring& path, CreateMode mode = CreateMode::Always);
void SaveBmp(HBITMAP image, const std::wstring& path, CreateMode mode = CreateMode::Always);
void SaveJpeg(HBITMAP image, const std::wstring& path, int quality, CreateMode mode = CreateMode::Always);
void SaveGif(HBITMAP image, const std::wstring& path, CreateMode mode = CreateMode::Always);

}  // namespace tivolen::win
