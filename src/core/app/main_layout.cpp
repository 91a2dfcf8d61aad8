/*
 * Computes the main window's control rectangles by scaling a fixed design table, then narrows the
 * target list when the JPEG quality list is shown.
 */
#include "core/app/main_layout.h"

namespace tivolen::app {

MainLayout LayoutMainWindow(int dpi, bool jpegSelected) {
    // Each row is left, top, width, height, and the rows must follow the order of MainControl,
    // whose values index the result.
    constexpr std::array<Rect, kMainControlCount> design = {{
        {8, 8, 48, 13},     // Label1 "캡쳐영역"
        {8, 27, 129, 21},   // Combo_Area
        {8, 56, 97, 15},    // Label2 "저장형식"
        {8, 75, 129, 21},   // Combo_SaveTo
        {88, 75, 49, 21},   // Combo_JPGQUAL
        {8, 108, 129, 25},  // Button1 "폴더열기"
        {8, 56, 129, 89},   // Panel_Color
        {8, 149, 129, 15},  // Label_AD
    }};
    MainLayout out;
    out.clientWidth = ScaleForDpi(kMainClientWidth, dpi);
    out.clientHeight = ScaleForDpi(kMainClientHeight, dpi);
    for (int i = 0; i < kMainControlCount; ++i) {
        const Rect& d = design[static_cast<std::size_t>(i)];
        // Scale the edges, not the sizes, so neighbours keep their gaps after rounding.
        const int left = ScaleForDpi(d.left, dpi), top = ScaleForDpi(d.top, dpi);
        out.rects[static_cast<std::size_t>(i)] = {left, top, ScaleForDpi(d.right(), dpi) - left,
                                                  ScaleForDpi(d.bottom(), dpi) - top};
    }
    out.jpegQualityVisible = jpegSelected;
    if (out.jpegQualityVisible) {
        Rect& target = out.rects[static_cast<int>(MainControl::Combo_SaveTo)];
        const Rect& area = out.rects[static_cast<int>(MainControl::Combo_Area)];
        const Rect& quality = out.rects[static_cast<int>(MainControl::Combo_JPGQUAL)];
        // Combo_Area supplies the full width, because both lists share it in the table. At 96 dpi
        // this gives 129 - 49 - 4 = 76: the list ends at 84 and the quality list starts at 88.
        target.width = area.width - quality.width - ScaleForDpi(4, dpi);
    }
    return out;
}

}  // namespace tivolen::app
