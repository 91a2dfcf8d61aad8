#pragma once
// Where the main window's controls sit: the design is at 96 dots per inch and every position
// and size scales with the screen's resolution.
#include <array>
#include <string_view>

#include "core/geometry.h"

namespace tivolen::app {

enum class MainControl {
    Label1,
    Combo_Area,
    Label2,
    Combo_SaveTo,
    Combo_JPGQUAL,
    Button1,
    Panel_Color,
    Label_AD
};
inline constexpr int kMainControlCount = 8;

inline constexpr int kMainClientWidth = 145;
inline constexpr int kMainClientHeight = 172;

struct MainLayout {
    int clientWidth = 0, clientHeight = 0;
    std::array<Rect, kMainControlCount> rects{};
    bool jpegQualityVisible = false;
    const Rect& operator[](MainControl c) const { return rects[static_cast<int>(c)]; }
};

// The layout at `dpi`: while JPG is the output target the quality list stands beside a target
// list narrowed to leave a 4-pixel gap; otherwise the target list takes the full width.
MainLayout LayoutMainWindow(int dpi, bool jpegSelected);

}  // namespace tivolen::app
