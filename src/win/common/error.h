#pragma once
// Failures of the system turned into tivolen::Error with the system's own message text, and the
// one way a bare code is written when the system has no text for it: "0x" and eight upper-case
// hexadecimal digits, the form Windows itself shows HRESULTs and error numbers in.
#include <windows.h>

#include <string>
#include <string_view>

// IgnoreFailure and ScopeExit, for the Windows layer as for the core.
#include "core/failure.h"

namespace tivolen::win {

// "0x8000FFFF", "0x00000005".
std::string ErrorCodeText(unsigned long code);

// The system's message for a Win32 error code (GetLastError, WSAGetLastError, a registry call's
// result). With no message, or for code 0 (nothing went wrong, yet the call failed), the
// fallback when one is given, else "System error 0x........".
std::string Win32ErrorMessage(DWORD code, std::string_view fallback = {});
// The system's message for an HRESULT, else "OLE error 0x........".
std::string HresultMessage(HRESULT hr);

// Raise tivolen::Error with the texts above.
[[noreturn]] void ThrowWin32Error(DWORD code, std::string_view fallback = {});
// GetLastError's code, read first thing.
[[noreturn]] void ThrowLastError(std::string_view fallback = {});
// "<what>: <GetLastError's message>", where the bare message would not say what failed.
[[noreturn]] void ThrowLastErrorFor(std::string_view what);
[[noreturn]] void ThrowHresult(HRESULT hr);
// A GDI or window-manager call that failed for lack of resources: the last error's text, or
// "Out of system resources" when the system set none (GDI often doesn't).
[[noreturn]] void ThrowSystemResourceError();
inline void CheckHr(HRESULT hr) {
    if (FAILED(hr)) ThrowHresult(hr);
}

// The failure sink of the program (see core/failure.h): the line goes to the debugger output,
// where a debugger or a viewer such as DebugView shows it.
void WriteToDebugger(const char* line) noexcept;

}  // namespace tivolen::win
