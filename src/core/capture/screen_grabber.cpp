#include "core/capture/screen_grabber.h"

#include "core/error.h"

namespace tivolen::capture {

namespace {

std::optional<ScreenRect> RectOfWindow(WindowId w, DesktopOps& ops) {
    if (w == 0) return std::nullopt;
    return ops.windowRect(w);
}

}  // namespace

std::optional<ScreenRect> GrabSourceRect(int mode, DesktopOps& ops) {
    switch (mode) {
        case kModeFullScreen: {
            const ScreenPoint size = ops.primaryScreenSize();
            return ScreenRect{0, 0, size.x, size.y};
        }
        case kModeActiveWindow:
            return RectOfWindow(ops.foregroundWindow(), ops);
        case kModeRegion: {
            const ScreenRect frame = ops.regionFrameRect();
            return ScreenRect{frame.left + kRegionInsetSide, frame.top + kRegionInsetTop,
                              frame.width - 2 * kRegionInsetSide, frame.height - kRegionInsetTop - kRegionInsetSide};
        }
        case kModeControl:
            return RectOfWindow(ops.windowFromPoint(ops.cursorPos()), ops);
        default:
            return std::nullopt;
    }
}

ScreenPoint CursorDrawPoint(const CursorSnapshot& snapshot, ScreenPoint hotSpot, ScreenPoint origin) {
    return {snapshot.x - hotSpot.x - origin.x, snapshot.y - hotSpot.y - origin.y};
}

CursorSnapshot GetCursorSnapshot(DesktopOps& ops) {
    CursorSnapshot snapshot;
    ScreenPoint p;
    try {
        p = ops.cursorPos();
    } catch (const Error&) {
        return snapshot;  // no pointer position, no cursor; drawing it is optional
    }
    snapshot.x = p.x;
    snapshot.y = p.y;

    const WindowId w = ops.windowFromPoint(p);
    if (!ops.isWindow(w)) return snapshot;
    const ThreadId owner = ops.windowThread(w);
    const ThreadId self = ops.currentThread();
    if (owner == self) {
        snapshot.cursor = ops.currentCursor();
        return snapshot;
    }
    if (!ops.attachThreadInput(self, owner, true)) return snapshot;
    try {
        snapshot.cursor = ops.currentCursor();
    } catch (...) {
        ops.attachThreadInput(self, owner, false);
        throw;
    }
    ops.attachThreadInput(self, owner, false);
    return snapshot;
}

void DrawCursor(DesktopOps& ops, ImageHandle image, ScreenPoint origin) {
    const CursorSnapshot snapshot = GetCursorSnapshot(ops);
    if (snapshot.cursor == CursorHandle::None) return;
    const ScreenPoint hotSpot = ops.cursorHotSpot(snapshot.cursor).value_or(ScreenPoint{0, 0});
    const ScreenPoint at = CursorDrawPoint(snapshot, hotSpot, origin);
    ops.drawCursor(image, snapshot.cursor, at.x, at.y);
}

void ScreenGrabber::grabScreen(int mode, bool withCursor, ImageHandle image) {
    if (mode == kModeWebPage) {
        ops_.renderFullPage(image);  // a rendered page never gets a cursor
        return;
    }
    const std::optional<ScreenRect> source = GrabSourceRect(mode, ops_);
    if (!source) return;
    ops_.sizeImage(image, source->width, source->height);
    ops_.copyFromScreen(image, source->left, source->top);
    if (withCursor) DrawCursor(ops_, image, {source->left, source->top});
}

}  // namespace tivolen::capture
