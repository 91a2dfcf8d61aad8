// The document-mode opt-in against the real registry, under a scratch key.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "win/web/browser_emulation.h"

namespace {

// Runs the opt-in on a registry path of the tests' own and reads the outcome back with separate
// registry calls. The path is passed to the function as an argument, which keeps the tests away
// from the real setting. The fixture deletes the parent key before and after each test, so each
// starts with no value present.
const std::wstring kScratch = L"Software\\Quernwick\\TivolenTest\\FEATURE_BROWSER_EMULATION";

struct Stored {
    LONG status = ERROR_FILE_NOT_FOUND;
    DWORD type = 0;
    DWORD dword = 0;
    std::wstring text;
};

// Accepts a value of any type and leaves expandable strings unexpanded. On failure only the status
// is meaningful, and the number or text is filled in only for its matching type.
Stored Read(const wchar_t* name) {
    Stored s;
    BYTE data[256] = {};
    DWORD size = sizeof data;
    s.status = ::RegGetValueW(HKEY_CURRENT_USER, kScratch.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &s.type,
                              data, &size);
    if (s.status == ERROR_SUCCESS && s.type == REG_DWORD) s.dword = *reinterpret_cast<DWORD*>(data);
    // RegGetValueW makes sure that strings end in a zero, so the buffer can be read as text.
    if (s.status == ERROR_SUCCESS && s.type == REG_SZ) s.text = reinterpret_cast<wchar_t*>(data);
    return s;
}

class BrowserEmulation : public ::testing::Test {
protected:
    // Also clears what an interrupted run left behind. A missing key is normal, so the result is
    // ignored.
    void SetUp() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quernwick\\TivolenTest"); }
    void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quernwick\\TivolenTest"); }
};

}  // namespace

TEST_F(BrowserEmulation, AbsentValueIsWrittenAsTheNewestModeUnderTheFileName) {
    // The full path goes in, but the value is named after the file alone. True means that a value
    // was written.
    EXPECT_TRUE(tivolen::win::EnsureBrowserEmulation("C:\\Program Files\\Tivolen\\tivolen.exe", kScratch));
    const Stored s = Read(L"tivolen.exe");
    ASSERT_EQ(s.status, ERROR_SUCCESS) << "the key and the value are created";
    EXPECT_EQ(s.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(s.dword, 11001u);
    // A second start finds it and leaves it.
    EXPECT_FALSE(tivolen::win::EnsureBrowserEmulation("C:\\Program Files\\Tivolen\\tivolen.exe", kScratch));
    EXPECT_EQ(Read(L"tivolen.exe").dword, 11001u);
}

TEST_F(BrowserEmulation, ValueTheUserSetIsNeverOverwritten) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kScratch.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &key, nullptr),
              ERROR_SUCCESS);
    const DWORD older = 8000;
    ASSERT_EQ(
        ::RegSetValueExW(key, L"a.exe", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&older), sizeof older),
        ERROR_SUCCESS);
    // Stored as text on purpose: a value of another type must count as present too. Its size
    // includes the closing zero.
    const wchar_t text[] = L"7000";
    ASSERT_EQ(::RegSetValueExW(key, L"b.exe", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    ::RegCloseKey(key);

    EXPECT_FALSE(tivolen::win::EnsureBrowserEmulation("C:\\x\\a.exe", kScratch));
    EXPECT_FALSE(tivolen::win::EnsureBrowserEmulation("C:\\x\\B.EXE", kScratch)) << "value names ignore case";
    EXPECT_EQ(Read(L"a.exe").dword, 8000u);
    const Stored b = Read(L"b.exe");
    EXPECT_EQ(b.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(b.text, L"7000");
    EXPECT_EQ(Read(L"B.EXE").type, static_cast<DWORD>(REG_SZ)) << "no second value beside it";
}
