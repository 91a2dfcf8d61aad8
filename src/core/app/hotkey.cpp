/*
 * Applies a hot-key choice and handles a key that is already taken; both entry points go through
 * SetHotKey and differ only in what the user sees after a failure.
 */
#include "core/app/hotkey.h"

#include <string>

namespace tivolen::app {

bool SetHotKey(int number, HotKeyHost& host, SettingsStore& settings) {
    host.uncheckHotKeyItems();
    const HotKeyBinding key = HotKeyFor(number, [&host] { return host.keyScanP(); });
    if (key.checkedItem != kNoHotKeyItem) host.checkHotKeyItem(key.checkedItem);
    // Choices share one atom, so the old key must go first or it would keep firing beside the new
    // one.
    host.unregisterHotKey();
    settings.write(kHotKeyValue, std::to_string(number));
    return host.registerHotKey(key.modifiers, key.virtualKey);
}

bool ApplyStartupHotKey(int hotKeyChoice, HotKeyHost& host, SettingsStore& settings) {
    if (SetHotKey(hotKeyChoice, host, settings)) return true;
    host.showMessage(kStartupHotKeyConflictMessage);
    host.popupMenuAtCursor();
    return false;
}

bool Hot_PrintClick(int number, HotKeyHost& host, SettingsStore& settings) {
    if (SetHotKey(number, host, settings)) return true;
    // The failed choice stays checked and stored; the previous key is already unregistered.
    host.showMessage(kMenuHotKeyConflictMessage);
    return false;
}

}  // namespace tivolen::app
