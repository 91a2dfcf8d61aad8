#include "win/online/launcher.h"

#include <exdisp.h>
#include <oleauto.h>
#include <shellapi.h>
#include <windows.h>

#include "core/error.h"
#include "win/common/text.h"

namespace tivolen::win {

namespace {

[[noreturn]] void ThrowHresult(HRESULT hr) {
    std::wstring text = SystemErrorText(static_cast<unsigned long>(hr));
    if (text.empty()) {
        wchar_t code[16];
        wsprintfW(code, L"0x%08X", static_cast<unsigned>(hr));
        text = std::wstring(L"OLE error ") + code;
    }
    throw Error(Narrow(text));
}

}  // namespace

void OpenInBrowser(const std::string& address) {
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CLSID clsid;
    HRESULT hr = ::CLSIDFromProgID(L"InternetExplorer.Application", &clsid);
    IWebBrowser2* browser = nullptr;
    if (SUCCEEDED(hr))
        hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER, IID_IWebBrowser2,
                                reinterpret_cast<void**>(&browser));
    if (SUCCEEDED(hr)) {
        browser->put_Visible(VARIANT_TRUE);
        BSTR url = ::SysAllocString(Widen(address).c_str());
        VARIANT empty;
        ::VariantInit(&empty);
        hr = browser->Navigate(url, &empty, &empty, &empty, &empty);
        ::SysFreeString(url);
        browser->Release();
    }
    if (SUCCEEDED(init)) ::CoUninitialize();
    if (FAILED(hr)) ThrowHresult(hr);
}

void OpenFolder(const std::string& folder) {
    // Quoted, so a folder with spaces reaches the file browser as one argument.
    const std::wstring parameters = L"\"" + Widen(folder) + L"\"";
    ::ShellExecuteW(nullptr, L"open", L"explorer.exe", parameters.c_str(), nullptr, SW_SHOW);
}

}  // namespace tivolen::win
