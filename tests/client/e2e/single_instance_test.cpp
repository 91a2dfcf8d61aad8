// One instance per session: a second start only wakes the first one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "support/input.h"

using namespace e2e;

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override { ClearSettings(); }
    // Starts the program and, once its main window has shown, hides it as the close box does.
    static void startThenHide(Program& p, HWND& main) {
        p.start();
        main = p.waitForMainWindow();
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }));  // shown once the loop runs
        ::ShowWindow(main, SW_HIDE);
        ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(main); }));
    }
};

TEST_F(SingleInstance, SecondStartWakesTheFirstAndEndsWithoutAWindow) {
    Program first;
    HWND main = nullptr;
    ASSERT_NO_FATAL_FAILURE(startThenHide(first, main));
    const auto windowsBefore = WindowsOfProcess(first.processId()).size();

    Program second(first.exe());
    second.start();
    bool secondMadeAWindow = false;
    WaitFor([&] {
        if (!WindowsOfProcess(second.processId()).empty()) secondMadeAWindow = true;
        return !second.running();
    });
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), std::optional<DWORD>(0));
    EXPECT_FALSE(secondMadeAWindow);

    EXPECT_TRUE(first.running());
    EXPECT_EQ(FindWindows(L"TTivolenFrm").size(), 1u);
    EXPECT_EQ(WindowsOfProcess(first.processId()).size(), windowsBefore);
    EXPECT_TRUE(WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }));
    EXPECT_FALSE(::IsIconic(main));
    EXPECT_TRUE(WaitFor([&] { return ::GetForegroundWindow() == main; }));
}

TEST_F(SingleInstance, RestoreRequestWithAnotherParameterChangesNothing) {
    Program program;
    HWND main = nullptr;
    ASSERT_NO_FATAL_FAILURE(startThenHide(program, main));

    for (WPARAM other : {WPARAM{0}, WPARAM{2}, WPARAM{0x101}}) ::SendMessageW(main, WM_USER, other, 0);
    EXPECT_FALSE(::IsWindowVisible(main));

    ::SendMessageW(main, WM_USER, 1, 0);
    EXPECT_TRUE(::IsWindowVisible(main));
}

TEST_F(SingleInstance, MainWindowCarriesTheTitleAndTheOtherWindowsStartHidden) {
    Program program;
    program.start();
    HWND main = program.waitForMainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(TextOf(main), L"티볼렌");
    for (const wchar_t* cls : {L"TWBFrm", L"TAreaFrm", L"TImgBoxFrm", L"TControlFrm", L"TAreaDialogFrm"}) {
        auto windows = FindWindows(cls, program.processId());
        ASSERT_EQ(windows.size(), 1u) << std::string(cls, cls + wcslen(cls));
        EXPECT_FALSE(::IsWindowVisible(windows.front()));
    }
    program.stop();
    EXPECT_FALSE(program.running());
}

// ---- "/exit": a second start that ends the running instance -------------------------------------

namespace {

bool InstanceMutexExists() {
    HANDLE m = ::OpenMutexW(SYNCHRONIZE, FALSE, L"TivolenMutex");
    if (m) ::CloseHandle(m);
    return m != nullptr;
}

// Runs a start that must end by itself; reports whether it ever showed a window of its own.
bool RunsAndEndsWithoutAWindow(Program& p, const std::wstring& arguments) {
    p.start(arguments);
    bool madeAWindow = false;
    WaitFor(
        [&] {
            if (!WindowsOfProcess(p.processId()).empty()) madeAWindow = true;
            return !p.running();
        },
        30s);
    return !madeAWindow;
}

bool HotKeyIsFree(UINT virtualKey) {
    HWND holder =
        ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    const bool free = ::RegisterHotKey(holder, 9, 0, virtualKey) != FALSE;
    if (free) ::UnregisterHotKey(holder, 9);
    ::DestroyWindow(holder);
    return free;
}

}  // namespace

TEST_F(SingleInstance, ExitSwitchEndsTheRunningInstanceWithoutTheQuestionAndFreesTheHotKey) {
    Program first;
    first.start(L"/start");
    HWND main = first.waitForMainWindow();
    ASSERT_NE(main, nullptr);
    // Hidden in the tray, the way a start at logon leaves it; the hot key is held.
    ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(main); }));
    ASSERT_TRUE(WaitFor([] { return !HotKeyIsFree(VK_SNAPSHOT); }));

    Program second(first.exe());
    bool questionShown = false;
    second.start(L"/exit");
    bool secondMadeAWindow = false;
    WaitFor(
        [&] {
            if (!WindowsOfProcess(second.processId()).empty()) secondMadeAWindow = true;
            if (!FindWindows(L"#32770", first.processId()).empty()) questionShown = true;
            return !second.running();
        },
        30s);
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), std::optional<DWORD>(0));
    EXPECT_FALSE(secondMadeAWindow);
    // The second start returns only once the first has gone: an installer may replace the
    // executable right after it.
    EXPECT_FALSE(first.running());
    ASSERT_TRUE(first.waitForExit());
    EXPECT_EQ(first.exitCode(), std::optional<DWORD>(0));
    EXPECT_FALSE(questionShown);
    EXPECT_TRUE(FindWindows(L"TTivolenFrm").empty());
    EXPECT_FALSE(InstanceMutexExists());
    EXPECT_TRUE(HotKeyIsFree(VK_SNAPSHOT)) << "the hot key is still held";
}

TEST_F(SingleInstance, ExitSwitchWithNothingRunningStartsNothing) {
    Program p;
    EXPECT_TRUE(RunsAndEndsWithoutAWindow(p, L"/exit"));
    ASSERT_TRUE(p.waitForExit());
    EXPECT_EQ(p.exitCode(), std::optional<DWORD>(0));
    EXPECT_FALSE(InstanceMutexExists());
    // Nothing was loaded or registered: the first start's "HOTKEY" write never happened.
    EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"HOTKEY").has_value());

    // The next ordinary start is the running instance, as if nothing had happened.
    Program next(p.exe());
    next.start();
    EXPECT_NE(next.waitForMainWindow(), nullptr);
}

TEST_F(SingleInstance, ExitSwitchInAnotherLetterCaseOnlyWakesTheRunningInstance) {
    Program first;
    HWND main = nullptr;
    ASSERT_NO_FATAL_FAILURE(startThenHide(first, main));

    Program second(first.exe());
    EXPECT_TRUE(RunsAndEndsWithoutAWindow(second, L"/EXIT"));
    EXPECT_EQ(second.exitCode(), std::optional<DWORD>(0));
    EXPECT_TRUE(WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }));
    EXPECT_TRUE(first.running());
}

TEST_F(SingleInstance, TenSimultaneousStartsLeaveExactlyOneInstanceHoldingTheHotKey) {
    Program first;
    std::vector<std::unique_ptr<Program>> starts;
    for (int i = 0; i < 10; ++i) starts.push_back(std::make_unique<Program>(first.exe()));
    // Every start from its own thread, released together, so the checks of the instances
    // overlap as they do when a user double-clicks an icon several times.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (auto& p : starts)
        threads.emplace_back([&go, program = p.get()] {
            while (!go.load()) std::this_thread::yield();
            program->start();
        });
    go = true;
    for (std::thread& t : threads) t.join();

    auto runningCount = [&] {
        return std::count_if(starts.begin(), starts.end(), [](const auto& p) { return p->running(); });
    };
    ASSERT_TRUE(WaitFor([&] { return runningCount() <= 1; }, 30s)) << runningCount() << " instances run";
    ExpectNothingFor(
        2s, [&] { return runningCount() != 1; }, "not exactly one instance running");
    const auto survivor =
        std::find_if(starts.begin(), starts.end(), [](const auto& p) { return p->running(); });
    ASSERT_NE(survivor, starts.end());
    const std::vector<HWND> mains = FindWindows(L"TTivolenFrm");
    ASSERT_EQ(mains.size(), 1u);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(mains.front(), &owner);
    EXPECT_EQ(owner, (*survivor)->processId());
    for (const auto& p : starts)
        if (p != *survivor) {
            EXPECT_EQ(p->exitCode(), std::optional<DWORD>(0));
        }

    ASSERT_TRUE(WaitFor([] { return !HotKeyIsFree(VK_SNAPSHOT); })) << "nobody holds the hot key";
    tivolen::testing::input::Key(VK_SNAPSHOT);
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(first.folder() / L"T-001.png"); }));
}
