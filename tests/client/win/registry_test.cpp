// The settings store and the Run entry against the real registry, read back with the raw API.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "win/app/registry.h"
#include "win/common/text.h"

using namespace tivolen;

namespace {

const std::wstring kScratchKey = L"Software\\Quernwick\\TivolenRegistryTest";

bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

struct RawValue {
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    DWORD type = REG_NONE;
    std::wstring text;  // the data as UTF-16, including any terminating zero
};

RawValue ReadRaw(const std::wstring& path, const std::wstring& name) {
    RawValue v;
    wchar_t buffer[512] = {};
    DWORD bytes = sizeof buffer;
    v.status = ::RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                              &v.type, buffer, &bytes);
    if (v.status == ERROR_SUCCESS) v.text.assign(buffer, bytes / sizeof(wchar_t));
    return v;
}

void WriteRaw(const std::wstring& path, const std::wstring& name, DWORD type, const void* data, DWORD bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), bytes),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

void WriteRawString(const std::wstring& path, const std::wstring& name, DWORD type,
                    const std::wstring& text) {
    WriteRaw(path, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Puts a key of the real registry back as it was: its values, or its absence.
class KeyRestorer {
public:
    KeyRestorer(std::wstring path, std::wstring value) : path_(std::move(path)), value_(std::move(value)) {
        existed_ = KeyExists(path_);
        before_ = ReadRaw(path_, value_);
    }
    ~KeyRestorer() {
        if (!existed_) {
            ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
            ::RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
            return;
        }
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            return;
        if (before_.status == ERROR_SUCCESS)
            ::RegSetValueExW(key, value_.c_str(), 0, before_.type,
                             reinterpret_cast<const BYTE*>(before_.text.data()),
                             static_cast<DWORD>(before_.text.size() * sizeof(wchar_t)));
        else
            ::RegDeleteValueW(key, value_.c_str());
        ::RegCloseKey(key);
    }

private:
    std::wstring path_, value_;
    bool existed_ = false;
    RawValue before_;
};

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kScratchKey.c_str());
        ::RegDeleteKeyW(HKEY_CURRENT_USER, kScratchKey.c_str());
    }
    void TearDown() override {
        SetUp();
        // The shared parent goes too when nothing else lives under it (deleting a key with
        // subkeys fails, which is what keeps the program's own key safe here).
        ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Quernwick");
    }
};

}  // namespace

TEST_F(Registry, SettingWriteCreatesTheKeyAndReadsBackUtf8) {
    win::RegistrySettingsStore store(kScratchKey);
    EXPECT_EQ(store.read("SAVEDIR"), "");
    EXPECT_FALSE(KeyExists(kScratchKey)) << "reading must not create the key";

    store.write("SAVEDIR", "C:\\사진\\캡쳐");
    ASSERT_TRUE(KeyExists(kScratchKey));
    const RawValue raw = ReadRaw(kScratchKey, L"SAVEDIR");
    EXPECT_EQ(raw.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(raw.text, std::wstring(L"C:\\\uC0AC\uC9C4\\\uCEA1\uCCD0") + L'\0');
    EXPECT_EQ(store.read("SAVEDIR"), "C:\\사진\\캡쳐");

    store.write("HOTKEY", "0");
    EXPECT_EQ(store.read("HOTKEY"), "0");
    EXPECT_EQ(store.read("AREA"), "") << "a missing value";
}

TEST_F(Registry, SettingOfAnotherTypeReadsAsEmpty) {
    const DWORD number = 3;
    WriteRaw(kScratchKey, L"SAVETO", REG_DWORD, &number, sizeof number);
    WriteRaw(kScratchKey, L"AREA", REG_BINARY, "1", 1);
    WriteRaw(kScratchKey, L"EXTKIND", REG_MULTI_SZ, L"1\0\0", 3 * sizeof(wchar_t));
    WriteRawString(kScratchKey, L"SAVEDIR", REG_EXPAND_SZ, L"%TEMP%\\shots");
    // A string stored without its terminating zero still reads whole.
    WriteRaw(kScratchKey, L"SNDCHK", REG_SZ, L"12", 2 * sizeof(wchar_t));

    win::RegistrySettingsStore store(kScratchKey);
    EXPECT_EQ(store.read("SAVETO"), "");
    EXPECT_EQ(store.read("AREA"), "");
    EXPECT_EQ(store.read("EXTKIND"), "");
    EXPECT_EQ(store.read("SAVEDIR"), "%TEMP%\\shots") << "an expandable string reads as stored";
    EXPECT_EQ(store.read("SNDCHK"), "12");
}

TEST_F(Registry, LongSettingReadsWhole) {
    const std::string longText(3000, 'x');
    win::RegistrySettingsStore store(kScratchKey);
    store.write("SAVEDIR", longText);
    EXPECT_EQ(store.read("SAVEDIR"), longText);
}

TEST_F(Registry, RunEntryQueryAddAndRemove) {
    win::RegistryRunEntryStore run(kScratchKey, L"Tivolen2");
    EXPECT_FALSE(run.query()) << "missing key";
    EXPECT_FALSE(KeyExists(kScratchKey)) << "the query must not create the key";

    run.add("C:\\Program Files\\티볼렌\\tivolen.exe");
    const RawValue raw = ReadRaw(kScratchKey, L"Tivolen2");
    EXPECT_EQ(raw.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(raw.text,
              std::wstring(L"\"C:\\Program Files\\\uD2F0\uBCFC\uB80C\\tivolen.exe\" /start") + L'\0');
    EXPECT_TRUE(run.query());

    run.remove();
    EXPECT_EQ(ReadRaw(kScratchKey, L"Tivolen2").status, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(run.query()) << "missing value";

    WriteRawString(kScratchKey, L"Tivolen2", REG_SZ, L"D:\\other\\program.exe");
    EXPECT_TRUE(run.query()) << "any non-empty text counts, whoever's path it is";
    WriteRawString(kScratchKey, L"Tivolen2", REG_SZ, L"");
    EXPECT_FALSE(run.query()) << "empty text";
    const DWORD one = 1;
    WriteRaw(kScratchKey, L"Tivolen2", REG_DWORD, &one, sizeof one);
    EXPECT_FALSE(run.query()) << "not a string";

    // Removing opens with create, as adding does: the key appears even without a value.
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kScratchKey.c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, kScratchKey.c_str());
    run.remove();
    EXPECT_TRUE(KeyExists(kScratchKey));
}

TEST_F(Registry, DefaultsAreTheProgramsOwnKeysAndTheRunKey) {
    const std::wstring settingsKey = L"Software\\Quernwick\\Tivolen2";
    const std::wstring runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    {
        KeyRestorer restoreSettings(settingsKey, L"TivolenTestHost");
        win::RegistrySettingsStore store;
        store.write("TivolenTestHost", " \t ");
        EXPECT_EQ(ReadRaw(settingsKey, L"TivolenTestHost").text, std::wstring(L" \t ") + L'\0');
        EXPECT_EQ(win::ReadSettingOr("TivolenTestHost", "img.example"), "img.example")
            << "blank counts as absent";
        store.write("TivolenTestHost", " 127.0.0.1:8080 ");
        EXPECT_EQ(win::ReadSettingOr("TivolenTestHost", "img.example"), "127.0.0.1:8080");
    }
    {
        KeyRestorer restoreRun(runKey, L"Tivolen2");
        win::RegistryRunEntryStore run;
        run.add("C:\\t\\tivolen.exe");
        EXPECT_EQ(ReadRaw(runKey, L"Tivolen2").text, std::wstring(L"\"C:\\t\\tivolen.exe\" /start") + L'\0');
        EXPECT_TRUE(run.query());
        run.remove();
        EXPECT_EQ(ReadRaw(runKey, L"Tivolen2").status, ERROR_FILE_NOT_FOUND);
    }
}

TEST(ModulePath, IsTheRunningExecutable) {
    const std::string path = win::ModulePath();
    ASSERT_GE(path.size(), 14u);
    EXPECT_EQ(path.substr(path.size() - 14), "\\win_tests.exe");
    const DWORD attributes = ::GetFileAttributesW(win::Widen(path).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
