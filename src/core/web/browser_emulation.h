#pragma once
// The browser control's document mode. Unless a program opts in, the WebBrowser control renders
// every page in its oldest document mode, which most of today's sites do not expect; the
// opt-in is a per-user registry value named after the executable's file name.
#include <cstdint>
#include <string>
#include <string_view>

namespace tivolen::web {

// Under HKEY_CURRENT_USER.
inline constexpr const char* kBrowserEmulationKeyPath =
    "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
// The newest document mode (edge mode of version 11), whatever the page's own DOCTYPE says.
inline constexpr std::uint32_t kBrowserEmulationMode = 11001;

// The value's name: the executable's file name as it is on disk ("tivolen.exe"), the part after
// the last backslash, slash or drive colon. The system matches it without regard to case.
std::string BrowserEmulationValueName(std::string_view exePath);

// The value is written only when absent: a value that is there, whatever its type or data, was
// set by the user or an administrator for a reason and stays.
inline bool ShouldWriteBrowserEmulation(bool valueExists) {
    return !valueExists;
}

}  // namespace tivolen::web
