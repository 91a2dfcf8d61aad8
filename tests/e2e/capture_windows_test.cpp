// The capture modes' windows in the real program: the region frame (mode 2), the colour picker
// (mode 4) and the control frame (mode 5), driven from outside.
#include <gtest/gtest.h>
#include <objbase.h>

#include "e2e/harness.h"
#include "e2e/pattern_window.h"
#include "support/wic.h"

using namespace e2e;
using tivolen::testing::Decoded;
using tivolen::testing::DecodeWithWic;

namespace {

class Com : public ::testing::Environment {
public:
    void SetUp() override { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { ::CoUninitialize(); }
};
const auto* const kCom = ::testing::AddGlobalTestEnvironment(new Com);

constexpr int kIdComboArea = 1001;

bool MovePointer(int x, int y) {
    return WaitFor([&] {
        ::SetCursorPos(x, y);
        POINT p{};
        return ::GetCursorPos(&p) && p.x == x && p.y == y;
    });
}

std::string ClipboardText() {
    std::string text;
    if (!::OpenClipboard(nullptr)) return "<busy>";
    if (HANDLE h = ::GetClipboardData(CF_TEXT)) {
        if (auto* p = static_cast<const char*>(::GlobalLock(h))) {
            text = p;
            ::GlobalUnlock(h);
        }
    }
    ::CloseClipboard();
    return text;
}

class CaptureWindows : public ::testing::Test {
protected:
    void SetUp() override { ClearSettings(); }
    void TearDown() override { ClearSettings(); }
    HWND start() {
        p.start();
        main = p.waitForMainWindow();
        EXPECT_TRUE(WaitFor([&] { return ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"HOTKEY").has_value(); }));
        EXPECT_TRUE(WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }));
        combo = ::GetDlgItem(main, kIdComboArea);
        return main;
    }
    void chooseMode(int mode) {
        ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(mode), 0);
        ::SendMessageW(main, WM_COMMAND, MAKEWPARAM(kIdComboArea, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    }
    HWND window(const wchar_t* cls) {
        const auto found = FindWindows(cls, p.processId());
        return found.empty() ? nullptr : found.front();
    }
    Program p;
    HWND main = nullptr;
    HWND combo = nullptr;
};

}  // namespace

TEST_F(CaptureWindows, RegionModeShowsTheFrameAndCapturesExactlyItsHole) {
    start();
    PatternWindow pattern(200, 150, 620, 500);
    ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
    chooseMode(2);
    HWND frame = window(L"TAreaFrm");
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(frame) != FALSE; }));
    EXPECT_EQ(TextOf(frame), L"영역지정 - 티볼렌");
    HWND label = ::GetWindow(frame, GW_CHILD);
    EXPECT_EQ(TextOf(label), L"461 x 393");
    RECT r{};
    ::GetWindowRect(frame, &r);
    EXPECT_EQ(r.right - r.left, 473);
    EXPECT_EQ(r.left, (::GetSystemMetrics(SM_CXSCREEN) - 473) / 2);
    // The hole shows the pattern beneath; the bar is red.
    const HDC screen = ::GetDC(nullptr);
    POINT client{0, 0};
    ::ClientToScreen(pattern.hwnd(), &client);
    const int hx = r.left + 100, hy = r.top + 100;
    const auto e = PatternWindow::Expected(hx - client.x, hy - client.y);
    EXPECT_TRUE(WaitFor([&] { return ::GetPixel(screen, hx, hy) == RGB(e.r, e.g, e.b); }));
    EXPECT_TRUE(WaitFor([&] {
        const COLORREF bar = ::GetPixel(screen, r.left + 200, r.top + 12);
        return GetGValue(bar) == 0 && GetBValue(bar) == 0 && GetRValue(bar) >= 140;
    }));
    ::ReleaseDC(nullptr, screen);

    PressKey(VK_SNAPSHOT);
    const Decoded d = WaitForImage(p.folder() / L"T-001.png");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.width, 461u);
    EXPECT_EQ(d.height, 393u);
    int bad = 0;
    for (unsigned y = 0; y < d.height; y += 2)
        for (unsigned x = 0; x < d.width; x += 2) {
            const int sx = r.left + 6 + static_cast<int>(x), sy = r.top + 22 + static_cast<int>(y);
            const auto want = PatternWindow::Expected(sx - client.x, sy - client.y);
            if (!(d.at(x, y) == want)) ++bad;
        }
    EXPECT_EQ(bad, 0);
}

TEST_F(CaptureWindows, ClosingTheFrameGoesBackToFullScreenWithoutStoringTheMode) {
    start();
    chooseMode(2);
    HWND frame = window(L"TAreaFrm");
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(frame) != FALSE; }));
    HWND closeButton = ::GetWindow(::GetWindow(frame, GW_CHILD), GW_HWNDNEXT);
    ASSERT_NE(closeButton, nullptr);
    ::SendMessageW(closeButton, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(7, 7));
    ::SendMessageW(closeButton, WM_LBUTTONUP, 0, MAKELPARAM(7, 7));
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(frame); }));
    EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
    EXPECT_NE(ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"AREA"), std::optional<std::wstring>(L"2"));
    PressKey(VK_SNAPSHOT);
    const Decoded d = WaitForImage(p.folder() / L"T-001.png");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.width, static_cast<unsigned>(::GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_EQ(d.height, static_cast<unsigned>(::GetSystemMetrics(SM_CYSCREEN)));
}

TEST_F(CaptureWindows, ControlModeFramesTheWindowUnderThePointer) {
    start();
    PatternWindow target(300, 400, 90, 30);
    ASSERT_TRUE(WaitFor([&] { return target.onScreen(); }));
    chooseMode(5);
    HWND frame = window(L"TControlFrm");
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(frame) != FALSE; }));
    ASSERT_TRUE(MovePointer(340, 415));
    const RECT t = target.rect();
    EXPECT_TRUE(WaitFor([&] {
        RECT r{};
        ::GetWindowRect(frame, &r);
        return r.left == t.left - 3 && r.top == t.top - 3 && r.right == t.right + 3 && r.bottom == t.bottom + 3;
    }));
    chooseMode(0);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(frame); }));
}

TEST_F(CaptureWindows, ColourModeListsAndCopiesTheColourUnderThePointer) {
    start();
    PatternWindow pattern(100, 500, 60, 40);
    ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
    chooseMode(4);
    POINT client{0, 0};
    ::ClientToScreen(pattern.hwnd(), &client);
    ASSERT_TRUE(MovePointer(client.x + 10, client.y + 20));
    const auto e = PatternWindow::Expected(10, 20);
    char want[8];
    std::snprintf(want, sizeof want, "%02X%02X%02X", e.r, e.g, e.b);
    HWND panel = nullptr;
    for (HWND c = ::GetWindow(main, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
        if (ClassOf(c) == L"TivolenColorPanel") panel = c;
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(::IsWindowVisible(panel));
    HWND label = ::GetDlgItem(panel, 202);
    HWND list = ::GetDlgItem(panel, 203);
    EXPECT_TRUE(WaitFor([&] { return TextOf(label) == std::wstring(want, want + 6); }));
    PressKey(VK_SNAPSHOT);
    EXPECT_TRUE(WaitFor([&] { return ::SendMessageW(list, LB_GETCOUNT, 0, 0) == 1; }));
    wchar_t entry[16] = {};
    ::SendMessageW(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(entry));
    EXPECT_EQ(std::wstring(entry), std::wstring(want, want + 6));
    // The list gets the entry first, the clipboard right after.
    EXPECT_TRUE(WaitFor([&] { return ClipboardText() == want; })) << ClipboardText();
    EXPECT_FALSE(std::filesystem::exists(p.folder() / L"T-001.png"));
}
