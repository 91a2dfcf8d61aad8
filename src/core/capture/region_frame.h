#pragma once
// The region frame's decisions: its colour pulse, its shape, the zones of its edges and
// corners, its size label, the arrow-key nudges and the rules of the size dialog's fields.
// The window (src/win/capture/area_frame) only carries them out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/capture/color_value.h"
#include "core/capture/rect_list.h"
#include "core/capture/screen_grabber.h"

namespace tivolen::capture {

// ---- geometry ---------------------------------------------------------------------------------

// The hole is kRegionInsetSide in from the left, right and bottom and kRegionInsetTop from the
// top (screen_grabber.h), so the grabber and the frame can never disagree about it.
inline constexpr int kRegionMinWidth = 72;   // an inner width of 60
inline constexpr int kRegionMinHeight = 29;  // an inner height of 1
inline constexpr int kRegionStartWidth = 473;
inline constexpr int kRegionStartHeight = 421;
inline constexpr int kCloseButtonSize = 15;
inline constexpr int kCloseButtonTop = 3;
inline constexpr int kCloseButtonFromRight = 18;  // its left edge is W - 18
inline constexpr int kSizeLabelLeft = 6;
inline constexpr int kSizeLabelTop = 4;

// The hole in frame coordinates.
EdgeRect RegionHole(int width, int height);
// What is cut out of the full rectangle: the hole alone.
std::vector<EdgeRect> RegionFrameCuts(int width, int height);
// The frame's window region: the 22-pixel bar, the bottom strip, then the left and right strips.
RectList RegionFrameShape(int width, int height);

// "%d x %d" of the inner size: a 473 x 421 frame shows "461 x 393".
std::string SizeLabelText(int width, int height);

// The size constraints: never below 72 x 29, no maximum.
Size ClampFrameSize(Size size);
// The outer size for an inner size typed into the dialog: width + 12, height + 28.
Size FrameSizeForInner(int innerWidth, int innerHeight);

// ---- colour pulse ----------------------------------------------------------------------------

// Each channel v becomes v - MulDiv(v, percent, 100), MulDiv rounding to the nearest integer
// with halves away from zero. The colour must already be a red-green-blue value: system colours
// are resolved by the caller, the only one who can ask the system. The high byte comes back 0.
ColorValue DarkenColor(ColorValue color, std::uint8_t percent);

// The frame's glow: ten ticks a second, darkening the base colour by 0, 5, ... 45 per cent and
// back, so the red channel runs 255, 242, ... 140, 153, ... 242 and again from 255, one cycle in
// 18 ticks. The state survives stopping and restarting the ticks, so the frame picks up its
// glow where it left off after being hidden.
class Pulse {
public:
    explicit Pulse(ColorValue base = kFrameRed) : base_(base) {}
    // The colour to show now; then the step moves on.
    ColorValue tick();
    std::uint8_t step() const { return step_; }
    bool rising() const { return rising_; }
    ColorValue base() const { return base_; }

private:
    ColorValue base_;
    std::uint8_t step_ = 0;  // always a multiple of 5 from 0 to 45
    bool rising_ = true;
};

// ---- hit zones ---------------------------------------------------------------------------------

// The sizing-edge codes (WMSZ_*) the system's sizing loop understands, and 0 for the body.
enum HitZoneCode : int {
    kZoneBody = 0,
    kZoneLeft = 1,
    kZoneRight = 2,
    kZoneTop = 3,
    kZoneTopLeft = 4,
    kZoneTopRight = 5,
    kZoneBottom = 6,
    kZoneBottomLeft = 7,
    kZoneBottomRight = 8,
};

// The zone of a point in frame coordinates of a W x H frame. The edge bands are 3 pixels wide on
// the left, top and bottom and 4 on the right; the corner arms reach 20 pixels along each edge.
// The tests run in a fixed order and the first that holds wins, so a short frame loses its side
// zones to the corners and the body.
int HitZone(int x, int y, int width, int height);

// WM_SYSCOMMAND for a left press in a zone: 0xF012 (SC_MOVE + HTCAPTION) moves the frame as if
// a title bar were dragged; 0xF000 + zone (SC_SIZE + the edge code) sizes it from that edge.
unsigned SysCommandForZone(int zone);

enum class ZoneCursor { Arrow, SizeWestEast, SizeNorthSouth, SizeNorthWestSouthEast, SizeNorthEastSouthWest };
ZoneCursor CursorForZone(int zone);

// ---- keyboard ------------------------------------------------------------------------------------

enum class Arrow { Up, Down, Left, Right };

// What an arrow key does: Shift sizes by 1, Ctrl (without Shift) by 10, nothing else moves by 1.
// Shift is looked at first, so Shift+Ctrl sizes by 1; Alt is not looked at.
struct Nudge {
    int dx = 0;
    int dy = 0;
    int dWidth = 0;
    int dHeight = 0;
    friend bool operator==(const Nudge&, const Nudge&) = default;
};
Nudge NudgeForKey(Arrow key, bool shift, bool ctrl);
// The frame's outer rectangle after a nudge, held to the minimum size.
Rect ApplyNudge(const Rect& frame, const Nudge& nudge);

// ---- size dialog ("영역범위") --------------------------------------------------------------------

struct SpinLimits {
    int minimum = 0;
    int maximum = 0;
};
// The width field runs from 60 to the primary screen's width, the height field from 1 to its
// height, both taken once when the dialog is made.
SpinLimits WidthFieldLimits(int screenWidth);
SpinLimits HeightFieldLimits(int screenHeight);

// A field's value: its text read as a decimal integer (leading blanks and one sign allowed), or
// the field's minimum when the text is not one.
int SpinFieldValue(std::string_view text, const SpinLimits& limits);
int ClampSpin(int value, const SpinLimits& limits);
// The arrow buttons and the Up and Down keys: one step, held to the limits.
int StepSpin(std::string_view text, int delta, const SpinLimits& limits);
// Leaving a field: the text to put in it, or nothing when it stays as typed. A value within the
// limits keeps its text as typed, as does text that is no number at all (its value is already
// the minimum).
std::optional<std::string> TextAfterLeaving(std::string_view text, const SpinLimits& limits);
// Typing: digits, '+', '-', the decimal separator and control characters other than Enter; any
// other character is refused (and the field beeps).
bool SpinAcceptsChar(char32_t ch, char32_t decimalSeparator);

}  // namespace tivolen::capture
