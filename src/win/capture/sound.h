#pragma once
#include "core/capture/capture_command.h"

namespace tivolen::win {

// The capture sound "SOUND1" of the program's resources, played without waiting. Without an
// audio device the call fails quickly; that failure is of no interest to a capture.
class ResourceSound final : public capture::CaptureSound {
public:
    void playCaptureSound() override;
};

}  // namespace tivolen::win
