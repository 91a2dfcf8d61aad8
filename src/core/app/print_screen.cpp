/*
 * Puts a question about the Snipping Tool setting in front of the two ways a hot key gets applied.
 * AskAboutPrintScreen reduces the system state and the user's reply to one Answer, and each entry
 * point switches on it. NotAsked takes the plain hot-key path; the other answers call SetHotKey
 * directly and choose what to show.
 */
#include "core/app/print_screen.h"

namespace tivolen::app {

bool SystemTakesPrintScreen(std::uint32_t windowsBuild, std::optional<std::uint32_t> value) {
    // A written value wins over the build: 0 on build 26100 gives false, while no value there
    // gives true.
    if (value) return *value != 0;
    return windowsBuild >= kSnippingDefaultOnBuild;
}

bool ShouldAskAboutPrintScreen(int number, std::uint32_t windowsBuild, std::optional<std::uint32_t> value) {
    // A scan result of 0 is enough here: only Ctrl+P reads it, and that choice already fails the
    // modifiers test.
    const HotKeyBinding key = HotKeyFor(number, [] { return std::int16_t{0}; });
    return key.modifiers == 0 && key.virtualKey == kVkSnapshot && SystemTakesPrintScreen(windowsBuild, value);
}

namespace {

enum class Answer { NotAsked, Yes, No };

// Asks when it has to; on Yes turns the setting off before anything is registered.
Answer AskAboutPrintScreen(int number, SnippingKeyHost& snipping) {
    if (!ShouldAskAboutPrintScreen(number, snipping.windowsBuild(), snipping.snippingValue()))
        return Answer::NotAsked;
    if (!snipping.askYesNo(kSnippingQuestion)) return Answer::No;
    snipping.turnSnippingOff();
    return Answer::Yes;
}

}  // namespace

bool ApplyStartupHotKeyChecked(int hotKeyChoice, HotKeyHost& host, SettingsStore& settings,
                               SnippingKeyHost& snipping) {
    switch (AskAboutPrintScreen(hotKeyChoice, snipping)) {
        case Answer::NotAsked:
            return ApplyStartupHotKey(hotKeyChoice, host, settings);
        case Answer::Yes: {
            const bool registered = SetHotKey(hotKeyChoice, host, settings);
            host.showMessage(registered ? kSnippingOffWorksMessage : kSnippingOffNeedsSignInMessage);
            if (!registered) host.popupMenuAtCursor();
            return registered;
        }
        case Answer::No: {
            // ApplyStartupHotKey would add its conflict message after a question that already
            // named the cause, and would open the menu only on failure.
            const bool registered = SetHotKey(hotKeyChoice, host, settings);
            host.popupMenuAtCursor();
            return registered;
        }
    }
    return false;
}

bool Hot_PrintClickChecked(int number, HotKeyHost& host, SettingsStore& settings, SnippingKeyHost& snipping) {
    switch (AskAboutPrintScreen(number, snipping)) {
        case Answer::NotAsked:
            return Hot_PrintClick(number, host, settings);
        case Answer::Yes: {
            const bool registered = SetHotKey(number, host, settings);
            host.showMessage(registered ? kSnippingOffWorksMessage : kSnippingOffNeedsSignInMessage);
            return registered;
        }
        case Answer::No:
            return SetHotKey(number, host, settings);
    }
    // Not reached for the three answers, since each case returns.
    return false;
}

}  // namespace tivolen::app
