/*
 * Works out how the region frame looks, reacts and is resized, as plain calculations on numbers
 * and text. A pointer position becomes a zone, and the zone becomes a system command or a cursor;
 * an arrow key becomes a nudge, which is applied to the frame and held to the minimum size. The
 * size fields go through one text parser, so stepping and leaving a field agree on its value. Only
 * the colour pulse keeps state between calls.
 */
#include "core/capture/region_frame.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace tivolen::capture {

EdgeRect RegionHole(int width, int height) {
    return {kRegionInsetSide, kRegionInsetTop, width - kRegionInsetSide, height - kRegionInsetSide};
}

std::vector<EdgeRect> RegionFrameCuts(int width, int height) {
    return {RegionHole(width, height)};
}

RectList RegionFrameShape(int width, int height) {
    return CutShape(width, height, RegionFrameCuts(width, height));
}

std::string SizeLabelText(int width, int height) {
    char text[32];
    std::snprintf(text, sizeof text, "%d x %d", width - 2 * kRegionInsetSide,
                  height - kRegionInsetTop - kRegionInsetSide);
    return text;
}

Size ClampFrameSize(Size size) {
    return {std::max(size.width, kRegionMinWidth), std::max(size.height, kRegionMinHeight)};
}

// The reverse of what the size label shows: an inner 461 x 393 gives 473 x 421. The minimum size
// is not applied here.
Size FrameSizeForInner(int innerWidth, int innerHeight) {
    return {innerWidth + 2 * kRegionInsetSide, innerHeight + kRegionInsetTop + kRegionInsetSide};
}

namespace {

// MulDiv(value, numerator, denominator) for the non-negative values a colour channel and a
// percentage give: the exact quotient rounded to nearest, halves up (away from zero).
unsigned MulDivRounded(unsigned value, unsigned numerator, unsigned denominator) {
    // Doubling both sides adds the half without fractions: 255 at 5 per cent is (2550 + 100) / 200
    // = 13, so the channel becomes 242.
    return (value * numerator * 2 + denominator) / (denominator * 2);
}

// Expects at most 100 per cent; above that the unsigned subtraction can wrap below zero.
unsigned Darken(unsigned channel, unsigned percent) {
    return channel - MulDivRounded(channel, percent, 100);
}

}  // namespace

ColorValue DarkenColor(ColorValue color, std::uint8_t percent) {
    return MakeColor(Darken(RedOf(color), percent), Darken(GreenOf(color), percent),
                     Darken(BlueOf(color), percent));
}

ColorValue Pulse::tick() {
    const ColorValue now = DarkenColor(base_, step_);
    // The direction is turned before the step moves: 45 goes down to 40 and 0 goes up to 5. Moving
    // first would carry the unsigned step past either end.
    if (step_ > 40) rising_ = false;
    if (step_ == 0) rising_ = true;
    step_ = static_cast<std::uint8_t>(rising_ ? step_ + 5 : step_ - 5);
    return now;
}

int HitZone(int x, int y, int w, int h) {
    // The straight edges come first, then the corners. In a frame 29 high, 20 < y < 9 can't hold,
    // so (0, 10) drops through to the corners, where top-left wins although bottom-left would
    // match too.
    if (x < 3 && 20 < y && y < h - 20) return kZoneLeft;
    if (20 <= x && x <= w - 20 && y < 3) return kZoneTop;
    if (x >= w - 4 && 20 <= y && y < h - 20) return kZoneRight;
    if (20 < x && x <= w - 20 && y > h - 4) return kZoneBottom;
    if ((x < 3 && y < 20) || (x < 20 && y < 3)) return kZoneTopLeft;
    if ((x < 20 && y > h - 4) || (x < 3 && y > h - 20)) return kZoneBottomLeft;
    if ((x >= w - 20 && y < 3) || (x > w - 4 && y < 20)) return kZoneTopRight;
    if ((x >= w - 4 && y >= h - 20) || (x >= w - 20 && y >= h - 4)) return kZoneBottomRight;
    return kZoneBody;
}

unsigned SysCommandForZone(int zone) {
    constexpr unsigned kScSize = 0xF000, kScMoveByCaption = 0xF012;
    // The zone codes are added as numbers, so their values must stay as they are: the right edge,
    // 2, gives 0xF002.
    return zone == kZoneBody ? kScMoveByCaption : kScSize + static_cast<unsigned>(zone);
}

ZoneCursor CursorForZone(int zone) {
    switch (zone) {
        case kZoneLeft:
        case kZoneRight:
            return ZoneCursor::SizeWestEast;
        case kZoneTop:
        case kZoneBottom:
            return ZoneCursor::SizeNorthSouth;
        case kZoneTopLeft:
        case kZoneBottomRight:
            return ZoneCursor::SizeNorthWestSouthEast;
        case kZoneTopRight:
        case kZoneBottomLeft:
            return ZoneCursor::SizeNorthEastSouthWest;
        default:
            return ZoneCursor::Arrow;
    }
}

Nudge NudgeForKey(Arrow key, bool shift, bool ctrl) {
    // Up and Left count as negative, so with Shift or Ctrl they shrink the frame and Down and
    // Right enlarge it.
    const int sign = key == Arrow::Up || key == Arrow::Left ? -1 : 1;
    const bool vertical = key == Arrow::Up || key == Arrow::Down;
    if (shift || ctrl) {
        const int amount = shift ? 1 : 10;
        return vertical ? Nudge{0, 0, 0, sign * amount} : Nudge{0, 0, sign * amount, 0};
    }
    return vertical ? Nudge{0, sign, 0, 0} : Nudge{sign, 0, 0, 0};
}

Rect ApplyNudge(const Rect& frame, const Nudge& nudge) {
    // Only the size is clamped and the top left corner stays put: a frame 75 wide nudged by -10
    // becomes 72 wide, not 65.
    const Size size = ClampFrameSize({frame.width + nudge.dWidth, frame.height + nudge.dHeight});
    return {frame.left + nudge.dx, frame.top + nudge.dy, size.width, size.height};
}

SpinLimits WidthFieldLimits(int screenWidth) {
    return {kRegionMinWidth - 2 * kRegionInsetSide, screenWidth};
}

SpinLimits HeightFieldLimits(int screenHeight) {
    return {kRegionMinHeight - kRegionInsetTop - kRegionInsetSide, screenHeight};
}

namespace {

std::optional<int> ParseInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Blanks or a sign with nothing after them are no number.
    if (i == text.size()) return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked at each digit, so a long run of digits can't overflow the 64-bit value. One more
        // than the largest int passes for now, because with a minus sign it is the smallest int;
        // without one, the range check below refuses it.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

int SpinFieldValue(std::string_view text, const SpinLimits& limits) {
    return ParseInteger(text).value_or(limits.minimum);
}

int ClampSpin(int value, const SpinLimits& limits) {
    // std::clamp needs its lower bound not to exceed the upper one. On a screen smaller than the
    // field's minimum the upper bound is raised to the minimum, which then is the only value.
    return std::clamp(value, limits.minimum, std::max(limits.minimum, limits.maximum));
}

int StepSpin(std::string_view text, int delta, const SpinLimits& limits) {
    // Added in 64 bits, so a value near the end of the int range can't overflow before it is
    // clamped.
    const long long stepped = static_cast<long long>(SpinFieldValue(text, limits)) + delta;
    const long long clamped =
        std::clamp<long long>(stepped, limits.minimum, std::max(limits.minimum, limits.maximum));
    return static_cast<int>(clamped);
}

std::optional<std::string> TextAfterLeaving(std::string_view text, const SpinLimits& limits) {
    const int value = SpinFieldValue(text, limits);
    const int clamped = ClampSpin(value, limits);
    // With limits 60 to 1920, "50" is replaced by "60", while "abc" already counts as 60 and so
    // stays.
    if (clamped == value) return std::nullopt;
    return std::to_string(clamped);
}

bool SpinAcceptsChar(char32_t ch, char32_t decimalSeparator) {
    constexpr char32_t kEnter = 0x0D;
    if (ch >= U'0' && ch <= U'9') return true;
    if (ch == U'+' || ch == U'-' || ch == decimalSeparator) return true;
    // Control characters let through here include Backspace (0x08).
    return ch < 0x20 && ch != kEnter;
}

}  // namespace tivolen::capture
