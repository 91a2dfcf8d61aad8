#pragma once
// The save-folder choice: the shell's own folder dialog.
#include <windows.h>

#include <optional>
#include <string>

namespace tivolen::win {

// Shows the shell's folder dialog, owned by `owner` and opened on `start` (UTF-8) when that
// folder exists, and returns the file-system path of the folder the user chose. Nothing when
// the user cancels, when the choice has no file-system path, or when the dialog can't be made.
std::optional<std::string> PickFolder(HWND owner, const std::string& start);

}  // namespace tivolen::win
