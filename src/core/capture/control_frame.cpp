#include "core/capture/control_frame.h"

namespace tivolen::capture {

std::vector<EdgeRect> BracketCuts(int w, int h) {
    constexpr int t = kBracketThickness, a = kBracketArm;
    return {
        {a, 0, w - a, t},      // middle of the top edge
        {a, h - t, w - a, h},  // middle of the bottom edge
        {0, a, t, h - a},      // middle of the left edge
        {w - t, a, w, h - a},  // middle of the right edge
        {t, t, w - t, h - t},  // the inside
    };
}

RectList BracketShape(int width, int height) {
    return CutShape(width, height, BracketCuts(width, height));
}

Rect ControlFrameRect(const Rect& target) {
    constexpr int m = kControlFrameMargin;
    return {target.left - m, target.top - m, target.width + 2 * m, target.height + 2 * m};
}

std::optional<Rect> FollowStep(const std::optional<Rect>& pointerWindow, const Rect& current) {
    if (!pointerWindow) return std::nullopt;
    const Rect wanted = ControlFrameRect(*pointerWindow);
    if (wanted == current) return std::nullopt;
    return wanted;
}

}  // namespace tivolen::capture
