#pragma once
// Names the outside world knows the program by. They are part of how a second start finds
// the first one and how the user recognises the program, so they never change.

namespace tivolen::app {

inline constexpr const char* kAppTitle = "티볼렌";
inline constexpr const char* kVersionText = "2.15";
inline constexpr const char* kMutexName = "TivolenMutex";
inline constexpr const char* kMainWindowClass = "TTivolenFrm";
// The running instance comes back from the tray when a second start sends it this (the wParam of
// its one message from outside).
inline constexpr unsigned kRestoreRequest = 1;

}  // namespace tivolen::app
