#pragma once
// Where the capture history lives on Windows and how its files are written: the local
// application data folder of the user (not the roaming one: thumbnails are a cache of this
// machine's captures), apart from the save folder, so an uninstall that keeps the settings keeps
// it too. Writes go straight to the disk (FlushFileBuffers) before they return.
#include <windows.h>

#include <string>

#include "core/history/history.h"

namespace tivolen::win {

// "%LOCALAPPDATA%\Quernwick\Tivolen2\History"; throws tivolen::Error when Windows has no such
// folder for the user.
std::wstring HistoryFolder();

class LocalHistoryFiles final : public history::HistoryFiles {
public:
    explicit LocalHistoryFiles(std::wstring folder) : folder_(std::move(folder)) {}
    std::optional<std::string> read(const std::string& name) override;
    void append(const std::string& name, std::string_view bytes) override;
    void replace(const std::string& name, std::string_view bytes) override;
    void remove(const std::string& name) noexcept override;
    const std::wstring& folder() const { return folder_; }
    // The full path of one of the files.
    std::wstring pathOf(const std::string& name) const;

private:
    std::wstring folder_;
};

// The deletion address sealed for this user of this machine (CryptProtectData), and opened
// again. Throws tivolen::Error when the system refuses.
std::string ProtectForUser(std::string_view secret);
std::string UnprotectForUser(std::string_view sealed);

}  // namespace tivolen::win
