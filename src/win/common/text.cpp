#include "win/common/text.h"

#include <windows.h>

#include "win/common/handle.h"

namespace tivolen::win {

namespace {

std::wstring ToWide(std::string_view s, UINT cp) {
    if (s.empty()) return {};
    const int n = ::MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string ToBytes(std::wstring_view s, UINT cp) {
    if (s.empty()) return {};
    const int n =
        ::WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

std::wstring Widen(std::string_view utf8) {
    return ToWide(utf8, CP_UTF8);
}
std::string Narrow(std::wstring_view utf16) {
    return ToBytes(utf16, CP_UTF8);
}
std::string ToAnsi(std::wstring_view utf16) {
    return ToBytes(utf16, CP_ACP);
}
std::wstring FromAnsi(std::string_view ansi) {
    return ToWide(ansi, CP_ACP);
}

std::wstring SystemErrorText(unsigned long code) {
    LocalMemory<wchar_t> buffer;
    // With ALLOCATE_BUFFER the "buffer" argument is where the address of the one it made goes.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer.get(), n) : L"";
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text;
}

std::wstring WindowText(HWND window) {
    // The length is an upper bound (it may count bytes of a multi-byte text); the copy says
    // how much there really is.
    std::wstring s(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    s.resize(static_cast<std::size_t>(::GetWindowTextW(window, s.data(), static_cast<int>(s.size()))));
    return s;
}

}  // namespace tivolen::win
