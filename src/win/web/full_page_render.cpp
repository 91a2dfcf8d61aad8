#include "win/web/full_page_render.h"

#include <oleidl.h>

#include "core/web/full_page.h"
#include "win/common/error.h"
#include "win/common/handle.h"
#include "win/image/dib.h"
#include "win/web/automation.h"
#include "win/web/scroll_box.h"

namespace tivolen::win {

namespace {

// The control's Document property.
constexpr DISPID kDocumentId = 203;

// The document's scroll sizes, read through automation names as a script would.
class AutomationPage final : public web::PageExtentSource {
public:
    explicit AutomationPage(IDispatch* document) : document_(document) {}

    int bodyScrollWidth() override { return WholeNumberOf(GetProperty(body(), L"scrollWidth")); }
    int bodyScrollHeight() override { return WholeNumberOf(GetProperty(body(), L"scrollHeight")); }
    int frameCount() override { return WholeNumberOf(GetProperty(frames(), L"length")); }
    int frameScrollWidth(int index) override {
        return WholeNumberOf(GetProperty(frameRoot(index).Get(), L"scrollWidth"));
    }
    int frameScrollHeight(int index) override {
        return WholeNumberOf(GetProperty(frameRoot(index).Get(), L"scrollHeight"));
    }

private:
    IDispatch* body() {
        if (!body_) body_ = DispatchOf(GetProperty(document_, L"body"));
        return body_.Get();
    }
    IDispatch* frames() {
        if (!frames_) frames_ = DispatchOf(GetProperty(document_, L"frames"));
        return frames_.Get();
    }
    // frames.item(index).document.documentElement
    ComPtr<IDispatch> frameRoot(int index) {
        const ComPtr<IDispatch> window = DispatchOf(GetItem(frames(), L"item", index));
        const ComPtr<IDispatch> document = DispatchOf(GetProperty(window.Get(), L"document"));
        return DispatchOf(GetProperty(document.Get(), L"documentElement"));
    }

    IDispatch* document_;
    ComPtr<IDispatch> body_;
    ComPtr<IDispatch> frames_;
};

web::ScrollBarMetrics SystemScrollBarMetrics() {
    return {::GetSystemMetrics(SM_CXEDGE), ::GetSystemMetrics(SM_CXVSCROLL)};
}

// An off-screen surface in the screen's format. The DC goes first (members are destroyed in
// reverse order), so the bitmap is no longer selected when it is deleted.
struct Surface {
    BitmapHandle bitmap;
    MemoryDc dc;
};

Surface MakeSurface() {
    WindowDc screen(nullptr);
    if (!screen) ThrowSystemResourceError();
    Surface s;
    s.dc.reset(::CreateCompatibleDC(screen.get()));
    if (!s.dc) ThrowSystemResourceError();
    return s;
}

void SizeSurface(Surface& s, int width, int height) {
    WindowDc screen(nullptr);
    if (!screen) ThrowSystemResourceError();
    BitmapHandle bitmap(::CreateCompatibleBitmap(screen.get(), width, height));
    if (!bitmap) ThrowSystemResourceError();
    ::SelectObject(s.dc.get(), bitmap.get());  // the DC's first bitmap needs no restoring
    s.bitmap = std::move(bitmap);
}

void Copy(HDC from, HBITMAP to, int width, int height) {
    MemoryDc dc(::CreateCompatibleDC(from));
    if (!dc) ThrowSystemResourceError();
    SelectGuard select(dc.get(), to);
    if (!::BitBlt(dc.get(), 0, 0, width, height, from, 0, 0, SRCCOPY)) ThrowSystemResourceError();
}

// Narrows the bitmap to `width`, keeping its left part, as a bitmap's width is changed in place.
void KeepLeftPart(CapturedBitmap& bitmap, int width) {
    const BitmapInfo info = DescribeBitmap(bitmap.bitmap.get());
    CapturedBitmap narrowed;
    SizeImage(HandleOf(narrowed), width, info.height);
    if (narrowed.bitmap) {
        MemoryDc source(::CreateCompatibleDC(nullptr));
        if (!source) ThrowSystemResourceError();
        SelectGuard select(source.get(), bitmap.bitmap.get());
        Copy(source.get(), narrowed.bitmap.get(), width, info.height);
    }
    bitmap.bitmap = std::move(narrowed.bitmap);
}

void DrawAndCopy(IDispatch* document, Surface& surface, ScrollBox& box, CapturedBitmap& bitmap, int width,
                 int height, const web::ScrollBarMetrics& metrics) {
    ComPtr<IViewObject> view;
    if (FAILED(document->QueryInterface(IID_PPV_ARGS(view.put()))) || !view) return;
    IgnoreFailure("the document's or the GDI's failure: what was done so far stands", [&] {
        const RECTL bounds{0, 0, width, height};
        view->Draw(DVASPECT_CONTENT, 1, nullptr, nullptr, nullptr, surface.dc.get(), &bounds, nullptr,
                   nullptr, 0);
        const SIZE control = box.contentSize();
        SizeImage(HandleOf(bitmap), control.cx, control.cy);
        if (bitmap.bitmap) Copy(surface.dc.get(), bitmap.bitmap.get(), control.cx, control.cy);
        // The strip at the right where the page's vertical scroll bar and edge were drawn.
        if (bitmap.bitmap) KeepLeftPart(bitmap, web::KeptWidth(control.cx, metrics));
    });
}

}  // namespace

void RenderFullPage(IDispatch* control, ScrollBox& box, CapturedBitmap& bitmap) noexcept {
    // A render is best effort: whatever fails ends it there, and the capture goes on with the
    // bitmap as it then is.
    IgnoreFailure("no off-screen surface: nothing can be drawn", [&] {
        Surface surface = MakeSurface();
        ComPtr<IDispatch> document;
        if (control) {
            IgnoreFailure("nothing loaded yet: there is no document, and nothing to draw",
                          [&] { document = DispatchOrNull(GetPropertyById(control, kDocumentId)); });
        }
        if (!document) return;
        IgnoreFailure("no body yet while the page loads, or a size that is not a number", [&] {
            const web::ScrollBarMetrics metrics = SystemScrollBarMetrics();
            AutomationPage page(document.Get());
            const Size size = web::MeasurePage(page, metrics);
            // Out of its alignment and as large as the page: the scroll box shows scroll bars
            // meanwhile.
            box.releaseContent();
            box.setContentSize(size.width, size.height);
            SizeSurface(surface, size.width, size.height);
            DrawAndCopy(document.Get(), surface, box, bitmap, size.width, size.height, metrics);
        });
    });
    // After every path: the control fills its window again.
    IgnoreFailure("the control keeps its size; the capture is done either way", [&] { box.alignContent(); });
}

}  // namespace tivolen::win
