#pragma once
#include <windows.h>

namespace tivolen::win {

// When another instance runs in this session, asks its main window to come back and returns
// true; this process must then end without creating anything. Otherwise creates and keeps the
// instance mutex and returns false.
bool WakeRunningInstance();

}  // namespace tivolen::win
