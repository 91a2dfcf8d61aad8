#pragma once
// The screen grabber's decisions: which rectangle of the desktop each mode copies, where the
// cursor goes, and how the cursor of another program's thread is found. The system calls are
// DesktopOps, one Win32 call (or one GDI sequence) each.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/capture/capture_command.h"

namespace tivolen::capture {

using WindowId = std::uintptr_t;  // HWND; 0 is no window
using ThreadId = std::uint32_t;
enum class CursorHandle : std::uintptr_t { None = 0 };  // HCURSOR, borrowed, never destroyed

struct ScreenPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// The region frame's hole: 6 pixels in from its left, right and bottom edges, 22 from the top.
inline constexpr int kRegionInsetSide = 6;
inline constexpr int kRegionInsetTop = 22;

// SRCCOPY | CAPTUREBLT: layered (translucent) windows are part of the copy.
inline constexpr std::uint32_t kCaptureRasterOp = 0x40CC0020;

struct CursorSnapshot {
    CursorHandle cursor = CursorHandle::None;
    int x = 0;
    int y = 0;
    friend bool operator==(const CursorSnapshot&, const CursorSnapshot&) = default;
};

class DesktopOps {
public:
    virtual ~DesktopOps() = default;
    // GetCursorPos; throws tivolen::Error with the system's message when it fails.
    virtual ScreenPoint cursorPos() = 0;
    // WindowFromPoint: the deepest visible window (a child control where there is one).
    virtual WindowId windowFromPoint(ScreenPoint p) = 0;
    virtual bool isWindow(WindowId w) = 0;
    virtual ThreadId windowThread(WindowId w) = 0;  // GetWindowThreadProcessId
    virtual ThreadId currentThread() = 0;           // GetCurrentThreadId
    virtual bool attachThreadInput(ThreadId from, ThreadId to, bool attach) = 0;
    // GetCursor: the cursor of the calling thread's input state.
    virtual CursorHandle currentCursor() = 0;
    // GetIconInfo's hot spot, with the mask and colour bitmaps it makes deleted again;
    // nullopt when it can't be read.
    virtual std::optional<ScreenPoint> cursorHotSpot(CursorHandle cursor) = 0;
    // DrawIconEx(DI_NORMAL, zero width and height): the cursor at its own size through its mask,
    // with (x, y) its top-left corner in the image; parts outside the image are clipped.
    virtual void drawCursor(ImageHandle image, CursorHandle cursor, int x, int y) = 0;

    // SM_CXSCREEN, SM_CYSCREEN.
    virtual ScreenPoint primaryScreenSize() = 0;
    // SM_XVIRTUALSCREEN, SM_YVIRTUALSCREEN, SM_CXVIRTUALSCREEN, SM_CYVIRTUALSCREEN: the bounding
    // rectangle of every monitor.
    virtual Rect virtualScreen() = 0;
    // EnumDisplayMonitors: each monitor's rectangle in desktop coordinates.
    virtual std::vector<Rect> monitorRects() = 0;
    virtual WindowId foregroundWindow() = 0;
    // GetWindowRect: the outer rectangle, frame and title bar included; nullopt on failure.
    virtual std::optional<Rect> windowRect(WindowId w) = 0;
    // The region frame's outer rectangle, whether it is shown or not.
    virtual Rect regionFrameRect() = 0;

    // Sets the bitmap's width, then its height.
    virtual void sizeImage(ImageHandle image, int width, int height) = 0;
    // GetDC(nullptr); BitBlt from (left, top) to (0, 0), as many pixels as the image is wide and
    // high, with kCaptureRasterOp; ReleaseDC.
    virtual void copyFromScreen(ImageHandle image, int left, int top) = 0;
    // Paints a rectangle of the image (image coordinates) black.
    virtual void fillBlack(ImageHandle image, const Rect& part) = 0;
    // The web-page mode: the full-page render of the browser window into the image.
    virtual void renderFullPage(ImageHandle image) = 0;
};

// What a mode copies: the source rectangle, whose top-left corner is also the cursor's origin.
// nullopt when nothing is copied (modes 3 and 4, no selection, unknown modes, or a mode 1 or 5
// without a readable window). Mode 5 lets cursorPos()'s error through. With allMonitors, mode 0
// copies the virtual screen instead of the primary monitor; mode 6 always copies it, the parts
// no monitor covers painted black.
std::optional<Rect> GrabSourceRect(int mode, DesktopOps& ops, bool allMonitors = false);

// The parts of `area` that no monitor covers, in coordinates relative to the area's top-left
// corner, as disjoint rectangles. The virtual screen is a bounding box, so monitors of
// different sizes or offsets leave gaps in it; what the screen's device context yields there is
// undefined, so a capture paints them black.
std::vector<Rect> UncoveredParts(const Rect& area, const std::vector<Rect>& monitors);

// Where the cursor image's top-left corner lands in a bitmap whose top-left pixel is at origin.
ScreenPoint CursorDrawPoint(const CursorSnapshot& snapshot, ScreenPoint hotSpot, ScreenPoint origin);

// The cursor the user sees, also when it belongs to another program's thread: sharing that
// thread's input state for one GetCursor call makes it report that thread's cursor. Every
// attachment is undone before returning. No handle when it can't be found.
CursorSnapshot GetCursorSnapshot(DesktopOps& ops);

// Draws the current cursor into the image. A cursor whose hot spot can't be read is drawn with
// its top-left corner at the pointer, which is where most cursors' hot spots are anyway.
void DrawCursor(DesktopOps& ops, ImageHandle image, ScreenPoint origin);

// The Grabber of the capture command over DesktopOps. When nothing was copied (no rectangle, or
// one with a side of zero or less) the image is not sized and the cursor is not drawn either: the
// image is still the empty one the command made.
class ScreenGrabber final : public Grabber {
public:
    explicit ScreenGrabber(DesktopOps& ops) : ops_(ops) {}
    void grabScreen(int mode, bool withCursor, bool allMonitors, ImageHandle image) override;

private:
    DesktopOps& ops_;
};

}  // namespace tivolen::capture
