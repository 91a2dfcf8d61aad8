#include "core/online/launcher.h"

#include "core/error.h"
#include "core/online/notice.h"

namespace tivolen::online {

std::string NotAWebAddressText(std::string_view address) {
    std::string text = "Not a web address: ";
    // Control bytes are what made it one; they are not shown.
    for (char c : address) text += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return text;
}

void OpenInBrowser(const std::string& address, BrowserStarters& starters) {
    if (!IsBrowsableAddress(address)) throw Error(NotAWebAddressText(address));
    try {
        starters.openWithAutomation(address);
        return;
    } catch (const Error&) {
        // No Internet Explorer, or one that would not navigate: the user's own browser instead.
    }
    starters.openWithDefaultBrowser(address);
}

}  // namespace tivolen::online
