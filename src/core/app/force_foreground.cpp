#include "core/app/force_foreground.h"

namespace tivolen::app {

bool HasForegroundLock(const OsVersion& v) {
    if (v.platformId == 2) return v.major > 4;
    if (v.platformId == 1) return v.major > 4 || (v.major == 4 && v.minor > 0);
    return false;
}

bool ForceForeground(WindowId w, const OsVersion& version, ForegroundOps& ops) {
    if (ops.isIconic(w)) ops.restore(w);
    if (ops.foregroundWindow() == w) return true;

    if (!HasForegroundLock(version)) {
        ops.bringWindowToTop(w);
        ops.setForegroundWindow(w);
        return ops.foregroundWindow() == w;
    }

    // Sharing the foreground thread's input state lets us take the foreground legitimately.
    bool done = false;
    const ThreadId fg = ops.windowThread(ops.foregroundWindow());
    const ThreadId own = ops.windowThread(w);
    if (ops.attachThreadInput(own, fg, true)) {
        ops.bringWindowToTop(w);
        ops.setForegroundWindow(w);
        ops.attachThreadInput(own, fg, false);
        done = ops.foregroundWindow() == w;
    }

    if (!done) {
        // Lower the lock for this one call only; the user's setting must come back unchanged.
        const std::uint32_t saved = ops.foregroundLockTimeout();
        ops.setForegroundLockTimeout(0);
        ops.bringWindowToTop(w);
        ops.setForegroundWindow(w);
        ops.setForegroundLockTimeout(saved);
    }
    return ops.foregroundWindow() == w;
}

}  // namespace tivolen::app
