#pragma once
// Bringing a window to the front although the system restricts which process may do so.
// The decision sequence lives here; the Win32 layer supplies the operations.
#include <cstdint>

namespace tivolen::app {

using WindowId = std::uintptr_t;
using ThreadId = std::uint32_t;

struct OsVersion {
    unsigned platformId = 2;  // 1: Windows 9x family, 2: NT family
    unsigned major = 10;
    unsigned minor = 0;
};

// Since Windows 98/2000 a process may not simply take the foreground from another.
bool HasForegroundLock(const OsVersion& v);

class ForegroundOps {
public:
    virtual ~ForegroundOps() = default;
    virtual bool isIconic(WindowId w) = 0;
    virtual void restore(WindowId w) = 0;
    virtual WindowId foregroundWindow() = 0;
    virtual ThreadId windowThread(WindowId w) = 0;
    virtual bool attachThreadInput(ThreadId from, ThreadId to, bool attach) = 0;
    virtual void bringWindowToTop(WindowId w) = 0;
    virtual void setForegroundWindow(WindowId w) = 0;
    virtual std::uint32_t foregroundLockTimeout() = 0;
    virtual void setForegroundLockTimeout(std::uint32_t value) = 0;
};

// True when w is the foreground window on return.
bool ForceForeground(WindowId w, const OsVersion& version, ForegroundOps& ops);

}  // namespace tivolen::app
