#pragma once
// The two ways a failure is deliberately not passed on, and where a dropped one is written.
//
// A failure the program drops (IgnoreFailure) or does not show (a second error box while one is
// open) still leaves one line for a developer: the failure sink. The core only composes the
// line; the Windows layer sets the sink to the debugger output, a test sets its own. Without a
// sink the line goes nowhere.
#include <utility>

namespace tivolen {

// Receives one line, "<why>: <the failure's text>", UTF-8 with no line break. Called on any
// thread; must not throw.
using FailureSink = void (*)(const char* line) noexcept;

// Sets where dropped failures are written (null: nowhere) and returns the sink it replaces.
FailureSink SetFailureSink(FailureSink sink) noexcept;

// Writes "<why>: <text>" to the sink. Needs no memory of its own: a very long line is cut short.
void WriteFailure(const char* why, const char* text) noexcept;

// Only inside a catch block: the text of the failure being handled, its what() or "Unknown
// error" for one that is no std::exception. Valid while that handler runs.
const char* CurrentFailureText() noexcept;

// Runs fn and drops any failure it raises, after writing it to the sink. Only for failures that
// are deliberately not reported: `why` says at the call why losing it is right (the product shows
// nothing for them, or a later step copes). The one place a failure is swallowed.
template <class Fn>
void IgnoreFailure(const char* why, Fn&& fn) noexcept {
    try {
        std::forward<Fn>(fn)();
    } catch (...) {
        WriteFailure(why, CurrentFailureText());
    }
}

// Runs its function when the scope ends, however it ends: for the one-off undo step that has no
// owner type of its own. dismiss() keeps it from running once the step is no longer wanted. The
// step runs in a destructor, so it must not throw; one that may wraps itself in IgnoreFailure.
template <typename Fn>
class ScopeExit {
public:
    explicit ScopeExit(Fn fn) : fn_(std::move(fn)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        if (armed_) fn_();
    }
    void dismiss() { armed_ = false; }

private:
    Fn fn_;
    bool armed_ = true;
};

}  // namespace tivolen
