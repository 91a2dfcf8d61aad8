#pragma once
// The screen grabber's system calls: one Win32 call, or one short GDI sequence, each.
#include <windows.h>

#include <functional>
#include <vector>

#include "core/capture/screen_grabber.h"

namespace tivolen::win {

class Win32DesktopOps final : public capture::DesktopOps {
public:
    // The region frame's window. Asked on every grab rather than stored, because the frame is
    // created after the main window; no window gives an empty rectangle.
    using RegionFrameWindow = std::function<HWND()>;
    // The web page's renderer. Without one the image is left as it is.
    using FullPageRenderer = std::function<void(capture::ImageHandle)>;

    explicit Win32DesktopOps(RegionFrameWindow regionFrame = {}, FullPageRenderer renderFullPage = {});

    capture::ScreenPoint cursorPos() override;
    capture::WindowId windowFromPoint(capture::ScreenPoint p) override;
    bool isWindow(capture::WindowId w) override;
    capture::ThreadId windowThread(capture::WindowId w) override;
    capture::ThreadId currentThread() override;
    bool attachThreadInput(capture::ThreadId from, capture::ThreadId to, bool attach) override;
    capture::CursorHandle currentCursor() override;
    std::optional<capture::ScreenPoint> cursorHotSpot(capture::CursorHandle cursor) override;
    void drawCursor(capture::ImageHandle image, capture::CursorHandle cursor, int x, int y) override;

    capture::ScreenPoint primaryScreenSize() override;
    Rect virtualScreen() override;
    std::vector<Rect> monitorRects() override;
    capture::WindowId foregroundWindow() override;
    std::optional<Rect> windowRect(capture::WindowId w) override;
    Rect regionFrameRect() override;

    void sizeImage(capture::ImageHandle image, int width, int height) override;
    void copyFromScreen(capture::ImageHandle image, int left, int top) override;
    void fillBlack(capture::ImageHandle image, const Rect& part) override;
    void renderFullPage(capture::ImageHandle image) override;

private:
    RegionFrameWindow regionFrame_;
    FullPageRenderer renderFullPage_;
};

inline HWND ToHwnd(capture::WindowId w) {
    return reinterpret_cast<HWND>(w);
}
inline capture::WindowId ToWindowId(HWND w) {
    return reinterpret_cast<capture::WindowId>(w);
}

}  // namespace tivolen::win
