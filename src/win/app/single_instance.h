#pragma once
#include <windows.h>

#include <string>

namespace tivolen::win {

// Decides this start's role from the instance mutex and the first argument. When another
// instance runs in this session, asks it to come back (or, with "/exit", to end, waiting until
// it has) and returns true; so does "/exit" with nothing running. This process must then end
// without creating anything. Otherwise it has created the instance mutex, in the same step that
// found no other instance, keeps it and returns false.
bool WakeRunningInstance(const std::wstring& firstArgument);

}  // namespace tivolen::win
