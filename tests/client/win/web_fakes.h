#pragma once
// Fake document objects for the web-page tests: documents, elements with scroll sizes and a
// scroll position that moves on Page Down, frames collections, windows offering the browser
// service, a web browser, and a document that draws a known picture through IViewObject. They
// implement the same interfaces the browser control's objects do, early-bound and by name, so
// the code under test runs the way it runs against the real control.
#include <windows.h>
#include <exdisp.h>
#include <mshtml.h>
#include <oleacc.h>
#include <oleidl.h>
#include <servprov.h>
#include <shlguid.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "client/win/web_com_stubs.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace tivolen::test {

// Never black, and different for every pixel of a page up to 4096 x 4096.
inline COLORREF PatternAt(int x, int y) {
    return RGB(x & 0xFF, y & 0xFF, (((x >> 8) & 0x0F) << 4) | ((y >> 8) & 0x0F));
}

// The late-bound side of a fake: automation names and what reading them gives.
class Names {
public:
    using Getter = std::function<HRESULT(DISPPARAMS*, VARIANT*)>;
    void add(const wchar_t* name, Getter getter, DISPID id = 0) {
        entries_.push_back({name, id ? id : static_cast<DISPID>(entries_.size() + 1000), std::move(getter)});
    }
    HRESULT ids(LPOLESTR* names, UINT count, DISPID* out) const {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            out[i] = DISPID_UNKNOWN;
            for (const Entry& e : entries_)
                if (::_wcsicmp(e.name.c_str(), names[i]) == 0) out[i] = e.id;
            if (out[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT invoke(DISPID id, DISPPARAMS* params, VARIANT* result) const {
        for (const Entry& e : entries_)
            if (e.id == id) {
                VARIANT scratch;
                ::VariantInit(&scratch);
                const HRESULT hr = e.getter(params, result ? result : &scratch);
                ::VariantClear(&scratch);
                return hr;
            }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    struct Entry {
        std::wstring name;
        DISPID id;
        Getter getter;
    };
    std::vector<Entry> entries_;
};

inline HRESULT PutLong(VARIANT* out, long value) {
    out->vt = VT_I4;
    out->lVal = value;
    return S_OK;
}
inline HRESULT PutObject(VARIANT* out, IDispatch* object) {
    out->vt = VT_DISPATCH;
    out->pdispVal = object;
    if (object) object->AddRef();
    return S_OK;
}

// IUnknown and IDispatch once for all the interfaces a fake implements.
template <class... Bases>
class FakeCom : public Bases... {
public:
    virtual ~FakeCom() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = find(iid);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return names_.ids(names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override {
        return names_.invoke(id, params, result);
    }
    ULONG refs() const { return refs_; }

protected:
    virtual void* find(REFIID iid) = 0;
    Names names_;

private:
    ULONG refs_ = 1;
};

// Which document has the keyboard focus, what happened, and the fakes of one test.
struct Scene {
    int focused = -1;
    std::vector<std::string> log;
    std::vector<IUnknown*> owned;
    std::vector<std::function<void()>> onPageDown;

    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene() {
        for (IUnknown* u : owned) u->Release();
    }
    template <class T, class... Args>
    T* make(Args&&... args) {
        T* object = new T(*this, std::forward<Args>(args)...);
        owned.push_back(object->unknown());
        return object;
    }
    void pageDown() {
        log.push_back("page down");
        for (auto& f : onPageDown) f();
    }
    bool logged(const std::string& entry) const {
        return std::find(log.begin(), log.end(), entry) != log.end();
    }
    int count(const std::string& entry) const {
        return static_cast<int>(std::count(log.begin(), log.end(), entry));
    }
};

// A body or document element. Page Down moves it by `step`, up to `end`, when its document
// (its group) has the focus.
class FakeElement final : public FakeCom<StubHTMLElement, StubHTMLElement2, StubHTMLTextContainer> {
public:
    FakeElement(Scene& scene, std::string name, int group)
        : scene_(scene), name_(std::move(name)), group_(group) {
        names_.add(L"scrollWidth", [this](DISPPARAMS*, VARIANT* r) { return PutLong(r, scrollWidth); });
        names_.add(L"scrollHeight", [this](DISPPARAMS*, VARIANT* r) { return PutLong(r, scrollHeight); });
        names_.add(L"scrollTop", [this](DISPPARAMS*, VARIANT* r) { return PutLong(r, top); });
        scene.onPageDown.push_back([this] {
            if (scene_.focused == group_) top = std::min(top + step, end);
        });
    }
    IUnknown* unknown() { return static_cast<IHTMLElement*>(this); }

    long scrollWidth = 0;
    long scrollHeight = 0;
    long top = 0;
    long step = 0;
    long end = LONG_MAX;
    bool element2 = true;       // offers IHTMLElement2
    bool textContainer = true;  // offers IHTMLTextContainer (a frame set's body does not)
    bool refuseFocus = false;

    // IHTMLElement2 and IHTMLTextContainer share these.
    HRESULT STDMETHODCALLTYPE get_scrollTop(LONG* p) override {
        *p = top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_scrollTop(LONG v) override {
        top = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_scrollHeight(LONG* p) override {
        *p = scrollHeight;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_scrollWidth(LONG* p) override {
        *p = scrollWidth;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_scrollLeft(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_scrollLeft(LONG* p) override {
        *p = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_onscroll(VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_onscroll(VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE focus() override {
        scene_.log.push_back("focus " + name_);
        if (refuseFocus) return E_FAIL;
        scene_.focused = group_;
        return S_OK;
    }

protected:
    void* find(REFIID iid) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IHTMLElement)
            return static_cast<IHTMLElement*>(this);
        if (iid == IID_IHTMLElement2 && element2) return static_cast<IHTMLElement2*>(this);
        if (iid == IID_IHTMLTextContainer && textContainer) return static_cast<IHTMLTextContainer*>(this);
        return nullptr;
    }

private:
    Scene& scene_;
    std::string name_;
    int group_;
};

class FakeWindow;

class FakeFrames final : public FakeCom<StubHTMLFramesCollection2> {
public:
    explicit FakeFrames(Scene& scene) : scene_(scene) {
        names_.add(L"length", [this](DISPPARAMS*, VARIANT* r) {
            scene_.log.push_back("length");
            return PutLong(r, static_cast<long>(windows.size()));
        });
        names_.add(L"item", [this](DISPPARAMS* p, VARIANT* r) {
            if (!p || p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
            VARIANT index = p->rgvarg[0];
            return item(&index, r);
        });
    }
    IUnknown* unknown() { return static_cast<IHTMLFramesCollection2*>(this); }

    std::vector<IDispatch*> windows;  // frame windows, borrowed from the scene
    std::vector<int> refuseItems;     // indexes whose item() fails

    HRESULT STDMETHODCALLTYPE get_length(LONG* p) override {
        scene_.log.push_back("length");
        *p = static_cast<LONG>(windows.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE item(VARIANT* index, VARIANT* result) override {
        VARIANT i;
        ::VariantInit(&i);
        if (FAILED(::VariantChangeType(&i, index, 0, VT_I4))) return E_INVALIDARG;
        scene_.log.push_back("item " + std::to_string(i.lVal));
        if (i.lVal < 0 || i.lVal >= static_cast<long>(windows.size())) return E_INVALIDARG;
        if (std::find(refuseItems.begin(), refuseItems.end(), i.lVal) != refuseItems.end())
            return E_ACCESSDENIED;
        return PutObject(result, windows[static_cast<std::size_t>(i.lVal)]);
    }

protected:
    void* find(REFIID iid) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IHTMLFramesCollection2)
            return static_cast<IHTMLFramesCollection2*>(this);
        return nullptr;
    }

private:
    Scene& scene_;
};

class FakeDocument;

// A window object: the parent window of a document, or a frame's window.
class FakeWindow final : public FakeCom<StubHTMLWindow2, IServiceProvider> {
public:
    FakeWindow(Scene& scene, std::string name, int group)
        : scene_(scene), name_(std::move(name)), group_(group) {
        names_.add(L"document", [this](DISPPARAMS*, VARIANT* r) {
            if (refuseDocument) return E_ACCESSDENIED;  // a frame from another site
            return PutObject(r, document);
        });
    }
    IUnknown* unknown() { return static_cast<IHTMLWindow2*>(this); }

    IDispatch* document = nullptr;  // read by name
    IUnknown* browser = nullptr;    // SID_SWebBrowserApp
    bool services = true;           // offers IServiceProvider
    bool refuseDocument = false;

    HRESULT STDMETHODCALLTYPE focus() override {
        scene_.log.push_back("focus " + name_);
        scene_.focused = group_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID iid, void** out) override {
        *out = nullptr;
        if (service != SID_SWebBrowserApp || !browser) return E_NOINTERFACE;
        return browser->QueryInterface(iid, out);
    }

protected:
    void* find(REFIID iid) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IHTMLFramesCollection2 ||
            iid == IID_IHTMLWindow2)
            return static_cast<IHTMLWindow2*>(this);
        if (iid == IID_IServiceProvider && services) return static_cast<IServiceProvider*>(this);
        return nullptr;
    }

private:
    Scene& scene_;
    std::string name_;
    int group_;
};

// An HTML document that draws the pattern when asked to draw itself.
class FakeDocument final : public FakeCom<StubHTMLDocument2, StubHTMLDocument3, IViewObject> {
public:
    explicit FakeDocument(Scene& scene) : scene_(scene) {
        names_.add(L"body", [this](DISPPARAMS*, VARIANT* r) { return PutObject(r, body); });
        names_.add(L"frames", [this](DISPPARAMS*, VARIANT* r) { return PutObject(r, frames); });
        names_.add(L"documentElement", [this](DISPPARAMS*, VARIANT* r) { return PutObject(r, root); });
    }
    IUnknown* unknown() { return static_cast<IHTMLDocument2*>(this); }

    IHTMLElement* body = nullptr;
    IHTMLElement* root = nullptr;
    IDispatch* frames = nullptr;  // an IHTMLFramesCollection2
    IHTMLWindow2* parent = nullptr;
    bool view = true;  // offers IViewObject
    bool document3 = true;
    HRESULT drawResult = S_OK;

    struct DrawCall {
        DWORD aspect = 0;
        LONG index = 0;
        bool noAspectInfo = false;
        bool noTargetDevice = false;
        RECTL bounds{};
        bool noWindowBounds = false;
        bool noContinue = false;
        ULONG_PTR continueArg = 1;
        int bitmapWidth = 0;  // of the bitmap selected into the drawing surface
        int bitmapHeight = 0;
    };
    std::vector<DrawCall> draws;
    std::function<void()> whileDrawing;

    HRESULT STDMETHODCALLTYPE get_body(IHTMLElement** p) override {
        *p = body;
        if (body) body->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_frames(IHTMLFramesCollection2** p) override {
        *p = nullptr;
        if (!frames) return E_FAIL;
        return frames->QueryInterface(IID_PPV_ARGS(p));
    }
    HRESULT STDMETHODCALLTYPE get_parentWindow(IHTMLWindow2** p) override {
        *p = parent;
        if (parent) parent->AddRef();
        return parent ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE get_documentElement(IHTMLElement** p) override {
        *p = root;
        if (root) root->AddRef();
        return root ? S_OK : E_FAIL;
    }

    // IViewObject
    HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* target,
                                   HDC targetDc, HDC dc, LPCRECTL bounds, LPCRECTL windowBounds,
                                   BOOL(STDMETHODCALLTYPE* cont)(ULONG_PTR), ULONG_PTR contArg) override {
        DrawCall call;
        call.aspect = aspect;
        call.index = index;
        call.noAspectInfo = aspectInfo == nullptr;
        call.noTargetDevice = target == nullptr && targetDc == nullptr;
        if (bounds) call.bounds = *bounds;
        call.noWindowBounds = windowBounds == nullptr;
        call.noContinue = cont == nullptr;
        call.continueArg = contArg;
        BITMAP bm{};
        if (::GetObjectW(::GetCurrentObject(dc, OBJ_BITMAP), sizeof bm, &bm)) {
            call.bitmapWidth = bm.bmWidth;
            call.bitmapHeight = bm.bmHeight;
        }
        draws.push_back(call);
        if (whileDrawing) whileDrawing();
        if (bounds) Paint(dc, *bounds);
        return drawResult;
    }
    HRESULT STDMETHODCALLTYPE GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC,
                                          LOGPALETTE** set) override {
        *set = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unfreeze(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAdvise(DWORD, DWORD, IAdviseSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAdvise(DWORD*, DWORD*, IAdviseSink**) override { return E_NOTIMPL; }

    static void Paint(HDC dc, const RECTL& r) {
        const int width = r.right - r.left;
        const int height = r.bottom - r.top;
        if (width <= 0 || height <= 0) return;
        std::vector<DWORD> row(static_cast<std::size_t>(width));
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = width;
        bi.bmiHeader.biHeight = -1;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const COLORREF c = PatternAt(x, y);
                row[static_cast<std::size_t>(x)] = static_cast<DWORD>(GetRValue(c)) << 16 |
                                                   static_cast<DWORD>(GetGValue(c)) << 8 | GetBValue(c);
            }
            ::SetDIBitsToDevice(dc, r.left, r.top + y, static_cast<DWORD>(width), 1, 0, 0, 0, 1, row.data(),
                                &bi, DIB_RGB_COLORS);
        }
    }

protected:
    void* find(REFIID iid) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IHTMLDocument ||
            iid == IID_IHTMLDocument2)
            return static_cast<IHTMLDocument2*>(this);
        if (iid == IID_IHTMLDocument3 && document3) return static_cast<IHTMLDocument3*>(this);
        if (iid == IID_IViewObject && view) return static_cast<IViewObject*>(this);
        return nullptr;
    }

private:
    Scene& scene_;
};

// A web browser (and the browser control's automation object): its Document is property 203.
class FakeBrowser final : public FakeCom<StubWebBrowser2> {
public:
    static constexpr DISPID kDocumentId = 203;
    explicit FakeBrowser(Scene& scene) : scene_(scene) {
        names_.add(
            L"Document",
            [this](DISPPARAMS*, VARIANT* r) {
                scene_.log.push_back("Document");
                if (FAILED(documentResult)) return documentResult;
                return document ? PutObject(r, document) : S_OK;  // nothing loaded: VT_EMPTY
            },
            kDocumentId);
    }
    IUnknown* unknown() { return static_cast<IWebBrowser2*>(this); }

    IDispatch* document = nullptr;
    HRESULT documentResult = S_OK;

    HRESULT STDMETHODCALLTYPE get_Document(IDispatch** p) override {
        scene_.log.push_back("Document");
        *p = nullptr;
        if (FAILED(documentResult)) return documentResult;
        *p = document;
        if (document) document->AddRef();
        return S_OK;
    }

protected:
    void* find(REFIID iid) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IWebBrowser ||
            iid == IID_IWebBrowserApp || iid == IID_IWebBrowser2)
            return static_cast<IWebBrowser2*>(this);
        return nullptr;
    }

private:
    Scene& scene_;
};

// One page as the tests build it: a browser, its document with a body and a document element,
// the document's parent window offering the browser, and an empty frames collection.
struct FakePage {
    Scene& scene;
    int group;
    FakeBrowser* browser;
    FakeDocument* document;
    FakeElement* body;
    FakeElement* root;
    FakeFrames* frames;
    FakeWindow* window;  // the document's window, which frames.item(i) hands out for a frame

    FakePage(Scene& s, const std::string& name, int g)
        : scene(s),
          group(g),
          browser(s.make<FakeBrowser>()),
          document(s.make<FakeDocument>()),
          body(s.make<FakeElement>(name + " body", g)),
          root(s.make<FakeElement>(name + " root", g)),
          frames(s.make<FakeFrames>()),
          window(s.make<FakeWindow>(name, g)) {
        browser->document = static_cast<IHTMLDocument2*>(document);
        document->body = static_cast<IHTMLElement*>(body);
        document->root = static_cast<IHTMLElement*>(root);
        root->textContainer = false;
        document->frames = static_cast<IHTMLFramesCollection2*>(frames);
        document->parent = static_cast<IHTMLWindow2*>(window);
        window->document = static_cast<IHTMLDocument2*>(document);
        window->browser = static_cast<IWebBrowser2*>(browser);
    }
    // Makes `child` the next frame of this page.
    void addFrame(FakePage& child) { frames->windows.push_back(static_cast<IHTMLWindow2*>(child.window)); }
};

// A window that answers "WM_HTML_GETOBJECT" with a document, as a browser's document window
// does, and passes Page Down to the scene.
class DocumentWindow {
public:
    DocumentWindow(Scene& scene, IHTMLDocument2* document) : scene_(scene), document_(document) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &DocumentWindow::Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TivolenTestDocumentWindow";
        ::RegisterClassW(&wc);
        hwnd_ = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                                  wc.hInstance, this);
    }
    DocumentWindow(const DocumentWindow&) = delete;
    DocumentWindow& operator=(const DocumentWindow&) = delete;
    ~DocumentWindow() { ::DestroyWindow(hwnd_); }
    HWND hwnd() const { return hwnd_; }

private:
    static LRESULT CALLBACK Proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE)
            ::SetWindowLongPtrW(
                w, GWLP_USERDATA,
                reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        auto* self = reinterpret_cast<DocumentWindow*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
        static const UINT getObject = ::RegisterWindowMessageW(L"WM_HTML_GETOBJECT");
        if (self && message == getObject)
            return ::LresultFromObject(IID_IHTMLDocument2, wParam, self->document_);
        if (self && message == WM_KEYDOWN && wParam == VK_NEXT) {
            self->scene_.pageDown();
            return 0;
        }
        if (self && message == WM_KEYUP && wParam == VK_NEXT) {
            self->scene_.log.push_back("key up");
            return 0;
        }
        return ::DefWindowProcW(w, message, wParam, lParam);
    }

    Scene& scene_;
    IHTMLDocument2* document_;
    HWND hwnd_ = nullptr;
};

}  // namespace tivolen::test

#pragma GCC diagnostic pop
