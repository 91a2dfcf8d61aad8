#pragma once
// Windows 11 keeps the Print Screen key for its own Snipping Tool while the user's setting
// "PrintScreenKeyForSnippingEnabled" is on, and then no other program gets the key. Whether to
// ask the user about it, what to ask, and what follows each answer are decided here; reading
// and writing the setting and the build number are the Win32 layer's, behind SnippingKeyHost.
#include <cstdint>
#include <optional>

#include "core/app/hotkey.h"
#include "core/app/settings.h"

namespace tivolen::app {

// Under HKEY_CURRENT_USER; a DWORD, 1 on and 0 off.
inline constexpr const char* kKeyboardKeyPath = "Control Panel\\Keyboard";
inline constexpr const char* kSnippingValueName = "PrintScreenKeyForSnippingEnabled";
// From this build on (Windows 11 24H2) the system's default, with no value written, is on.
inline constexpr std::uint32_t kSnippingDefaultOnBuild = 26100;

inline constexpr const char* kSnippingQuestion =
    "Windows가 Print Screen 키를 캡처 도구에 쓰고 있습니다. 이 설정을 끄고 티볼렌이 Print Screen 키를 쓰게 "
    "할까요?";
// After Yes: the key is ours now, or the system still holds it until the next sign-in.
inline constexpr const char* kSnippingOffWorksMessage = "이제 Print Screen 키로 캡쳐합니다.";
inline constexpr const char* kSnippingOffNeedsSignInMessage =
    "Windows 설정을 껐지만 아직 Windows가 Print Screen 키를 쓰고 있습니다.\r\r"
    "로그아웃했다가 다시 로그인하면 바뀝니다. 그때까지는 다른 단축키를 고를 수 있습니다.";

// True when the system takes Print Screen for the Snipping Tool: the value is on (any value but
// 0), or it is absent on a build whose default is on. `value` is nullopt when absent or not a
// DWORD.
bool SystemTakesPrintScreen(std::uint32_t windowsBuild, std::optional<std::uint32_t> value);

// Whether applying hot-key choice `number` must first ask the user: the choice means Print
// Screen without modifiers (0, or any number outside the table) and the system takes the key.
bool ShouldAskAboutPrintScreen(int number, std::uint32_t windowsBuild, std::optional<std::uint32_t> value);

// The system side of the question.
class SnippingKeyHost {
public:
    virtual ~SnippingKeyHost() = default;
    // The build number of the running Windows (26100 for 11 24H2).
    virtual std::uint32_t windowsBuild() = 0;
    // The setting's DWORD, nullopt when absent or of another type.
    virtual std::optional<std::uint32_t> snippingValue() = 0;
    // Writes the setting as 0; only ever called after the user said Yes.
    virtual void turnSnippingOff() = 0;
    // A Yes/No question box captioned with the application title; true for Yes.
    virtual bool askYesNo(const char* text) = 0;
};

// Start-up: the hot key as ApplyStartupHotKey applies it, but when the system takes Print
// Screen, ask first. Yes: the setting goes to 0, the key is applied and the user is told whether
// it works now or after signing in again (and then, like a conflict, offered the menu). No: the
// setting stays, the choice is applied and stored as it is, and the menu opens at the pointer so
// another key can be picked. True when the hot key is registered.
bool ApplyStartupHotKeyChecked(int hotKeyChoice, HotKeyHost& host, SettingsStore& settings,
                               SnippingKeyHost& snipping);

// Hot_PrintClick with the same question before Print Screen is registered. After No the choice
// is applied and stored and nothing more is shown: the user has just read why it can't work.
bool Hot_PrintClickChecked(int number, HotKeyHost& host, SettingsStore& settings, SnippingKeyHost& snipping);

}  // namespace tivolen::app
