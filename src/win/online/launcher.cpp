#include "win/online/launcher.h"

#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <shellapi.h>

#include "core/error.h"
#include "core/online/launcher.h"
#include "win/common/com.h"
#include "win/common/error.h"
#include "win/common/handle.h"
#include "win/common/text.h"

namespace tivolen::win {

void AutomationAndShellStarters::openWithAutomation(const std::string& address) {
    // The caller's thread may have no apartment of its own; this one ends with the call, after
    // the browser object below is released.
    const ComApartment com;
    CLSID clsid;
    CheckHr(::CLSIDFromProgID(L"InternetExplorer.Application", &clsid));
    ComPtr<IWebBrowser2> browser;
    CheckHr(::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER, IID_IWebBrowser2,
                               browser.putVoid()));
    browser->put_Visible(VARIANT_TRUE);
    const BstrHandle url(::SysAllocString(Widen(address).c_str()));
    Variant empty;
    const HRESULT hr = browser->Navigate(url.get(), empty.get(), empty.get(), empty.get(), empty.get());
    // A browser that would not navigate is of no use to the user: close the window it made.
    if (FAILED(hr)) browser->Quit();
    CheckHr(hr);
}

void AutomationAndShellStarters::openWithDefaultBrowser(const std::string& address) {
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", Widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return;
    // ShellExecute's small result codes; most are Win32 error codes already.
    DWORD code = static_cast<DWORD>(result);
    switch (result) {
        case 0:
            code = ERROR_NOT_ENOUGH_MEMORY;
            break;
        case SE_ERR_NOASSOC:
            code = ERROR_NO_ASSOCIATION;
            break;
        case SE_ERR_ASSOCINCOMPLETE:
            code = ERROR_NO_ASSOCIATION;
            break;
        case SE_ERR_SHARE:
            code = ERROR_SHARING_VIOLATION;
            break;
        case SE_ERR_DLLNOTFOUND:
            code = ERROR_DLL_NOT_FOUND;
            break;
        case SE_ERR_DDETIMEOUT:
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDEBUSY:
            code = ERROR_DDE_FAIL;
            break;
        default:
            break;
    }
    ThrowWin32Error(code, "The default browser could not be started");
}

void OpenInBrowser(const std::string& address) {
    AutomationAndShellStarters starters;
    online::OpenInBrowser(address, starters);
}

void OpenFolder(const std::string& folder) {
    // Quoted, so a folder with spaces reaches the file browser as one argument.
    const std::wstring parameters = L"\"" + Widen(folder) + L"\"";
    ::ShellExecuteW(nullptr, L"open", L"explorer.exe", parameters.c_str(), nullptr, SW_SHOW);
}

void ShowFileInFolder(const std::string& path) {
    const std::wstring parameters = L"/select,\"" + Widen(path) + L"\"";
    ::ShellExecuteW(nullptr, L"open", L"explorer.exe", parameters.c_str(), nullptr, SW_SHOW);
}

}  // namespace tivolen::win
