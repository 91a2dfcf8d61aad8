// The full-page render against fake documents: a scroll box holding a content window stands
// for the browser control in its scroll box, and the fake document draws a known picture.
#include <windows.h>
#include <gtest/gtest.h>

#include <memory>

#include "client/win/web_fakes.h"
#include "win/common/handle.h"
#include "win/image/captured_images.h"
#include "win/image/dib.h"
#include "win/web/full_page_render.h"
#include "win/web/scroll_box.h"

using namespace tivolen;
using namespace tivolen::test;

namespace {

int Strip() {
    return ::GetSystemMetrics(SM_CXEDGE) + ::GetSystemMetrics(SM_CXVSCROLL);
}

// A window with a scroll box whose content window plays the browser control.
struct Bench {
    HWND parent = nullptr;
    std::unique_ptr<win::ScrollBox> box;
    HWND content = nullptr;

    Bench(int width, int height) {
        parent = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_CLIPCHILDREN, 0, 0, width, height,
                                   nullptr, nullptr, nullptr, nullptr);
        box = std::make_unique<win::ScrollBox>(parent, 0, 0, width, height);
        content = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, box->hwnd(),
                                    nullptr, nullptr, nullptr);
        box->setContent(content);
    }
    ~Bench() {
        box.reset();
        ::DestroyWindow(parent);
    }
    bool contentFillsBox() const {
        RECT client{};
        ::GetClientRect(box->hwnd(), &client);
        RECT r{};
        ::GetWindowRect(content, &r);
        POINT topLeft{r.left, r.top};
        ::ScreenToClient(box->hwnd(), &topLeft);
        return box->contentAligned() && topLeft.x == 0 && topLeft.y == 0 &&
               r.right - r.left == client.right && r.bottom - r.top == client.bottom;
    }
};

class WebFullPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

    void Render(Bench& bench, IDispatch* control) { win::RenderFullPage(control, *bench.box, bitmap); }
    win::BitmapInfo Size() const { return win::DescribeBitmap(bitmap.bitmap.get()); }

    Scene scene;
    win::CapturedBitmap bitmap;
};

void ExpectPattern(const win::CapturedBitmap& bitmap, std::initializer_list<int> xs,
                   std::initializer_list<int> ys) {
    const image::PixelBuffer pixels = win::PixelBufferFromBitmap(bitmap.bitmap.get());
    for (int y : ys)
        for (int x : xs) {
            const COLORREF c = PatternAt(x, y);
            const image::Rgb want{GetRValue(c), GetGValue(c), GetBValue(c)};
            EXPECT_EQ(pixels.pixel(x, y), want) << "at " << x << ", " << y;
        }
}

TEST_F(WebFullPage, PageOf980By3000GivesAnImageOf986By3000WithTheStripCut) {
    FakePage page(scene, "top", 0);
    page.body->scrollWidth = 980;
    page.body->scrollHeight = 3000;
    Bench bench(400, 300);
    SIZE duringDraw{};
    bool alignedDuringDraw = true;
    page.document->whileDrawing = [&] {
        duringDraw = bench.box->contentSize();
        alignedDuringDraw = bench.box->contentAligned();
    };
    Render(bench, page.browser);

    ASSERT_TRUE(bitmap.bitmap);
    EXPECT_EQ(Size().width, 986);
    EXPECT_EQ(Size().height, 3000);
    ExpectPattern(bitmap, {0, 1, 255, 256, 500, 985}, {0, 1, 767, 768, 1500, 2999});

    // The control was as large as the page while the page drew itself, out of its alignment.
    const int drawnWidth = 980 + Strip() + 6;
    EXPECT_EQ(duringDraw.cx, drawnWidth);
    EXPECT_EQ(duringDraw.cy, 3000);
    EXPECT_FALSE(alignedDuringDraw);
    ASSERT_EQ(page.document->draws.size(), 1u);
    const FakeDocument::DrawCall& call = page.document->draws[0];
    EXPECT_EQ(call.aspect, static_cast<DWORD>(DVASPECT_CONTENT));
    EXPECT_EQ(call.index, 1);
    EXPECT_TRUE(call.noAspectInfo);
    EXPECT_TRUE(call.noTargetDevice);
    EXPECT_EQ(call.bounds.left, 0);
    EXPECT_EQ(call.bounds.top, 0);
    EXPECT_EQ(call.bounds.right, drawnWidth);
    EXPECT_EQ(call.bounds.bottom, 3000);
    EXPECT_TRUE(call.noWindowBounds);
    EXPECT_TRUE(call.noContinue);
    EXPECT_EQ(call.continueArg, 0u);
    // The off-screen surface has the page's size and the screen's format.
    EXPECT_EQ(call.bitmapWidth, drawnWidth);
    EXPECT_EQ(call.bitmapHeight, 3000);
    const win::WindowDc screen(nullptr);
    EXPECT_EQ(win::DescribeBitmap(bitmap.bitmap.get()).bitsPerPixel,
              ::GetDeviceCaps(screen.get(), BITSPIXEL));

    EXPECT_TRUE(bench.contentFillsBox());
}

TEST_F(WebFullPage, ImageSizeDoesNotDependOnTheWindowSize) {
    for (const SIZE window : {SIZE{120, 90}, SIZE{640, 480}, SIZE{1200, 900}}) {
        Scene s;
        FakePage page(s, "top", 0);
        page.body->scrollWidth = 980;
        page.body->scrollHeight = 3000;
        Bench bench(window.cx, window.cy);
        win::CapturedBitmap image;
        win::RenderFullPage(page.browser, *bench.box, image);
        const win::BitmapInfo info = win::DescribeBitmap(image.bitmap.get());
        EXPECT_EQ(info.width, 986) << window.cx;
        EXPECT_EQ(info.height, 3000) << window.cx;
        EXPECT_TRUE(bench.contentFillsBox());
    }
}

TEST_F(WebFullPage, EmptyBodyGivesHeight768) {
    FakePage page(scene, "top", 0);
    page.body->scrollWidth = 980;
    page.body->scrollHeight = 0;
    Bench bench(400, 300);
    Render(bench, page.browser);
    EXPECT_EQ(Size().width, 986);
    EXPECT_EQ(Size().height, 768);
    ExpectPattern(bitmap, {0, 985}, {0, 767});
    EXPECT_TRUE(bench.contentFillsBox());
}

TEST_F(WebFullPage, FramesLargerThanTheBodyWidenAndHeightenTheImage) {
    FakePage page(scene, "top", 0);
    page.body->scrollWidth = 500;
    page.body->scrollHeight = 400;
    FakePage wide(scene, "wide", 1);
    FakePage tall(scene, "tall", 2);
    wide.root->scrollWidth = 1200;
    wide.root->scrollHeight = 300;
    tall.root->scrollWidth = 800;
    tall.root->scrollHeight = 2600;
    page.addFrame(wide);
    page.addFrame(tall);
    Bench bench(400, 300);
    Render(bench, page.browser);
    EXPECT_EQ(Size().width, 1200 - Strip());
    EXPECT_EQ(Size().height, 2600);
    ExpectPattern(bitmap, {0, 1200 - Strip() - 1}, {0, 2599});
}

TEST_F(WebFullPage, FrameRefusingAccessStopsTheFrameLoopWithoutFailing) {
    FakePage page(scene, "top", 0);
    page.body->scrollWidth = 500;
    page.body->scrollHeight = 400;
    FakePage first(scene, "first", 1);
    FakePage foreign(scene, "foreign", 2);
    FakePage last(scene, "last", 3);
    first.root->scrollWidth = 900;
    first.root->scrollHeight = 1100;
    foreign.window->refuseDocument = true;
    last.root->scrollWidth = 2000;
    last.root->scrollHeight = 4000;
    page.addFrame(first);
    page.addFrame(foreign);
    page.addFrame(last);
    Bench bench(400, 300);
    Render(bench, page.browser);
    EXPECT_EQ(Size().width, 900 - Strip());
    EXPECT_EQ(Size().height, 1100);
    EXPECT_EQ(page.document->draws.size(), 1u);
    EXPECT_TRUE(bench.contentFillsBox());
}

TEST_F(WebFullPage, NoDocumentLeavesTheBitmapUntouched) {
    FakePage page(scene, "top", 0);
    page.browser->document = nullptr;
    Bench bench(400, 300);
    win::SizeImage(win::HandleOf(bitmap), 7, 5);
    const HBITMAP before = bitmap.bitmap.get();
    Render(bench, page.browser);
    EXPECT_EQ(bitmap.bitmap.get(), before);
    EXPECT_EQ(Size().width, 7);
    EXPECT_TRUE(bench.contentFillsBox());

    win::CapturedBitmap empty;
    win::RenderFullPage(page.browser, *bench.box, empty);
    EXPECT_FALSE(empty.bitmap);
    win::RenderFullPage(nullptr, *bench.box, empty);
    EXPECT_FALSE(empty.bitmap);
    page.browser->documentResult = E_FAIL;
    win::RenderFullPage(page.browser, *bench.box, empty);
    EXPECT_FALSE(empty.bitmap);
    EXPECT_TRUE(bench.contentFillsBox());
}

TEST_F(WebFullPage, DocumentWithoutBodyYetLeavesTheBitmapUntouched) {
    FakePage page(scene, "top", 0);
    page.document->body = nullptr;
    Bench bench(400, 300);
    Render(bench, page.browser);
    EXPECT_FALSE(bitmap.bitmap);
    EXPECT_TRUE(page.document->draws.empty());
    EXPECT_TRUE(bench.contentFillsBox());
}

TEST_F(WebFullPage, DocumentThatCannotDrawLeavesTheBitmapUntouchedButTheControlWasResized) {
    FakePage page(scene, "top", 0);
    page.body->scrollWidth = 980;
    page.body->scrollHeight = 3000;
    page.document->view = false;
    Bench bench(400, 300);
    Render(bench, page.browser);
    EXPECT_FALSE(bitmap.bitmap);
    EXPECT_TRUE(bench.contentFillsBox());
}

TEST_F(WebFullPage, DrawResultIsNotLookedAt) {
    FakePage page(scene, "top", 0);
    page.body->scrollWidth = 300;
    page.body->scrollHeight = 200;
    page.document->drawResult = E_FAIL;
    Bench bench(400, 300);
    Render(bench, page.browser);
    EXPECT_EQ(Size().width, 306);
    EXPECT_EQ(Size().height, 200);
}

TEST_F(WebFullPage, ControlFillsItsWindowAfterARenderAndFollowsItsSize) {
    FakePage page(scene, "top", 0);
    page.body->scrollWidth = 980;
    page.body->scrollHeight = 3000;
    Bench bench(400, 300);
    Render(bench, page.browser);
    ::SetWindowPos(bench.box->hwnd(), nullptr, 0, 0, 333, 222, SWP_NOZORDER | SWP_NOMOVE);
    EXPECT_TRUE(bench.contentFillsBox());
    // No scroll bars once the control fills the box again.
    EXPECT_FALSE(::GetWindowLongW(bench.box->hwnd(), GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL));
}

TEST_F(WebFullPage, ScrollBoxShowsScrollBarsWhileTheContentIsLarger) {
    Bench bench(400, 300);
    bench.box->releaseContent();
    bench.box->setContentSize(1000, 3000);
    const LONG style = ::GetWindowLongW(bench.box->hwnd(), GWL_STYLE);
    EXPECT_TRUE(style & WS_VSCROLL);
    EXPECT_TRUE(style & WS_HSCROLL);
    EXPECT_EQ(bench.box->contentSize().cx, 1000);
    EXPECT_EQ(bench.box->contentSize().cy, 3000);
    ::SendMessageW(bench.box->hwnd(), WM_VSCROLL, SB_PAGEDOWN, 0);
    RECT r{};
    ::GetWindowRect(bench.content, &r);
    POINT p{r.left, r.top};
    ::ScreenToClient(bench.box->hwnd(), &p);
    EXPECT_LT(p.y, 0);
    bench.box->alignContent();
    EXPECT_TRUE(bench.contentFillsBox());
}

TEST_F(WebFullPage, NothingIsLeftReferenced) {
    FakePage page(scene, "top", 0);
    FakePage frame(scene, "frame", 1);
    frame.root->scrollWidth = 600;
    page.addFrame(frame);
    page.body->scrollWidth = 300;
    page.body->scrollHeight = 200;
    Bench bench(400, 300);
    Render(bench, page.browser);
    for (IUnknown* u : scene.owned) {
        u->AddRef();
        EXPECT_EQ(u->Release(), 1u);
    }
}

}  // namespace
