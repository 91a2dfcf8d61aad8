#pragma once
// Delayed capture: with a delay chosen in the menu, a hot-key press starts a countdown and the
// capture runs when it ends, exactly as an immediate press would, so a menu or tooltip opened
// meanwhile is in the picture. A second press during the countdown cancels it. The clock is a
// parameter, so the timing is tested without waiting.
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tivolen::capture {

// Setting "DELAY": the delay in seconds as decimal text, one of the menu's choices.
inline constexpr const char* kDelayValue = "DELAY";
// The submenu's choices by item number: "없음", "3초", "5초", "10초".
inline constexpr std::array<int, 4> kDelaySeconds = {0, 3, 5, 10};
inline constexpr std::array<std::string_view, 4> kDelayCaptions = {"없음", "3초", "5초", "10초"};

// The stored text as seconds: one of kDelaySeconds, or 0 (none) for anything else.
int DelayFromSetting(std::string_view stored);
// The item number (0..3) of a delay in seconds; 0 for a delay that is not a choice.
int DelayItemFor(int seconds);

// What one hot-key press does.
enum class PressAction {
    Drop,             // a capture is under way (an upload, say): nothing happens
    CaptureNow,       // no delay: the capture command runs at once
    StartCountdown,   // the countdown starts; the capture runs when it ends
    CancelCountdown,  // pressed again while counting: nothing is captured
};
PressAction OnHotKeyPress(bool captureBusy, bool countingDown, int delaySeconds);

class Countdown {
public:
    using Clock = std::chrono::steady_clock;

    void start(Clock::time_point now, int seconds);
    void cancel() { deadline_.reset(); }
    bool running() const { return deadline_.has_value(); }
    // Whole seconds left, rounded up (3, 2, 1 for a 3-second countdown); 0 once due or idle.
    int remainingSeconds(Clock::time_point now) const;
    // True once, at the first check at or after the deadline; the countdown is then over.
    bool takeDue(Clock::time_point now);

private:
    std::optional<Clock::time_point> deadline_;
};

// The tray hint while counting down: the usual hint and the seconds left.
std::string CountdownHint(std::string_view usualHint, int remainingSeconds);

}  // namespace tivolen::capture
