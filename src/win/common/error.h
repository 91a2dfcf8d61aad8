#pragma once
// Failures of the system's own calls, turned into the program's error with the system's text.
namespace tivolen::win {

// Throws tivolen::Error "<what>: <the system's text for GetLastError()>".
[[noreturn]] void ThrowLastError(const char* what);

}  // namespace tivolen::win
