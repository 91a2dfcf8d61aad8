#pragma once
// Wires the capture command to the real desktop: the adapters of every collaborator, and the
// windows that the capture modes show and hide.
#include <windows.h>

#include <memory>

#include "core/capture/capture_command.h"
#include "core/capture/screen_grabber.h"

namespace tivolen::win {

class MainWindow;

// The windows each capture mode shows while it is selected.
struct ModeWindows {
    HWND regionFrame = nullptr;   // TAreaFrm
    HWND browser = nullptr;       // TWBFrm
    HWND controlFrame = nullptr;  // TControlFrm
};

class CaptureHost {
public:
    // upload: the image-warehouse window (TImgBoxFrm), which lives as long as this host.
    CaptureHost(MainWindow& main, const ModeWindows& windows, capture::UploadWindow& upload);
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
