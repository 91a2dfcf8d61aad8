#include "core/web/full_page.h"

#include <algorithm>
#include <string>

#include "core/app/settings.h"
#include "core/error.h"

namespace tivolen::web {

PageSize MeasurePage(PageExtentSource& page, const ScrollBarMetrics& metrics) {
    PageSize size;
    size.width = page.bodyScrollWidth() + metrics.edge + metrics.verticalScrollBar + kBodyWidthAllowance;
    size.height = page.bodyScrollHeight();
    // Frames have a guard of their own: a frame from another site may not be read, and the
    // frames before it have still told us something worth keeping.
    try {
        const int count = page.frameCount();
        for (int i = 0; i < count; ++i) {
            size.width = std::max(size.width, page.frameScrollWidth(i));
            size.height = std::max(size.height, page.frameScrollHeight(i));
        }
    } catch (...) {
    }
    if (size.width < kSmallestPageSide) size.width = kFallbackPageWidth;
    if (size.height < kSmallestPageSide) size.height = kFallbackPageHeight;
    return size;
}

int KeptWidth(int drawnWidth, const ScrollBarMetrics& metrics) {
    return drawnWidth - (metrics.edge + metrics.verticalScrollBar);
}

int ParsePageNumber(std::string_view text) {
    if (const auto n = app::ParseWholeNumber(app::TrimControl(text))) return *n;
    throw Error("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace tivolen::web
