#pragma once
// Reaching the HTML document behind a window, and the web-browser object behind a document or
// a frame's window, through the published document interfaces; and the page-step probe over
// them. Nothing here keeps state between calls.
#include <windows.h>
#include <exdisp.h>
#include <mshtml.h>

#include "win/web/automation.h"

namespace tivolen::win {

// Asks the window for its document ("WM_HTML_GETOBJECT", at most 1000 ms, abandoned when the
// window hangs) with the accessibility library loaded for this call only. Returns 0 when a
// document was found; then `browser` is the web browser behind the document's window, which may
// be empty when that window offers none. Any other result is a failure code, and `browser` is
// left as the caller passed it. Raises when a found document has no parent window or that window
// no service provider.
HRESULT BrowserFromWindow(HWND window, ComPtr<IWebBrowser2>& browser);

// The web browser serving a window object (SID_SWebBrowserApp); empty when there is none.
// Raises nothing.
void BrowserFromDispatch(IDispatch* object, ComPtr<IWebBrowserApp>& browser) noexcept;

// The HTML document of the browser serving a window object; empty when there is no browser or
// its document is not an HTML document. Raises when the browser's document can't be read.
void DocumentFromDispatch(IDispatch* object, ComPtr<IHTMLDocument2>& document);

// The number of pixels one Page Down sent to `window` scrolls the browser's page; 0 when
// nothing moved or nothing could be measured. See web::PageStep for the rules and frameIndex.
int PageStep(HWND window, IWebBrowserApp* browser, int& frameIndex);

// The page step found in the document's frames; see web::FramePageStep.
int FramePageStep(HWND window, IHTMLDocument2* document, int& frameIndex);

}  // namespace tivolen::win
