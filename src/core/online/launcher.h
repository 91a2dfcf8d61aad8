#pragma once
// The launcher behind OpenInBrowser: Internet Explorer through its automation server first, as
// the program always did, and the user's default browser when that fails. Current Windows may
// have no Internet Explorer at all, or one that refuses to be driven.
#include <string>
#include <string_view>

namespace tivolen::online {

// The two ways of opening an address; each throws tivolen::Error with the system's text.
class BrowserStarters {
public:
    virtual ~BrowserStarters() = default;
    // A new, visible "InternetExplorer.Application" navigated to the address.
    virtual void openWithAutomation(const std::string& address) = 0;
    // The shell's "open" of the address: whatever browser the user made the default.
    virtual void openWithDefaultBrowser(const std::string& address) = 0;
};

// The text of the error for an address that is not a plain web address.
std::string NotAWebAddressText(std::string_view address);

// Refuses (throws tivolen::Error with NotAWebAddressText) anything IsBrowsableAddress refuses,
// before either way is tried: the shell would run a program or open a file for such text.
// Otherwise the automation server; when it fails, the default browser; when that fails too,
// the default browser's error is thrown.
void OpenInBrowser(const std::string& address, BrowserStarters& starters);

}  // namespace tivolen::online
