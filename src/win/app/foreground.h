#pragma once
#include <windows.h>

#include "core/app/force_foreground.h"

namespace tivolen::win {

// The real desktop behind the foreground decision sequence.
class Win32ForegroundOps : public app::ForegroundOps {
public:
    bool isIconic(app::WindowId w) override;
    void restore(app::WindowId w) override;
    app::WindowId foregroundWindow() override;
    app::ThreadId windowThread(app::WindowId w) override;
    bool attachThreadInput(app::ThreadId from, app::ThreadId to, bool attach) override;
    void bringWindowToTop(app::WindowId w) override;
    void setForegroundWindow(app::WindowId w) override;
    std::uint32_t foregroundLockTimeout() override;
    void setForegroundLockTimeout(std::uint32_t value) override;
};

// The system's version as it reports itself once, at start-up.
const app::OsVersion& SystemVersion();

bool ForceForeground(HWND w);

}  // namespace tivolen::win
