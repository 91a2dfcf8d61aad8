#pragma once
// Wires the capture command to the real desktop: the adapters of every collaborator, and the
// windows that the capture modes show and hide.
#include <windows.h>

#include <memory>

#include "core/capture/capture_command.h"
#include "core/capture/screen_grabber.h"
#include "win/capture/desktop.h"

namespace tivolen::win {

class MainWindow;
class AreaFrame;
class ControlFrame;
class SelectionWindow;

// The windows each capture mode shows while it is selected.
struct ModeWindows {
    AreaFrame* regionFrame = nullptr;      // TAreaFrm
    HWND browser = nullptr;                // TWBFrm
    ControlFrame* controlFrame = nullptr;  // TControlFrm
    SelectionWindow* selection = nullptr;  // the frozen screen of mode 6, shown only at a press
};

class CaptureHost {
public:
    // upload: the image-warehouse window (TImgBoxFrm), which lives as long as this host.
    // renderFullPage: the web page's full-page render into a capture.
    CaptureHost(MainWindow& main, const ModeWindows& windows, capture::UploadWindow& upload,
                Win32DesktopOps::FullPageRenderer renderFullPage = {});
    ~CaptureHost();
    CaptureHost(const CaptureHost&) = delete;
    CaptureHost& operator=(const CaptureHost&) = delete;

    capture::CaptureCommand& command();
    capture::ModeViews& views();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace tivolen::win
