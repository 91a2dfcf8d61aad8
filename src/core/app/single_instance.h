#pragma once
// What one start of the program does, decided from whether another instance already runs in
// the session and from the first command-line argument.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tivolen::app {

// Asks a running instance to end as if its user had answered "Yes" to the exit question; an
// installer or uninstaller passes it before it replaces or removes the executable.
inline constexpr std::string_view kExitArgument = "/exit";
// The window message (registered by this name, so no other program's private message can
// collide with it) that carries the request to the running main window.
inline constexpr const char* kExitRequestMessageName = "TivolenExitRequest";

// "/edit FILE" opens an image file in the editor of the running instance (Explorer's "Open
// with"); a second start hands the path over in WM_COPYDATA tagged kEditRequestTag, as UTF-16
// with its terminating zero.
inline constexpr std::string_view kEditArgument = "/edit";
inline constexpr std::uintptr_t kEditRequestTag = 0x54564544;  // "TVED"
// The longest path Windows' wide file functions accept, in UTF-16 units.
inline constexpr std::size_t kMaxEditPathUnits = 32767;

// What arrived in an edit request, checked: the tag, a whole number of UTF-16 units, one
// terminating zero at the end and no other, between 1 and kMaxEditPathUnits units before it.
// Anything else (another program's data, a truncated copy) gives nothing. The bytes may lie at
// any alignment.
std::optional<std::u16string> EditRequestPath(std::uintptr_t tag, const void* data, std::size_t bytes);

enum class StartRole {
    First,         // become the running instance: mutex, windows, message loop
    WakeRunning,   // bring the running instance back from the tray, then end
    EndRunning,    // ask the running instance to exit, wait for it, then end
    NothingToEnd,  // "/exit" with no instance running: end at once, starting nothing
};

// The argument is compared exactly, with case, like "/start": "/EXIT" is an ordinary start.
StartRole DecideStartRole(bool anotherInstanceRuns, std::string_view firstArgument);

}  // namespace tivolen::app
