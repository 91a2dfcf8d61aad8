// One instance per session: a second start only wakes the first one.
#include <gtest/gtest.h>

#include "e2e/harness.h"

using namespace e2e;

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override { ClearSettings(); }
};

TEST_F(SingleInstance, SecondStartWakesTheFirstAndEndsWithoutAWindow) {
    Program first;
    first.start();
    HWND main = first.waitForMainWindow();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }));
    // Taken before the second start, so that any window the wake-up adds to the first process
    // would show as a difference.
    const auto windowsBefore = WindowsOfProcess(first.processId()).size();

    ::ShowWindow(main, SW_HIDE);
    // Hidden on purpose: its return later can then only come from the second start.
    ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(main); }));

    // Built from the first program's executable, so both processes run the same file.
    Program second(first.exe());
    second.start();
    bool secondMadeAWindow = false;
    // The wait condition does two jobs: each poll notes whether the second process owns a window,
    // and the wait ends when that process does.
    WaitFor([&] {
        if (!WindowsOfProcess(second.processId()).empty()) secondMadeAWindow = true;
        return !second.running();
    });
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), std::optional<DWORD>(0));
    EXPECT_FALSE(secondMadeAWindow);

    EXPECT_TRUE(first.running());
    // Searched without a process id, so a main window of any process would count.
    EXPECT_EQ(FindWindows(L"TTivolenFrm").size(), 1u);
    EXPECT_EQ(WindowsOfProcess(first.processId()).size(), windowsBefore);
    EXPECT_TRUE(WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }));
    EXPECT_FALSE(::IsIconic(main));
    EXPECT_TRUE(WaitFor([&] { return ::GetForegroundWindow() == main; }));
}

TEST_F(SingleInstance, RestoreRequestWithAnotherParameterChangesNothing) {
    Program program;
    program.start();
    HWND main = program.waitForMainWindow();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }));  // shown once the loop runs
    ::ShowWindow(main, SW_HIDE);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(main); }));

    // 0x101 has 1 in its low byte, so a handler that looked at that byte alone would be caught.
    // SendMessage returns after handling, hence no waiting here.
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
        // Exactly one of each must already exist although none is shown. Copying the name
        // character by character suffices because these names are plain ASCII.
        ASSERT_EQ(windows.size(), 1u) << std::string(cls, cls + wcslen(cls));
        EXPECT_FALSE(::IsWindowVisible(windows.front()));
    }
    program.stop();
    EXPECT_FALSE(program.running());
}
