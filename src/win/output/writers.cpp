#include "win/output/writers.h"

#include <shlobj.h>

#include "core/error.h"
#include "core/failure.h"
#include "win/common/handle.h"
#include "win/common/text.h"
#include "win/image/captured_images.h"
#include "win/output/file_sink.h"
#include "win/output/save.h"

namespace tivolen::win {

void Win32ImageWriters::savePng(capture::ImageHandle image, const std::string& path) {
    SavePng(BitmapOf(image), Widen(path), CreateMode::Existing);
}

void Win32ImageWriters::saveBmp(capture::ImageHandle image, const std::string& path) {
    SaveBmp(BitmapOf(image), Widen(path), CreateMode::Existing);
}

void Win32ImageWriters::saveJpeg(capture::ImageHandle image, const std::string& path, std::uint8_t quality) {
    SaveJpeg(BitmapOf(image), Widen(path), quality, CreateMode::Existing);
}

void Win32ImageWriters::saveGif(capture::ImageHandle image, const std::string& path) {
    SaveGif(BitmapOf(image), Widen(path), CreateMode::Existing);
}

output::LocalTime Win32OutputFiles::now() {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

namespace {

bool SomethingExists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool Win32OutputFiles::fileExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> Win32OutputFiles::listFileNames(const std::string& folderPrefix,
                                                         std::string_view extension) {
    std::vector<std::string> names;
    const std::wstring pattern = Widen(folderPrefix + "T-*." + std::string(extension));
    WIN32_FIND_DATAW found{};
    const FindHandle search(::FindFirstFileW(pattern.c_str(), &found));
    if (!search) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(Narrow(found.cFileName));
    } while (::FindNextFileW(search.get(), &found));
    return names;
}

bool Win32OutputFiles::tryCreateNew(const std::string& path) {
    const std::wstring wide = Widen(path);
    FileHandle file(
        ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return true;
    DWORD code = ::GetLastError();
    if (code == ERROR_PATH_NOT_FOUND) {
        // A save folder that is not there (yet, or any more) is made, with its parents, rather
        // than failing every capture until the user finds the setting.
        const std::wstring folder = wide.substr(0, wide.find_last_of(L'\\'));
        const int rc = ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS)
            throw Error("저장 폴더를 만들 수 없습니다: " + Narrow(folder) + " (" +
                        Narrow(SystemErrorText(static_cast<DWORD>(rc))) + ")");
        file.reset(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
        if (file) return true;
        code = ::GetLastError();
    }
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return false;
    // A folder of that name answers "access denied" rather than "exists"; the name is taken
    // all the same, and the next one may well be free.
    if (code == ERROR_ACCESS_DENIED && SomethingExists(wide)) return false;
    throw Error(CannotCreateFileText(path, Narrow(SystemErrorText(code))));
}

void Win32OutputFiles::removeFile(const std::string& path) noexcept {
    IgnoreFailure("widening can only fail by running out of memory; the file then simply stays",
                  [&] { ::DeleteFileW(Widen(path).c_str()); });
}

}  // namespace tivolen::win
