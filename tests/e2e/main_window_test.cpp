// The main window, its menu commands and the tray from outside the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "e2e/harness.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

// These numbers go out in WM_COMMAND messages to a program in another process, so they must equal
// the ids its menu uses; nothing at build time would notice a mismatch.
constexpr UINT kIdMouseCapture = 100, kIdChkBoot = 101, kIdHotF11 = 112, kIdSndAfter = 122, kIdExtDateTime = 131,
               kIdFolderConfig = 140, kIdExit = 142;
constexpr int kIdComboSaveTo = 1002, kIdComboJpgQual = 1003;

// ClearSettings runs on both sides of each test. GoogleTest calls TearDown even after a failed
// ASSERT, so a test that stops half-way still leaves no stored choice for the next one.
class MainWindowE2e : public ::testing::Test {
protected:
    void SetUp() override { ClearSettings(); }
    void TearDown() override { ClearSettings(); }
    HWND start(Program& p, const std::wstring& args = L"") {
        p.start(args);
        HWND main = p.waitForMainWindow();
        EXPECT_NE(main, nullptr);
        // A window alone does not prove that start-up is over. The tests read and change settings
        // at once, so this waits until the HOTKEY value has appeared in the registry.
        EXPECT_TRUE(WaitFor([&] { return ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"HOTKEY").has_value(); }));
        return main;
    }
    // An empty optional means the value is not there at all, which is how a test tells "nothing
    // was stored" from a stored text.
    std::optional<std::wstring> setting(const wchar_t* name) {
        return ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, name);
    }
    // Finds a visible window of class #32770, the Windows class of message boxes and common
    // dialogs, in the given process. With several visible the last one listed wins, and null comes
    // back when none appears in time.
    HWND waitForBox(const Program& p) {
        HWND box = nullptr;
        WaitFor([&] {
            auto boxes = FindWindows(L"#32770", p.processId());
            for (HWND b : boxes)
                if (::IsWindowVisible(b)) box = b;
            return box != nullptr;
        });
        return box;
    }
    // 0xFFFF is the id Windows gives the text label of a message box. The buffer starts zeroed, so
    // a failed read gives an empty text, and a text is cut at 511 characters.
    static std::wstring BoxText(HWND box) {
        wchar_t text[512] = {};
        ::GetDlgItemTextW(box, 0xFFFF, text, 512);
        return text;
    }
};

int WidthOf(HWND w) {
    RECT r{};
    ::GetWindowRect(w, &r);
    return r.right - r.left;
}

}  // namespace

// Each spelling has a Program in a scope of its own, so the first object is destroyed before the
// second is made and the two never overlap.
TEST_F(MainWindowE2e, StartArgumentHidesInTheTrayOnlyWhenSpelledExactly) {
    {
        Program p;
        HWND main = start(p, L"/start");
        EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(main); }, 5s));
        EXPECT_TRUE(p.running());
    }
    {
        Program p;
        HWND main = start(p, L"/START");
        // The window must be seen first. Before it is shown it counts as not visible, and the
        // check that it never hides would fail at once.
        ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }));
        // Watched for many times the hide timer's 50 ms: it never hides.
        EXPECT_FALSE(WaitFor([&] { return !::IsWindowVisible(main); }, 1s));
    }
}

// SC_CLOSE inside WM_SYSCOMMAND is what a click on the close box of the caption produces, so the
// test takes the user's route and not a plain WM_CLOSE.
TEST_F(MainWindowE2e, CloseBoxHidesAndTheHotKeyStillCaptures) {
    Program p;
    HWND main = start(p);
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }));
    ::PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(main); }));
    EXPECT_TRUE(p.running());
    // With cleared settings the capture lands in the program's own folder, as PNG, under the first
    // sequential number; T-001.png checks all three defaults at once.
    PressKey(VK_SNAPSHOT);
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(p.folder() / L"T-001.png"); }));
    EXPECT_FALSE(::IsWindowVisible(main)) << "a capture never brings the window back";
}

TEST_F(MainWindowE2e, ExitQuestionNoKeepsRunningYesEndsAndFreesTheHotKey) {
    Program p;
    HWND main = start(p);
    ::PostMessageW(main, WM_COMMAND, kIdExit, 0);
    // The command was posted, not sent: the box runs a message loop of its own, and SendMessage
    // would not return until somebody had answered it.
    HWND box = waitForBox(p);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(BoxText(box), L"정말 종료하시겠습니까?");
    EXPECT_EQ(TextOf(box), L"티볼렌");
    // No is the default button.
    EXPECT_EQ(::GetWindowLongW(::GetDlgItem(box, IDNO), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(::GetWindowLongW(::GetDlgItem(box, IDYES), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    ::PostMessageW(box, WM_COMMAND, IDNO, 0);
    // The first box has to be gone before Exit is asked for again, or the second waitForBox could
    // return the old handle.
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box); }));
    EXPECT_FALSE(p.waitForExit(300ms)) << "No must keep it running";

    ::PostMessageW(main, WM_COMMAND, kIdExit, 0);
    box = waitForBox(p);
    ASSERT_NE(box, nullptr);
    ::PostMessageW(box, WM_COMMAND, IDYES, 0);
    ASSERT_TRUE(p.waitForExit());
    EXPECT_EQ(p.exitCode(), std::optional<DWORD>(0));

    // Windows grants a key combination to one holder at a time, so registering it here succeeds
    // only if the ended program no longer has it. The small hidden window exists to own that
    // registration.
    HWND holder = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(::RegisterHotKey(holder, 7, 0, VK_SNAPSHOT)) << "the hot key is still held";
    ::UnregisterHotKey(holder, 7);
    ::DestroyWindow(holder);
}

// SendMessage returns after the window has handled the command, so each setting is read straight
// away; a program that stored its choices later, for instance on exit, would fail here.
TEST_F(MainWindowE2e, MenuChoicesAreStoredAtOnce) {
    Program p;
    HWND main = start(p);
    struct Step { UINT id; const wchar_t* name; std::optional<std::wstring> value; };
    // The order counts for the last two steps: the same command is a toggle, giving "1" the first
    // time and "0" the second.
    for (const Step& s : {Step{kIdSndAfter, L"SNDCHK", L"2"}, Step{kIdExtDateTime, L"EXTKIND", L"1"},
                          Step{kIdMouseCapture, L"MOUSECHK", L"1"}, Step{kIdMouseCapture, L"MOUSECHK", L"0"}}) {
        ::SendMessageW(main, WM_COMMAND, s.id, 0);
        // The number printed on failure is the length of the value's name, which is enough to tell
        // them apart: 6 for SNDCHK, 7 for EXTKIND, 8 for MOUSECHK.
        EXPECT_EQ(setting(s.name), s.value) << std::wstring(s.name).size();
    }
    ::SendMessageW(main, WM_COMMAND, kIdChkBoot, 0);
    // The quotes keep a path with spaces together as one argument, and /start follows outside
    // them. Choosing the same command again must delete the entry, not blank it.
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kRunKey, L"Tivolen2"),
              std::optional<std::wstring>(L"\"" + p.exe().wstring() + L"\" /start"));
    ::SendMessageW(main, WM_COMMAND, kIdChkBoot, 0);
    EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, kRunKey, L"Tivolen2").has_value());
}

TEST_F(MainWindowE2e, JpgShowsTheQualityListBesideANarrowedTargetList) {
    Program p;
    HWND main = start(p);
    HWND target = ::GetDlgItem(main, kIdComboSaveTo), quality = ::GetDlgItem(main, kIdComboJpgQual);
    // Measured while the quality list is hidden; the later widths are all judged against this one.
    const int fullWidth = WidthOf(target);
    // CB_SETCURSEL changes the selection without telling the parent, so the test sends
    // CBN_SELCHANGE itself after it, as the list does when a user picks an entry.
    EXPECT_FALSE(::IsWindowVisible(quality));
    ::SendMessageW(target, CB_SETCURSEL, 2, 0);
    ::SendMessageW(main, WM_COMMAND, MAKEWPARAM(kIdComboSaveTo, CBN_SELCHANGE), reinterpret_cast<LPARAM>(target));
    EXPECT_TRUE(::IsWindowVisible(quality));
    // The gap is 4 pixels at 96 DPI and grows with the window's DPI: at 144 it is 4 * 144 / 96 =
    // 6.
    EXPECT_EQ(WidthOf(target), fullWidth - WidthOf(quality) - 4 * static_cast<int>(::GetDpiForWindow(main)) / 96);
    EXPECT_EQ(setting(L"SAVETO"), std::optional<std::wstring>(L"2"));
    ::SendMessageW(target, CB_SETCURSEL, 3, 0);
    ::SendMessageW(main, WM_COMMAND, MAKEWPARAM(kIdComboSaveTo, CBN_SELCHANGE), reinterpret_cast<LPARAM>(target));
    EXPECT_FALSE(::IsWindowVisible(quality));
    EXPECT_EQ(WidthOf(target), fullWidth);
    EXPECT_EQ(setting(L"SAVETO"), std::optional<std::wstring>(L"3"));
}

TEST_F(MainWindowE2e, CancellingTheFolderDialogChangesNothing) {
    Program p;
    HWND main = start(p);
    ::PostMessageW(main, WM_COMMAND, kIdFolderConfig, 0);
    // The folder dialog has the same window class as a message box, so waitForBox finds it too.
    HWND dialog = waitForBox(p);
    ASSERT_NE(dialog, nullptr);
    ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(dialog); }));
    EXPECT_FALSE(setting(L"SAVEDIR").has_value());
    // The program still captures into its own folder.
    PressKey(VK_SNAPSHOT);
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(p.folder() / L"T-001.png"); }));
}

// The test process takes F11 before the program starts, so the program's own attempt to register
// it must fail and bring up the message.
TEST_F(MainWindowE2e, ChoosingATakenHotKeyShowsTheMenuMessageAndKeepsTheChoice) {
    HWND holder = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(::RegisterHotKey(holder, 3, 0, VK_F11));
    Program p;
    HWND main = start(p);
    ::PostMessageW(main, WM_COMMAND, kIdHotF11, 0);
    HWND box = waitForBox(p);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(BoxText(box), L"선택한 단축키를 다른 프로그램에서 사용중입니다\r\r단축키를 바꿔주시길 바랍니다.");
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    // The choice is stored although the registration failed; "2" stands for the F11 entry.
    EXPECT_EQ(setting(L"HOTKEY"), std::optional<std::wstring>(L"2"));
    // The old key is no longer held by the program either.
    HWND other = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // This succeeds only if the program gave up Print Screen on the way to F11, even though it did
    // not get F11.
    EXPECT_TRUE(::RegisterHotKey(other, 4, 0, VK_SNAPSHOT));
    ::UnregisterHotKey(other, 4);
    ::DestroyWindow(other);
    ::UnregisterHotKey(holder, 3);
    ::DestroyWindow(holder);
}

// The test changes a value of the user's desktop settings for the time the program needs to start,
// then puts it back, and afterwards measures the window in physical pixels.
TEST_F(MainWindowE2e, LayoutFollowsA144DpiScreen) {
    // The system's resolution is read when a program starts.
    HKEY desktop = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &desktop, nullptr),
              ERROR_SUCCESS);
    DWORD saved = 96, size = sizeof saved, type = 0;
    // Remembers whether the value existed, since restoring means writing the old number in one
    // case and deleting the value in the other.
    const bool hadValue = ::RegQueryValueExW(desktop, L"LogPixels", nullptr, &type, reinterpret_cast<BYTE*>(&saved), &size) == ERROR_SUCCESS;
    const DWORD dpi = 144;
    ::RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
    // With JPG chosen the quality list shows as well, so all five controls take part in the
    // overlap check.
    WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"SAVETO", L"2");
    Program p;
    HWND main = start(p);
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }));
    if (hadValue) ::RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&saved), sizeof saved);
    else ::RegDeleteValueW(desktop, L"LogPixels");
    ::RegCloseKey(desktop);

    auto screenRect = [](HWND w) {
        RECT r{};
        ::GetWindowRect(w, &r);
        return r;
    };
    RECT client{};
    ::GetClientRect(main, &client);
    EXPECT_EQ(client.right, 218);
    EXPECT_EQ(client.bottom, 258);
    std::vector<RECT> rects;
    for (int id : {1001, 1002, 1003, 1004, 1005}) {
        RECT r = screenRect(::GetDlgItem(main, id));
        if (id <= 1003) {  // a drop-down list's window includes its list: take the closed height
            RECT item{};
            ::SendMessageW(::GetDlgItem(main, id), CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&item));
            // With -1 CB_GETITEMHEIGHT gives the height of the closed selection field; 6 pixels
            // are added to it.
            r.bottom = r.top + static_cast<LONG>(::SendMessageW(::GetDlgItem(main, id), CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0)) + 6;
        }
        rects.push_back(r);
    }
    // The client area's corner in screen coordinates, to turn the controls' screen positions into
    // client ones.
    POINT origin{0, 0};
    ::ClientToScreen(main, &origin);
    // Index 1 is control 1002; 12 pixels at 144 DPI are 8 at 96.
    EXPECT_EQ(rects[1].left - origin.x, 12);
    EXPECT_EQ(rects[2].left - origin.x, 132) << "quality list at 88 * 1.5";
    for (std::size_t i = 0; i < rects.size(); ++i)
        for (std::size_t j = i + 1; j < rects.size(); ++j) {
            // Rectangles that only share an edge do not count as intersecting. Five controls make
            // ten pairs.
            RECT overlap{};
            EXPECT_FALSE(::IntersectRect(&overlap, &rects[i], &rects[j])) << "controls " << i << " and " << j;
        }
}

TEST_F(MainWindowE2e, TabAndShiftTabMoveBetweenTheListsAndTheButton) {
    WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"SAVETO", L"2");  // JPG: the quality list shows
    Program p;
    HWND main = start(p);
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }));
    const HWND area = ::GetDlgItem(main, 1001), target = ::GetDlgItem(main, kIdComboSaveTo),
               quality = ::GetDlgItem(main, kIdComboJpgQual), button = ::GetDlgItem(main, 1004);
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(quality) != FALSE; }));
    const DWORD thread = ::GetWindowThreadProcessId(main, nullptr);
    // GetFocus sees only the caller's own input queue, so the focus of the other process is read
    // through its window thread. Null means no focus or a failed call; cbSize must be set or the
    // call fails.
    auto focus = [&]() -> HWND {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        return ::GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
    };

    // A click on the caption makes it the active window, as a person would.
    RECT frame{};
    ::GetWindowRect(main, &frame);
    POINT client{0, 0};
    ::ClientToScreen(main, &client);
    // A third of the way along, to keep off the icon and the caption buttons, and half-way between
    // the frame's top and the client area.
    const int x = frame.left + (frame.right - frame.left) / 3, y = (frame.top + client.y) / 2;
    // Absolute mouse input runs from 0 to 65535 across the screen. On one 1920 pixels wide, 0 maps
    // to 0, 960 to 32785 and the last pixel, 1919, to 65535.
    const auto normal = [](int v, int size) { return static_cast<LONG>((static_cast<long long>(v) * 65535 + size / 2) / (size - 1)); };
    INPUT click[3] = {};
    // All three inputs carry the same position; the first only moves, the second also presses and
    // the third also releases.
    for (INPUT& in : click) {
        in.type = INPUT_MOUSE;
        in.mi.dx = normal(x, ::GetSystemMetrics(SM_CXSCREEN));
        in.mi.dy = normal(y, ::GetSystemMetrics(SM_CYSCREEN));
        in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    }
    click[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
    click[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
    ::SendInput(3, click, sizeof(INPUT));
    ASSERT_TRUE(WaitFor([&] { return ::GetForegroundWindow() == main && focus() != nullptr; }));

    // Round in creation order, from wherever activation put the focus (the window itself, or
    // the control that had it last); Shift+Tab goes back.
    const std::vector<HWND> order{area, target, quality, button};
    const HWND start = focus();
    const auto found = std::find(order.begin(), order.end(), start);
    ASSERT_TRUE(start == main || found != order.end()) << "focus at id " << ::GetDlgCtrlID(start);
    // When the window itself has the focus, the last index is assumed, so that the first Tab leads
    // to (3 + 1) % 4 = 0, the area list.
    std::size_t at = found == order.end() ? order.size() - 1 : static_cast<std::size_t>(found - order.begin());
    // Five steps over four controls pass the wrap from the button to the first list at least once.
    // Each step waits for the focus to arrive before the next key goes out.
    for (int step = 0; step < 5; ++step) {
        at = (at + 1) % order.size();
        PressKey(VK_TAB);
        EXPECT_TRUE(WaitFor([&] { return focus() == order[at]; }, 5s)) << "step " << step << ": focus at id "
                                                                        << ::GetDlgCtrlID(focus());
    }
    for (int step = 0; step < 2; ++step) {
        // Adding size - 1 steps back without taking the unsigned index below zero: from 0 it gives
        // 3.
        at = (at + order.size() - 1) % order.size();
        PressKey(VK_TAB, {VK_SHIFT});
        EXPECT_TRUE(WaitFor([&] { return focus() == order[at]; }, 5s)) << "back " << step << ": focus at id "
                                                                        << ::GetDlgCtrlID(focus());
    }
    // Moving the focus changes nothing that is stored.
    EXPECT_EQ(setting(L"SAVETO"), std::optional<std::wstring>(L"2"));
    EXPECT_TRUE(p.running());
}
