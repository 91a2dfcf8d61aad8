#pragma once
// Output files: created with the messages the user knows, written with every byte count
// checked, and removed again when writing fails so no partial file is left claiming success.
#include <windows.h>

#include <functional>
#include <string>

#include "core/io/byte_sink.h"
#include "win/common/handle.h"

namespace tivolen::win {

enum class CreateMode {
    Always,  // create, or empty an existing file
    New,     // create only when no file of that name exists
    // Open a file that must already exist, emptying it; never creates one. For a file the
    // caller has just created exclusively, so no name that belonged to someone else is touched.
    Existing,
};

class FileSink final : public io::ByteSink {
public:
    explicit FileSink(HANDLE file) : file_(file) {}
    void write(const void* data, std::size_t n) override;

private:
    HANDLE file_;
};

// Opens path for writing; raises CannotCreateFileText on failure.
FileHandle CreateOutputFile(const std::wstring& path, CreateMode mode);

// The message of a file that could not be made: "파일을 만들 수 없습니다: PATH (the system's
// text)", the system's words in parentheses as they come.
inline std::string CannotCreateFileText(const std::string& path, const std::string& systemText) {
    return "파일을 만들 수 없습니다: " + path + " (" + systemText + ")";
}

// Creates the file, lets `produce` write into it, and closes it. When `produce` fails the file
// is closed and deleted and the error passed on.
void WriteOutputFile(const std::wstring& path, CreateMode mode,
                     const std::function<void(io::ByteSink&)>& produce);

}  // namespace tivolen::win
