/*
 * Reads and changes the per-user Print Screen setting, finds the running Windows build and puts a
 * Yes/No question to the user. Reading and writing use the same key path and value name, so a
 * successful write of 0 is what the next read returns.
 */
#include "win/app/print_screen_key.h"

#include "win/app/app_ui.h"
#include "win/common/handle.h"
#include "win/common/text.h"
#include "win/common/window.h"

namespace tivolen::win {

std::uint32_t WindowsBuildNumber() {
    // RtlGetVersion is not shimmed by the compatibility layer; GetVersionEx is.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // The size field must be set before the call, because the system uses it to recognise which
    // structure it was given.
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
        if (auto get = reinterpret_cast<RtlGetVersionFn>(
                reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
            get && get(&info) == 0)
            return info.dwBuildNumber;
    }
    // Zero means that the build could not be found, so callers must not take it for a real build
    // number.
    return 0;
}

std::optional<std::uint32_t> SystemSnippingKey::snippingValue() {
    DWORD value = 0;
    DWORD size = sizeof value;
    // The type filter makes a value of another type fail just like a missing one, so both come
    // back as nullopt, distinct from a stored 0.
    if (::RegGetValueW(HKEY_CURRENT_USER, keyPath_.c_str(), Widen(app::kSnippingValueName).c_str(),
                       RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

void SystemSnippingKey::turnSnippingOff() {
    KeyHandle key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, keyPath_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                          key.put(), nullptr) != ERROR_SUCCESS)
        return;
    const DWORD off = 0;
    ::RegSetValueExW(key.get(), Widen(app::kSnippingValueName).c_str(), 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&off), sizeof off);
}

bool SystemSnippingKey::askYesNo(const char* text) {
    return ::MessageBoxW(owner_, Widen(text).c_str(), AppTitle().c_str(), MB_YESNO | MB_ICONQUESTION) ==
           IDYES;
}

}  // namespace tivolen::win
