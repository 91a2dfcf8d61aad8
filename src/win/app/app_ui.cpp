/*
 * Shows the program's message boxes and routes failures to them, with at most one failure box open
 * at a time. FailureReporting installs ReportFailure and the debugger sink for its lifetime.
 * Failures arriving while a box is open are logged and counted instead.
 */
#include "win/app/app_ui.h"

#include <atomic>
#include <string>

#include "core/app/app_info.h"
#include "core/failure.h"
#include "resource.h"
#include "win/common/error.h"
#include "win/common/text.h"

namespace tivolen::win {

namespace {

// Process-wide rather than per thread: a second box from another thread would stack on the
// screen just the same.
std::atomic<bool> failureBoxOpen{false};
std::atomic<unsigned> failuresNotShown{0};

}  // namespace

std::wstring AppTitle() {
    return Widen(app::kAppTitle);
}

void ShowErrorBox(HWND owner, const std::wstring& text) {
    ::MessageBoxW(owner, text.c_str(), AppTitle().c_str(), MB_OK | MB_ICONERROR);
}

void ShowMessage(HWND owner, const std::wstring& text) {
    ::MessageBoxW(owner, text.c_str(), AppTitle().c_str(), MB_OK);
}

void ReportFailure(HWND owner, const std::wstring& text) {
    if (failureBoxOpen.exchange(true)) {
        const std::string line = Narrow(text);
        ++failuresNotShown;
        WriteFailure("not shown while the error box of an earlier failure is open", line.c_str());
        return;
    }
    // Clears the flag however ShowErrorBox ends. It is declared after the early return, so a
    // suppressed report cannot clear the flag of the box still open.
    struct Closed {
        ~Closed() { failureBoxOpen = false; }
    } closed;
    ShowErrorBox(owner, text);
}

unsigned FailuresNotShown() {
    return failuresNotShown;
}

FailureReporting::FailureReporting() noexcept
    : reporter_(SetFailureReporter(&ReportFailure)), sink_(SetFailureSink(&WriteToDebugger)) {}

// Puts back what the constructor replaced, so nested objects must end in reverse order.
FailureReporting::~FailureReporting() {
    SetFailureReporter(reporter_);
    SetFailureSink(sink_);
}

HICON SharedAppIcon() {
    // LR_SHARED leaves the icon to the system; callers must not destroy it.
    return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_MAINICON),
                                           IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

}  // namespace tivolen::win
