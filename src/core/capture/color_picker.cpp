#include "core/capture/color_picker.h"

#include <cstdio>

namespace tivolen::capture {

std::string ColorText(std::uint32_t color) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", RedOf(color), GreenOf(color), BlueOf(color));
    return text;
}

namespace {

// Characters `first` and `first + 1` (counting from 1), or as many of them as the text has.
std::string_view Pair(std::string_view text, std::size_t first) {
    if (text.size() < first) return {};
    return text.substr(first - 1, 2);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

ColorValue SwatchColor(std::string_view entry) {
    const std::string digits =
        std::string(Pair(entry, 5)) + std::string(Pair(entry, 3)) + std::string(Pair(entry, 1));
    if (digits.empty()) return kBlack;
    ColorValue value = 0;
    for (const char c : digits) {
        const int d = HexDigit(c);
        if (d < 0) return kBlack;
        value = value << 4 | static_cast<ColorValue>(d);
    }
    return value;
}

ColorValue ShapeColor(std::uint32_t reading) {
    // The label's text, read back in blue-green-red order: the low three bytes of the reading.
    return SwatchColor(ColorText(reading));
}

EntryLook EntryLookFor(bool selected) {
    return selected ? EntryLook{kWhite, kSelectedBackground} : EntryLook{kBlack, kWhite};
}

}  // namespace tivolen::capture
