#pragma once
// The settings key and the Run entry in the per-user registry. Every registry failure is
// swallowed here: a failed read is an absent value, a failed write is lost, as the settings
// have always behaved.
#include <windows.h>

#include <string>

#include "core/app/settings.h"

namespace tivolen::win {

// String values under HKEY_CURRENT_USER\<keyPath>. The key path is a parameter only so tests can
// work under a scratch key; the program uses the default.
class RegistrySettingsStore final : public app::SettingsStore {
public:
    RegistrySettingsStore();
    explicit RegistrySettingsStore(std::wstring keyPath);

    // REG_SZ or REG_EXPAND_SZ (unexpanded) as UTF-8; "" for a missing key or value, another
    // type, or any error. Never creates the key.
    std::string read(const std::string& name) override;
    // Creates the key (and its parents) when missing and writes a REG_SZ.
    void write(const std::string& name, const std::string& value) override;

private:
    std::wstring keyPath_;
};

// The value "Tivolen2" under HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run.
class RegistryRunEntryStore final : public app::RunEntryStore {
public:
    RegistryRunEntryStore();
    RegistryRunEntryStore(std::wstring keyPath, std::wstring valueName);

    bool query() override;
    void add(const std::string& exePath) override;
    void remove() override;

private:
    std::wstring keyPath_;
    std::wstring valueName_;
};

// The full path of the running executable, UTF-8, as GetModuleFileNameW reports it.
std::string ModulePath();

// One setting from the program's settings key, trimmed of spaces and control bytes at both
// ends; `fallback` when that leaves nothing. For settings outside the main window's eight
// (the endpoint hosts), which have no entry in LoadSettings.
std::string ReadSettingOr(const std::string& name, const std::string& fallback);

// The string value `name` of an open key: REG_SZ or REG_EXPAND_SZ (not expanded), cut at the
// first zero character. ok is false for a missing value, any other type, or an error.
struct RegistryString {
    bool ok = false;
    std::wstring text;
};
RegistryString ReadRegistryString(HKEY key, const std::wstring& name);

}  // namespace tivolen::win
