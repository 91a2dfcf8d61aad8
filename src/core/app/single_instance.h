#pragma once
// What one start of the program does, decided from whether another instance already runs in
// the session and from the first command-line argument.
#include <string_view>

namespace tivolen::app {

// Asks a running instance to end as if its user had answered "Yes" to the exit question; an
// installer or uninstaller passes it before it replaces or removes the executable.
inline constexpr std::string_view kExitArgument = "/exit";
// The window message (registered by this name, so no other program's private message can
// collide with it) that carries the request to the running main window.
inline constexpr const char* kExitRequestMessageName = "TivolenExitRequest";

enum class StartRole {
    First,         // become the running instance: mutex, windows, message loop
    WakeRunning,   // bring the running instance back from the tray, then end
    EndRunning,    // ask the running instance to exit, wait for it, then end
    NothingToEnd,  // "/exit" with no instance running: end at once, starting nothing
};

// The argument is compared exactly, with case, like "/start": "/EXIT" is an ordinary start.
StartRole DecideStartRole(bool anotherInstanceRuns, std::string_view firstArgument);

}  // namespace tivolen::app
