// The main window, its menu commands and the tray from outside the process.
#include <windows.h>
#include <gtest/gtest.h>
#include <shellapi.h>

#include <functional>

#include <algorithm>
#include <vector>

#include "support/browser_windows.h"
#include "support/harness.h"
#include "support/input.h"
#include "support/local_server.h"
#include "win/app/main_window_ids.h"

using namespace e2e;
using namespace std::chrono_literals;
namespace input = tivolen::testing::input;

namespace {

using tivolen::win::MainControlId;

class MainWindowE2e : public ::testing::Test {
protected:
    void SetUp() override { ClearSettings(); }
    void TearDown() override { ClearSettings(); }
    // Waits for the hot key but not for the window: some starts hide it.
    HWND start(Program& p, const std::wstring& args = L"") { return StartProgram(p, args, Ready::HotKey); }
    std::optional<std::wstring> setting(const wchar_t* name) {
        return ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, name);
    }
    HWND waitForBox(const Program& p) { return WaitForMessageBox(p.processId()); }
    // The popup menu of the program, once it is on the screen.
    HWND waitForMenu(const Program& p, std::chrono::milliseconds timeout = 10s) {
        return WaitForMenu(p.processId(), timeout);
    }
    // Clicks the title bar's close box; true once the window has gone.
    static bool closeByCloseBox(HWND w) {
        return input::Click(input::CloseBoxOf(w)) && WaitFor([&] { return !::IsWindowVisible(w); });
    }
    bool menuClosed(const Program& p) { return WaitForNoMenu(p.processId()); }
    // Opens the main window's menu with a right click on an empty part of it and walks it with
    // the keyboard: `keys` from the first item on (Down moves, Right opens a submenu, Return
    // chooses).
    void useMenu(const Program& p, HWND main, std::vector<WORD> keys) {
        RECT client{};
        ::GetClientRect(main, &client);
        ASSERT_TRUE(input::RightClick(input::ClientPoint(main, client.right - 3, client.bottom / 2)));
        ASSERT_NE(waitForMenu(p), nullptr);
        for (WORD k : keys) input::Key(k);
        ASSERT_TRUE(menuClosed(p));
    }
};

int WidthOf(HWND w) {
    RECT r{};
    ::GetWindowRect(w, &r);
    return r.right - r.left;
}

}  // namespace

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
        ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }));
        // Watched for many times the hide timer's 50 ms: it never hides.
        ExpectNothingFor(
            1s, [&] { return !::IsWindowVisible(main); }, "the main window hid");
    }
}

TEST_F(MainWindowE2e, CloseBoxHidesAndTheHotKeyStillCaptures) {
    Program p;
    HWND main = StartProgram(p);
    ASSERT_TRUE(closeByCloseBox(main));
    EXPECT_TRUE(p.running());
    input::Key(VK_SNAPSHOT);
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(p.folder() / L"T-001.png"); }));
    EXPECT_FALSE(::IsWindowVisible(main)) << "a capture never brings the window back";
}

TEST_F(MainWindowE2e, CancelledShutdownLeavesTheProgramRunningAndCapturing) {
    Program p;
    HWND main = StartProgram(p);
    // Another program vetoes the shutdown after ours has answered the query.
    DWORD_PTR answer = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer));
    EXPECT_NE(answer, 0u) << "logoff is never refused";
    DWORD_PTR ignored = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(main, WM_ENDSESSION, FALSE, 0, SMTO_ABORTIFHUNG, 5000, &ignored));
    ExpectNothingFor(
        5s, [&] { return !p.running() || !::IsWindow(main); }, "the program ended");
    input::Key(VK_SNAPSHOT);
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(p.folder() / L"T-001.png"); }))
        << "the hot key no longer captures";
    // A session that really ends still ends the program (Program::stop checks it leaves).
}

namespace {

constexpr const wchar_t* kKeyboardKey = L"Control Panel\\Keyboard";
constexpr const wchar_t* kSnippingValue = L"PrintScreenKeyForSnippingEnabled";

std::optional<DWORD> SnippingValue() {
    DWORD value = 0, size = sizeof value;
    if (::RegGetValueW(HKEY_CURRENT_USER, kKeyboardKey, kSnippingValue, RRF_RT_REG_DWORD, nullptr, &value,
                       &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// The user's Snipping Tool setting as Windows 11 keeps it, for one test; removed afterwards.
struct SnippingSetting {
    explicit SnippingSetting(DWORD value) {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, kKeyboardKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr) == ERROR_SUCCESS) {
            ::RegSetValueExW(key, kSnippingValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof value);
            ::RegCloseKey(key);
        }
    }
    ~SnippingSetting() { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKeyboardKey, kSnippingValue); }
};

const wchar_t* const kSnippingQuestion =
    L"Windows가 Print Screen 키를 캡처 도구에 쓰고 있습니다. 이 설정을 끄고 티볼렌이 Print Screen 키를 쓰게 "
    L"할까요?";

}  // namespace

TEST_F(MainWindowE2e, PrintScreenKeptBySnippingToolYesTurnsTheSettingOffAndTheKeyCaptures) {
    SnippingSetting snipping(1);
    Program p;
    p.start();
    HWND box = waitForBox(p);
    ASSERT_NE(box, nullptr) << "no question";
    EXPECT_EQ(MessageBoxText(box), kSnippingQuestion);
    EXPECT_EQ(TextOf(box), L"티볼렌");
    EXPECT_EQ(SnippingValue(), std::optional<DWORD>(1)) << "changed before the answer";
    ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(box, IDYES))));
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box); }));
    EXPECT_TRUE(WaitFor([] { return SnippingValue() == std::optional<DWORD>(0); }));
    // Then it says whether the key is ours now.
    HWND told = waitForBox(p);
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(MessageBoxText(told), L"이제 Print Screen 키로 캡쳐합니다.");
    ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(told, IDOK))));
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(told); }));
    HWND main = p.waitForMainWindow();
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }));
    input::Key(VK_SNAPSHOT);
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(p.folder() / L"T-001.png"); }));
}

TEST_F(MainWindowE2e, PrintScreenKeptBySnippingToolNoLeavesTheSettingAndOffersTheOtherKeys) {
    SnippingSetting snipping(1);
    Program p;
    p.start();
    HWND box = waitForBox(p);
    ASSERT_NE(box, nullptr) << "no question";
    EXPECT_EQ(MessageBoxText(box), kSnippingQuestion);
    ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(box, IDNO))));
    // The menu opens at the pointer so another key can be picked, as on a conflict.
    ASSERT_NE(waitForMenu(p), nullptr);
    input::Key(VK_ESCAPE);
    ASSERT_TRUE(menuClosed(p));
    EXPECT_EQ(setting(L"HOTKEY"), std::optional<std::wstring>(L"0"));
    ExpectNothingFor(
        1s, [] { return SnippingValue() != std::optional<DWORD>(1); }, "the setting changed");
}

TEST_F(MainWindowE2e, ExitQuestionNoKeepsRunningYesEndsAndFreesTheHotKey) {
    Program p;
    HWND main = StartProgram(p);
    // "종료" is the menu's last item: Up from none chosen lands on it.
    useMenu(p, main, {VK_UP, VK_RETURN});
    HWND box = waitForBox(p);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), L"정말 종료하시겠습니까?");
    EXPECT_EQ(TextOf(box), L"티볼렌");
    // No is the default button.
    EXPECT_EQ(::GetWindowLongW(::GetDlgItem(box, IDNO), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(::GetWindowLongW(::GetDlgItem(box, IDYES), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    // Enter takes the default answer.
    input::Key(VK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box); }));
    // The hot key still captures, so the program did not end.
    input::Key(VK_SNAPSHOT);
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(p.folder() / L"T-001.png"); }));
    EXPECT_TRUE(p.running());

    useMenu(p, main, {VK_UP, VK_RETURN});
    box = waitForBox(p);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(box, IDYES))));
    ASSERT_TRUE(p.waitForExit());
    EXPECT_EQ(p.exitCode(), std::optional<DWORD>(0));

    HWND holder =
        ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(::RegisterHotKey(holder, 7, 0, VK_SNAPSHOT)) << "the hot key is still held";
    ::UnregisterHotKey(holder, 7);
    ::DestroyWindow(holder);
}

TEST_F(MainWindowE2e, MenuChoicesAreStoredAtOnce) {
    Program p;
    HWND main = StartProgram(p);
    constexpr WORD D = VK_DOWN, R = VK_RIGHT, E = VK_RETURN;
    struct Step {
        std::vector<WORD> keys;
        const wchar_t* name;
        std::optional<std::wstring> value;
    };
    // "소리 설정" > "캡쳐 후 소리", "파일명 설정" > "날짜시간", "마우스 커서 포함" twice.
    for (const Step& s : {Step{{D, D, D, D, D, R, D, D, E}, L"SNDCHK", L"2"},
                          Step{{D, D, D, D, D, D, R, D, E}, L"EXTKIND", L"1"},
                          Step{{D, E}, L"MOUSECHK", L"1"}, Step{{D, E}, L"MOUSECHK", L"0"}}) {
        useMenu(p, main, s.keys);
        EXPECT_TRUE(WaitFor([&] { return setting(s.name) == s.value; })) << std::wstring(s.name).size();
    }
    const std::wstring runValue = L"\"" + p.exe().wstring() + L"\" /start";
    useMenu(p, main, {D, D, D, E});
    EXPECT_TRUE(
        WaitFor([&] { return ReadRegistryString(HKEY_CURRENT_USER, kRunKey, L"Tivolen2") == runValue; }));
    useMenu(p, main, {D, D, D, E});
    EXPECT_TRUE(
        WaitFor([&] { return !ReadRegistryString(HKEY_CURRENT_USER, kRunKey, L"Tivolen2").has_value(); }));
}

TEST_F(MainWindowE2e, JpgShowsTheQualityListBesideANarrowedTargetList) {
    Program p;
    HWND main = start(p);
    HWND target = ::GetDlgItem(main, MainControlId::ComboSaveTo),
         quality = ::GetDlgItem(main, MainControlId::ComboJpgQuality);
    const int fullWidth = WidthOf(target);
    EXPECT_FALSE(::IsWindowVisible(quality));
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }));
    ASSERT_TRUE(input::ChooseComboItem(target, 2));
    EXPECT_TRUE(WaitFor([&] { return ::IsWindowVisible(quality) != FALSE; }));
    EXPECT_EQ(WidthOf(target),
              fullWidth - WidthOf(quality) - 4 * static_cast<int>(::GetDpiForWindow(main)) / 96);
    EXPECT_EQ(setting(L"SAVETO"), std::optional<std::wstring>(L"2"));
    // The quality list is chosen from too.
    ASSERT_TRUE(input::ChooseComboItem(quality, 0));
    EXPECT_TRUE(WaitFor([&] { return setting(L"JPGQUALITY") == std::optional<std::wstring>(L"0"); }));
    // Every other target, each chosen with the mouse, is stored and shows the full-width list.
    for (int choice : {3, 0, 1, 4, 5, 6}) {
        ASSERT_TRUE(input::ChooseComboItem(target, choice)) << choice;
        EXPECT_TRUE(WaitFor([&] {
            return setting(L"SAVETO") == std::optional<std::wstring>(std::to_wstring(choice));
        })) << choice;
        EXPECT_FALSE(::IsWindowVisible(quality)) << choice;
        EXPECT_EQ(WidthOf(target), fullWidth) << choice;
    }
}

TEST_F(MainWindowE2e, EveryCaptureAreaIsChosenWithTheMouse) {
    Program p;
    HWND main = StartProgram(p);
    auto shown = [&](const wchar_t* cls) {
        for (HWND w : FindWindows(cls, p.processId()))
            if (::IsWindowVisible(w)) return true;
        return false;
    };
    auto panelShown = [&] {
        HWND panel = FindChild(main, L"TivolenColorPanel");
        return panel && ::IsWindowVisible(panel);
    };
    struct Case {
        int mode;
        std::optional<std::wstring> stored;  // "AREA" afterwards
        std::function<bool()> windowShown;
    };
    const std::vector<Case> cases{
        {1, L"1", [] { return true; }},
        {0, L"0", [] { return true; }},
        {2, L"0", [&] { return shown(L"TAreaFrm"); }},
        {4, L"0", panelShown},
        {5, L"0", [&] { return shown(L"TControlFrm"); }},
        // Last: the browser window covers the main window.
        {3, L"0", [&] { return shown(L"TWBFrm"); }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(ChooseCaptureMode(main, c.mode)) << c.mode;
        EXPECT_TRUE(WaitFor(c.windowShown)) << c.mode;
        EXPECT_EQ(setting(L"AREA"), c.stored) << c.mode;
        if (c.mode >= 2 && c.mode != 3) {
            ASSERT_TRUE(ChooseCaptureMode(main, 0)) << c.mode;
            EXPECT_TRUE(WaitFor([&] { return !c.windowShown(); })) << c.mode << " goes with full screen";
        }
    }
}

TEST_F(MainWindowE2e, CancellingTheFolderDialogChangesNothing) {
    Program p;
    HWND main = StartProgram(p);
    // "폴더설정", the seventh item.
    useMenu(p, main, {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN});
    HWND dialog = waitForBox(p);
    ASSERT_NE(dialog, nullptr);
    input::Key(VK_ESCAPE);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(dialog); }));
    EXPECT_FALSE(setting(L"SAVEDIR").has_value());
    // The program still captures into its own folder.
    input::Key(VK_SNAPSHOT);
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(p.folder() / L"T-001.png"); }));
}

TEST_F(MainWindowE2e, FolderTypedInTheFolderDialogIsStoredAndCapturedInto) {
    Program p;
    const std::filesystem::path chosen = p.folder() / L"chosen";
    std::filesystem::create_directories(chosen);
    HWND main = start(p);
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }));
    useMenu(p, main, {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN});
    HWND dialog = waitForBox(p);
    ASSERT_NE(dialog, nullptr);
    // The dialog puts the focus in its name box once it is ready; a whole path typed there is
    // the choice, taken with Return once every key has arrived.
    HWND nameBox = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        wchar_t kind[16] = L"";
        if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info) || !info.hwndFocus)
            return false;
        ::GetClassNameW(info.hwndFocus, kind, 16);
        nameBox = info.hwndFocus;
        return ::lstrcmpiW(kind, L"Edit") == 0;
    }));
    input::Type(chosen.wstring());
    ASSERT_TRUE(WaitFor([&] {
        // Asked of the box itself: GetWindowText gives nothing for another process's edit.
        wchar_t typed[MAX_PATH] = L"";
        ::SendMessageW(nameBox, WM_GETTEXT, MAX_PATH, reinterpret_cast<LPARAM>(typed));
        return chosen.wstring() == typed;
    }));
    input::Key(VK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(dialog); }));
    // Stored by the program once the dialog has returned, a moment after it has gone.
    EXPECT_TRUE(WaitFor([&] { return setting(L"SAVEDIR") == chosen.wstring(); }))
        << "SAVEDIR is " << setting(L"SAVEDIR").value_or(L"-");
    input::Key(VK_SNAPSHOT);
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(chosen / L"T-001.png"); }));
}

TEST_F(MainWindowE2e, ChoosingATakenHotKeyShowsTheMenuMessageAndKeepsTheChoice) {
    HWND holder =
        ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(::RegisterHotKey(holder, 3, 0, VK_F11));
    Program p;
    HWND main = StartProgram(p);
    // "단축키 설정" > "F11".
    useMenu(p, main, {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_DOWN, VK_RETURN});
    HWND box = waitForBox(p);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box),
              L"선택한 단축키를 다른 프로그램에서 사용중입니다\r\r단축키를 바꿔주시길 바랍니다.");
    ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(box, IDOK))));
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box); }));
    EXPECT_EQ(setting(L"HOTKEY"), std::optional<std::wstring>(L"2"));
    // The old key is no longer held by the program either.
    HWND other =
        ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(::RegisterHotKey(other, 4, 0, VK_SNAPSHOT));
    ::UnregisterHotKey(other, 4);
    ::DestroyWindow(other);
    ::UnregisterHotKey(holder, 3);
    ::DestroyWindow(holder);
}

TEST_F(MainWindowE2e, LayoutFollowsA144DpiScreen) {
    // The system's resolution is read when a program starts.
    HKEY desktop = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &desktop, nullptr),
              ERROR_SUCCESS);
    DWORD saved = 96, size = sizeof saved, type = 0;
    const bool hadValue = ::RegQueryValueExW(desktop, L"LogPixels", nullptr, &type,
                                             reinterpret_cast<BYTE*>(&saved), &size) == ERROR_SUCCESS;
    const DWORD dpi = 144;
    ::RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
    WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"SAVETO", L"2");
    Program p;
    HWND main = StartProgram(p);
    if (hadValue)
        ::RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&saved),
                         sizeof saved);
    else
        ::RegDeleteValueW(desktop, L"LogPixels");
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
    for (int id : {MainControlId::ComboArea, MainControlId::ComboSaveTo, MainControlId::ComboJpgQuality,
                   MainControlId::FolderButton, MainControlId::HomepageLabel}) {
        RECT r = screenRect(::GetDlgItem(main, id));
        if (id <= MainControlId::ComboJpgQuality) {  // a drop-down list's window includes its list: take the
                                                     // closed height
            RECT item{};
            ::SendMessageW(::GetDlgItem(main, id), CB_GETDROPPEDCONTROLRECT, 0,
                           reinterpret_cast<LPARAM>(&item));
            r.bottom = r.top +
                       static_cast<LONG>(::SendMessageW(::GetDlgItem(main, id), CB_GETITEMHEIGHT,
                                                        static_cast<WPARAM>(-1), 0)) +
                       6;
        }
        rects.push_back(r);
    }
    POINT origin{0, 0};
    ::ClientToScreen(main, &origin);
    EXPECT_EQ(rects[1].left - origin.x, 12);
    EXPECT_EQ(rects[2].left - origin.x, 132) << "quality list at 88 * 1.5";
    for (std::size_t i = 0; i < rects.size(); ++i)
        for (std::size_t j = i + 1; j < rects.size(); ++j) {
            RECT overlap{};
            EXPECT_FALSE(::IntersectRect(&overlap, &rects[i], &rects[j])) << "controls " << i << " and " << j;
        }
}

TEST_F(MainWindowE2e, TabAndShiftTabMoveBetweenTheListsAndTheButton) {
    WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"SAVETO", L"2");  // JPG: the quality list shows
    Program p;
    HWND main = StartProgram(p);
    const HWND area = ::GetDlgItem(main, MainControlId::ComboArea),
               target = ::GetDlgItem(main, MainControlId::ComboSaveTo),
               quality = ::GetDlgItem(main, MainControlId::ComboJpgQuality),
               button = ::GetDlgItem(main, MainControlId::FolderButton);
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(quality) != FALSE; }));
    const DWORD thread = ::GetWindowThreadProcessId(main, nullptr);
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
    const LONG x = frame.left + (frame.right - frame.left) / 3, y = (frame.top + client.y) / 2;
    ASSERT_TRUE(input::Click(POINT{x, y}));
    ASSERT_TRUE(WaitFor([&] { return ::GetForegroundWindow() == main && focus() != nullptr; }));

    // Round in creation order, from wherever activation put the focus (the window itself, or
    // the control that had it last); Shift+Tab goes back.
    const std::vector<HWND> order{area, target, quality, button};
    const HWND start = focus();
    const auto found = std::find(order.begin(), order.end(), start);
    ASSERT_TRUE(start == main || found != order.end()) << "focus at id " << ::GetDlgCtrlID(start);
    std::size_t at =
        found == order.end() ? order.size() - 1 : static_cast<std::size_t>(found - order.begin());
    for (int step = 0; step < 5; ++step) {
        at = (at + 1) % order.size();
        input::Key(VK_TAB);
        EXPECT_TRUE(WaitFor([&] { return focus() == order[at]; }, 5s))
            << "step " << step << ": focus at id " << ::GetDlgCtrlID(focus());
    }
    for (int step = 0; step < 2; ++step) {
        at = (at + order.size() - 1) % order.size();
        input::Key(VK_TAB, {VK_SHIFT});
        EXPECT_TRUE(WaitFor([&] { return focus() == order[at]; }, 5s))
            << "back " << step << ": focus at id " << ::GetDlgCtrlID(focus());
    }
    // Moving the focus changes nothing that is stored.
    EXPECT_EQ(setting(L"SAVETO"), std::optional<std::wstring>(L"2"));
    EXPECT_TRUE(p.running());
}

TEST_F(MainWindowE2e, HomepageLabelClickAsksTheHomepageServerWithTheVersion) {
    using tivolen::testing::LocalServer;
    using tivolen::testing::ServerConnection;
    LocalServer home([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.send(tivolen::testing::HttpReply(200, "OK", "<html>home</html>"));
        c.close();
    });
    WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"HOMEHOST", home.hostPortW());
    Program p;
    HWND main = StartProgram(p);
    ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(main, MainControlId::HomepageLabel))));
    ASSERT_TRUE(home.waitForRequests(1, 30s)) << "no request reached the homepage server";
    EXPECT_EQ(home.requests()[0].requestLine(), "GET /?VER=2.15 HTTP/1.1");
    EXPECT_EQ(VisibleMessageBox(p.processId()), nullptr) << "no error box";
    tivolen::testing::CloseBrowserWindows();
}

namespace {

// The notification area of the test desktop is the right end of its taskbar, one slot of a
// small icon and its border per icon, the newest on the left; the program's is the only one.
POINT TrayIconPoint() {
    HWND tray = ::FindWindowW(L"Shell_TrayWnd", nullptr);
    RECT r{};
    ::GetWindowRect(tray, &r);
    const int slot = ::GetSystemMetrics(SM_CXSMICON) + 4;
    return {r.right - slot / 2, (r.top + r.bottom) / 2};
}

// Whether the shell holds the program's icon: it accepts a change only to an icon it has.
bool IconPresent(HWND main) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = main;
    nid.uID = 1;
    return ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

}  // namespace

TEST_F(MainWindowE2e, TrayIconRestoresOpensTheMenuAtThePointerAndComesBackWithTheShell) {
    Program p;
    HWND main = StartProgram(p);
    ASSERT_NE(::FindWindowW(L"Shell_TrayWnd", nullptr), nullptr) << "the test desktop has no taskbar";
    ASSERT_TRUE(WaitFor([&] { return IconPresent(main); }));
    const POINT icon = TrayIconPoint();

    // Hidden by the close box, or by the minimise command: the icon stays, and a left click on
    // it brings the window back to the front.
    for (int way = 0; way < 2; ++way) {
        if (way == 0) {
            ASSERT_TRUE(closeByCloseBox(main));
        } else {
            ::PostMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);  // as the window menu sends it
        }
        ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(main); })) << way;
        EXPECT_TRUE(IconPresent(main)) << way;
        EXPECT_TRUE(p.running()) << way;
        ASSERT_TRUE(input::Click(icon)) << way;
        EXPECT_TRUE(WaitFor([&] {
            return ::IsWindowVisible(main) && !::IsIconic(main) && ::GetForegroundWindow() == main;
        })) << way;
    }

    // A right click opens the program's menu at the pointer; in the screen's corner it is
    // pushed back onto the screen, so the pointer lies on it.
    ASSERT_TRUE(input::RightClick(icon));
    HWND menu = waitForMenu(p);
    ASSERT_NE(menu, nullptr);
    RECT r{};
    ::GetWindowRect(menu, &r);
    EXPECT_TRUE(r.left <= icon.x && icon.x <= r.right) << r.left << ".." << r.right << " for " << icon.x;
    EXPECT_TRUE(r.top <= icon.y && icon.y <= r.bottom) << r.top << ".." << r.bottom << " for " << icon.y;
    EXPECT_GT(r.right - r.left, 40) << "a whole menu";
    input::Key(VK_ESCAPE);
    EXPECT_TRUE(menuClosed(p));

    // The shell starts again without the icon and says so to every window; the icon returns.
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = main;
    nid.uID = 1;
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &nid));
    ASSERT_FALSE(IconPresent(main));
    ::PostMessageW(main, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(WaitFor([&] { return IconPresent(main); }));
}
