// The program's entry guard and its COM apartment.
#include <windows.h>
#include <gtest/gtest.h>
#include <objbase.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/error.h"
#include "support/capture_windows.h"
#include "win/app/app_ui.h"
#include "win/app/application.h"
#include "win/common/window.h"

using namespace tivolen;
using namespace capture_test;

namespace {

// A visible message box of this process, or null.
HWND FindOwnBox() {
    for (HWND w = nullptr; (w = ::FindWindowExW(nullptr, w, L"#32770", nullptr)) != nullptr;) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(w)) return w;
    }
    return nullptr;
}

std::wstring BoxText(HWND box) {
    wchar_t text[512] = {};
    ::GetDlgItemTextW(box, 0xFFFF, text, 512);
    return text;
}

struct Box {
    std::wstring caption, text;
};

// Runs the guard on a thread of its own (its error box is modal there), waits for the box,
// reads it and presses its OK button with the mouse; the guard's result is `result`.
Box RunAndAnswer(const std::function<int()>& body, int& result) {
    std::atomic<int> done{0};
    std::thread runner([&] {
        result = win::RunReportingFailure(body);
        done = 1;
    });
    Box seen;
    HWND box = nullptr;
    EXPECT_TRUE(PumpUntil([&] { return (box = FindOwnBox()) != nullptr || done; }, 10000));
    if (box) {
        seen.caption = TextOf(box);
        seen.text = BoxText(box);
        const HWND ok = ::GetDlgItem(box, IDOK);
        EXPECT_NE(ok, nullptr);
        RECT r{};
        ::GetWindowRect(ok, &r);
        ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        EXPECT_TRUE(PumpUntil([&] { return done != 0; }, 10000)) << "the box did not close";
    }
    if (!done) ::PostMessageW(box, WM_COMMAND, IDOK, 0);  // do not leave the thread hanging
    runner.join();
    return seen;
}

}  // namespace

TEST(EntryGuard, ResultOfTheBodyPassesThroughWithNoBox) {
    int result = -1;
    std::atomic<bool> boxSeen{false};
    result = win::RunReportingFailure([&] {
        boxSeen = FindOwnBox() != nullptr;
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(boxSeen);
    EXPECT_EQ(FindOwnBox(), nullptr);
}

TEST(EntryGuard, AFailureIsShownInTheErrorBoxAndEndsWithOne) {
    struct Case {
        std::function<int()> body;
        std::wstring text;
    };
    const Case cases[] = {
        {[]() -> int { throw Error("Cannot create file \"T-001.png\". 폴더가 없습니다"); },
         L"Cannot create file \"T-001.png\". 폴더가 없습니다"},
        {[]() -> int { throw 42; }, L"Unknown error"},
    };
    for (const Case& c : cases) {
        int result = -1;
        const Box box = RunAndAnswer(c.body, result);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(box.caption, win::AppTitle());
        EXPECT_EQ(box.text, c.text);
    }
}

TEST(ComApartment, IsLeftAgainWhenItEnds) {
    // On a fresh thread: inside, COM is already entered (S_FALSE); afterwards the apartment is
    // gone, so entering again is a first entry (S_OK).
    HRESULT inside = E_FAIL, after = E_FAIL;
    std::thread([&] {
        {
            win::ComApartment com;
            inside = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            if (SUCCEEDED(inside)) ::CoUninitialize();
        }
        after = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(after)) ::CoUninitialize();
    }).join();
    EXPECT_EQ(inside, S_FALSE);
    EXPECT_EQ(after, S_OK);
}
