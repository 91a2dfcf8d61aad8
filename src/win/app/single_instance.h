#pragma once
#include <windows.h>

#include <string>

namespace tivolen::win {

// The one message another process sends the main window: a second start asks the running
// instance to come back from the tray with it (wParam app::kRestoreRequest). It is a bare WM_USER
// because older copies of the program send exactly that, and they must still wake this one.
inline constexpr UINT kMsgRestoreFromSecondStart = WM_USER;

// Decides this start's role from the instance mutex and the first argument. When another
// instance runs in this session, asks it to come back (or, with "/exit", to end, waiting until
// it has) and returns true; so does "/exit" with nothing running. This process must then end
// without creating anything. Otherwise it has created the instance mutex, in the same step that
// found no other instance, keeps it and returns false.
// editPath: the full path of "/edit FILE" (EditFileArgument), which goes to the running
// instance's editor instead of the restore request.
bool WakeRunningInstance(const std::wstring& firstArgument, const std::wstring& editPath = {});

// Hands a path to the running main window's editor (WM_COPYDATA, app::kEditRequestTag); false
// when no instance answered within the bounded wait.
bool SendEditRequest(HWND main, const std::wstring& path);

}  // namespace tivolen::win
