#include "win/common/error.h"

#include <cstdio>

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

void ThrowWin32Error(DWORD code, std::string_view fallback) { throw Error(Win32ErrorMessage(code, fallback)); }

void ThrowLastError(std::string_view fallback) { ThrowWin32Error(::GetLastError(), fallback); }

void ThrowLastErrorFor(std::string_view what) {
    const DWORD code = ::GetLastError();
    throw Error(std::string(what) + ": " + Win32ErrorMessage(code));
}

void ThrowHresult(HRESULT hr) { throw Error(HresultMessage(hr)); }

void ThrowSystemResourceError() { ThrowLastError("Out of system resources"); }

}  // namespace tivolen::win
