/*
 * Decides what a hot-key press does and times the wait before a capture. The chosen delay, the
 * busy flag and the counting state pick an action, and starting a countdown stores a deadline. The
 * caller then polls with takeDue, which clears the deadline as it reports it, so one countdown
 * leads to one capture.
 */
#include "core/capture/delayed_capture.h"

#include <algorithm>

namespace tivolen::capture {

int DelayFromSetting(std::string_view stored) {
    for (int seconds : kDelaySeconds)
        if (stored == std::to_string(seconds)) return seconds;
    return 0;
}

int DelayItemFor(int seconds) {
    const auto it = std::find(kDelaySeconds.begin(), kDelaySeconds.end(), seconds);
    return it == kDelaySeconds.end() ? 0 : static_cast<int>(it - kDelaySeconds.begin());
}

PressAction OnHotKeyPress(bool captureBusy, bool countingDown, int delaySeconds) {
    // Looked at before the busy flag, so a running countdown can be cancelled even while a capture
    // is busy.
    if (countingDown) return PressAction::CancelCountdown;
    // The busy rule holds before a countdown too: while an upload runs nothing starts.
    if (captureBusy) return PressAction::Drop;
    return delaySeconds > 0 ? PressAction::StartCountdown : PressAction::CaptureNow;
}

void Countdown::start(Clock::time_point now, int seconds) {
    deadline_ = now + std::chrono::seconds(seconds);
}

int Countdown::remainingSeconds(Clock::time_point now) const {
    if (!deadline_ || now >= *deadline_) return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - now).count();
    // Rounds up: 2001 ms left gives 3 and 2000 ms gives 2.
    return static_cast<int>((left + 999) / 1000);
}

bool Countdown::takeDue(Clock::time_point now) {
    if (!deadline_ || now < *deadline_) return false;
    deadline_.reset();
    return true;
}

std::string CountdownHint(std::string_view usualHint, int remainingSeconds) {
    return std::string(usualHint) + " - " + std::to_string(remainingSeconds) + "초 후 캡쳐";
}

}  // namespace tivolen::capture
