#pragma once
// TControlFrm: four red corner brackets 3 pixels outside the window under the pointer, moved
// every 10 ms while capture mode 5 is on. The shapes and the following rule are the core's
// (core/capture/control_frame.h).
#include <windows.h>

#include "core/capture/control_frame.h"
#include "win/common/window.h"

namespace tivolen::win {

class ControlFrame : public Window {
public:
    static constexpr const wchar_t* kClassName = L"TControlFrm";
    static constexpr UINT_PTR kTimerControl = 1;  // Timer_Control
    static constexpr UINT kFollowIntervalMs = 10;

    // Created hidden, 118 x 97 with its brackets shaped, no owner, no taskbar button; centred
    // the first time it is shown. Its timer is off.
    ControlFrame();

    RECT outerRect() const;
    // Shown without taking the activation from the window the user is pointing at.
    void showFrame();
    void closeFrame();
    // Timer_Control.
    void enableFollowing(bool enabled);
    bool following() const { return following_; }
    // One following step: the window under the pointer, framed 3 pixels outside. When the
    // pointer is on one of the frame's own brackets the frame stays where it is (it would
    // otherwise grow around itself for one step and snap back on the next); errors leave it
    // where it was.
    void Timer_ControlTimer();
    // Follow the frame itself too when the pointer is on a bracket: one step around itself,
    // then back to the window beneath on the next.
    void setFollowOwnBrackets(bool follow) { followOwnBrackets_ = follow; }

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void FormResize();
    void FormShow();

    SIZE shapeSize_{0, 0};
    bool following_ = false;
    bool followOwnBrackets_ = false;
};

}  // namespace tivolen::win
