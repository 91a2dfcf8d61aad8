#pragma once
// Opts the program's WebBrowser control into the newest document mode, once per user.
#include <string>

namespace tivolen::win {

// Writes the DWORD web::kBrowserEmulationMode under HKEY_CURRENT_USER\<keyPath>, named after the
// executable's file name, when no value of that name exists yet; a present value is never
// touched. Registry failures are swallowed: the control then renders as it always did. True
// when the value was written. keyPath is a parameter only so tests can use a scratch key.
bool EnsureBrowserEmulation(const std::string& exePath, const std::wstring& keyPath = {});

}  // namespace tivolen::win
