#pragma once
// "화면에 고정": the edited picture in a borderless window that stays above the others, to keep
// an eye on while working elsewhere. Drag to move, wheel to zoom, Esc or a double-click closes.
#include <windows.h>

#include <functional>

#include "core/image/pixel_buffer.h"
#include "win/common/handle.h"
#include "win/common/window.h"

namespace tivolen::win {

class PinWindow : public Window {
public:
    static constexpr const wchar_t* kClassName = L"TPinFrm";

    // picture: 32 bits, as the editor flattens it. Shown at 100 % with its top-left corner at
    // `at` (screen coordinates), in front and focused. closed: after the window has gone.
    PinWindow(const image::PixelBuffer& picture, POINT at, std::function<void()> closed);
    double zoom() const { return zoom_; }

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void FormPaint();
    void zoomBy(int wheelDelta);

    BitmapHandle bitmap_;
    int width_ = 0;
    int height_ = 0;
    double zoom_ = 1.0;
    bool dragging_ = false;
    POINT grip_{};  // the pointer's place in the window when the drag began
    std::function<void()> closed_;
};

}  // namespace tivolen::win
