/*
 * Hosts the WebBrowser control in a child window and links the two in both directions.
 * BrowserControl owns the OLE objects, BrowserSite answers the control's questions as its host,
 * and BrowserEventSink turns the control's event calls into BrowserEvents methods. Creation sets
 * the site, activates the control in place and then connects the events; shutdown undoes this in
 * the opposite order. The site and the sink are reference counted and may outlive the window, so
 * each holds a plain pointer back that detach() clears and that is tested before use. Print
 * options are set in the site's Exec, just before the control opens its own dialog.
 */
#include "win/web/browser_control.h"

#include <docobj.h>
#include <exdispid.h>
#include <mshtmhst.h>
#include <mshtml.h>
#include <ocidl.h>

#include <cstddef>

#include "core/web/print_options.h"
#include "win/common/handle.h"
#include "win/common/text.h"

// COM objects are destroyed by their own Release, never through a pointer to an interface, so
// the interfaces' missing virtual destructors do not matter here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace tivolen::win {

DWORD BrowserHostFlags() {
    // DPI_AWARE: pages are laid out at the screen's DPI rather than at 96 and stretched.
    return DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_ENABLE_FORMS_AUTOCOMPLETE | DOCHOSTUIFLAG_THEME |
           DOCHOSTUIFLAG_DPI_AWARE;
}

bool IsNewWindowKey(const MSG& message) {
    // For WM_KEYDOWN wParam is a virtual key code, so 'N' matches whatever the Shift or Caps Lock
    // state. GetKeyState sets the high bit while a key is down, which makes the result negative.
    // Only Ctrl is looked at, so Ctrl+Shift+N matches too.
    return message.message == WM_KEYDOWN && message.wParam == 'N' && ::GetKeyState(VK_CONTROL) < 0;
}

namespace {

bool SetTextAttribute(IHTMLEventObj2& parameters, const wchar_t* name, std::string_view utf8) {
    const BstrHandle attribute(::SysAllocString(name));
    Variant value;
    value.get()->vt = VT_BSTR;
    value.get()->bstrVal = ::SysAllocString(Widen(utf8).c_str());
    return SUCCEEDED(parameters.setAttribute(attribute.get(), *value.get(), 0));
}

// The printer settings of the job: a global memory handle holding a DEVMODE, passed as a
// number. A job without one prints with the printer's own defaults.
void SetPortrait(IHTMLEventObj2& parameters) {
    const BstrHandle attribute(::SysAllocString(L"__IE_PrinterCmd_DevMode"));
    Variant value;
    const HRESULT hr = parameters.getAttribute(attribute.get(), 0, value.put());
    Variant number;
    // The handle may arrive as a number of another width or as text, so it is brought to VT_I8
    // first, which is wide enough for a pointer. VT_NULL does not convert and VT_EMPTY becomes 0;
    // either way the job is left alone.
    if (SUCCEEDED(hr) && SUCCEEDED(::VariantChangeType(number.get(), value.get(), 0, VT_I8)) &&
        number.get()->llVal != 0) {
        const HGLOBAL memory = reinterpret_cast<HGLOBAL>(static_cast<INT_PTR>(number.get()->llVal));
        // A DEVMODE's length varies with the driver, so only the part written below has to be
        // there. With the wide structure dmOrientation starts at byte 76 (64 for the device name,
        // 8 for four WORDs, 4 for dmFields), so at least 78 bytes are needed.
        if (::GlobalSize(memory) >= offsetof(DEVMODEW, dmOrientation) + sizeof(short)) {
            // The job's own settings: locked, changed and unlocked, never freed here.
            const GlobalLockGuard<DEVMODEW> mode(memory);
            if (mode.get()) {
                // A driver heeds dmOrientation only when its bit in dmFields is set, so both are
                // written. The other bits and fields keep the values the job came with.
                mode.get()->dmFields |= DM_ORIENTATION;
                mode.get()->dmOrientation = DMORIENT_PORTRAIT;
            }
        }
    }
}

}  // namespace

bool ApplyPrintOptions(IUnknown* printParameters) {
    if (!printParameters) return false;
    ComPtr<IHTMLEventObj2> parameters;
    if (FAILED(printParameters->QueryInterface(IID_PPV_ARGS(parameters.put()))) || !parameters) return false;
    bool ok = SetTextAttribute(*parameters.Get(), L"__IE_HeaderString", web::kPrintHeader);
    // The call stands to the left of && so that the footer is set even when the header failed.
    // With ok first, a failed header would skip it.
    ok = SetTextAttribute(*parameters.Get(), L"__IE_FooterString", web::kPrintFooter) && ok;
    // Portrait is a best effort and does not affect the result, which tells only whether both
    // texts were set.
    SetPortrait(*parameters.Get());
    return ok;
}

// ---- the container ---------------------------------------------------------------------------

namespace {

// CGID_DocHostCommandHandler: declared by the SDK headers but missing from MinGW's uuid
// library.
constexpr GUID kDocHostCommandHandler{
    0xf38bc242, 0xb950, 0x11d1, {0x89, 0x18, 0x00, 0xc0, 0x4f, 0xc2, 0xc8, 0x36}};

}  // namespace

// One object plays all the host's roles, so the control can reach each of them through
// QueryInterface from the client site it was given. After detach() it stays valid for as long as
// the control holds it, but has no window to offer.
class BrowserSite final : public ComObject<IOleClientSite, IOleInPlaceSite, IOleInPlaceFrame,
                                           IDocHostUIHandler, IOleCommandTarget> {
public:
    explicit BrowserSite(BrowserControl* host) : host_(host) {}
    // Called at the end of shutdown(). From then on GetWindow fails, CanInPlaceActivate answers no
    // and OnPosRectChange does nothing.
    void detach() {
        host_ = nullptr;
        active_.Reset();
    }
    IOleInPlaceActiveObject* activeObject() const { return active_.Get(); }

    // Calls from the control that run code of the program which can fail go through Guarded;
    // the others only hand out values.

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // COM needs the same IUnknown pointer on every request, so it is always taken from the
        // IOleClientSite base. IOleWindow is a base of both the in-place site and the frame, so
        // one of them has to be picked for it as well.
        if (iid == IID_IUnknown || iid == IID_IOleClientSite)
            *out = static_cast<IOleClientSite*>(this);
        else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite)
            *out = static_cast<IOleInPlaceSite*>(this);
        else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame)
            *out = static_cast<IOleInPlaceFrame*>(this);
        else if (iid == IID_IDocHostUIHandler)
            *out = static_cast<IDocHostUIHandler*>(this);
        else if (iid == IID_IOleCommandTarget)
            *out = static_cast<IOleCommandTarget*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
        // Out pointers are cleared even when the call is refused, since a caller may look at them
        // without checking the result. The other refusing methods do the same.
        if (moniker) *moniker = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
        if (container) *container = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow (shared by the in-place site and the frame)
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
        if (!window) return E_POINTER;
        *window = host_ ? host_->hwnd() : nullptr;
        // Without a host the call fails rather than succeeding with a null window.
        return *window ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return host_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    // Tells the control where it lives while it is being activated. The frame is this same object,
    // handed out with a reference that the caller releases. A null document window means that the
    // frame and document windows are the same.
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                               RECT* pos, RECT* clip, OLEINPLACEFRAMEINFO* info) override {
        if (frame) {
            *frame = static_cast<IOleInPlaceFrame*>(this);
            AddRef();
        }
        if (document) *document = nullptr;
        RECT client{};
        if (host_) ::GetClientRect(host_->hwnd(), &client);
        // Position and clipping rectangle are both the whole client area, so the control fills the
        // host window and nothing is cut off. Without a host both are empty.
        if (pos) *pos = client;
        if (clip) *clip = client;
        if (info) {
            info->fMDIApp = FALSE;
            // The frame is the top-level window above the host, not the host itself. There is no
            // accelerator table for the control to check.
            info->hwndFrame = host_ ? ::GetAncestor(host_->hwnd(), GA_ROOT) : nullptr;
            info->haccel = nullptr;
            info->cAccelEntries = 0;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override {
        // The active object belongs to the activation that just ended; once it is dropped,
        // preTranslateMessage sends no more keys to it.
        active_.Reset();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
    // The control asks for a new rectangle and has it only once SetObjectRects confirms it, so the
    // wish is granted as it stands. The next WM_SIZE fits the control to the client area again.
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT rect) override {
        if (host_ && host_->inPlace_ && rect) host_->inPlace_->SetObjectRects(rect, rect);
        return S_OK;
    }

    // IOleInPlaceUIWindow and IOleInPlaceFrame: no tool space, no menus, no status text.
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    // The control names the object that takes its keystrokes, or null when there is none.
    // BrowserControl::preTranslateMessage reads it through activeObject().
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* active, LPCOLESTR) override {
        active_ = active;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    // Also IDocHostUIHandler::EnableModeless, which has the same signature.
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    // This is the frame's overload, and S_FALSE says that the frame has no shortcuts of its own.
    // The overload with three parameters further down belongs to IDocHostUIHandler.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

    // IDocHostUIHandler
    HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
        return S_FALSE;  // the browser's own context menu
    }
    HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
        if (!info) return E_POINTER;
        info->dwFlags = BrowserHostFlags();
        info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
        info->pchHostCss = nullptr;
        info->pchHostNS = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                     IOleInPlaceUIWindow*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    // Asked by the document for keys that reach it. The same test stands in preTranslateMessage,
    // so Ctrl+N is stopped on either way in.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, const GUID*, DWORD) override {
        // S_OK means "handled": Ctrl+N would open a browser window outside the program.
        return message && IsNewWindowKey(*message) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
        if (key) *key = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** target) override {
        if (target) *target = nullptr;
        return E_NOTIMPL;
    }
    // No object is offered, so window.external gives the page's scripts nothing of the program.
    HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override {
        if (external) *external = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override {
        // S_FALSE with a null result means that the address is used unchanged.
        if (out) *out = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override {
        if (out) *out = nullptr;
        return S_FALSE;
    }

    // IOleCommandTarget: the document asks its host whether to show a script error; the
    // answer "handled, and keep running scripts" suppresses the dialog.
    HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* group, ULONG, OLECMD*, OLECMDTEXT*) override {
        return group ? OLECMDERR_E_UNKNOWNGROUP : OLECMDERR_E_NOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD, VARIANT* in,
                                   VARIANT* out) override {
        // A null group stands for the standard OLE commands, none of which is handled. Only the
        // document host's own group gets past the next two tests.
        if (!group) return OLECMDERR_E_NOTSUPPORTED;
        if (*group != kDocHostCommandHandler) return OLECMDERR_E_UNKNOWNGROUP;
        if (command == OLECMDID_SHOWSCRIPTERROR) {
            if (out) {
                Variant handled;
                handled.get()->vt = VT_BOOL;
                handled.get()->boolVal = VARIANT_TRUE;
                handled.moveTo(*out);
            }
            return S_OK;
        }
        // The print parameters come as an object in the input value. A call without them gets the
        // same answer, only with nothing set.
        if ((command == OLECMDID_SHOWPRINT || command == OLECMDID_SHOWPAGESETUP) && in &&
            in->vt == VT_UNKNOWN) {
            // Not handled here: the control goes on to its own dialog, with the options set (or
            // without them, after the failure to set them was reported).
            Guarded(errorOwner(), [&] { ApplyPrintOptions(in->punkVal); });
            return OLECMDERR_E_NOTSUPPORTED;
        }
        return OLECMDERR_E_NOTSUPPORTED;
    }

private:
    HWND errorOwner() const { return host_ ? host_->hwnd() : nullptr; }

    // Not owned: the window holds the site, and shutdown() clears this pointer.
    BrowserControl* host_;
    ComPtr<IOleInPlaceActiveObject> active_;
};

// ---- the events ------------------------------------------------------------------------------

namespace {

// The argument at `position` counted from the first, whatever way the caller passed it.
bool ArgumentAs(DISPPARAMS* params, UINT position, VARTYPE type, Variant& out) {
    if (!params || position >= params->cArgs) return false;
    // Automation passes arguments last to first. With two arguments, position 0 is rgvarg[1] and
    // position 1 is rgvarg[0].
    VARIANT* arg = &params->rgvarg[params->cArgs - 1 - position];
    // The conversion writes to a separate value and also reads through by-reference arguments, so
    // the caller's array stays untouched.
    return SUCCEEDED(::VariantChangeType(out.get(), arg, 0, type));
}

// The argument itself rather than a converted copy, for by-reference arguments that an event
// handler answers through. Null when fewer arguments were passed.
VARIANT* ArgumentAt(DISPPARAMS* params, UINT position) {
    if (!params || position >= params->cArgs) return nullptr;
    return &params->rgvarg[params->cArgs - 1 - position];
}

}  // namespace

// DWebBrowserEvents2 is called only through Invoke with fixed identifiers, so a plain IDispatch
// serves for it, and neither names nor type information have to be supplied.
class BrowserEventSink final : public ComObject<IDispatch> {
public:
    BrowserEventSink(BrowserEvents* events, HWND host) : events_(events), host_(host) {}
    // Afterwards Invoke returns at once, even if the control still holds a reference to the sink.
    void detach() { events_ = nullptr; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != DIID_DWebBrowserEvents2)
            return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        if (!events_) return S_OK;
        // The control calls in from its own message handling: a failure must not cross back into
        // it. It is reported as a handler's failure would be, and the event counts as handled.
        Guarded(errorOwner(), [&] { dispatch(id, params); });
        return S_OK;
    }

private:
    // A late event can fail after the host window is gone; the message then has no owner window.
    HWND errorOwner() const { return ::IsWindow(host_) ? ::GetAncestor(host_, GA_ROOT) : nullptr; }

    void dispatch(DISPID id, DISPPARAMS* params) {
        switch (id) {
            case DISPID_COMMANDSTATECHANGE: {  // (long Command, VARIANT_BOOL Enable)
                Variant command, enable;
                // An event with missing or unconvertible arguments is dropped without calling the
                // handler.
                if (!ArgumentAs(params, 0, VT_I4, command) || !ArgumentAs(params, 1, VT_BOOL, enable)) return;
                events_->WBCommandStateChange(command.get()->lVal, enable.get()->boolVal != VARIANT_FALSE);
                return;
            }
            case DISPID_TITLECHANGE: {  // (BSTR Text)
                Variant text;
                if (!ArgumentAs(params, 0, VT_BSTR, text)) return;
                const BSTR b = text.get()->bstrVal;
                // A null BSTR is a valid empty string. The length comes from the string's own
                // prefix, not from a search for a terminating zero.
                events_->WBTitleChange(b ? std::wstring(b, ::SysStringLen(b)) : std::wstring());
                return;
            }
            case DISPID_NEWWINDOW2: {  // (IDispatch** ppDisp, VARIANT_BOOL* Cancel)
                VARIANT* cancelArg = ArgumentAt(params, 1);
                bool cancel = false;
                // Cancel works in both directions: its present value goes to the handler, and the
                // handler's choice is written back afterwards. If the argument is not a
                // by-reference boolean, the handler still runs but its answer goes nowhere.
                if (cancelArg && cancelArg->vt == (VT_BYREF | VT_BOOL) && cancelArg->pboolVal)
                    cancel = *cancelArg->pboolVal != VARIANT_FALSE;
                events_->WBNewWindow2(cancel);
                if (cancelArg && cancelArg->vt == (VT_BYREF | VT_BOOL) && cancelArg->pboolVal)
                    *cancelArg->pboolVal = cancel ? VARIANT_TRUE : VARIANT_FALSE;
                return;
            }
            case DISPID_DOCUMENTCOMPLETE:  // (IDispatch* pDisp, VARIANT* URL): neither is looked at
                events_->WBDocumentComplete();
                return;
            default:
                return;
        }
    }

    BrowserEvents* events_;
    HWND host_;
};

// ---- the control's window ---------------------------------------------------------------------

BrowserControl::BrowserControl(HWND parent, BrowserEvents& events) : events_(events) {
    // S_FALSE, for a thread where OLE was already running, counts as success and needs its own
    // OleUninitialize. After a real failure there must be none, hence the flag.
    oleInitialized_ = SUCCEEDED(::OleInitialize(nullptr));
    registerWindowClass(kClassName, 0, nullptr, nullptr, nullptr);
    // WM_SIZE can arrive during this call, when there is no control yet; fitControl() returns at
    // once then. The size is provisional until the owner sets one.
    create(kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 0, 100, 100,
           parent);
    createControl();
}

BrowserControl::~BrowserControl() {
    // If WM_DESTROY came first this is a second run, which finds the pointers empty and has
    // nothing left to close.
    shutdown();
    // These must go before OleUninitialize. Left to the members' own destructors, they would be
    // released only after this body, with OLE already shut down.
    site_.Reset();
    sink_.Reset();
    if (oleInitialized_) ::OleUninitialize();
}

// Failures are kept in created_ instead of being thrown, so the window exists in any case.
// browser_ then stays null, and Navigate, GoBack and GoForward raise.
void BrowserControl::createControl() {
    site_.Attach(new BrowserSite(this));
    sink_.Attach(new BrowserEventSink(&events_, hwnd()));
    created_ =
        ::CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(object_.put()));
    if (FAILED(created_)) {
        object_.Reset();
        return;
    }
    // The site first: the control asks it for the host settings while it creates its document.
    object_->SetClientSite(static_cast<IOleClientSite*>(site_.Get()));
    ::OleSetContainedObject(object_.Get(), TRUE);
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    // The control calls back into the site for its window and rectangles before this returns, so
    // the site has to be set and the host window has to exist.
    created_ = object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(site_.Get()),
                               0, hwnd(), &client);
    if (FAILED(created_)) {
        // This takes down the half-made control but leaves created_ alone, so creationResult()
        // still gives the reason.
        shutdown();
        return;
    }
    object_.As(inPlace_);
    object_.As(browser_);
    if (browser_) browser_->put_Silent(VARIANT_FALSE);  // the control's own dialogs stay

    ComPtr<IConnectionPointContainer> points;
    if (SUCCEEDED(object_.As(points)) && points &&
        SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, connection_.put())) && connection_) {
        // Without the connection pages still load, only no events arrive. Dropping the pointer
        // keeps shutdown() from calling Unadvise with a cookie that was never given out.
        if (FAILED(connection_->Advise(sink_.Get(), &cookie_))) connection_.Reset();
    }
    // inPlace_ was null during activation, so a WM_SIZE handled meanwhile had no effect; this
    // catches up with it.
    fitControl();
}

// May be called repeatedly and after a partial creation, since each pointer is tested and then
// emptied. Events are cut off first, so that closing the control does not call into the owner. The
// site is detached last, because the control still uses it while it deactivates and closes.
void BrowserControl::shutdown() noexcept {
    if (connection_) {
        connection_->Unadvise(cookie_);
        connection_.Reset();
    }
    if (sink_) sink_->detach();
    browser_.Reset();
    if (inPlace_) {
        inPlace_->InPlaceDeactivate();
        inPlace_.Reset();
    }
    if (object_) {
        object_->Close(OLECLOSE_NOSAVE);
        // The control holds the site, and the site holds the control's active object. Clearing
        // this end, and the other in detach(), keeps them from holding each other alive.
        object_->SetClientSite(nullptr);
        object_.Reset();
    }
    if (site_) site_->detach();
}

void BrowserControl::fitControl() {
    if (!inPlace_) return;
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    inPlace_->SetObjectRects(&client, &client);
}

HWND BrowserControl::controlWindow() const {
    HWND window = nullptr;
    if (inPlace_ && SUCCEEDED(inPlace_->GetWindow(&window))) return window;
    return nullptr;
}

IDispatch* BrowserControl::eventSink() const {
    return sink_.Get();
}

namespace {

// Without a control the error is "class not registered", whatever went wrong; the actual cause is
// in creationResult().
IWebBrowser2* RequireControl(IWebBrowser2* browser) {
    if (!browser) ThrowHresult(REGDB_E_CLASSNOTREG);
    return browser;
}

}  // namespace

void BrowserControl::Navigate(const std::wstring& address) {
    const BstrHandle url(::SysAllocStringLen(address.data(), static_cast<UINT>(address.size())));
    if (!url) ThrowHresult(E_OUTOFMEMORY);
    // One empty value stands for all four optional arguments: flags, target frame, post data and
    // headers.
    Variant empty;
    // RequireControl throws when there is no control; the string is freed on that way out too.
    CheckHr(RequireControl(browser_.Get())
                ->Navigate(url.get(), empty.get(), empty.get(), empty.get(), empty.get()));
}

void BrowserControl::GoBack() {
    CheckHr(RequireControl(browser_.Get())->GoBack());
}

void BrowserControl::GoForward() {
    CheckHr(RequireControl(browser_.Get())->GoForward());
}

// Unlike the navigation methods this does not raise: a missing control and a failed read both give
// an empty string.
std::wstring BrowserControl::LocationURL() const {
    if (!browser_) return L"";
    BstrHandle url;
    const HRESULT hr = browser_->get_LocationURL(url.put());
    if (FAILED(hr) || !url) return L"";
    return std::wstring(url.get(), ::SysStringLen(url.get()));
}

// Meant to run before the message is translated and dispatched. Only keys for the control's window
// or its descendants are taken, so typing in the address box passes by untouched.
bool BrowserControl::preTranslateMessage(MSG& message) {
    if (message.message < WM_KEYFIRST || message.message > WM_KEYLAST) return false;
    const HWND control = controlWindow();
    if (!control || (message.hwnd != control && !::IsChild(control, message.hwnd))) return false;
    // Tested before the active object sees the key, as the control would otherwise act on it.
    if (IsNewWindowKey(message)) return true;
    IOleInPlaceActiveObject* active = site_ ? site_->activeObject() : nullptr;
    // Only S_OK means that the key was used. S_FALSE or a failure leaves the message to normal
    // dispatch.
    return active && active->TranslateAccelerator(&message) == S_OK;
}

LRESULT BrowserControl::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            fitControl();
            return 0;
        case WM_ERASEBKGND:
            // The control covers the whole area, so erasing beneath it would only flicker. Without
            // a control the default handling paints the background.
            return inPlace_ ? 1 : defaultHandling(message, wParam, lParam);
        case WM_SETFOCUS:
            // The host shows nothing itself; passing the focus on lets the keyboard work in the
            // page.
            if (const HWND control = controlWindow()) ::SetFocus(control);
            return 0;
        case WM_DESTROY:
            // WM_DESTROY reaches a parent before its children are destroyed, so the control can
            // still close in an orderly way while its own window exists.
            shutdown();
            break;
        default:
            break;
    }
    return defaultHandling(message, wParam, lParam);
}

}  // namespace tivolen::win

#pragma GCC diagnostic pop
