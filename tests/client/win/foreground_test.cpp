// The foreground routine against the real window manager of the system (Wine here).
#include <windows.h>
#include <gtest/gtest.h>

#include "win/app/foreground.h"

namespace {

HWND MakeWindow(const wchar_t* title) {
    // A window class name can be registered only once per process, and both tests create windows,
    // so the flag keeps the later calls from registering again.
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ForegroundTestWindow";
        ::RegisterClassW(&wc);
        registered = true;
    }
    HWND w = ::CreateWindowExW(0, L"ForegroundTestWindow", title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                               nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ::ShowWindow(w, SW_SHOW);
    return w;
}

void Pump() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
}

// The real operations, except that input attachment is refused, forcing the fallback path.
class NoAttachOps : public tivolen::win::Win32ForegroundOps {
public:
    // Only this operation is replaced. The others, the lock timeout among them, still act on the
    // real system.
    bool attachThreadInput(tivolen::app::ThreadId, tivolen::app::ThreadId, bool) override { return false; }
};

class ForegroundLockTimeout : public ::testing::Test {
protected:
    void SetUp() override { saved_ = ops_.foregroundLockTimeout(); }
    // The timeout is a setting of the whole session, not of this process. TearDown also runs after
    // a failed assertion, so the old value is put back then too.
    void TearDown() override { ops_.setForegroundLockTimeout(saved_); }
    tivolen::win::Win32ForegroundOps ops_;
    std::uint32_t saved_ = 0;
};

}  // namespace

TEST_F(ForegroundLockTimeout, FallbackPathPutsTheExactValueBack) {
    ops_.setForegroundLockTimeout(123457);
    // Shows that the setting can be written and read back, without which the comparison at the end
    // would prove nothing.
    ASSERT_EQ(ops_.foregroundLockTimeout(), 123457u) << "the system does not keep the setting";

    HWND a = MakeWindow(L"a");
    HWND b = MakeWindow(L"b");
    Pump();
    // Window a is brought forward first, so that b has to take the foreground from another window.
    tivolen::win::ForceForeground(a);
    Pump();
    NoAttachOps noAttach;
    const bool result = tivolen::app::ForceForeground(reinterpret_cast<tivolen::app::WindowId>(b),
                                                      tivolen::app::OsVersion{2, 10, 0}, noAttach);
    // Activation reaches the window manager asynchronously: a success must show within a bound.
    for (const ULONGLONG end = ::GetTickCount64() + 5000;; ::Sleep(10)) {
        Pump();
        // A refusal ends the loop at once. A reported success is polled about every 10 ms for up
        // to 5 seconds.
        if (!result || ::GetForegroundWindow() == b || ::GetTickCount64() >= end) break;
    }
    // Checked in both directions: reporting failure while b is in front is as wrong as the
    // reverse.
    EXPECT_EQ(result, ::GetForegroundWindow() == b);
    EXPECT_EQ(ops_.foregroundLockTimeout(), 123457u);
    ::DestroyWindow(a);
    ::DestroyWindow(b);
}

TEST(ForceForegroundWin32, MinimisedWindowComesBackRestored) {
    HWND w = MakeWindow(L"minimised");
    ::ShowWindow(w, SW_MINIMIZE);
    Pump();
    // Without this the checks below could pass on a window that was never minimised.
    ASSERT_TRUE(::IsIconic(w));
    tivolen::win::ForceForeground(w);
    Pump();
    EXPECT_FALSE(::IsIconic(w));
    EXPECT_TRUE(::IsWindowVisible(w));
    ::DestroyWindow(w);
}
