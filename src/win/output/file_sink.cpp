#include "win/output/file_sink.h"

#include <limits>

#include "core/error.h"
#include "core/failure.h"
#include "win/common/text.h"

namespace tivolen::win {

void FileSink::write(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        DWORD written = 0;
        if (!::WriteFile(file_, p, chunk, &written, nullptr) || written != chunk)
            throw Error(io::kStreamWriteError);
        p += chunk;
        n -= chunk;
    }
}

namespace {

DWORD Disposition(CreateMode mode) {
    switch (mode) {
        case CreateMode::Always:
            return CREATE_ALWAYS;
        case CreateMode::New:
            return CREATE_NEW;
        case CreateMode::Existing:
            return TRUNCATE_EXISTING;
    }
    return CREATE_NEW;
}

}  // namespace

FileHandle CreateOutputFile(const std::wstring& path, CreateMode mode) {
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, Disposition(mode),
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = ::GetLastError();
        throw Error(CannotCreateFileText(Narrow(path), Narrow(SystemErrorText(code))));
    }
    return file;
}

void WriteOutputFile(const std::wstring& path, CreateMode mode,
                     const std::function<void(io::ByteSink&)>& produce) {
    FileHandle file = CreateOutputFile(path, mode);
    {
        // A file left half written would claim a capture that never arrived.
        ScopeExit removeOnFailure([&] {
            file.reset();
            ::DeleteFileW(path.c_str());
        });
        FileSink sink(file.get());
        produce(sink);
        removeOnFailure.dismiss();
    }
    if (!CloseChecked(file)) {
        ::DeleteFileW(path.c_str());
        throw Error(io::kStreamWriteError);
    }
}

}  // namespace tivolen::win
