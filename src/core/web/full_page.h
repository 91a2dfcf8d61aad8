#pragma once
// The arithmetic of a full-page capture: how large the browser control must become so the whole
// page fits, and how much of the drawn picture is kept. The document is read through
// PageExtentSource, so every rule here is tested without a browser.
#include <cstdint>
#include <string_view>

#include "core/geometry.h"

namespace tivolen::web {

// A side below this is a document that has not laid out yet (an empty body reports 0 or a few
// pixels); the page is then drawn at a common screen size instead.
inline constexpr int kSmallestPageSide = 10;
inline constexpr int kFallbackPageWidth = 1024;
inline constexpr int kFallbackPageHeight = 768;
// Added to the body's width besides the edge and scroll-bar widths: the document's own margin
// around the body, so the right-hand edge of the body is not cut.
inline constexpr int kBodyWidthAllowance = 6;

// The largest picture a full-page capture draws: 536,870,911 pixels (2^31 / 4 - 1), so that the
// page as a 32-bit device-independent bitmap stays under 2 GiB. A DIB carries its size in 32-bit
// fields (biSizeImage, the BMP file header's size) and GDI, the clipboard and the printer driver
// treat its byte count as a signed 32-bit number in places, so a 64-bit process does not lift
// the bound. A page reports whatever numbers its script likes; anything larger is cut to this.
inline constexpr std::int64_t kLargestPagePixels = 536'870'911;
// The widest page: what still leaves the height its smallest sensible side of 10 pixels
// (536,870,911 / 10). The width is kept first, since it decides the page's layout; the height
// is then cut to what the pixel budget leaves, so the top of an endless page is captured.
inline constexpr int kLargestPageWidth = static_cast<int>(kLargestPagePixels / kSmallestPageSide);

// GetSystemMetrics(SM_CXEDGE) and GetSystemMetrics(SM_CXVSCROLL): the browser draws its
// vertical scroll bar and edge at the right; the capture adds room for them and cuts them away.
struct ScrollBarMetrics {
    int edge = 0;
    int verticalScrollBar = 0;
};

// The document as the measurement sees it. Every read may throw (a page still loading has no
// body; a frame from another site refuses to be read).
class PageExtentSource {
public:
    virtual ~PageExtentSource() = default;
    // document.body.scrollWidth and .scrollHeight.
    virtual int bodyScrollWidth() = 0;
    virtual int bodyScrollHeight() = 0;
    // document.frames.length.
    virtual int frameCount() = 0;
    // document.frames.item(index).document.documentElement.scrollWidth and .scrollHeight.
    virtual int frameScrollWidth(int index) = 0;
    virtual int frameScrollHeight(int index) = 0;
};

// The size the browser control is given for drawing the whole page:
//   width  = body scroll width + edge + scroll bar + 6, height = body scroll height;
//   each frame's document element, first to last, may widen or heighten it; a failing frame
//   ends the frame loop, and what was found so far stands;
//   a side under 10 pixels becomes 1024 (width) or 768 (height);
//   then the width is cut to kLargestPageWidth and the height to what kLargestPagePixels
//   leaves at that width. The sums are made in 64 bits, so no reported value overflows them.
// Errors while reading the body propagate: the caller then leaves its picture alone.
Size MeasurePage(PageExtentSource& page, const ScrollBarMetrics& metrics);

// The width of the picture that is kept: the drawn width less the right-hand strip where the
// scroll bar and edge were drawn, never below 0. The height is kept whole.
int KeptWidth(int drawnWidth, const ScrollBarMetrics& metrics);

// A scroll size as the document reports it, read as text: one optional sign and decimal digits,
// surrounding spaces allowed. Throws tivolen::Error for anything else ("" is not a number).
int ParsePageNumber(std::string_view text);

}  // namespace tivolen::web
