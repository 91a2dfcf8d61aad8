#include "win/history/history_files.h"

#include <knownfolders.h>
#include <shlobj.h>
#include <wincrypt.h>

#include "core/error.h"
#include "win/common/error.h"
#include "win/common/handle.h"
#include "win/common/text.h"

namespace tivolen::win {

namespace {

// The history's files in the message: the user may know the folder, not the API.
[[noreturn]] void ThrowFileError(const std::wstring& path) {
    const DWORD code = ::GetLastError();
    throw Error("기록 파일을 쓸 수 없습니다: " + Narrow(path) + " (" + Win32ErrorMessage(code) + ")");
}

void CreateFolders(const std::wstring& folder) {
    // SHCreateDirectoryExW makes every missing parent; an existing folder is no failure.
    const int rc = ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS) {
        ::SetLastError(static_cast<DWORD>(rc));
        ThrowFileError(folder);
    }
}

std::wstring FolderOf(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L'\\'));
}

void WriteAll(HANDLE file, std::string_view bytes, const std::wstring& path) {
    while (!bytes.empty()) {
        DWORD wrote = 0;
        const DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!::WriteFile(file, bytes.data(), n, &wrote, nullptr) || wrote == 0) ThrowFileError(path);
        bytes.remove_prefix(wrote);
    }
    if (!::FlushFileBuffers(file)) ThrowFileError(path);
}

}  // namespace

std::wstring HistoryFolder() {
    CoTaskMemString folder;
    CheckHr(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, folder.put()));
    return std::wstring(folder.get()) + L"\\Quernwick\\Tivolen2\\History";
}

std::wstring LocalHistoryFiles::pathOf(const std::string& name) const {
    std::wstring path = folder_ + L"\\" + Widen(name);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

std::optional<std::string> LocalHistoryFiles::read(const std::string& name) {
    const std::wstring path = pathOf(name);
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
        ThrowFileError(path);
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) ThrowFileError(path);
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    return bytes;
}

void LocalHistoryFiles::append(const std::string& name, std::string_view bytes) {
    const std::wstring path = pathOf(name);
    CreateFolders(FolderOf(path));
    FileHandle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowFileError(path);
    WriteAll(file.get(), bytes, path);
}

void LocalHistoryFiles::replace(const std::string& name, std::string_view bytes) {
    const std::wstring path = pathOf(name);
    CreateFolders(FolderOf(path));
    const std::wstring temporary = path + L".new";
    {
        FileHandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) ThrowFileError(temporary);
        WriteAll(file.get(), bytes, temporary);
    }
    if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        ::SetLastError(code);
        ThrowFileError(path);
    }
}

void LocalHistoryFiles::remove(const std::string& name) noexcept {
    ::DeleteFileW(pathOf(name).c_str());
}

std::string ProtectForUser(std::string_view secret) {
    DATA_BLOB in{static_cast<DWORD>(secret.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, L"Tivolen", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        ThrowLastErrorFor("CryptProtectData");
    LocalMemory<BYTE> owned(out.pbData);
    return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

std::string UnprotectForUser(std::string_view sealed) {
    DATA_BLOB in{static_cast<DWORD>(sealed.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        ThrowLastErrorFor("CryptUnprotectData");
    LocalMemory<BYTE> owned(out.pbData);
    std::string secret(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    return secret;
}

}  // namespace tivolen::win
