#pragma once
// The web-page capture: the whole page of the browser control drawn into the capture's bitmap,
// not only the part that fits on the screen. The control is grown to the page's size for the
// moment of drawing, and fills its scroll box again afterwards, whatever happened.
#include <windows.h>
#include <oaidl.h>

#include "core/capture/capture_command.h"
#include "win/image/captured_images.h"

namespace tivolen::win {

class ScrollBox;

// Renders the page of the control whose automation object is `control` (its Document is the
// property with dispatch identifier 203) and whose window is the content of `box`. The bitmap is
// sized and filled when the page could be drawn, and left as it came when there is no document,
// its body can't be measured yet, or the document can't draw itself. Nothing is raised.
void RenderFullPage(IDispatch* control, ScrollBox& box, CapturedBitmap& bitmap) noexcept;

}  // namespace tivolen::win
