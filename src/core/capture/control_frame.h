#pragma once
// The control frame's decisions: four red corner brackets, 3 pixels thick with 20-pixel arms,
// standing 3 pixels outside the window under the pointer. The window (src/win/capture/
// control_frame) only carries them out.
#include <optional>
#include <vector>

#include "core/capture/rect_list.h"
#include "core/capture/screen_grabber.h"

namespace tivolen::capture {

inline constexpr int kBracketThickness = 3;
inline constexpr int kBracketArm = 20;
inline constexpr int kControlFrameMargin = 3;  // between the target's edge and the frame's
inline constexpr int kControlFrameStartWidth = 118;
inline constexpr int kControlFrameStartHeight = 97;

// What is cut out of the frame's full rectangle, in this order: the middles of the top, bottom,
// left and right edges, then the inside. They are cut exactly as given, without adjusting them
// to small frames: a frame 20 to 39 pixels wide cuts the top and bottom from W - 20 to 20 (a
// reversed rectangle, the same span), leaving arms W - 20 long, and one 20 or less wide loses
// its top and bottom strips entirely, corners included.
std::vector<EdgeRect> BracketCuts(int width, int height);
// What stays: the four L-shaped brackets (or what is left of them on a small frame).
RectList BracketShape(int width, int height);

// The frame around a target window's outer rectangle: 3 pixels larger on every side, so the
// brackets lie just outside what a capture of the target copies.
Rect ControlFrameRect(const Rect& target);

// One step of following the pointer. `pointerWindow` is the window at the pointer and its outer
// rectangle (nothing when either can't be read); `current` is where the frame is now. Nothing
// comes back when the frame should stay where it is.
std::optional<Rect> FollowStep(const std::optional<Rect>& pointerWindow, const Rect& current);

}  // namespace tivolen::capture
