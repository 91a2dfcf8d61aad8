/*
 * Plays a sound resource of the running executable asynchronously, ignoring the result.
 */
#include "win/capture/sound.h"

#include <windows.h>
#include <mmsystem.h>

namespace tivolen::win {

void ResourceSound::playCaptureSound() {
    ::PlaySoundW(L"SOUND1", ::GetModuleHandleW(nullptr), SND_RESOURCE | SND_ASYNC);
}

}  // namespace tivolen::win
