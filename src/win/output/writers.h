#pragma once
// The capture command's file side: the four image writers and the few file-system calls that
// naming and creating output files need.
#include <windows.h>

#include "core/capture/capture_command.h"

namespace tivolen::win {

// Each writer fills the empty file the command has just created exclusively: it is opened
// without creating, so a name that did not come from that creation can never be written.
class Win32ImageWriters final : public capture::ImageWriters {
public:
    void savePng(capture::ImageHandle image, const std::string& path) override;
    void saveBmp(capture::ImageHandle image, const std::string& path) override;
    void saveJpeg(capture::ImageHandle image, const std::string& path, std::uint8_t quality) override;
    void saveGif(capture::ImageHandle image, const std::string& path) override;
};

class Win32OutputFiles final : public capture::OutputFiles {
public:
    output::LocalTime now() override;
    bool fileExists(const std::string& path) override;
    std::vector<std::string> listFileNames(const std::string& folderPrefix,
                                           std::string_view extension) override;
    bool tryCreateNew(const std::string& path) override;
    void removeFile(const std::string& path) noexcept override;
};

}  // namespace tivolen::win
