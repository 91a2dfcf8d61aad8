/*
 * Finds the web browser and HTML document behind a window or frame, and measures how far a Page
 * Down scrolls the page. The adapter classes wrap the document interfaces in the core probe's
 * abstract types, so web::PageStep and web::FramePageStep can go from browser to document to frame
 * to the frame's document without touching COM. Key presses reach the window through a callable
 * handed to the probe. A null result from an adapter means that a route is not offered, while
 * CheckHr and Require raise on a route that should have worked.
 */
#include "win/web/document_access.h"

#include <servprov.h>
#include <shlguid.h>

#include <memory>

#include "core/web/page_step.h"
#include "win/common/handle.h"

namespace tivolen::win {

namespace {

// ObjectFromLresult, looked up at run time: the accessibility library is loaded only while a
// lookup runs.
using ObjectFromLresultFn = HRESULT(WINAPI*)(LRESULT, REFIID, WPARAM, void**);

// Must be called directly after the failing call, before another API call replaces the thread's
// error. Error 126 becomes 0x8007007E; error 0 becomes E_FAIL, because HRESULT_FROM_WIN32(0) is
// S_OK and the caller would take the failure for success.
HRESULT LastErrorCode() {
    const DWORD e = ::GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

// ---- the probe's view of the document interfaces ------------------------------------------

class ElementScroll final : public web::ScrollElement {
public:
    explicit ElementScroll(ComPtr<IHTMLElement2> element) : element_(std::move(element)) {}
    // Asks the page at each call and keeps nothing, so readings before and after a key press can
    // be compared: 0 and then 540 means the page moved 540 pixels.
    int scrollTop() override {
        LONG top = 0;
        CheckHr(element_->get_scrollTop(&top));
        return top;
    }
    void focus() override { CheckHr(element_->focus()); }

private:
    ComPtr<IHTMLElement2> element_;
};

class TextContainerScroll final : public web::ScrollElement {
public:
    explicit TextContainerScroll(ComPtr<IHTMLTextContainer> body) : body_(std::move(body)) {}
    int scrollTop() override {
        LONG top = 0;
        CheckHr(body_->get_scrollTop(&top));
        return top;
    }
    // The probe focuses a frame's window, never a text container.
    void focus() override {}

private:
    ComPtr<IHTMLTextContainer> body_;
};

class HtmlDocument final : public web::ProbeDocument {
public:
    explicit HtmlDocument(ComPtr<IHTMLDocument2> document) : document_(std::move(document)) {}

    std::unique_ptr<web::ScrollElement> body() override {
        ComPtr<IHTMLElement2> element;
        CheckHr(readBody().As(element));
        return std::make_unique<ElementScroll>(std::move(element));
    }
    // Null covers just a body that is no text container. A document without a body still raises,
    // in readBody.
    std::unique_ptr<web::ScrollElement> textBody() override {
        ComPtr<IHTMLTextContainer> container;
        if (FAILED(readBody().As(container)) || !container) return nullptr;
        return std::make_unique<TextContainerScroll>(std::move(container));
    }
    // Each missing link of the chain gives null instead of raising, unlike
    // WebBrowserObject::documentElement, which raises once the document is known to offer
    // IHTMLDocument3.
    std::unique_ptr<web::ScrollElement> documentElementIfAny() override {
        ComPtr<IHTMLDocument3> document3;
        ComPtr<IHTMLElement> root;
        ComPtr<IHTMLElement2> element;
        if (FAILED(document_.As(document3)) || !document3) return nullptr;
        if (FAILED(document3->get_documentElement(root.put())) || !root) return nullptr;
        if (FAILED(root.As(element)) || !element) return nullptr;
        return std::make_unique<ElementScroll>(std::move(element));
    }
    int frameCount() override {
        LONG length = 0;
        CheckHr(frames()->get_length(&length));
        return length;
    }
    std::unique_ptr<web::ProbeFrame> frame(int index) override;

private:
    ComPtr<IHTMLElement> readBody() {
        ComPtr<IHTMLElement> body;
        CheckHr(document_->get_body(body.put()));
        // get_body can succeed and still hand back null, for instance before the page has a body,
        // so the status check alone is not enough.
        Require(body);
        return body;
    }
    // Fetched at first use and then shared by frameCount and frame. The returned pointer is
    // borrowed from frames_ and must not be released by the caller or outlive this object.
    IHTMLFramesCollection2* frames() {
        if (!frames_) {
            CheckHr(document_->get_frames(frames_.put()));
            Require(frames_);
        }
        return frames_.Get();
    }

    ComPtr<IHTMLDocument2> document_;
    ComPtr<IHTMLFramesCollection2> frames_;
};

class FrameWindow final : public web::ProbeFrame {
public:
    explicit FrameWindow(ComPtr<IDispatch> window) : window_(std::move(window)) {}
    // Goes through the browser that serves the frame's window, not the window's own document
    // property. Null when there is no such browser or it holds no HTML document.
    std::unique_ptr<web::ProbeDocument> document() override {
        ComPtr<IHTMLDocument2> document;
        DocumentFromDispatch(window_.Get(), document);
        if (!document) return nullptr;
        return std::make_unique<HtmlDocument>(std::move(document));
    }
    void focus() override {
        ComPtr<IHTMLWindow2> window;
        CheckHr(window_.As(window));
        CheckHr(Require(window)->focus());
    }

private:
    ComPtr<IDispatch> window_;
};

// Defined down here because it needs the complete FrameWindow. The collection takes its index as a
// VT_I4 variant and counts from 0, so with 3 frames the valid indexes are 0 to 2.
std::unique_ptr<web::ProbeFrame> HtmlDocument::frame(int index) {
    Variant which;
    which.get()->vt = VT_I4;
    which.get()->lVal = index;
    Variant item;
    CheckHr(frames()->item(which.get(), item.put()));
    return std::make_unique<FrameWindow>(DispatchOf(item));
}

class WebBrowserObject final : public web::ProbeBrowser {
public:
    explicit WebBrowserObject(IWebBrowserApp* browser) : browser_(browser) {}

    std::unique_ptr<web::ScrollElement> documentElement() override {
        if (!browser_) return nullptr;
        ComPtr<IDispatch> document;
        ComPtr<IHTMLDocument3> document3;
        if (FAILED(browser_->get_Document(document.put())) || !document) return nullptr;
        if (FAILED(document.As(document3)) || !document3) return nullptr;
        ComPtr<IHTMLElement> root;
        CheckHr(document3->get_documentElement(root.put()));
        ComPtr<IHTMLElement2> element;
        CheckHr(Require(root)->QueryInterface(IID_PPV_ARGS(element.put())));
        return std::make_unique<ElementScroll>(std::move(element));
    }
    std::unique_ptr<web::ProbeDocument> document() override {
        ComPtr<IDispatch> document;
        CheckHr(browser_->get_Document(document.put()));
        ComPtr<IHTMLDocument2> document2;
        CheckHr(Require(document)->QueryInterface(IID_PPV_ARGS(document2.put())));
        return std::make_unique<HtmlDocument>(std::move(document2));
    }

private:
    // Borrowed, with no reference taken: the caller's browser must outlive the adapter.
    IWebBrowserApp* browser_;
};

web::PressPageDown PageDownTo(HWND window) {
    // Sent, not posted: the window has scrolled when SendMessage returns.
    return [window] {
        ::SendMessageW(window, WM_KEYDOWN, VK_NEXT, 0);
        ::SendMessageW(window, WM_KEYUP, VK_NEXT, 0);
    };
}

}  // namespace

HRESULT BrowserFromWindow(HWND window, ComPtr<IWebBrowser2>& browser) {
    // Declared before the interface pointers so that it is destroyed after them, and the library
    // is still loaded while they are released.
    const ModuleHandle oleacc(::LoadLibraryW(L"oleacc.dll"));
    if (!oleacc) return LastErrorCode();
    const FARPROC proc = ::GetProcAddress(oleacc.get(), "ObjectFromLresult");
    if (!proc) return LastErrorCode();
    const auto objectFromLresult = reinterpret_cast<ObjectFromLresultFn>(reinterpret_cast<void*>(proc));

    const UINT message = ::RegisterWindowMessageW(L"WM_HTML_GETOBJECT");
    DWORD_PTR answer = 0;
    // On a timeout the answer can't be relied on, so it is set to 0, the same value that a window
    // ignoring the message normally returns.
    if (!::SendMessageTimeoutW(window, message, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer)) answer = 0;

    ComPtr<IHTMLDocument2> document;
    const HRESULT status =
        objectFromLresult(static_cast<LRESULT>(answer), IID_IHTMLDocument2, 0, document.putVoid());
    if (status == S_OK) {
        // Emptied only after a document was found, which is what keeps the caller's pointer intact
        // on failure. From here on the old browser is gone, even when a later step raises.
        browser.Reset();
        ComPtr<IHTMLWindow2> parent;
        CheckHr(Require(document)->get_parentWindow(parent.put()));
        ComPtr<IServiceProvider> services;
        CheckHr(Require(parent)->QueryInterface(IID_PPV_ARGS(services.put())));
        // Not checked: a window without a browser behind it leaves `browser` empty.
        Require(services)->QueryService(SID_SWebBrowserApp, IID_PPV_ARGS(browser.put()));
    }
    return status;
}

void BrowserFromDispatch(IDispatch* object, ComPtr<IWebBrowserApp>& browser) noexcept {
    browser.Reset();
    if (!object) return;
    ComPtr<IServiceProvider> services;
    if (FAILED(object->QueryInterface(IID_PPV_ARGS(services.put()))) || !services) return;
    // Received in a local first, so `browser` stays empty unless the query succeeds.
    ComPtr<IWebBrowserApp> found;
    if (SUCCEEDED(services->QueryService(SID_SWebBrowserApp, IID_PPV_ARGS(found.put()))))
        browser = std::move(found);
}

void DocumentFromDispatch(IDispatch* object, ComPtr<IHTMLDocument2>& document) {
    document.Reset();
    ComPtr<IWebBrowserApp> browser;
    BrowserFromDispatch(object, browser);
    if (!browser) return;
    ComPtr<IDispatch> content;
    CheckHr(browser->get_Document(content.put()));
    ComPtr<IHTMLDocument2> html;
    // An empty or non-HTML content, such as another kind of document shown in the browser, leaves
    // `document` empty without raising.
    if (content && SUCCEEDED(content.As(html))) document = std::move(html);
}

int PageStep(HWND window, IWebBrowserApp* browser, int& frameIndex) {
    WebBrowserObject adapter(browser);
    return web::PageStep(adapter, PageDownTo(window), frameIndex);
}

int FramePageStep(HWND window, IHTMLDocument2* document, int& frameIndex) {
    if (!document) ThrowHresult(E_POINTER);
    // The braces matter: with parentheses this line would declare a function named adapter instead
    // of creating an object.
    HtmlDocument adapter{ComPtr<IHTMLDocument2>(document)};
    return web::FramePageStep(adapter, PageDownTo(window), frameIndex);
}

}  // namespace tivolen::win
