// Document access and the page-step probe against fake document objects: the lookup asks a
// real window for its document through the accessibility library, and Page Down goes to a real
// window, which moves the fakes' scroll positions.
#include <windows.h>
#include <gtest/gtest.h>

#include "client/win/web_fakes.h"
#include "core/error.h"
#include "win/web/document_access.h"

using namespace tivolen;
using namespace tivolen::test;
using win::ComPtr;

namespace {

class WebDocumentAccess : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

    // The browser object behind the window, as the browser window's completion handler gets it.
    int ProbeThroughWindow(DocumentWindow& window, int& frameIndex) {
        ComPtr<IWebBrowser2> browser;
        EXPECT_EQ(win::BrowserFromWindow(window.hwnd(), browser), S_OK);
        return win::PageStep(window.hwnd(), browser.Get(), frameIndex);
    }

    Scene scene;
};

bool SameObject(IUnknown* a, IUnknown* b) {
    ComPtr<IUnknown> x, y;
    if (a) a->QueryInterface(IID_PPV_ARGS(x.put()));
    if (b) b->QueryInterface(IID_PPV_ARGS(y.put()));
    return x.Get() == y.Get();
}

TEST_F(WebDocumentAccess, WindowThatIsNoDocumentWindowGivesAFailureAndLeavesTheBrowser) {
    FakePage page(scene, "top", 0);
    HWND plain =
        ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ComPtr<IWebBrowser2> browser = static_cast<IWebBrowser2*>(page.browser);
    EXPECT_NE(win::BrowserFromWindow(plain, browser), S_OK);
    EXPECT_EQ(browser.Get(), static_cast<IWebBrowser2*>(page.browser));
    ::DestroyWindow(plain);
}

TEST_F(WebDocumentAccess, NoWindowAtAllGivesAFailure) {
    ComPtr<IWebBrowser2> browser;
    EXPECT_NE(win::BrowserFromWindow(nullptr, browser), S_OK);
    EXPECT_FALSE(browser);
}

TEST_F(WebDocumentAccess, DocumentWindowGivesTheBrowserBehindTheDocumentsWindow) {
    FakePage page(scene, "top", 0);
    DocumentWindow window(scene, page.document);
    ComPtr<IWebBrowser2> browser;
    ASSERT_EQ(win::BrowserFromWindow(window.hwnd(), browser), S_OK);
    EXPECT_TRUE(SameObject(browser.Get(), static_cast<IWebBrowser2*>(page.browser)));
}

TEST_F(WebDocumentAccess, DocumentWhoseWindowHasNoBrowserGivesSuccessAndAnEmptyBrowser) {
    FakePage page(scene, "top", 0);
    FakePage other(scene, "other", 1);
    page.window->browser = nullptr;
    DocumentWindow window(scene, page.document);
    ComPtr<IWebBrowser2> browser = static_cast<IWebBrowser2*>(other.browser);
    EXPECT_EQ(win::BrowserFromWindow(window.hwnd(), browser), S_OK);
    EXPECT_FALSE(browser);
}

TEST_F(WebDocumentAccess, DocumentWhoseWindowOffersNoServicesRaises) {
    FakePage page(scene, "top", 0);
    page.window->services = false;
    DocumentWindow window(scene, page.document);
    ComPtr<IWebBrowser2> browser;
    EXPECT_THROW(win::BrowserFromWindow(window.hwnd(), browser), Error);
}

TEST_F(WebDocumentAccess, DocumentWithoutParentWindowRaises) {
    FakePage page(scene, "top", 0);
    page.document->parent = nullptr;
    DocumentWindow window(scene, page.document);
    ComPtr<IWebBrowser2> browser;
    EXPECT_THROW(win::BrowserFromWindow(window.hwnd(), browser), Error);
}

TEST_F(WebDocumentAccess, BrowserFromDispatchAsksTheBrowserService) {
    FakePage page(scene, "top", 0);
    ComPtr<IWebBrowserApp> browser;
    win::BrowserFromDispatch(static_cast<IHTMLWindow2*>(page.window), browser);
    EXPECT_TRUE(SameObject(browser.Get(), static_cast<IWebBrowser2*>(page.browser)));

    page.window->browser = nullptr;
    win::BrowserFromDispatch(static_cast<IHTMLWindow2*>(page.window), browser);
    EXPECT_FALSE(browser);

    page.window->browser = static_cast<IWebBrowser2*>(page.browser);
    page.window->services = false;
    win::BrowserFromDispatch(static_cast<IHTMLWindow2*>(page.window), browser);
    EXPECT_FALSE(browser);

    win::BrowserFromDispatch(nullptr, browser);
    EXPECT_FALSE(browser);
}

TEST_F(WebDocumentAccess, DocumentFromDispatchReadsTheBrowsersDocument) {
    FakePage page(scene, "top", 0);
    ComPtr<IHTMLDocument2> document;
    win::DocumentFromDispatch(static_cast<IHTMLWindow2*>(page.window), document);
    EXPECT_TRUE(SameObject(document.Get(), static_cast<IHTMLDocument2*>(page.document)));

    // A browser showing something that is not an HTML document.
    page.browser->document = static_cast<IHTMLFramesCollection2*>(page.frames);
    win::DocumentFromDispatch(static_cast<IHTMLWindow2*>(page.window), document);
    EXPECT_FALSE(document);

    page.browser->document = nullptr;
    win::DocumentFromDispatch(static_cast<IHTMLWindow2*>(page.window), document);
    EXPECT_FALSE(document);

    page.browser->documentResult = E_ACCESSDENIED;
    EXPECT_THROW(win::DocumentFromDispatch(static_cast<IHTMLWindow2*>(page.window), document), Error);

    page.window->services = false;
    win::DocumentFromDispatch(static_cast<IHTMLWindow2*>(page.window), document);
    EXPECT_FALSE(document);
}

TEST_F(WebDocumentAccess, BodyStepOf614WinsOverTheDocumentElement) {
    FakePage page(scene, "top", 0);
    page.body->step = 614;
    page.root->step = 700;
    DocumentWindow window(scene, page.document);
    int frameIndex = -1;
    EXPECT_EQ(ProbeThroughWindow(window, frameIndex), 614);
    EXPECT_EQ(frameIndex, -1);
    const std::vector<std::string> expected = {"Document",       "focus top root", "Document",
                                               "focus top body", "page down",      "key up"};
    EXPECT_EQ(scene.log, expected);
}

TEST_F(WebDocumentAccess, DocumentElementStepWhenTheBodyStays) {
    FakePage page(scene, "top", 0);
    page.root->step = 560;
    DocumentWindow window(scene, page.document);
    int frameIndex = -1;
    EXPECT_EQ(ProbeThroughWindow(window, frameIndex), 560);
}

TEST_F(WebDocumentAccess, BodyScrolledToItsEndGivesZeroWithoutLookingAtFrames) {
    FakePage page(scene, "top", 0);
    FakePage frame(scene, "frame", 1);
    page.addFrame(frame);
    frame.body->step = 300;
    page.body->top = 2400;
    page.body->step = 614;
    page.body->end = 2400;
    DocumentWindow window(scene, page.document);
    int frameIndex = -1;
    EXPECT_EQ(ProbeThroughWindow(window, frameIndex), 0);
    EXPECT_FALSE(scene.logged("length"));
    EXPECT_EQ(frameIndex, -1);
}

TEST_F(WebDocumentAccess, SecondOfTwoFramesIsFoundFirst) {
    FakePage page(scene, "top", 0);
    FakePage first(scene, "first", 1);
    FakePage second(scene, "second", 2);
    page.addFrame(first);
    page.addFrame(second);
    first.body->step = 250;
    second.body->step = 400;
    DocumentWindow window(scene, page.document);
    int frameIndex = -1;
    EXPECT_EQ(ProbeThroughWindow(window, frameIndex), 400);
    EXPECT_EQ(frameIndex, 1);
    EXPECT_TRUE(scene.logged("focus second"));
    EXPECT_FALSE(scene.logged("focus first"));
    EXPECT_FALSE(scene.logged("item 0"));
}

TEST_F(WebDocumentAccess, GivenFrameIndexAndAStepInAnotherFrameGivesZero) {
    FakePage page(scene, "top", 0);
    FakePage first(scene, "first", 1);
    FakePage second(scene, "second", 2);
    page.addFrame(first);
    page.addFrame(second);
    second.body->step = 400;
    DocumentWindow window(scene, page.document);
    int frameIndex = 0;
    EXPECT_EQ(ProbeThroughWindow(window, frameIndex), 0);
    EXPECT_EQ(frameIndex, 1);

    frameIndex = 1;
    second.body->top = 0;
    EXPECT_EQ(ProbeThroughWindow(window, frameIndex), 400);
}

TEST_F(WebDocumentAccess, UnreachableFrameIsPassedOver) {
    FakePage page(scene, "top", 0);
    FakePage first(scene, "first", 1);
    FakePage second(scene, "second", 2);
    page.addFrame(first);
    page.addFrame(second);
    first.body->step = 250;
    second.body->step = 400;
    second.window->services = false;  // no browser to be reached behind the frame's window
    DocumentWindow window(scene, page.document);
    int frameIndex = -1;
    EXPECT_EQ(ProbeThroughWindow(window, frameIndex), 250);
    EXPECT_EQ(frameIndex, 0);
    EXPECT_FALSE(scene.logged("focus second"));
}

TEST_F(WebDocumentAccess, FrameThatRefusesAccessIsPassedOver) {
    FakePage page(scene, "top", 0);
    FakePage first(scene, "first", 1);
    FakePage second(scene, "second", 2);
    page.addFrame(first);
    page.addFrame(second);
    first.body->step = 250;
    page.frames->refuseItems = {1};
    DocumentWindow window(scene, page.document);
    int frameIndex = -1;
    EXPECT_EQ(ProbeThroughWindow(window, frameIndex), 250);
    EXPECT_EQ(frameIndex, 0);
}

TEST_F(WebDocumentAccess, FrameSetBodyLeadsIntoTheNestedFrames) {
    FakePage page(scene, "top", 0);
    FakePage set(scene, "set", 1);
    FakePage inner0(scene, "inner0", 2);
    FakePage inner1(scene, "inner1", 3);
    page.addFrame(set);
    set.addFrame(inner0);
    set.addFrame(inner1);
    set.body->textContainer = false;  // a frame set
    inner0.body->step = 330;
    DocumentWindow window(scene, page.document);
    int frameIndex = -1;
    EXPECT_EQ(ProbeThroughWindow(window, frameIndex), 330);
    EXPECT_EQ(frameIndex, 0);
    EXPECT_FALSE(scene.logged("focus set"));
}

TEST_F(WebDocumentAccess, FrameDocumentElementMovingCountsBeforeItsBody) {
    FakePage page(scene, "top", 0);
    FakePage frame(scene, "frame", 1);
    page.addFrame(frame);
    frame.body->step = 300;
    frame.root->step = 520;
    DocumentWindow window(scene, page.document);
    int frameIndex = -1;
    EXPECT_EQ(ProbeThroughWindow(window, frameIndex), 520);
}

TEST_F(WebDocumentAccess, BrowserWithoutDocumentGivesZero) {
    FakePage page(scene, "top", 0);
    page.browser->document = nullptr;
    int frameIndex = -1;
    DocumentWindow window(scene, page.document);
    EXPECT_EQ(win::PageStep(window.hwnd(), page.browser, frameIndex), 0);
    EXPECT_FALSE(scene.logged("page down"));
    page.document->document3 = false;  // not an HTML document with a document element
    page.browser->document = static_cast<IHTMLDocument2*>(page.document);
    EXPECT_EQ(win::PageStep(window.hwnd(), page.browser, frameIndex), 0);
    EXPECT_EQ(win::PageStep(window.hwnd(), nullptr, frameIndex), 0);
}

TEST_F(WebDocumentAccess, BodyThatIsNoElementRaises) {
    FakePage page(scene, "top", 0);
    page.body->element2 = false;
    DocumentWindow window(scene, page.document);
    int frameIndex = -1;
    EXPECT_THROW(win::PageStep(window.hwnd(), page.browser, frameIndex), Error);
    page.body->element2 = true;
    page.body->refuseFocus = true;
    EXPECT_THROW(win::PageStep(window.hwnd(), page.browser, frameIndex), Error);
}

TEST_F(WebDocumentAccess, DocumentElementRefusingTheFocusIsIgnored) {
    FakePage page(scene, "top", 0);
    page.root->refuseFocus = true;
    page.body->step = 614;
    DocumentWindow window(scene, page.document);
    int frameIndex = -1;
    EXPECT_EQ(win::PageStep(window.hwnd(), page.browser, frameIndex), 614);
}

TEST_F(WebDocumentAccess, FramePageStepRaisesOnlyForItsOwnFrames) {
    FakePage page(scene, "top", 0);
    page.document->frames = nullptr;
    DocumentWindow window(scene, page.document);
    int frameIndex = -1;
    EXPECT_THROW(win::FramePageStep(window.hwnd(), page.document, frameIndex), Error);
}

TEST_F(WebDocumentAccess, NothingIsLeftReferenced) {
    {
        FakePage page(scene, "top", 0);
        FakePage first(scene, "first", 1);
        page.addFrame(first);
        first.body->step = 250;
        int frameIndex = -1;
        DocumentWindow window(scene, page.document);
        EXPECT_EQ(win::PageStep(window.hwnd(), page.browser, frameIndex), 250);
        for (IUnknown* u : scene.owned) {
            u->AddRef();
            EXPECT_EQ(u->Release(), 1u);
        }
    }
}

}  // namespace
