#pragma once
// The browser windows OpenInBrowser starts ("InternetExplorer.Application" runs iexplore.exe,
// whose top-level windows have the class "IEFrame"), seen from a test.
#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tivolen::testing {

inline std::vector<HWND> BrowserWindows() {
    std::vector<HWND> found;
    HWND w = nullptr;
    while ((w = ::FindWindowExW(nullptr, w, L"IEFrame", nullptr)) != nullptr) found.push_back(w);
    return found;
}

// Asks every browser window to close and waits (bounded) until they are gone, so one test's
// browser is never taken for the next one's.
inline bool CloseBrowserWindows(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto windows = BrowserWindows();
        if (windows.empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        for (HWND w : windows) ::PostMessageW(w, WM_CLOSE, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace tivolen::testing
