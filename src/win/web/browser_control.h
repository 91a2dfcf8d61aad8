#pragma once
// The page area's browser: the system's WebBrowser ActiveX control in a small OLE container of
// our own. The container is the control's client site, in-place site and frame; its document
// host handler gives the document its border and auto-complete settings, keeps Ctrl+N from
// opening a browser window and lets scripts go on after an error without a dialog. The
// control's events reach a BrowserEvents through an event sink.
#include <windows.h>
#include <exdisp.h>
#include <oleidl.h>

#include <string>

#include "win/common/window.h"
#include "win/web/automation.h"

namespace tivolen::win {

// The control's events that the browser window handles (DWebBrowserEvents2).
class BrowserEvents {
public:
    virtual ~BrowserEvents() = default;
    // CSC_NAVIGATEFORWARD (1), CSC_NAVIGATEBACK (2), or another command code.
    virtual void WBCommandStateChange(long command, bool enable) = 0;
    virtual void WBTitleChange(const std::wstring& text) = 0;
    // Setting cancel keeps the new window from opening.
    virtual void WBNewWindow2(bool& cancel) = 0;
    virtual void WBDocumentComplete() = 0;
};

// The document host flags: no 3-D border, forms auto-complete, themed controls, and pages
// rendered at the screen's DPI.
DWORD BrowserHostFlags();

// True for a key message that asks the browser for a new window (Ctrl+N), which the browser
// window swallows.
bool IsNewWindowKey(const MSG& message);

// The control asks its host before it shows its print dialog, handing over the print job's
// parameters as an event object (IHTMLEventObj2 with expando attributes). This sets the header
// and footer texts and portrait orientation in them; the control then prints with those, and
// the user's page setup for other programs stays as it was. False when the object is not one
// of those parameters.
bool ApplyPrintOptions(IUnknown* printParameters);

class BrowserSite;
class BrowserEventSink;

class BrowserControl : public Window {
public:
    static constexpr const wchar_t* kClassName = L"TivolenWebBrowserHost";

    // A child window of `parent` with the control in-place active in it. When the system has no
    // WebBrowser control the window stays empty and navigation raises an error.
    BrowserControl(HWND parent, BrowserEvents& events);
    ~BrowserControl() override;

    // The control's automation object; nullptr without a control.
    IWebBrowser2* browser() const { return browser_.Get(); }
    // The control's own window, as it reports it; nullptr without a control.
    HWND controlWindow() const;
    // HRESULT of creating the control.
    HRESULT creationResult() const { return created_; }

    // Navigate with every optional argument empty. Raises the control's failure.
    void Navigate(const std::wstring& address);
    // Raise when there is no history in that direction.
    void GoBack();
    void GoForward();
    // The address of the top-level document; "" without a control.
    std::wstring LocationURL() const;

    // The event sink as the control sees it (an IDispatch for DWebBrowserEvents2).
    IDispatch* eventSink() const;

    // For the message loop: the control's keyboard handling (its accelerators, Tab inside the
    // page) for keys meant for its windows. True when the message was used up.
    bool preTranslateMessage(MSG& message);

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    friend class BrowserSite;
    void createControl();
    void shutdown() noexcept;
    void fitControl();

    BrowserEvents& events_;
    // OLE, not only COM: the control registers drag and drop and copies to the clipboard
    // through OLE. Counted per thread, so this pairs with whatever the application did.
    bool oleInitialized_ = false;
    HRESULT created_ = E_PENDING;
    ComPtr<BrowserSite> site_;
    ComPtr<BrowserEventSink> sink_;
    ComPtr<IOleObject> object_;
    ComPtr<IOleInPlaceObject> inPlace_;
    ComPtr<IWebBrowser2> browser_;
    ComPtr<IConnectionPoint> connection_;
    DWORD cookie_ = 0;
};

}  // namespace tivolen::win
