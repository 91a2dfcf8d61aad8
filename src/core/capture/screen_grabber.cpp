#include "core/capture/screen_grabber.h"

#include "core/capture/rect_list.h"
#include "core/error.h"
#include "core/failure.h"

namespace tivolen::capture {

namespace {

std::optional<Rect> RectOfWindow(WindowId w, DesktopOps& ops) {
    if (w == 0) return std::nullopt;
    return ops.windowRect(w);
}

}  // namespace

std::optional<Rect> GrabSourceRect(int mode, DesktopOps& ops, bool allMonitors) {
    switch (mode) {
        case kModeFullScreen: {
            if (allMonitors) return ops.virtualScreen();
            const ScreenPoint size = ops.primaryScreenSize();
            return Rect{0, 0, size.x, size.y};
        }
        case kModeActiveWindow:
            return RectOfWindow(ops.foregroundWindow(), ops);
        case kModeRegion: {
            const Rect frame = ops.regionFrameRect();
            return Rect{frame.left + kRegionInsetSide, frame.top + kRegionInsetTop,
                        frame.width - 2 * kRegionInsetSide,
                        frame.height - kRegionInsetTop - kRegionInsetSide};
        }
        case kModeControl:
            return RectOfWindow(ops.windowFromPoint(ops.cursorPos()), ops);
        case kModeRegionSelect:
            return ops.virtualScreen();
        default:
            return std::nullopt;
    }
}

std::vector<Rect> UncoveredParts(const Rect& area, const std::vector<Rect>& monitors) {
    if (area.width <= 0 || area.height <= 0) return {};
    RectList rest = {EdgeRect{0, 0, area.width, area.height}};
    for (const Rect& m : monitors) {
        if (m.width <= 0 || m.height <= 0) continue;
        // 64-bit edges: a monitor far from the area must not wrap around into it.
        const auto clampEdge = [](long long v, int limit) {
            return static_cast<int>(v < 0 ? 0 : v > limit ? limit : v);
        };
        const long long left = static_cast<long long>(m.left) - area.left;
        const long long top = static_cast<long long>(m.top) - area.top;
        const EdgeRect cut{clampEdge(left, area.width), clampEdge(top, area.height),
                           clampEdge(left + m.width, area.width), clampEdge(top + m.height, area.height)};
        if (IsEmpty(cut)) continue;
        rest = Subtract(rest, cut);
    }
    std::vector<Rect> parts;
    for (const EdgeRect& r : rest)
        if (!IsEmpty(r)) parts.push_back({r.left, r.top, r.right - r.left, r.bottom - r.top});
    return parts;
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
    const ScopeExit detach([&] { ops.attachThreadInput(self, owner, false); });
    snapshot.cursor = ops.currentCursor();
    return snapshot;
}

void DrawCursor(DesktopOps& ops, ImageHandle image, ScreenPoint origin) {
    const CursorSnapshot snapshot = GetCursorSnapshot(ops);
    if (snapshot.cursor == CursorHandle::None) return;
    const ScreenPoint hotSpot = ops.cursorHotSpot(snapshot.cursor).value_or(ScreenPoint{0, 0});
    const ScreenPoint at = CursorDrawPoint(snapshot, hotSpot, origin);
    ops.drawCursor(image, snapshot.cursor, at.x, at.y);
}

void ScreenGrabber::grabScreen(int mode, bool withCursor, bool allMonitors, ImageHandle image) {
    if (mode == kModeWebPage) {
        ops_.renderFullPage(image);  // a rendered page never gets a cursor
        return;
    }
    const std::optional<Rect> source = GrabSourceRect(mode, ops_, allMonitors);
    // A window with no client area, or a region frame dragged smaller than its own edges, has
    // nothing to copy: the image stays empty, so the command delivers nothing.
    if (!source || source->width <= 0 || source->height <= 0) return;
    ops_.sizeImage(image, source->width, source->height);
    ops_.copyFromScreen(image, source->left, source->top);
    if ((mode == kModeFullScreen && allMonitors) || mode == kModeRegionSelect)
        for (const Rect& gap : UncoveredParts(*source, ops_.monitorRects())) ops_.fillBlack(image, gap);
    if (withCursor) DrawCursor(ops_, image, {source->left, source->top});
}

}  // namespace tivolen::capture
