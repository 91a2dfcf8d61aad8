#pragma once
// The core speaks UTF-8, Windows speaks UTF-16; conversions happen only at this boundary.
#include <windows.h>

#include <string>
#include <string_view>

namespace tivolen::win {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// Text in the system's ANSI code page, for peers that expect bytes in it.
std::string ToAnsi(std::wstring_view utf16);
std::wstring FromAnsi(std::string_view ansi);
// The system's message for an error code, without the trailing line break.
std::wstring SystemErrorText(unsigned long code);
// The whole text of a window or control, whatever its length.
std::wstring WindowText(HWND window);

}  // namespace tivolen::win
