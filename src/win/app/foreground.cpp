/*
 * Carries out on the real desktop the single steps of bringing a window to the front. The core's
 * app::ForceForeground decides their order; the function of the same name here passes it a
 * Win32ForegroundOps, which has no state of its own, and the system version. Window handles cross
 * that boundary as app::WindowId, and H turns them back.
 */
#include "win/app/foreground.h"

namespace tivolen::win {

namespace {
HWND H(app::WindowId w) {
    return reinterpret_cast<HWND>(w);
}
}  // namespace

bool Win32ForegroundOps::isIconic(app::WindowId w) {
    return ::IsIconic(H(w)) != FALSE;
}
void Win32ForegroundOps::restore(app::WindowId w) {
    ::ShowWindow(H(w), SW_RESTORE);
}
app::WindowId Win32ForegroundOps::foregroundWindow() {
    return reinterpret_cast<app::WindowId>(::GetForegroundWindow());
}
app::ThreadId Win32ForegroundOps::windowThread(app::WindowId w) {
    return ::GetWindowThreadProcessId(H(w), nullptr);
}
bool Win32ForegroundOps::attachThreadInput(app::ThreadId from, app::ThreadId to, bool attach) {
    return ::AttachThreadInput(from, to, attach ? TRUE : FALSE) != FALSE;
}
void Win32ForegroundOps::bringWindowToTop(app::WindowId w) {
    ::BringWindowToTop(H(w));
}
void Win32ForegroundOps::setForegroundWindow(app::WindowId w) {
    ::SetForegroundWindow(H(w));
}
std::uint32_t Win32ForegroundOps::foregroundLockTimeout() {
    // Stays 0 when the system call fails, so the caller then sees a timeout of zero.
    DWORD saved = 0;
    ::SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &saved, 0);
    return saved;
}
void Win32ForegroundOps::setForegroundLockTimeout(std::uint32_t value) {
    // The value travels in the pointer argument itself.
    ::SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                            reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)), SPIF_SENDCHANGE);
}

const app::OsVersion& SystemVersion() {
    // Filled in by the first call and kept for the life of the process; the language makes this
    // initialization run once even if threads race for it.
    static const app::OsVersion version = [] {
        OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        ::GetVersionExW(&info);
#pragma GCC diagnostic pop
        return app::OsVersion{info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion};
    }();
    return version;
}

bool ForceForeground(HWND w) {
    Win32ForegroundOps ops;
    return app::ForceForeground(reinterpret_cast<app::WindowId>(w), SystemVersion(), ops);
}

}  // namespace tivolen::win
