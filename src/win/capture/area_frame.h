#pragma once
// TAreaFrm: the hollow red frame whose hole capture mode 2 copies. The decisions (shape, zones,
// pulse, nudges, label text) are the core's (core/capture/region_frame.h); this window carries
// them out with a window region, the system's move and sizing loops and a 100 ms timer.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "core/capture/region_frame.h"
#include "win/common/window.h"

namespace tivolen::win {

class AreaFrameLabel;
class AreaFrameCloseButton;

class AreaFrame : public Window {
public:
    static constexpr const wchar_t* kClassName = L"TAreaFrm";
    static constexpr UINT_PTR kTimer1 = 1;  // the 100 ms pulse
    static constexpr UINT kPulseIntervalMs = 100;

    // Created hidden, 473 x 421, shape built, full red, Timer1 running. It is centred on the
    // screen the first time it is shown.
    AreaFrame();
    ~AreaFrame() override;

    // The outer rectangle in screen coordinates, shown or not; the hole is 6 in from the left,
    // right and bottom and 22 from the top.
    RECT outerRect() const;
    void enablePulse(bool enabled);
    bool pulseEnabled() const { return pulseEnabled_; }
    // Shows and activates the frame.
    void showFrame();
    // The one path every close takes (close button, Alt+F4, the mode switch): Timer1 stops,
    // the frame hides, then onClosed runs.
    void closeFrame();
    // The outer size, held to the minimum 72 x 29; the position stays.
    void setFrameSize(int width, int height);

    // Runs after every close. The application points it at the main window: back to full
    // screen when the capture-mode list still shows the region mode.
    std::function<void()> onClosed;
    // A press of any mouse button on the size label; the size dialog sets it.
    std::function<void()> onLabelPressed;

    // What the frame shows, for the dialog and for tests.
    std::wstring labelText() const;
    COLORREF currentColor() const { return color_; }
    const capture::Pulse& pulse() const { return pulse_; }
    HCURSOR zoneCursor() const { return cursor_; }
    HWND labelWindow() const;
    HWND closeButtonWindow() const;

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Timer1Timer();
    void FormResize();
    // True when the key was an arrow and moved or sized the frame.
    bool FormKeyDown(WPARAM key);
    void FormMouseMove(int x, int y);
    void FormMouseDown(int x, int y);
    void FormShow();
    void paint();
    SIZE clientSize() const;

    std::unique_ptr<AreaFrameLabel> label_;
    std::unique_ptr<AreaFrameCloseButton> closeButton_;
    capture::Pulse pulse_;
    COLORREF color_ = capture::kFrameRed;
    HCURSOR cursor_ = nullptr;
    SIZE shapeSize_{0, 0};  // the size the window region was last built for
    bool pulseEnabled_ = false;
};

}  // namespace tivolen::win
