#include "win/app/single_instance.h"

#include "core/app/app_info.h"
#include "core/app/single_instance.h"
#include "win/common/handle.h"
#include "win/common/text.h"

namespace tivolen::win {

namespace {

// How long a second start waits for the running instance to take its restore request.
constexpr UINT kWakeTimeoutMs = 5000;

bool InstanceMutexExists(const std::wstring& mutexName) {
    return static_cast<bool>(KernelHandle(::OpenMutexW(MUTEX_ALL_ACCESS, FALSE, mutexName.c_str())));
}

// Whoever asks for the exit (an installer about to replace the executable) needs the old
// process gone, not merely told: so wait for the process itself, within bounds. An instance
// still starting has its mutex but no window yet; one that is ending has lost its window but
// not yet its mutex. Both are waited out until the mutex is gone or a window answers.
void EndRunningInstance(const std::wstring& mutexName) {
    const UINT exitRequest = ::RegisterWindowMessageW(Widen(app::kExitRequestMessageName).c_str());
    const std::wstring className = Widen(app::kMainWindowClass);
    const ULONGLONG deadline = ::GetTickCount64() + 15000;
    while (::GetTickCount64() < deadline && InstanceMutexExists(mutexName)) {
        if (HWND main = ::FindWindowW(className.c_str(), nullptr)) {
            DWORD processId = 0;
            ::GetWindowThreadProcessId(main, &processId);
            const KernelHandle process(::OpenProcess(SYNCHRONIZE, FALSE, processId));
            DWORD_PTR ignored = 0;
            ::SendMessageTimeoutW(main, exitRequest, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
            if (process) {
                const ULONGLONG now = ::GetTickCount64();
                ::WaitForSingleObject(process.get(), now < deadline ? static_cast<DWORD>(deadline - now) : 0);
            }
            return;
        }
        ::Sleep(50);
    }
}

}  // namespace

bool SendEditRequest(HWND main, const std::wstring& path) {
    COPYDATASTRUCT data{};
    data.dwData = app::kEditRequestTag;
    data.cbData = static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(path.c_str());
    DWORD_PTR answer = 0;
    return ::SendMessageTimeoutW(main, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                 kWakeTimeoutMs, &answer) != 0 &&
           answer == TRUE;
}

bool WakeRunningInstance(const std::wstring& firstArgument, const std::wstring& editPath) {
    const std::wstring mutexName = Widen(app::kMutexName);
    const std::string argument = Narrow(firstArgument);
    // "/exit" must not create the mutex: it waits for the running instance's mutex to go.
    if (argument == app::kExitArgument) {
        if (app::DecideStartRole(InstanceMutexExists(mutexName), argument) == app::StartRole::EndRunning)
            EndRunningInstance(mutexName);
        return true;
    }
    // Created and checked in one step: of two starts at the same moment exactly one creates it.
    // The first instance keeps it owned and never releases it; the system drops it when the
    // process ends.
    KernelHandle mutex(::CreateMutexW(nullptr, TRUE, mutexName.c_str()));
    const bool existed = mutex && ::GetLastError() == ERROR_ALREADY_EXISTS;
    switch (app::DecideStartRole(existed, argument)) {
        case app::StartRole::First:
            mutex.release();
            return false;
        case app::StartRole::WakeRunning:
            mutex.reset();
            // The first instance may still be starting (no window yet), ending, or busy in a
            // message box of its own: the request is bounded, and whoever misses it ends quietly.
            if (HWND main = ::FindWindowW(Widen(app::kMainWindowClass).c_str(), nullptr)) {
                if (!editPath.empty()) {
                    SendEditRequest(main, editPath);
                    return true;
                }
                DWORD_PTR ignored = 0;
                ::SendMessageTimeoutW(main, kMsgRestoreFromSecondStart, app::kRestoreRequest, 0,
                                      SMTO_ABORTIFHUNG, kWakeTimeoutMs, &ignored);
            }
            return true;
        case app::StartRole::EndRunning:
        case app::StartRole::NothingToEnd:
            break;
    }
    return true;
}

}  // namespace tivolen::win
