#pragma once
#include <string>

#include "core/online/launcher.h"

namespace tivolen::win {

// The launcher's two ways under Windows.
class AutomationAndShellStarters final : public online::BrowserStarters {
public:
    // "InternetExplorer.Application": CoCreateInstance, Visible, Navigate with the address alone.
    void openWithAutomation(const std::string& address) override;
    // ShellExecuteW with "open" on the address.
    void openWithDefaultBrowser(const std::string& address) override;
};

// A new, visible Internet Explorer window on the address, through its automation server, or the
// user's default browser when that fails (online::OpenInBrowser). Raises an error with the
// system's text when neither starts, and for an address that is not a plain web address.
void OpenInBrowser(const std::string& address);

// The shell's file browser on a folder. Reports nothing when it fails.
void OpenFolder(const std::string& folder);

// The shell's file browser on the folder of a file, with the file selected. Reports nothing.
void ShowFileInFolder(const std::string& path);

}  // namespace tivolen::win
