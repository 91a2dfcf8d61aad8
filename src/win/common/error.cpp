#include "win/common/error.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "core/error.h"
#include "win/common/text.h"

namespace tivolen::win {

std::string ErrorCodeText(unsigned long code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", code);
    return text;
}

std::string Win32ErrorMessage(DWORD code, std::string_view fallback) {
    const std::wstring text = code ? SystemErrorText(code) : L"";
    if (!text.empty()) return Narrow(text);
    if (!fallback.empty()) return std::string(fallback);
    return "System error " + ErrorCodeText(code);
}

std::string HresultMessage(HRESULT hr) {
    const std::wstring text = SystemErrorText(static_cast<unsigned long>(hr));
    if (!text.empty()) return Narrow(text);
    return "OLE error " + ErrorCodeText(static_cast<unsigned long>(hr));
}

void ThrowWin32Error(DWORD code, std::string_view fallback) {
    throw Error(Win32ErrorMessage(code, fallback));
}

void ThrowLastError(std::string_view fallback) {
    ThrowWin32Error(::GetLastError(), fallback);
}

void ThrowLastErrorFor(std::string_view what) {
    const DWORD code = ::GetLastError();
    throw Error(std::string(what) + ": " + Win32ErrorMessage(code));
}

void ThrowHresult(HRESULT hr) {
    throw Error(HresultMessage(hr));
}

void ThrowSystemResourceError() {
    ThrowLastError("Out of system resources");
}

void WriteToDebugger(const char* line) noexcept {
    // On the stack: the failure being written may be the lack of memory. The core's lines are
    // shorter than the room left after the prefix.
    constexpr wchar_t kPrefix[] = L"tivolen: ";
    constexpr int kPrefixLength = static_cast<int>(std::size(kPrefix)) - 1;
    wchar_t text[1100];
    std::copy(kPrefix, kPrefix + kPrefixLength, text);
    const int room = static_cast<int>(std::size(text)) - kPrefixLength - 2;
    int n = ::MultiByteToWideChar(CP_UTF8, 0, line, -1, text + kPrefixLength, room);
    if (n <= 0) n = 1;  // no room after all: the prefix alone still says that something was lost
    // n counts the terminating zero, which the line break takes the place of.
    text[kPrefixLength + n - 1] = L'\n';
    text[kPrefixLength + n] = L'\0';
    ::OutputDebugStringW(text);
}

}  // namespace tivolen::win
