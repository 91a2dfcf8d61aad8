#pragma once
// The global hot key: the table of the four choices, the order in which a choice is applied,
// and the two messages for a key that another program already holds. Registering, the atom and
// the menu check marks are the Win32 layer's, behind HotKeyHost.
#include <cstdint>

#include "core/app/settings.h"

namespace tivolen::app {

// Global atom name whose value identifies the registration: added once when the main window is
// made, deleted when it goes.
inline constexpr const char* kHotKeyAtomName = "Tivolen2HotKey";

inline constexpr unsigned kModControl = 0x0002;  // MOD_CONTROL
inline constexpr std::int32_t kVkSnapshot = 0x2C;
inline constexpr std::int32_t kVkF11 = 0x7A;
inline constexpr std::int32_t kVkF12 = 0x7B;

// Choices by number; the number is also the stored "HOTKEY" value and the menu item's tag.
inline constexpr int kHotPrint = 0;  // Hot_Print, "Print Screen"
inline constexpr int kHotCtrlP = 1;  // Hot_CtrlP, "Ctrl+P"
inline constexpr int kHotF11 = 2;    // Hot_F11
inline constexpr int kHotF12 = 3;    // Hot_F12
inline constexpr int kNoHotKeyItem = -1;

// "\r" is one carriage return: each message shows two lines with an empty line between.
inline constexpr const char* kStartupHotKeyConflictMessage =
    "현재 지정된 단축키를 다른 프로그램에서 사용중입니다\r\r단축키를 바꿔주시길 바랍니다.";
inline constexpr const char* kMenuHotKeyConflictMessage =
    "선택한 단축키를 다른 프로그램에서 사용중입니다\r\r단축키를 바꿔주시길 바랍니다.";

struct HotKeyBinding {
    unsigned modifiers = 0;
    // RegisterHotKey's key code. For Ctrl+P this is VkKeyScanW(L'p') sign-extended from its
    // 16 bits and handed over unchanged (shift-state byte included; -1 when the layout has no p),
    // so pass it as static_cast<UINT>(virtualKey).
    std::int32_t virtualKey = kVkSnapshot;
    int checkedItem = kNoHotKeyItem;  // kHotPrint..kHotF12, or none for an unknown number
    friend bool operator==(const HotKeyBinding&, const HotKeyBinding&) = default;
};

// The table. keyScanP is the VkKeyScanW result for 'p' (0x70) under the current layout; it is
// read only for choice 1. Any number outside 0..3 means Print Screen with no item checked.
template <class KeyScanP>
HotKeyBinding HotKeyFor(int number, KeyScanP&& keyScanP) {
    switch (number) {
        case kHotPrint:
            return {0, kVkSnapshot, kHotPrint};
        case kHotCtrlP:
            return {kModControl, static_cast<std::int16_t>(keyScanP()), kHotCtrlP};
        case kHotF11:
            return {0, kVkF11, kHotF11};
        case kHotF12:
            return {0, kVkF12, kHotF12};
        default:
            return {0, kVkSnapshot, kNoHotKeyItem};
    }
}

// What applying a hot key needs from the main window and the system.
class HotKeyHost {
public:
    virtual ~HotKeyHost() = default;
    // VkKeyScanW(L'p') as the system returns it.
    virtual std::int16_t keyScanP() = 0;
    // Removes the check marks of Hot_Print, Hot_CtrlP, Hot_F11 and Hot_F12.
    virtual void uncheckHotKeyItems() = 0;
    // Checks one of them (kHotPrint..kHotF12).
    virtual void checkHotKeyItem(int item) = 0;
    // UnregisterHotKey(main window, atom); the result does not matter.
    virtual void unregisterHotKey() = 0;
    // RegisterHotKey(main window, atom, modifiers, key); false when another program holds it.
    virtual bool registerHotKey(unsigned modifiers, std::int32_t virtualKey) = 0;
    // A plain message box with OK, captioned with the application title; returns when closed.
    virtual void showMessage(const char* text) = 0;
    // Opens the main window's popup menu at the mouse pointer.
    virtual void popupMenuAtCursor() = 0;
};

// Applies choice `number`: uncheck all, check its item, unregister, write "HOTKEY", register.
// "HOTKEY" is written before registering and whatever the outcome, and the item stays checked
// when registration fails, so the next start tries the same key again. True when registered.
bool SetHotKey(int number, HotKeyHost& host, SettingsStore& settings);

// Start-up: apply the loaded choice; when the key is taken, say so and offer the menu at once.
bool ApplyStartupHotKey(int hotKeyChoice, HotKeyHost& host, SettingsStore& settings);

// Hot_PrintClick: the shared click handler of the four menu items (tag = number).
bool Hot_PrintClick(int number, HotKeyHost& host, SettingsStore& settings);

}  // namespace tivolen::app
