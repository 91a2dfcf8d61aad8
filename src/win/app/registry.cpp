/*
 * Keeps the program's settings and its logon entry as strings under HKEY_CURRENT_USER, and finds
 * the executable's own path. The stores hold only a key path and open the key anew for each
 * operation, so no handle stays open between calls and outside changes are seen at the next read.
 * Text is UTF-8 at the public interface and UTF-16 towards the registry, converted at that border.
 * Reads go through one routine that copes with growing and unterminated values, while writes
 * create the key when it is missing.
 */
#include "win/app/registry.h"

#include <vector>

#include "win/common/handle.h"
#include "win/common/text.h"

namespace tivolen::win {

namespace {

// RegCreateKeyEx does not accept a subkey that starts with a backslash, which the Run key's
// path does to say "from the root key"; the root is HKEY_CURRENT_USER either way.
std::wstring RelativeKeyPath(std::string_view path) {
    // Strips every leading backslash: "\Software\X" and "Software\X" both become "Software\X".
    std::wstring wide = Widen(path);
    while (!wide.empty() && wide.front() == L'\\') wide.erase(wide.begin());
    return wide;
}

KeyHandle OpenExisting(const std::wstring& path, REGSAM access) {
    KeyHandle key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, access, key.put()) != ERROR_SUCCESS) return {};
    return key;
}

KeyHandle OpenOrCreate(const std::wstring& path, REGSAM access) {
    KeyHandle key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                          nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return {};
    return key;
}

bool WriteString(HKEY key, const std::wstring& name, const std::wstring& value) {
    // The size is in bytes and includes the closing zero, as REG_SZ requires: "ab" gives (2 + 1) *
    // 2 = 6.
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            bytes) == ERROR_SUCCESS;
}

}  // namespace

RegistryString ReadRegistryString(HKEY key, const std::wstring& name) {
    // The value may grow between the size query and the read; ask again until it fits.
    std::vector<wchar_t> buffer(64);
    // Eight tries bound the loop in case the value keeps growing; after that the result is the
    // same as for a missing value.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD type = REG_NONE;
        // Set again on each pass, because the call overwrites it with the size it found.
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LSTATUS status = ::RegQueryValueExW(key, name.c_str(), nullptr, &type,
                                                  reinterpret_cast<BYTE*>(buffer.data()), &bytes);
        if (status == ERROR_MORE_DATA) {
            // The call has left the needed size in bytes: for 200 bytes the buffer becomes 200 / 2
            // + 2 = 102 characters, slightly more than was asked for.
            buffer.assign(bytes / sizeof(wchar_t) + 2, L'\0');
            continue;
        }
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
        // Stored strings usually end in a zero character, but nothing forces it.
        const std::size_t chars = bytes / sizeof(wchar_t);
        std::wstring text(buffer.data(), chars);
        // Cuts at the first zero, so the stored terminator does not become part of the text: 6
        // bytes holding "ab" and a zero give 3 characters, cut to 2.
        if (const std::size_t zero = text.find(L'\0'); zero != std::wstring::npos) text.resize(zero);
        return {true, std::move(text)};
    }
    return {};
}

RegistrySettingsStore::RegistrySettingsStore() : keyPath_(RelativeKeyPath(app::kSettingsKeyPath)) {}
RegistrySettingsStore::RegistrySettingsStore(std::wstring keyPath) : keyPath_(std::move(keyPath)) {}

std::string RegistrySettingsStore::read(const std::string& name) {
    const KeyHandle key = OpenExisting(keyPath_, KEY_QUERY_VALUE);
    if (!key) return {};
    return Narrow(ReadRegistryString(key.get(), Widen(name)).text);
}

void RegistrySettingsStore::write(const std::string& name, const std::string& value) {
    const KeyHandle key = OpenOrCreate(keyPath_, KEY_SET_VALUE);
    if (key) WriteString(key.get(), Widen(name), Widen(value));
}

RegistryRunEntryStore::RegistryRunEntryStore()
    : keyPath_(RelativeKeyPath(app::kRunKeyPath)), valueName_(Widen(app::kRunValueName)) {}
RegistryRunEntryStore::RegistryRunEntryStore(std::wstring keyPath, std::wstring valueName)
    : keyPath_(std::move(keyPath)), valueName_(std::move(valueName)) {}

bool RegistryRunEntryStore::query() {
    const KeyHandle key = OpenExisting(keyPath_, KEY_QUERY_VALUE);
    if (!key) return false;
    // An entry that exists but holds an empty string counts as absent, as does one of a non-string
    // type.
    return !ReadRegistryString(key.get(), valueName_).text.empty();
}

void RegistryRunEntryStore::add(const std::string& exePath) {
    const KeyHandle key = OpenOrCreate(keyPath_, KEY_SET_VALUE);
    if (key) WriteString(key.get(), valueName_, Widen(app::RunEntryData(exePath)));
}

void RegistryRunEntryStore::remove() {
    const KeyHandle key = OpenOrCreate(keyPath_, KEY_SET_VALUE);
    // The result is ignored, so removing an entry that is not there does nothing.
    if (key) ::RegDeleteValueW(key.get(), valueName_.c_str());
}

std::string ModulePath() {
    // Paths may be longer than MAX_PATH; the call truncates silently, so grow until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A path that fits returns its length without the closing zero, which is below the buffer
        // size; a truncated one returns the full buffer size. Equality therefore means another
        // round.
        if (n < buffer.size()) {
            buffer.resize(n);
            return Narrow(buffer);
        }
        // Ends the growth: doubling from 260 passes 520 and 1040 and reaches 33280, the first size
        // at or above this limit.
        if (buffer.size() >= 32768) return Narrow(buffer);
        buffer.resize(buffer.size() * 2);
    }
}

std::string ReadSettingOr(const std::string& name, const std::string& fallback) {
    RegistrySettingsStore store;
    // Trimming comes before the empty test, so a value of spaces alone also yields the fallback.
    std::string value = app::TrimControl(store.read(name));
    return value.empty() ? fallback : value;
}

}  // namespace tivolen::win
