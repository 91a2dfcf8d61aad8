/*
 * Answers the grabber's questions about pointer, windows, threads and monitors, and draws into its
 * images. Drawing here finds the image's bitmap, returns if there is none, selects it into a
 * short-lived memory DC, draws, and lets the DC's owner put the old bitmap back. A failed pointer
 * read, screen copy or fill throws, while window and cursor lookups report failure through an
 * empty or zero result.
 */
#include "win/capture/desktop.h"

#include "core/error.h"
#include "win/common/error.h"
#include "win/common/handle.h"
#include "win/common/text.h"
#include "win/common/window.h"
#include "win/image/captured_images.h"
#include "win/image/dib.h"

namespace tivolen::win {

namespace {

HCURSOR ToHcursor(capture::CursorHandle c) {
    return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(c));
}

// A memory DC compatible with the screen with the image's bitmap selected, for drawing into it.
class ImageDc {
public:
    explicit ImageDc(HBITMAP bitmap) : dc_(::CreateCompatibleDC(nullptr)) {
        if (!dc_) ThrowSystemResourceError();
        ::SetLastError(0);
        // The last error was cleared because GDI may fail without setting one; a stale code would
        // otherwise supply the wrong message.
        const HGDIOBJ old = ::SelectObject(dc_.get(), bitmap);
        // Throwing here skips ~ImageDc, which would have nothing to restore, but the dc_ member
        // still deletes the DC.
        if (!old || old == HGDI_ERROR) ThrowSystemResourceError();
        old_ = old;
    }
    ImageDc(const ImageDc&) = delete;
    ImageDc& operator=(const ImageDc&) = delete;
    // Runs before dc_ is destroyed, so the bitmap is out of the DC by then and can be selected
    // elsewhere or deleted.
    ~ImageDc() { ::SelectObject(dc_.get(), old_); }
    HDC get() const { return dc_.get(); }

private:
    MemoryDc dc_;
    HGDIOBJ old_ = nullptr;
};

}  // namespace

Win32DesktopOps::Win32DesktopOps(RegionFrameWindow regionFrame, FullPageRenderer renderFullPage)
    : regionFrame_(std::move(regionFrame)), renderFullPage_(std::move(renderFullPage)) {}

capture::ScreenPoint Win32DesktopOps::cursorPos() {
    POINT p{};
    if (!::GetCursorPos(&p)) ThrowLastError("Cannot read the mouse pointer's position");
    return {p.x, p.y};
}

capture::WindowId Win32DesktopOps::windowFromPoint(capture::ScreenPoint p) {
    // Where no window is found the id is 0, which isWindow and windowRect turn away.
    return ToWindowId(::WindowFromPoint(POINT{p.x, p.y}));
}

bool Win32DesktopOps::isWindow(capture::WindowId w) {
    return w != 0 && ::IsWindow(ToHwnd(w));
}

capture::ThreadId Win32DesktopOps::windowThread(capture::WindowId w) {
    return ::GetWindowThreadProcessId(ToHwnd(w), nullptr);
}

capture::ThreadId Win32DesktopOps::currentThread() {
    return ::GetCurrentThreadId();
}

bool Win32DesktopOps::attachThreadInput(capture::ThreadId from, capture::ThreadId to, bool attach) {
    return ::AttachThreadInput(from, to, attach ? TRUE : FALSE) != FALSE;
}

capture::CursorHandle Win32DesktopOps::currentCursor() {
    // GetCursor knows only the cursor of the calling thread's input queue; another thread's cursor
    // shows up here only while attachThreadInput joins the two.
    return static_cast<capture::CursorHandle>(reinterpret_cast<std::uintptr_t>(::GetCursor()));
}

std::optional<capture::ScreenPoint> Win32DesktopOps::cursorHotSpot(capture::CursorHandle cursor) {
    ICONINFO info{};
    if (!::GetIconInfo(ToHcursor(cursor), &info)) return std::nullopt;
    // GetIconInfo hands out copies of the cursor's bitmaps; they are ours to delete.
    const BitmapHandle mask(info.hbmMask), color(info.hbmColor);
    // A monochrome cursor has no colour bitmap; its owner then holds null and closes nothing.
    return capture::ScreenPoint{static_cast<int>(info.xHotspot), static_cast<int>(info.yHotspot)};
}

// x and y place the cursor's upper-left corner in image pixels, not its hot spot. Setting up the
// DC can still throw.
void Win32DesktopOps::drawCursor(capture::ImageHandle image, capture::CursorHandle cursor, int x, int y) {
    const HBITMAP bitmap = BitmapOf(image);
    if (!bitmap) return;  // an empty image has nothing to draw on
    ImageDc dc(bitmap);
    // Drawing the cursor is a finishing touch: a cursor that can't be drawn leaves the capture as
    // it is rather than failing it.
    ::DrawIconEx(dc.get(), x, y, ToHcursor(cursor), 0, 0, 0, nullptr, DI_NORMAL);
}

capture::ScreenPoint Win32DesktopOps::primaryScreenSize() {
    return {::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
}

// Left and top are negative when a monitor lies left of or above the primary one: two 1920-pixel
// screens with the primary on the right give left -1920 and width 3840.
Rect Win32DesktopOps::virtualScreen() {
    return {::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
            ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

std::vector<Rect> Win32DesktopOps::monitorRects() {
    std::vector<Rect> monitors;
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR, HDC, LPRECT r, LPARAM data) -> BOOL {
            // An exception, such as push_back running out of memory, must not travel through the
            // system's enumeration code.
            return Guarded(nullptr, BOOL{FALSE}, [&] {
                reinterpret_cast<std::vector<Rect>*>(data)->push_back(
                    {r->left, r->top, r->right - r->left, r->bottom - r->top});
                return TRUE;
            });
        },
        reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}

capture::WindowId Win32DesktopOps::foregroundWindow() {
    return ToWindowId(::GetForegroundWindow());
}

std::optional<Rect> Win32DesktopOps::windowRect(capture::WindowId w) {
    RECT r{};
    if (w == 0 || !::GetWindowRect(ToHwnd(w), &r)) return std::nullopt;
    return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Rect Win32DesktopOps::regionFrameRect() {
    const HWND frame = regionFrame_ ? regionFrame_() : nullptr;
    RECT r{};
    if (!frame || !::GetWindowRect(frame, &r)) return {};
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void Win32DesktopOps::sizeImage(capture::ImageHandle image, int width, int height) {
    SizeImage(image, width, height);
}

// The bitmap's own size sets the extent, so sizeImage has to come first. With a 200 x 100 image,
// left -50 and top 10 copy screen columns -50 to 149 and rows 10 to 109.
void Win32DesktopOps::copyFromScreen(capture::ImageHandle image, int left, int top) {
    const HBITMAP bitmap = BitmapOf(image);
    if (!bitmap) return;
    const BitmapInfo size = DescribeBitmap(bitmap);
    ImageDc dc(bitmap);
    WindowDc screen(nullptr);
    if (!screen) ThrowSystemResourceError();
    ::SetLastError(0);
    if (!::BitBlt(dc.get(), 0, 0, size.width, size.height, screen.get(), left, top,
                  capture::kCaptureRasterOp))
        ThrowSystemResourceError();
}

// The part is in image pixels, not screen coordinates; whatever reaches past the bitmap's edges is
// clipped.
void Win32DesktopOps::fillBlack(capture::ImageHandle image, const Rect& part) {
    const HBITMAP bitmap = BitmapOf(image);
    if (!bitmap) return;
    ImageDc dc(bitmap);
    ::SetLastError(0);
    if (!::PatBlt(dc.get(), part.left, part.top, part.width, part.height, BLACKNESS))
        ThrowSystemResourceError();
}

void Win32DesktopOps::renderFullPage(capture::ImageHandle image) {
    // Calling an empty std::function would throw, hence the test; an exception from the renderer
    // itself goes on to the caller.
    if (renderFullPage_) renderFullPage_(image);
}

}  // namespace tivolen::win
