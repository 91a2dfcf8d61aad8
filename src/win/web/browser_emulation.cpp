#include "win/web/browser_emulation.h"

#include <windows.h>

#include "core/web/browser_emulation.h"
#include "win/common/handle.h"
#include "win/common/text.h"

namespace tivolen::win {

bool EnsureBrowserEmulation(const std::string& exePath, const std::wstring& keyPath) {
    const std::wstring name = Widen(web::BrowserEmulationValueName(exePath));
    if (name.empty()) return false;
    const std::wstring path = keyPath.empty() ? Widen(web::kBrowserEmulationKeyPath) : keyPath;
    KeyHandle key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                          nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    // Any answer but "not there" (a value of another type, one too large for the buffer, an
    // access error) means the value stays as it is.
    const LONG query = ::RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (!web::ShouldWriteBrowserEmulation(query != ERROR_FILE_NOT_FOUND)) return false;
    const DWORD mode = web::kBrowserEmulationMode;
    return ::RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode),
                            sizeof mode) == ERROR_SUCCESS;
}

}  // namespace tivolen::win
