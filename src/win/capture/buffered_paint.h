#pragma once
// Painting through an off-screen bitmap: the frames repaint ten times a second, and a fill
// followed by text or lines drawn straight onto the screen would show half-drawn states.
#include <windows.h>

#include "win/common/handle.h"

namespace tivolen::win {

// Runs draw(dc, clientRect) on a memory DC the size of the client area, then copies it to the
// window in one block. Also ends the paint cycle when there is nothing to draw.
template <class Draw>
void PaintBuffered(HWND window, Draw&& draw) {
    PAINTSTRUCT ps;
    const HDC dc = ::BeginPaint(window, &ps);
    RECT client{};
    ::GetClientRect(window, &client);
    if (dc && client.right > 0 && client.bottom > 0) {
        MemoryDc memory(::CreateCompatibleDC(dc));
        BitmapHandle buffer(::CreateCompatibleBitmap(dc, client.right, client.bottom));
        if (memory && buffer) {
            SelectGuard select(memory.get(), buffer.get());
            draw(memory.get(), client);
            ::BitBlt(dc, 0, 0, client.right, client.bottom, memory.get(), 0, 0, SRCCOPY);
        }
    }
    ::EndPaint(window, &ps);
}

// A window region built as the system is asked to build it: the full rectangle, then each cut
// subtracted with its own temporary region, which is deleted at once. Reversed cuts are
// normalised by CreateRectRgn itself.
template <class Cuts>
RegionHandle CutWindowRegion(int width, int height, const Cuts& cuts) {
    RegionHandle shape(::CreateRectRgn(0, 0, width, height));
    if (!shape) return shape;
    for (const auto& c : cuts) {
        const RegionHandle cut(::CreateRectRgn(c.left, c.top, c.right, c.bottom));
        if (cut) ::CombineRgn(shape.get(), shape.get(), cut.get(), RGN_DIFF);
    }
    return shape;
}

// Gives the window its shape. The system owns a region once it is set (and deletes the one
// before); one it refused stays with the owner, which deletes it.
inline void SetWindowShape(HWND window, RegionHandle shape) {
    if (shape && ::SetWindowRgn(window, shape.get(), TRUE)) shape.release();
}

}  // namespace tivolen::win
