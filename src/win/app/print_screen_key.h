#pragma once
// The system side of the Print Screen question: the Snipping Tool setting under
// HKEY_CURRENT_USER\Control Panel\Keyboard, the Windows build, and the Yes/No box.
#include <windows.h>

#include <string>

#include "core/app/print_screen.h"

namespace tivolen::win {

// The build number of the running Windows, as the kernel reports it (not the compatibility
// version GetVersionEx may give an executable).
std::uint32_t WindowsBuildNumber();

class SystemSnippingKey final : public app::SnippingKeyHost {
public:
    // owner: the window that owns the question box. keyPath: under HKEY_CURRENT_USER, a
    // parameter only so tests can use a scratch key.
    explicit SystemSnippingKey(HWND owner, std::wstring keyPath = L"Control Panel\\Keyboard")
        : owner_(owner), keyPath_(std::move(keyPath)) {}
    void setOwner(HWND owner) { owner_ = owner; }

    std::uint32_t windowsBuild() override { return WindowsBuildNumber(); }
    std::optional<std::uint32_t> snippingValue() override;
    // A failed write is not reported here: registering the key afterwards tells the user
    // whether the system still holds it.
    void turnSnippingOff() override;
    bool askYesNo(const char* text) override;

private:
    HWND owner_;
    std::wstring keyPath_;
};

}  // namespace tivolen::win
