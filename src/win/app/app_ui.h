#pragma once
// What every window of the program shows of the program itself: its title, its icon, its message
// boxes, and the error box that failures at a window's boundary end up in.
#include <windows.h>

#include <string>

#include "core/failure.h"
#include "win/common/window.h"

namespace tivolen::win {

// The application's error box: the text, captioned with the program's title.
void ShowErrorBox(HWND owner, const std::wstring& text);
// A plain message box with only an OK button, captioned with the program's title.
void ShowMessage(HWND owner, const std::wstring& text);
std::wstring AppTitle();

// The program's failure reporter (see SetFailureReporter): a failure that reached a window's
// boundary (a handler, a browser event) is shown in the error box, unless a box for an earlier
// failure is still open. A handler that fails on every tick of a timer would otherwise open a
// new box inside each box's own message loop; those are not shown, only counted and written to
// the failure sink.
void ReportFailure(HWND owner, const std::wstring& text);
// How many failures were not shown that way since the program started.
unsigned FailuresNotShown();

// While it exists, the program's way with failures: one at a window's boundary goes to
// ReportFailure, one that is dropped to the debugger output. What was set before comes back
// when it ends.
class FailureReporting {
public:
    FailureReporting() noexcept;
    ~FailureReporting();
    FailureReporting(const FailureReporting&) = delete;
    FailureReporting& operator=(const FailureReporting&) = delete;

private:
    FailureReporter reporter_;
    FailureSink sink_;
};

// The program's own icon at the system's large-icon size, shared (never destroyed), or null
// in a program without it (the test programs).
HICON SharedAppIcon();

}  // namespace tivolen::win
