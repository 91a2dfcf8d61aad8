#pragma once
#include <string>

namespace tivolen::win {

// A new, visible Internet Explorer window on the address, through its automation server.
// Raises an error with the system's text when the browser can't be started.
void OpenInBrowser(const std::string& address);

// The shell's file browser on a folder. Reports nothing when it fails.
void OpenFolder(const std::string& folder);

}  // namespace tivolen::win
