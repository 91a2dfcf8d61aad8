#pragma once
// The colour picker's decisions: the colour text shown, listed and copied, the swatch colour an
// entry names, and how an entry of the colour list is drawn. The panel (src/win/capture/
// color_panel) only carries them out.
#include <string>
#include <string_view>

#include "core/capture/color_value.h"
#include "core/capture/rect_list.h"

namespace tivolen::capture {

// The label's text before the first reading.
inline constexpr std::string_view kInitialColorText = "FFFFFF";

// Six uppercase hexadecimal digits: red, green, blue, from the three low bytes of a colour
// value. The invalid-colour value 0xFFFFFFFF a failed pixel read gives shows as "FFFFFF".
std::string ColorText(std::uint32_t color);

// The colour an entry names: "$" followed by its characters 5-6, 3-4 and 1-2 (counting from 1),
// read as a hexadecimal number, or black when that is no number. A short entry contributes
// what characters it has. For a well-formed "RRGGBB" this is 0x00BBGGRR.
ColorValue SwatchColor(std::string_view entry);

// The swatch next to a freshly read colour: its text turned back into a colour, which is the
// reading without its high byte (so an unreadable pixel shows white).
ColorValue ShapeColor(std::uint32_t reading);

// ---- drawing an entry of the colour list -------------------------------------------------------

inline constexpr ColorValue kSelectedBackground = 0xFF9933;  // a light blue
inline constexpr ColorValue kWhite = 0xFFFFFF;
inline constexpr ColorValue kBlack = 0x000000;

struct EntryLook {
    ColorValue text = kBlack;
    ColorValue background = kWhite;
    friend bool operator==(const EntryLook&, const EntryLook&) = default;
};
// White on light blue when selected, black on white otherwise.
EntryLook EntryLookFor(bool selected);

// Positions within the list, in its own pixels at 96 dots per inch.
inline constexpr int kEntryTextLeft = 18;
inline constexpr int kEntryTextDown = 1;
// The swatch: left and top 2 in, right edge at 15 whatever the item's left, bottom 2 up (13 x 12
// in an unscrolled 16-pixel item).
inline constexpr int kSwatchInset = 2;
inline constexpr int kSwatchRight = 15;
inline constexpr int kEntryHeight = 16;

}  // namespace tivolen::capture
