// The browser window (class "TWBFrm") built in this process, with the system's WebBrowser control in it. Wine
// has no HTML engine here, so the control navigates without ever holding a document: the control's events are
// driven through the window's own event sink, as the control itself would call it.
#include <windows.h>
#include <commctrl.h>
#include <docobj.h>
#include <exdispid.h>
#include <gtest/gtest.h>
#include <mshtmhst.h>
#include <ocidl.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "client/win/web_fakes.h"
#include "win/common/text.h"
#include "win/image/captured_images.h"
#include "win/web/browser_window.h"

using namespace tivolen;
using namespace tivolen::test;
using win::BrowserWindow;
using win::ComPtr;

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

class MemorySettings : public app::SettingsStore {
public:
    std::map<std::string, std::string> values;
    std::string read(const std::string& name) override { return values.count(name) ? values[name] : ""; }
    void write(const std::string& name, const std::string& value) override { values[name] = value; }
};

// Pumps until `done` holds or `ms` milliseconds have passed; the last answer of `done`.
bool PumpUntil(const std::function<bool()>& done, int ms = 5000);

void Pump(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Pump(10);
    }
    return true;
}

std::wstring TextOf(HWND w) {
    wchar_t text[1024] = {};
    ::GetWindowTextW(w, text, 1024);
    return text;
}

RECT RectIn(HWND w, HWND parent) {
    RECT r{};
    ::GetWindowRect(w, &r);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

SIZE ClientSize(HWND w) {
    RECT r{};
    ::GetClientRect(w, &r);
    return {r.right, r.bottom};
}

// Calls the window's event sink the way the control calls it: arguments in reverse order.
HRESULT Fire(IDispatch* sink, DISPID id, std::vector<VARIANT> argsFirstToLast) {
    std::vector<VARIANT> reversed(argsFirstToLast.rbegin(), argsFirstToLast.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                        nullptr);
}

VARIANT Long(long v) {
    VARIANT x;
    ::VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}
VARIANT Bool(bool v) {
    VARIANT x;
    ::VariantInit(&x);
    x.vt = VT_BOOL;
    x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return x;
}

// The addresses the control is asked to load, from its BeforeNavigate2 events.
class NavigationRecorder final : public IDispatch {
public:
    std::vector<std::wstring> urls;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != DIID_DWebBrowserEvents2)
            return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        // BeforeNavigate2(pDisp, URL, Flags, TargetFrameName, PostData, Headers, Cancel)
        if (id == DISPID_BEFORENAVIGATE2 && p && p->cArgs == 7) {
            VARIANT text;
            ::VariantInit(&text);
            if (SUCCEEDED(::VariantChangeType(&text, &p->rgvarg[5], 0, VT_BSTR)) && text.bstrVal)
                urls.emplace_back(text.bstrVal, ::SysStringLen(text.bstrVal));
            ::VariantClear(&text);
        }
        return S_OK;
    }
};

class WebBrowserWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void SetUp() override {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES | ICC_BAR_CLASSES};
        ::InitCommonControlsEx(&icc);
    }
    void TearDown() override {
        window.reset();
        Pump(20);
    }
    void make() {
        window = std::make_unique<BrowserWindow>(
            settings, BrowserWindow::ModeList{[this] { return mode; }, [this] { ++resets; }});
    }
    IDispatch* sink() { return window->WB().eventSink(); }

    MemorySettings settings;
    int mode = 3;
    int resets = 0;
    std::unique_ptr<BrowserWindow> window;
};

}  // namespace

TEST_F(WebBrowserWindow, IsAnUnownedApplicationWindowOfClassTWBFrm) {
    make();
    wchar_t cls[64] = {};
    ::GetClassNameW(window->hwnd(), cls, 64);
    EXPECT_STREQ(cls, L"TWBFrm");
    EXPECT_EQ(TextOf(window->hwnd()), L"WBFrm");
    EXPECT_EQ(::GetWindow(window->hwnd(), GW_OWNER), nullptr);
    EXPECT_EQ(::GetParent(window->hwnd()), nullptr);
    EXPECT_TRUE(::GetWindowLongW(window->hwnd(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
    EXPECT_FALSE(window->showing());
    const SIZE client = ClientSize(window->hwnd());
    EXPECT_EQ(client.cx, 671);
    EXPECT_EQ(client.cy, 554);
    EXPECT_EQ(::FindWindowW(L"TWBFrm", nullptr), window->hwnd());
}

TEST_F(WebBrowserWindow, HostsTheWebBrowserControl) {
    make();
    EXPECT_EQ(window->WB().creationResult(), S_OK);
    ASSERT_NE(window->WB().browser(), nullptr);
    EXPECT_NE(window->WB().controlWindow(), nullptr);
    EXPECT_NE(window->WB().eventSink(), nullptr);
    EXPECT_EQ(window->ScrollBox1().content(), window->WB().hwnd());
}

TEST_F(WebBrowserWindow, ControlAsksItsSiteForDpiAwareRendering) {
    make();
    ASSERT_NE(window->WB().browser(), nullptr);
    // What the control itself reads: its client site's document host handler.
    IOleObject* object = nullptr;
    ASSERT_EQ(window->WB().browser()->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)),
              S_OK);
    IOleClientSite* site = nullptr;
    ASSERT_EQ(object->GetClientSite(&site), S_OK);
    object->Release();
    ASSERT_NE(site, nullptr);
    IDocHostUIHandler* handler = nullptr;
    ASSERT_EQ(site->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(&handler)), S_OK);
    site->Release();
    DOCHOSTUIINFO info{};
    info.cbSize = sizeof info;
    EXPECT_EQ(handler->GetHostInfo(&info), S_OK);
    handler->Release();
    EXPECT_EQ(info.dwFlags, static_cast<DWORD>(0x4 | 0x4000 | 0x40000 | 0x40000000))
        << "no 3-D border, auto-complete, themes, DPI-aware";
}

TEST_F(WebBrowserWindow, ControlsSitWhereTheyBelong) {
    make();
    const HWND w = window->hwnd();
    const RECT tool = RectIn(window->Panel1(), w);
    EXPECT_EQ(tool.top, 0);
    EXPECT_EQ(tool.bottom, 33);
    EXPECT_EQ(tool.right - tool.left, 671);
    const RECT back = RectIn(window->Button_Back(), window->Panel3());
    EXPECT_EQ(back.left, 0);
    EXPECT_EQ(back.top, 2);
    EXPECT_EQ(back.right, 25);
    EXPECT_EQ(back.bottom, 27);
    const RECT forward = RectIn(window->Button_Forward(), window->Panel3());
    EXPECT_EQ(forward.left, 25);
    EXPECT_EQ(forward.right, 50);
    EXPECT_EQ(RectIn(window->Panel3(), window->Panel1()).right, 57);
    const RECT goPanel = RectIn(window->Panel4(), window->Panel1());
    EXPECT_EQ(goPanel.right, 671);
    EXPECT_EQ(goPanel.right - goPanel.left, 29);
    const RECT go = RectIn(window->Button_GO(), window->Panel4());
    EXPECT_EQ(go.left, 3);
    EXPECT_EQ(go.top, 1);
    EXPECT_EQ(go.right - go.left, 25);
    const RECT edit = RectIn(window->Edit_URL(), window->Panel5());
    EXPECT_EQ(edit.left, 0);
    EXPECT_EQ(edit.top, 4);
    EXPECT_EQ(edit.bottom - edit.top, 21);
    EXPECT_EQ(edit.right - edit.left, ClientSize(window->Panel5()).cx);
    EXPECT_EQ(ClientSize(window->Panel5()).cx, 671 - 57 - 29);

    const RECT status = RectIn(window->StatusBar1(), w);
    EXPECT_EQ(status.bottom, 554);
    EXPECT_EQ(status.bottom - status.top, 19);
    const RECT page = RectIn(window->Panel2(), w);
    EXPECT_EQ(page.top, 33);
    EXPECT_EQ(page.bottom, 554 - 19);
    EXPECT_EQ(ClientSize(window->ScrollBox1().hwnd()).cx, 671);
    EXPECT_EQ(ClientSize(window->ScrollBox1().hwnd()).cy, 554 - 33 - 19);
    EXPECT_EQ(ClientSize(window->WB().hwnd()).cx, 671);

    const RECT popup = RectIn(window->Panel_Popup(), window->Panel2());
    EXPECT_FALSE(::IsWindowVisible(window->Panel_Popup()));
    EXPECT_EQ(popup.top, 0);
    EXPECT_EQ(popup.right - popup.left, 121);
    EXPECT_EQ(popup.bottom - popup.top, 33);
    EXPECT_EQ(popup.left, 671 - 121 - 20);
    EXPECT_EQ(TextOf(window->Label1()), L"Popup Remove");
    const RECT label = RectIn(window->Label1(), window->Panel_Popup());
    EXPECT_EQ(label.left, 8);
    EXPECT_EQ(label.top, 8);
    EXPECT_EQ(label.right - label.left, 105);
    EXPECT_EQ(label.bottom - label.top, 17);
    EXPECT_TRUE(::GetWindowLongW(window->Label1(), GWL_STYLE) & SS_CENTER);
}

TEST_F(WebBrowserWindow, ResizingKeepsTheAddressBoxAndTheNoticeInPlace) {
    make();
    RECT r{};
    ::GetWindowRect(window->hwnd(), &r);
    ::SetWindowPos(window->hwnd(), nullptr, 0, 0, r.right - r.left + 200, r.bottom - r.top + 100,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(RectIn(window->Edit_URL(), window->Panel5()).right, ClientSize(window->Panel5()).cx);
    EXPECT_EQ(ClientSize(window->Panel5()).cx, 871 - 57 - 29);
    EXPECT_EQ(RectIn(window->Panel_Popup(), window->Panel2()).left, 871 - 121 - 20);
    EXPECT_EQ(ClientSize(window->WB().hwnd()).cy, 654 - 33 - 19);
}

TEST_F(WebBrowserWindow, AddressBoxStartsWithTheHomeSetting) {
    make();
    EXPECT_EQ(TextOf(window->Edit_URL()), L"http://www.quernwick.example/");
    window.reset();
    settings.values["WEBHOME"] = " http://127.0.0.1:9/start \r\n";
    make();
    EXPECT_EQ(TextOf(window->Edit_URL()), L"http://127.0.0.1:9/start");
    window.reset();
    settings.values["WEBHOME"] = "   ";
    make();
    EXPECT_EQ(TextOf(window->Edit_URL()), L"http://www.quernwick.example/");
}

TEST_F(WebBrowserWindow, HistoryButtonsStartDisabledAndFollowCommandStateEvents) {
    make();
    EXPECT_FALSE(::IsWindowEnabled(window->Button_Back()));
    EXPECT_FALSE(::IsWindowEnabled(window->Button_Forward()));
    EXPECT_TRUE(::IsWindowEnabled(window->Button_GO()));

    EXPECT_EQ(Fire(sink(), DISPID_COMMANDSTATECHANGE, {Long(CSC_NAVIGATEBACK), Bool(true)}), S_OK);
    EXPECT_TRUE(::IsWindowEnabled(window->Button_Back()));
    EXPECT_FALSE(::IsWindowEnabled(window->Button_Forward()));
    Fire(sink(), DISPID_COMMANDSTATECHANGE, {Long(CSC_NAVIGATEFORWARD), Bool(true)});
    EXPECT_TRUE(::IsWindowEnabled(window->Button_Forward()));
    Fire(sink(), DISPID_COMMANDSTATECHANGE, {Long(CSC_NAVIGATEBACK), Bool(false)});
    EXPECT_FALSE(::IsWindowEnabled(window->Button_Back()));
    // Other commands change nothing.
    Fire(sink(), DISPID_COMMANDSTATECHANGE, {Long(CSC_UPDATECOMMANDS), Bool(false)});
    Fire(sink(), DISPID_COMMANDSTATECHANGE, {Long(7), Bool(false)});
    EXPECT_TRUE(::IsWindowEnabled(window->Button_Forward()));
    // Clicking back or forward with no history says nothing.
    ::SendMessageW(window->Button_Back(), BM_CLICK, 0, 0);
    ::SendMessageW(window->hwnd(), WM_COMMAND, MAKEWPARAM(win::kIdButtonForward, BN_CLICKED),
                   reinterpret_cast<LPARAM>(window->Button_Forward()));
    ::SendMessageW(window->hwnd(), WM_COMMAND, MAKEWPARAM(win::kIdButtonBack, BN_CLICKED),
                   reinterpret_cast<LPARAM>(window->Button_Back()));
}

TEST_F(WebBrowserWindow, TitleEventSetsTheCaption) {
    make();
    VARIANT title;
    ::VariantInit(&title);
    title.vt = VT_BSTR;
    title.bstrVal = ::SysAllocString(L"Quernwick 안내");
    Fire(sink(), DISPID_TITLECHANGE, {title});
    ::VariantClear(&title);
    EXPECT_EQ(TextOf(window->hwnd()), L"Quernwick 안내 - 티볼렌");
}

TEST_F(WebBrowserWindow, NewWindowIsCancelledAndTheNoticeShowsForAboutASecond) {
    make();
    window->show();
    auto newWindow = [&] {
        IDispatch* created = nullptr;
        VARIANT_BOOL cancel = VARIANT_FALSE;
        VARIANT a, b;
        ::VariantInit(&a);
        ::VariantInit(&b);
        a.vt = VT_BYREF | VT_DISPATCH;
        a.ppdispVal = &created;
        b.vt = VT_BYREF | VT_BOOL;
        b.pboolVal = &cancel;
        Fire(sink(), DISPID_NEWWINDOW2, {a, b});
        EXPECT_EQ(cancel, VARIANT_TRUE);
        EXPECT_EQ(created, nullptr);
    };
    using std::chrono::milliseconds;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    };
    newWindow();
    EXPECT_TRUE(::IsWindowVisible(window->Panel_Popup()));
    Pump(600);
    // A second request while the notice shows does not restart the timer.
    const bool stillShown = ::IsWindowVisible(window->Panel_Popup()) != FALSE;
    const milliseconds second = elapsed();
    newWindow();
    EXPECT_TRUE(::IsWindowVisible(window->Panel_Popup()));
    EXPECT_TRUE(PumpUntil([&] { return !::IsWindowVisible(window->Panel_Popup()); }, 10000));
    const milliseconds shown = elapsed();
    // Never early; and when the second request came while it showed, gone before a restarted
    // second could have ended. A late timer message under load only makes it later.
    EXPECT_GE(shown.count(), 950);
    if (stillShown) {
        EXPECT_LT(shown.count(), second.count() + 950) << "second request at " << second.count();
    }
    // The notice lies above the page.
    EXPECT_EQ(::GetWindow(window->Panel2(), GW_CHILD), window->Panel_Popup());
}

TEST_F(WebBrowserWindow, EnterLoadsExactlyTheTypedAddress) {
    make();
    NavigationRecorder recorder;
    ComPtr<IConnectionPointContainer> points;
    ASSERT_EQ(window->WB().browser()->QueryInterface(IID_PPV_ARGS(points.put())), S_OK);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(points->FindConnectionPoint(DIID_DWebBrowserEvents2, point.put()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&recorder, &cookie), S_OK);

    const std::wstring typed = L"http://127.0.0.1:9/Exact Path?q=%41&b= ";
    ::SetWindowTextW(window->Edit_URL(), typed.c_str());
    ::SendMessageW(window->Edit_URL(), WM_CHAR, VK_RETURN, 0x001C0001);
    PumpUntil([&] { return !recorder.urls.empty(); });
    point->Unadvise(cookie);
    ASSERT_FALSE(recorder.urls.empty());
    EXPECT_EQ(recorder.urls.back(), typed);
    // The edit never saw the Enter.
    EXPECT_EQ(TextOf(window->Edit_URL()), typed);
}

TEST_F(WebBrowserWindow, FocusSelectsTheWholeAddress) {
    make();
    window->show();
    PumpUntil([&] { return ::IsWindowVisible(window->hwnd()) != FALSE; });
    ::SetFocus(window->WB().hwnd());
    ::SendMessageW(window->Edit_URL(), EM_SETSEL, 3, 3);
    ::SetFocus(window->Edit_URL());
    DWORD from = 1, to = 0;
    PumpUntil([&] {
        ::SendMessageW(window->Edit_URL(), EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                       reinterpret_cast<LPARAM>(&to));
        return from == 0 && to == static_cast<DWORD>(::GetWindowTextLengthW(window->Edit_URL()));
    });
    EXPECT_EQ(from, 0u);
    EXPECT_EQ(to, static_cast<DWORD>(::GetWindowTextLengthW(window->Edit_URL())));
}

TEST_F(WebBrowserWindow, ClosingInWebPageModeResetsTheModeList) {
    make();
    window->show();
    EXPECT_TRUE(window->showing());
    mode = 3;
    ::SendMessageW(window->hwnd(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(window->showing());
    EXPECT_TRUE(::IsWindow(window->hwnd()));
    EXPECT_EQ(resets, 1);

    window->show();
    mode = 1;
    window->close();
    EXPECT_FALSE(window->showing());
    EXPECT_EQ(resets, 1);
}

TEST_F(WebBrowserWindow, DocumentCompleteWritesTheAddressAndLeavesTheCaptionWhenTheLookupFails) {
    make();
    ::SetWindowTextW(window->Edit_URL(), L"typed");
    ::SetWindowTextW(window->hwnd(), L"Title - 티볼렌");
    VARIANT nothing;
    ::VariantInit(&nothing);
    Fire(sink(), DISPID_DOCUMENTCOMPLETE, {nothing, nothing});
    EXPECT_EQ(TextOf(window->Edit_URL()), window->WB().LocationURL());
    EXPECT_EQ(TextOf(window->hwnd()), L"Title - 티볼렌");
}

// The control's own window answers with a fake document, and Page Down sent to the browser
// window scrolls it: the completion handler then shows the probe's number.
TEST_F(WebBrowserWindow, DocumentCompleteShowsThePageStepInTheCaption) {
    make();
    Scene scene;
    FakePage page(scene, "top", 0);
    page.body->step = 614;
    const HWND control = window->WB().controlWindow();
    ASSERT_NE(control, nullptr);
    struct Hooks {
        Scene* scene;
        IHTMLDocument2* document;
    } hooks{&scene, page.document};
    auto answer = [](HWND w, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                     DWORD_PTR data) -> LRESULT {
        auto* h = reinterpret_cast<Hooks*>(data);
        static const UINT getObject = ::RegisterWindowMessageW(L"WM_HTML_GETOBJECT");
        if (message == getObject) return ::LresultFromObject(IID_IHTMLDocument2, wParam, h->document);
        if (message == WM_KEYDOWN && wParam == VK_NEXT) {
            h->scene->pageDown();
            return 0;
        }
        return ::DefSubclassProc(w, message, wParam, lParam);
    };
    ::SetWindowSubclass(control, answer, 1, reinterpret_cast<DWORD_PTR>(&hooks));
    ::SetWindowSubclass(window->hwnd(), answer, 1, reinterpret_cast<DWORD_PTR>(&hooks));
    VARIANT nothing;
    ::VariantInit(&nothing);
    Fire(sink(), DISPID_DOCUMENTCOMPLETE, {nothing, nothing});
    ::RemoveWindowSubclass(control, answer, 1);
    ::RemoveWindowSubclass(window->hwnd(), answer, 1);
    EXPECT_EQ(TextOf(window->hwnd()), L"614");
    EXPECT_EQ(scene.count("page down"), 1);
}

TEST_F(WebBrowserWindow, RenderWithoutDocumentLeavesTheImageEmptyAndTheControlFilling) {
    make();
    window->show();
    PumpUntil([&] { return ::IsWindowVisible(window->hwnd()) != FALSE; });
    Pump(0);
    win::CapturedBitmap image;
    const auto render = win::FullPageRendererFor(*window);
    render(win::HandleOf(image));
    EXPECT_FALSE(image.bitmap);
    EXPECT_TRUE(window->ScrollBox1().contentAligned());
    const SIZE box = ClientSize(window->ScrollBox1().hwnd());
    const SIZE wb = ClientSize(window->WB().hwnd());
    EXPECT_EQ(wb.cx, box.cx);
    EXPECT_EQ(wb.cy, box.cy);
}

TEST_F(WebBrowserWindow, CtrlNIsANewWindowKey) {
    MSG m{};
    m.message = WM_KEYDOWN;
    m.wParam = 'N';
    BYTE keys[256] = {};
    ::GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    ::SetKeyboardState(keys);
    EXPECT_TRUE(win::IsNewWindowKey(m));
    m.wParam = 'M';
    EXPECT_FALSE(win::IsNewWindowKey(m));
    keys[VK_CONTROL] = 0;
    ::SetKeyboardState(keys);
    m.wParam = 'N';
    EXPECT_FALSE(win::IsNewWindowKey(m));
    EXPECT_EQ(win::BrowserHostFlags(), static_cast<DWORD>(0x4 | 0x4000 | 0x40000 | 0x40000000));
}

namespace {

// The print job's parameters as the control hands them to its host: expando attributes on an
// event object, with the job's printer settings as a global memory handle.
class FakePrintParameters final : public tivolen::test::StubHTMLEventObj2 {
public:
    std::map<std::wstring, std::wstring> texts;
    HGLOBAL devMode = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != __uuidof(IHTMLEventObj2))
            return E_NOINTERFACE;
        *out = static_cast<IHTMLEventObj2*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE setAttribute(BSTR name, VARIANT value, LONG) override {
        if (value.vt != VT_BSTR) return E_INVALIDARG;
        texts[name] = std::wstring(value.bstrVal, ::SysStringLen(value.bstrVal));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE getAttribute(BSTR name, LONG, VARIANT* value) override {
        ::VariantInit(value);
        if (std::wstring(name) != L"__IE_PrinterCmd_DevMode" || !devMode) return S_OK;
        value->vt = VT_I8;
        value->llVal = reinterpret_cast<INT_PTR>(devMode);
        return S_OK;
    }
};

// The container the control was given, as the control itself reaches it.
template <class T>
ComPtr<T> SiteAs(win::BrowserControl& control) {
    ComPtr<IOleObject> object;
    ComPtr<IOleClientSite> site;
    ComPtr<T> out;
    if (control.browser() && SUCCEEDED(control.browser()->QueryInterface(IID_PPV_ARGS(object.put()))) &&
        SUCCEEDED(object->GetClientSite(site.put())) && site)
        site->QueryInterface(IID_PPV_ARGS(out.put()));
    return out;
}

constexpr GUID kDocHostCommands{0xf38bc242, 0xb950, 0x11d1, {0x89, 0x18, 0x00, 0xc0, 0x4f, 0xc2, 0xc8, 0x36}};

}  // namespace

TEST_F(WebBrowserWindow, PrintingUsesTheWindowsHeaderFooterAndPortrait) {
    make();
    auto commands = SiteAs<IOleCommandTarget>(window->WB());
    ASSERT_TRUE(commands) << "the control has no host command target";
    // The user's page setup for every other program, which must stay as it is.
    const wchar_t* pageSetup = L"Software\\Microsoft\\Internet Explorer\\PageSetup";
    ::RegSetKeyValueW(HKEY_CURRENT_USER, pageSetup, L"header", REG_SZ, L"&w", 6);
    ::RegSetKeyValueW(HKEY_CURRENT_USER, pageSetup, L"footer", REG_SZ, L"&u", 6);

    for (const DWORD command : {DWORD{OLECMDID_SHOWPRINT}, DWORD{OLECMDID_SHOWPAGESETUP}}) {
        FakePrintParameters job;
        job.devMode = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DEVMODEW));
        auto* devMode = static_cast<DEVMODEW*>(::GlobalLock(job.devMode));
        devMode->dmSize = sizeof(DEVMODEW);
        devMode->dmFields = DM_ORIENTATION | DM_COPIES;
        devMode->dmOrientation = DMORIENT_LANDSCAPE;
        devMode->dmCopies = 3;
        ::GlobalUnlock(job.devMode);
        VARIANT in;
        ::VariantInit(&in);
        in.vt = VT_UNKNOWN;
        in.punkVal = static_cast<IHTMLEventObj2*>(&job);
        // Not handled by the host: the control goes on to its own dialog with these parameters.
        EXPECT_NE(commands->Exec(&kDocHostCommands, command, 0, &in, nullptr), S_OK) << command;
        EXPECT_EQ(job.texts[L"__IE_HeaderString"], L"&w&b&p의 &P페이지") << command;
        EXPECT_EQ(job.texts[L"__IE_FooterString"], L"&u&b&d") << command;
        devMode = static_cast<DEVMODEW*>(::GlobalLock(job.devMode));
        EXPECT_EQ(devMode->dmOrientation, DMORIENT_PORTRAIT) << command;
        EXPECT_NE(devMode->dmFields & DM_ORIENTATION, 0u) << command;
        EXPECT_EQ(devMode->dmCopies, 3) << command << ": the rest of the job is the user's";
        ::GlobalUnlock(job.devMode);
        ::GlobalFree(job.devMode);
    }
    // A job without printer settings of its own still gets the texts.
    FakePrintParameters bare;
    EXPECT_TRUE(win::ApplyPrintOptions(static_cast<IHTMLEventObj2*>(&bare)));
    EXPECT_EQ(bare.texts.size(), 2u);
    EXPECT_FALSE(win::ApplyPrintOptions(nullptr));

    auto read = [&](const wchar_t* name) {
        wchar_t value[64] = {};
        DWORD size = sizeof value;
        ::RegGetValueW(HKEY_CURRENT_USER, pageSetup, name, RRF_RT_REG_SZ, nullptr, value, &size);
        return std::wstring(value);
    };
    EXPECT_EQ(read(L"header"), L"&w");
    EXPECT_EQ(read(L"footer"), L"&u");
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, pageSetup, L"header");
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, pageSetup, L"footer");
}

TEST_F(WebBrowserWindow, ScriptErrorsAreAnsweredSoTheirDialogStaysClosed) {
    make();
    auto commands = SiteAs<IOleCommandTarget>(window->WB());
    ASSERT_TRUE(commands);
    // The control asks whether to show the dialog; "handled, go on running scripts" is
    // S_OK with true.
    VARIANT out;
    ::VariantInit(&out);
    EXPECT_EQ(commands->Exec(&kDocHostCommands, OLECMDID_SHOWSCRIPTERROR, 0, nullptr, &out), S_OK);
    EXPECT_EQ(out.vt, VT_BOOL);
    EXPECT_EQ(out.boolVal, VARIANT_TRUE);
    ::VariantClear(&out);
    // Other groups and commands are left to the control.
    EXPECT_NE(commands->Exec(nullptr, OLECMDID_SHOWSCRIPTERROR, 0, nullptr, nullptr), S_OK);
    EXPECT_NE(commands->Exec(&kDocHostCommands, OLECMDID_SHOWMESSAGE, 0, nullptr, nullptr), S_OK);
    EXPECT_FALSE(window->WB().browser() == nullptr);
    VARIANT_BOOL silent = VARIANT_TRUE;
    window->WB().browser()->get_Silent(&silent);
    EXPECT_EQ(silent, VARIANT_FALSE) << "the control's other dialogs stay";
}

TEST_F(WebBrowserWindow, CtrlNNeverReachesTheControl) {
    make();
    auto handler = SiteAs<IDocHostUIHandler>(window->WB());
    ASSERT_TRUE(handler);
    const HWND control = window->WB().controlWindow();
    ASSERT_NE(control, nullptr);
    struct Case {
        WPARAM key;
        bool ctrl;
        bool swallowed;
    };
    for (const Case& c : {Case{'N', true, true}, Case{'N', false, false}, Case{'M', true, false}}) {
        BYTE keys[256] = {};
        ::GetKeyboardState(keys);
        keys[VK_CONTROL] = c.ctrl ? 0x80 : 0;
        ::SetKeyboardState(keys);
        MSG m{control, WM_KEYDOWN, c.key, 0, 0, {0, 0}};
        // Both ways the key reaches the page: the window's message loop, and the control's
        // own question to its host.
        EXPECT_EQ(window->WB().preTranslateMessage(m), c.swallowed) << char(c.key) << c.ctrl;
        EXPECT_EQ(handler->TranslateAccelerator(&m, nullptr, 0) == S_OK, c.swallowed)
            << char(c.key) << c.ctrl;
        keys[VK_CONTROL] = 0;
        ::SetKeyboardState(keys);
    }
}
