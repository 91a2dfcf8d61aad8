#include "win/common/error.h"

#include <windows.h>

#include <string>

#include "core/error.h"
#include "win/common/text.h"

namespace tivolen::win {

void ThrowLastError(const char* what) {
    const DWORD code = ::GetLastError();
    std::string text = Narrow(SystemErrorText(code));
    if (text.empty()) text = "error " + std::to_string(code);
    throw Error(std::string(what) + ": " + text);
}

}  // namespace tivolen::win
