/*
 * Turns the sizes a page reports into the size it is drawn at, and the drawn width into the width
 * kept. MeasurePage adds room for the edge and scroll bar, and KeptWidth takes the same two
 * metrics off again. Nothing is stored between calls.
 */
#include "core/web/full_page.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "core/app/settings.h"
#include "core/error.h"
#include "core/failure.h"

namespace tivolen::web {

Size MeasurePage(PageExtentSource& page, const ScrollBarMetrics& metrics) {
    // Every number here comes from the page's script or the system; 64 bits hold any sum of them.
    std::int64_t width =
        std::int64_t{page.bodyScrollWidth()} + metrics.edge + metrics.verticalScrollBar + kBodyWidthAllowance;
    std::int64_t height = page.bodyScrollHeight();
    IgnoreFailure("a frame from another site may not be read; the frames before it still count", [&] {
        const int count = page.frameCount();
        for (int i = 0; i < count; ++i) {
            width = std::max<std::int64_t>(width, page.frameScrollWidth(i));
            height = std::max<std::int64_t>(height, page.frameScrollHeight(i));
        }
    });
    if (width < kSmallestPageSide) width = kFallbackPageWidth;
    if (height < kSmallestPageSide) height = kFallbackPageHeight;
    // The width is at least 10 by now, so the division below never meets zero. At width 1024 the
    // height may reach 524,287.
    width = std::min<std::int64_t>(width, kLargestPageWidth);
    height = std::min(height, kLargestPagePixels / width);
    return {static_cast<int>(width), static_cast<int>(height)};
}

int KeptWidth(int drawnWidth, const ScrollBarMetrics& metrics) {
    // kBodyWidthAllowance stays in: with edge 2 and bar 17, a body of 1000 is drawn at 1025 and
    // kept at 1006.
    const std::int64_t kept = std::int64_t{drawnWidth} - metrics.edge - metrics.verticalScrollBar;
    return static_cast<int>(std::clamp<std::int64_t>(kept, 0, std::numeric_limits<int>::max()));
}

int ParsePageNumber(std::string_view text) {
    if (const auto n = app::ParseWholeNumber(app::TrimControl(text))) return *n;
    throw Error("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace tivolen::web
