#include "win/app/single_instance.h"

#include "core/app/app_info.h"
#include "win/common/text.h"

namespace tivolen::win {

bool WakeRunningInstance() {
    const std::wstring mutexName = Widen(app::kMutexName);
    if (HANDLE existing = ::OpenMutexW(MUTEX_ALL_ACCESS, FALSE, mutexName.c_str())) {
        ::CloseHandle(existing);
        // The first instance may still be starting or already ending; then nobody answers.
        if (HWND main = ::FindWindowW(Widen(app::kMainWindowClass).c_str(), nullptr))
            ::SendMessageW(main, WM_USER, app::kRestoreRequest, 0);
        return true;
    }
    // Owned and never released: its existence alone marks the running instance, and the
    // system drops it when the process ends.
    ::CreateMutexW(nullptr, TRUE, mutexName.c_str());
    return false;
}

}  // namespace tivolen::win
