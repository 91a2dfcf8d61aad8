// The main window built in this process, so its menu can be read directly.
#include <windows.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/online/endpoints.h"
#include "win/app/main_window.h"
#include "win/app/tray_icon.h"
#include "win/common/text.h"
#include "win/output/clipboard.h"

using namespace tivolen;
using win::MainWindow;

namespace {

// A settings store held in a map, so a test can put values in before the window is built and read
// back what the window wrote.
class MemorySettings : public app::SettingsStore {
public:
    std::map<std::string, std::string> values;
    // A missing name reads as an empty string, just like a name stored empty. count() is asked
    // first because values[name] alone would insert the name, and the first-start test checks that
    // ALLMONITORS is absent from the map.
    std::string read(const std::string& name) override { return values.count(name) ? values[name] : ""; }
    void write(const std::string& name, const std::string& value) override { values[name] = value; }
};

// The logon entry is a single string and empty text means there is no entry. query() therefore
// says yes to an entry that names another path, which the check-mark test uses with its
// D:\elsewhere value.
class MemoryRunEntry : public app::RunEntryStore {
public:
    std::string value;
    bool query() override { return !value.empty(); }
    void add(const std::string& exePath) override { value = app::RunEntryData(exePath); }
    void remove() override { value.clear(); }
};

// Stands in for the shell: keeps every notification-area call as it was made.
struct ShellRecorder {
    // The structure is copied at the moment of the call, so a caller that reuses or changes its
    // own NOTIFYICONDATAW afterwards does not alter what was recorded.
    std::vector<std::pair<DWORD, NOTIFYICONDATAW>> calls;
    // Returned for every message, whatever its kind. It is read at the time of the call, so a test
    // can switch between a shell that accepts and one that refuses while an icon exists.
    BOOL answer = TRUE;
    // The returned callable points to this recorder rather than copying it, which is how calls
    // made inside the window show up in the test's own object.
    win::TrayIcon::ShellNotify notify() {
        return [this](DWORD message, NOTIFYICONDATAW* data) {
            calls.emplace_back(message, *data);
            return answer;
        };
    }
};

// The hint as the shell must receive it: 티볼렌 v 2.15 in UTF-16, the rest of the field zero.
std::array<wchar_t, 128> ExpectedTip() {
    // Ten UTF-16 units, 20 bytes, go to the front of a zeroed array. The other 118 units stay zero
    // and include the terminator, so the whole field can be compared with memcmp.
    std::array<wchar_t, 128> tip{};
    const wchar_t units[] = {0xD2F0, 0xBCFC, 0xB80C, L' ', L'v', L' ', L'2', L'.', L'1', L'5'};
    std::memcpy(tip.data(), units, sizeof units);
    return tip;
}

// A copy of one menu entry at the time it was read. It does not follow later clicks, so a test
// reads the menu again after each change it wants to see.
struct Item {
    std::wstring caption;
    bool submenu = false;
    bool separator = false;
    bool checked = false;
    ULONG_PTR number = 0;
};

// Looks the item up by position, not by command id, so that separators and submenu items can be
// read in the same way as plain ones.
Item Read(HMENU menu, UINT position) {
    // Zeroed at the start, so an item without text yields an empty caption, as the separator at
    // position 15 must.
    wchar_t text[128] = {};
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    // Each flag asks the system to fill one group of fields. A flag left out would leave its field
    // at the zero set above, and the item would look unchecked, or without a submenu or number.
    mi.fMask = MIIM_STRING | MIIM_SUBMENU | MIIM_FTYPE | MIIM_STATE | MIIM_DATA;
    mi.dwTypeData = text;
    mi.cch = 128;
    ::GetMenuItemInfoW(menu, position, TRUE, &mi);
    return {text, mi.hSubMenu != nullptr, (mi.fType & MFT_SEPARATOR) != 0, (mi.fState & MFS_CHECKED) != 0,
            mi.dwItemData};
}

// GetMenuItemCount answers -1 for an invalid menu, so the loop does not run and the list is empty.
// A missing submenu therefore fails a size or value comparison instead of being read.
std::vector<Item> ReadAll(HMENU menu) {
    std::vector<Item> items;
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) items.push_back(Read(menu, static_cast<UINT>(i)));
    return items;
}

// Builds a real window over the in-memory stores. Both stores are declared before the window
// pointer, so they outlive it, and they keep their contents when a test drops the window and makes
// another to play a restart.
class MainWindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        window.reset();
        ::UnregisterHotKey(nullptr, 0);
    }
    // Values put into settings and run have to be there before this call, because the window takes
    // its first check marks from them. Assigning to window would build the new one before
    // destroying the old, so tests that restart call window.reset() first.
    void make(win::TrayIcon::ShellNotify shell = {}) {
        window = std::make_unique<MainWindow>(settings, run, "C:\\apps\\tivolen.exe", L"", std::move(shell));
    }
    // A zero high word and a zero lParam are what a menu choice sends. SendMessageW returns after
    // the window has handled the command, so its effects can be checked on the next line.
    void click(UINT id) { ::SendMessageW(window->hwnd(), WM_COMMAND, id, 0); }
    // Takes the position of a submenu in the popup menu: 3 for hot keys, 4 for sounds, 5 for file
    // names, 10 for the delay. The answer has one entry per item, so comparing the whole vector
    // also shows that no second item is marked.
    std::vector<bool> checks(int submenu) {
        std::vector<bool> out;
        for (const Item& i : ReadAll(::GetSubMenu(window->popupMenu(), submenu))) out.push_back(i.checked);
        return out;
    }
    MemorySettings settings;
    MemoryRunEntry run;
    std::unique_ptr<MainWindow> window;
};

}  // namespace

// The positions fixed here are the ones the other tests use as bare numbers. Inserting or moving
// an item means changing those numbers too.
TEST_F(MainWindowTest, PopupMenuHasEveryItemInOrderWithItsNumber) {
    make();
    const auto top = ReadAll(window->popupMenu());
    const std::vector<std::wstring> captions = {
        L"마우스 커서 포함",    L"모든 모니터",  L"부팅시 실행",  L"단축키 설정",
        L"소리 설정",           L"파일명 설정",  L"폴더설정",     L"캡쳐 후 알림",
        L"업로드 후 링크 복사", L"캡쳐 후 편집", L"지연 캡쳐",    L"캡쳐 기록",
        L"기록 남기기",         L"기록 지우기",  L"서버 설정...", L"",
        L"만든이 무레솔",       L"종료"};
    // An assertion rather than an expectation, because the loop and the fixed indexes below would
    // run past the end of a shorter list.
    ASSERT_EQ(top.size(), captions.size());
    for (std::size_t i = 0; i < captions.size(); ++i) EXPECT_EQ(top[i].caption, captions[i]) << i;
    EXPECT_TRUE(top[15].separator);
    // "기록 남기기" is on unless turned off, and a click stores the choice at once.
    EXPECT_TRUE(top[12].checked);
    EXPECT_TRUE(window->recordsHistory());
    click(win::kMenuRecordHistory);
    // The menu is read again here because top still holds the state from before the click.
    EXPECT_FALSE(Read(window->popupMenu(), 12).checked);
    EXPECT_FALSE(window->recordsHistory());
    EXPECT_EQ(settings.values["HISTORY"], "0");
    EXPECT_TRUE(top[3].submenu && top[4].submenu && top[5].submenu && top[10].submenu);
    EXPECT_FALSE(top[9].submenu);

    struct Sub {
        int position;
        std::vector<std::wstring> captions;
    };
    for (const Sub& s : {Sub{3, {L"Print Screen", L"Ctrl+P", L"F11", L"F12"}},
                         Sub{4, {L"없음", L"캡쳐 전 소리", L"캡쳐 후 소리"}},
                         Sub{5, {L"순차적", L"날짜시간"}}, Sub{10, {L"없음", L"3초", L"5초", L"10초"}}}) {
        const auto items = ReadAll(::GetSubMenu(window->popupMenu(), s.position));
        ASSERT_EQ(items.size(), s.captions.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].caption, s.captions[i]);
            // Each submenu item carries its own position as item data, starting at zero: Print
            // Screen 0, Ctrl+P 1, F11 2, F12 3.
            EXPECT_EQ(items[i].number, i) << "help-context number";
        }
    }
}

// Starts from settings that differ from the defaults, so a mark in the right place can only come
// from reading them. For these three submenus the stored number is the position of the marked
// item: HOTKEY 3 marks the fourth, SNDCHK 2 the third and EXTKIND 1 the second.
TEST_F(MainWindowTest, CheckMarksFollowTheSettingsAndEveryChoice) {
    settings.values = {{"SNDCHK", "2"}, {"EXTKIND", "1"}, {"MOUSECHK", "1"}, {"HOTKEY", "3"}};
    // An entry left by a copy of the program in another folder. It counts as switched on, and the
    // start of the window must rewrite it to its own path, as checked below.
    run.value = "\"D:\\elsewhere\\tivolen.exe\" /start";
    make();
    EXPECT_TRUE(Read(window->popupMenu(), 0).checked);
    EXPECT_TRUE(Read(window->popupMenu(), 2).checked);
    EXPECT_EQ(run.value, "\"C:\\apps\\tivolen.exe\" /start");
    EXPECT_EQ(checks(3), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(checks(4), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(checks(5), (std::vector<bool>{false, true}));

    click(win::kMenuSoundBefore);
    EXPECT_EQ(checks(4), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(settings.values["SNDCHK"], "1");
    click(win::kMenuNamesNumbered);
    EXPECT_EQ(checks(5), (std::vector<bool>{true, false}));
    EXPECT_EQ(settings.values["EXTKIND"], "0");
    click(win::kMenuIncludeCursor);
    EXPECT_FALSE(Read(window->popupMenu(), 0).checked);
    EXPECT_EQ(settings.values["MOUSECHK"], "0");
    // The item was checked at the start, so this click switches it off and the entry has to be
    // removed, not just unmarked.
    click(win::kMenuRunAtLogon);
    EXPECT_FALSE(Read(window->popupMenu(), 2).checked);
    EXPECT_TRUE(run.value.empty());
    click(win::kMenuHotKeyF11);
    EXPECT_EQ(checks(3), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(settings.values["HOTKEY"], "2");
    // This asks for a real registration with the system, so it needs F11 to be free of other
    // programs' hot keys while the test runs.
    EXPECT_TRUE(window->hotKeyRegistered());
}

// Goes from stored on to off and back to on, checking the mark and the stored value after each
// click, so a handler that only ever sets or only ever clears would fail.
TEST_F(MainWindowTest, AllMonitorsFollowsItsSettingAndIsStoredAtOnce) {
    settings.values = {{"ALLMONITORS", "1"}};
    make();
    EXPECT_TRUE(Read(window->popupMenu(), 1).checked);
    EXPECT_TRUE(window->state().All_Monitors);
    click(win::kMenuAllMonitors);
    EXPECT_FALSE(Read(window->popupMenu(), 1).checked);
    EXPECT_FALSE(window->state().All_Monitors);
    EXPECT_EQ(settings.values["ALLMONITORS"], "0");
    EXPECT_FALSE(Read(window->popupMenu(), 0).checked) << "the cursor item is a toggle of its own";
    click(win::kMenuAllMonitors);
    EXPECT_TRUE(Read(window->popupMenu(), 1).checked);
    EXPECT_EQ(settings.values["ALLMONITORS"], "1");
}

// No settings are given, so everything seen here is a default. The default sound is the item at
// position 1, while the hot key and the name kind start at position 0.
TEST_F(MainWindowTest, FirstStartShowsTheDefaults) {
    make();
    EXPECT_EQ(checks(3), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(checks(4), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(checks(5), (std::vector<bool>{true, false}));
    EXPECT_FALSE(Read(window->popupMenu(), 0).checked);
    EXPECT_FALSE(Read(window->popupMenu(), 1).checked) << "one monitor unless asked";
    // Asked with count(), since values["ALLMONITORS"] would itself create the entry.
    EXPECT_EQ(settings.values.count("ALLMONITORS"), 0u) << "start-up does not write it";
    // A name that was not written would read as an empty string here, so "0" shows that start-up
    // does store the hot key, unlike the monitor choice.
    EXPECT_EQ(settings.values["HOTKEY"], "0");
    // The folder of the program path given in make(), used when no save folder has been stored.
    EXPECT_EQ(window->state().SaveDir, "C:\\apps");
    // Reads the text of the selected entry, not just its index. With nothing selected CB_GETCURSEL
    // gives CB_ERR, the buffer stays empty and the comparison fails.
    auto text = [&](app::MainControl c) {
        HWND combo = window->control(c);
        const auto sel = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
        wchar_t buffer[64] = {};
        ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(buffer));
        return std::wstring(buffer);
    };
    EXPECT_EQ(text(app::MainControl::Combo_Area), L"전체화면");
    EXPECT_EQ(text(app::MainControl::Combo_SaveTo), L"PNG");
    EXPECT_EQ(text(app::MainControl::Combo_JPGQUAL), L"80");
    EXPECT_EQ(::SendMessageW(window->control(app::MainControl::Combo_Area), CB_GETCOUNT, 0, 0), 7);
    EXPECT_EQ(::SendMessageW(window->control(app::MainControl::Combo_SaveTo), CB_GETCOUNT, 0, 0), 7);
}

TEST_F(MainWindowTest, HomepageAddressUsesTheHostSetting) {
    // What Label_AD and the N9 menu item open.
    MemorySettings s;
    // Loads the endpoints again on each call, so a changed HOMEHOST shows at once. No window is
    // needed for this test.
    auto homepage = [&] { return online::HomepageAddress(online::LoadEndpoints(s).home); };
    EXPECT_EQ(homepage(), "http://www.quernwick.example/?VER=2.15");
    // Spaces around the value are dropped, while the port is kept and ends up in the address.
    s.values["HOMEHOST"] = " 127.0.0.1:8080 ";
    EXPECT_EQ(homepage(), "http://127.0.0.1:8080/?VER=2.15");
    // From here on the value is refused as a whole and the default host comes back; nothing is cut
    // out of it. The cases are a path with a query, a user part, and port 99999, which is above
    // the highest possible port, 65535.
    s.values["HOMEHOST"] = "evil.example/path?x=";
    EXPECT_EQ(homepage(), "http://www.quernwick.example/?VER=2.15");
    s.values["HOMEHOST"] = "user@evil.example";
    EXPECT_EQ(homepage(), "http://www.quernwick.example/?VER=2.15");
    s.values["HOMEHOST"] = "home.example:99999";
    EXPECT_EQ(homepage(), "http://www.quernwick.example/?VER=2.15");
}

TEST_F(MainWindowTest, AChangeOfResolutionKeepsTheWindowWhereTheSystemPutsIt) {
    make();
    RECT first{};
    ::GetWindowRect(window->hwnd(), &first);
    // The size the window chose for itself at the current resolution. The later checks expect
    // exactly this size, whatever rectangle is suggested.
    const int w = first.right - first.left, h = first.bottom - first.top;
    EXPECT_EQ(first.left, (::GetSystemMetrics(SM_CXSCREEN) - w) / 2) << "centred when first shown";
    // The message below carries the resolution the window already has, so its own size stays w by
    // h. In the second case the suggestion is one and a half times that size, and only its left
    // and top may be taken over.
    const UINT dpi = ::GetDpiForWindow(window->hwnd());
    struct Case {
        RECT suggested;
        const char* what;
    };
    // Whatever size the system suggests, the window takes its own for the resolution, from the
    // suggested place.
    for (const Case& c : {Case{{40, 30, 40 + w, 30 + h}, "the same size"},
                          Case{{7, 420, 7 + w * 3 / 2, 420 + h * 3 / 2}, "a larger size"}}) {
        // The message takes a pointer to a RECT that can be written to, and the case is const. The
        // copy also keeps the expected place unchanged for the checks.
        RECT suggested = c.suggested;
        ::SendMessageW(window->hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                       reinterpret_cast<LPARAM>(&suggested));
        RECT r{};
        ::GetWindowRect(window->hwnd(), &r);
        EXPECT_EQ(r.left, c.suggested.left) << c.what;
        EXPECT_EQ(r.top, c.suggested.top) << c.what;
        EXPECT_EQ(r.right - r.left, w) << c.what;
        EXPECT_EQ(r.bottom - r.top, h) << c.what;
        // A later change of target lays the controls out again without moving the window.
        HWND target = window->control(app::MainControl::Combo_SaveTo);
        // CB_SETCURSEL does not notify the parent, so the test sends CBN_SELCHANGE itself, as a
        // choice by the user would. Going to 2 and back to 0 runs the layout in both directions.
        for (WPARAM choice : {WPARAM{2}, WPARAM{0}}) {
            ::SendMessageW(target, CB_SETCURSEL, choice, 0);
            ::SendMessageW(window->hwnd(), WM_COMMAND,
                           MAKEWPARAM(win::MainControlId::ComboSaveTo, CBN_SELCHANGE),
                           reinterpret_cast<LPARAM>(target));
            ::GetWindowRect(window->hwnd(), &r);
            EXPECT_EQ(r.left, c.suggested.left) << c.what << ", target " << choice;
            EXPECT_EQ(r.top, c.suggested.top) << c.what << ", target " << choice;
        }
    }
}

// Global atoms are counted by reference and shared by the whole session, so a reference too many
// would keep the name alive after the window and even after the process.
TEST_F(MainWindowTest, HotKeyAtomIsAddedOnceAndGoneWithTheWindow) {
    // A test process that ended without cleaning up may have left references in the session.
    for (int i = 0; i < 1000 && ::GlobalFindAtomW(L"Tivolen2HotKey"); ++i)
        ::GlobalDeleteAtom(::GlobalFindAtomW(L"Tivolen2HotKey"));
    // Has to hold before the window is made. With an old reference still there, the check at the
    // end could not tell it from one the window had left behind.
    ASSERT_EQ(::GlobalFindAtomW(L"Tivolen2HotKey"), 0);
    make();
    // Finding an atom does not add a reference, so looking it up does not disturb the count under
    // test.
    const ATOM atom = ::GlobalFindAtomW(L"Tivolen2HotKey");
    ASSERT_NE(atom, 0);
    // Choosing keys again and again registers and unregisters many times; none of it adds a
    // reference, so one delete at the end removes the name from the session.
    for (UINT id : {win::kMenuHotKeyF12, win::kMenuHotKeyF11, win::kMenuHotKeyF12, win::kMenuHotKeyF11})
        click(id);
    EXPECT_EQ(::GlobalFindAtomW(L"Tivolen2HotKey"), atom);
    // Destroyed here rather than left to TearDown, so that the atom can be looked up after the
    // window has gone.
    window.reset();
    EXPECT_EQ(::GlobalFindAtomW(L"Tivolen2HotKey"), 0) << "the atom outlived the window";
}

TEST_F(MainWindowTest, NewOptionsStartOffFollowTheirSettingsAndAreStoredAtOnce) {
    make();
    // Items 7, 8 and 9 of the menu: "캡쳐 후 알림", "업로드 후 링크 복사" and "캡쳐 후 편집".
    const auto top = ReadAll(window->popupMenu());
    EXPECT_FALSE(top[7].checked);
    EXPECT_FALSE(top[8].checked);
    EXPECT_FALSE(top[9].checked);
    EXPECT_EQ(window->delaySeconds(), 0);
    EXPECT_EQ(checks(10), (std::vector<bool>{true, false, false, false})) << "no delay";

    click(win::kMenuNotify);
    click(win::kMenuCopyLink);
    click(win::kMenuDelay5);
    click(win::kMenuEditAfter);
    EXPECT_TRUE(ReadAll(window->popupMenu())[9].checked);
    EXPECT_EQ(settings.values["EDITAFTER"], "1");
    EXPECT_EQ(settings.values["NOTIFY"], "1");
    EXPECT_EQ(settings.values["COPYLINK"], "1");
    // The delay is stored in seconds, not as a menu position: the 5 second item is at position 2
    // and stores "5".
    EXPECT_EQ(settings.values["DELAY"], "5");
    EXPECT_EQ(checks(10), (std::vector<bool>{false, false, true, false}));
    click(win::kMenuNotify);
    EXPECT_EQ(settings.values["NOTIFY"], "0");

    window.reset();
    // Replaces the whole map while no window exists, then starts again from it. The values with
    // spaces around them must still count as on.
    settings.values = {{"NOTIFY", " 1 "}, {"COPYLINK", "0"}, {"DELAY", "10"}, {"EDITAFTER", " 1 "}};
    make();
    EXPECT_TRUE(ReadAll(window->popupMenu())[7].checked);
    EXPECT_FALSE(ReadAll(window->popupMenu())[8].checked);
    EXPECT_TRUE(ReadAll(window->popupMenu())[9].checked);
    click(win::kMenuEditAfter);
    EXPECT_FALSE(ReadAll(window->popupMenu())[9].checked);
    EXPECT_EQ(settings.values["EDITAFTER"], "0");
    EXPECT_EQ(window->delaySeconds(), 10);
    EXPECT_EQ(checks(10), (std::vector<bool>{false, false, false, true}));

    window.reset();
    // A valid number, but not one of 0, 3, 5 or 10. It falls back to no delay rather than to the
    // nearest choice.
    settings.values = {{"DELAY", "4"}};
    make();
    EXPECT_EQ(window->delaySeconds(), 0) << "not one of the choices";
}

namespace {

// The shell's text fields have a fixed size. wcsnlen stops at the capacity, so a field filled to
// its end without a terminator is not read past.
std::wstring Field(const wchar_t* field, std::size_t capacity) {
    return std::wstring(field, ::wcsnlen(field, capacity));
}

}  // namespace

TEST_F(MainWindowTest, BalloonAfterEachCaptureSaysWhereItWentAndAClickShowsTheFile) {
    ShellRecorder shell;
    settings.values = {{"NOTIFY", "1"}};
    make(shell.notify());
    std::vector<std::string> shown;
    // Takes the place of showing a file in its folder, so the test can see which path would have
    // been shown.
    window->setFileShower([&](const std::string& path) { shown.push_back(path); });
    struct Case {
        int mode, target;
        const char* path;
        const wchar_t* text;
    };
    // The path is empty where no file was written. Mode 4 reports the clipboard even with target
    // 0, which names a file in the other modes. The folder line drops the last backslash except
    // for a drive root: C:\captures, but D:\.
    const Case cases[] = {
        {0, 0, "C:\\captures\\T-001.png", L"T-001.png 파일을 저장했습니다\nC:\\captures"},
        {1, 1, "C:\\captures\\T-001.bmp", L"T-001.bmp 파일을 저장했습니다\nC:\\captures"},
        {0, 2, "D:\\T-001.jpg", L"T-001.jpg 파일을 저장했습니다\nD:\\"},
        {2, 3, "C:\\captures\\T-001.gif", L"T-001.gif 파일을 저장했습니다\nC:\\captures"},
        {0, 4, "", L"클립보드에 복사했습니다"},
        {4, 0, "", L"클립보드에 복사했습니다"},
        {0, 6, "", L"인쇄했습니다"},
    };
    for (const Case& c : cases) {
        // Also drops the icon's add made at creation before the first case, so each case must
        // account for exactly one call.
        shell.calls.clear();
        window->captureDelivered(c.mode, c.target, c.path);
        ASSERT_EQ(shell.calls.size(), 1u) << c.mode << "/" << c.target;
        const NOTIFYICONDATAW& d = shell.calls[0].second;
        EXPECT_EQ(shell.calls[0].first, static_cast<DWORD>(NIM_MODIFY));
        EXPECT_EQ(d.hWnd, window->hwnd());
        EXPECT_EQ(d.uID, 1u);
        // With this flag alone the shell takes just the balloon from the structure and leaves the
        // icon, its hint and its callback message as they are.
        EXPECT_EQ(d.uFlags, static_cast<UINT>(NIF_INFO));
        EXPECT_EQ(d.dwInfoFlags, static_cast<DWORD>(NIIF_INFO | NIIF_NOSOUND));
        EXPECT_EQ(Field(d.szInfoTitle, 64), L"티볼렌");
        EXPECT_EQ(Field(d.szInfo, 256), c.text) << c.mode << "/" << c.target;
    }
    // The upload target speaks after its upload, not when its file is written.
    shell.calls.clear();
    window->captureDelivered(0, 5, "C:\\captures\\T-002.png");
    EXPECT_TRUE(shell.calls.empty());

    // A click on the balloon of a file shows that file in its folder; of a clipboard capture,
    // nothing.
    window->captureDelivered(0, 0, "C:\\captures\\T-001.png");
    ::SendMessageW(window->hwnd(), win::kMsgTray, 1, NIN_BALLOONUSERCLICK);
    EXPECT_EQ(shown, (std::vector<std::string>{"C:\\captures\\T-001.png"}));
    window->captureDelivered(0, 4, "");
    ::SendMessageW(window->hwnd(), win::kMsgTray, 1, NIN_BALLOONUSERCLICK);
    // Still the one path from before: a clipboard capture must also forget the earlier file, or
    // this click would show it again.
    EXPECT_EQ(shown.size(), 1u);

    // Off: not a word.
    click(win::kMenuNotify);
    shell.calls.clear();
    window->captureDelivered(0, 0, "C:\\captures\\T-003.png");
    EXPECT_TRUE(shell.calls.empty());
}

TEST_F(MainWindowTest, AfterAnUploadTheLinkIsCopiedOnlyWhenChosenAndTheBalloonSaysSo) {
    ShellRecorder shell;
    settings.values = {{"NOTIFY", "1"}, {"COPYLINK", "1"}};
    make(shell.notify());
    // Copies the text out while the clipboard is open, because the handle belongs to the clipboard
    // and is neither freed nor kept. If another program holds the clipboard, "<busy>" appears in
    // the failure message instead of an empty text.
    auto clipboardText = [&] {
        std::string text;
        if (!::OpenClipboard(window->hwnd())) return std::string("<busy>");
        if (const HANDLE h = ::GetClipboardData(CF_TEXT)) {
            text = static_cast<const char*>(::GlobalLock(h));
            ::GlobalUnlock(h);
        }
        ::CloseClipboard();
        return text;
    };
    const std::string address = "http://viewer.example/view.php?key=abc123";
    shell.calls.clear();  // the icon's add at creation
    window->uploadSucceeded(address);
    EXPECT_EQ(clipboardText(), address);
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(Field(shell.calls[0].second.szInfo, 256),
              L"업로드한 그림의 링크를 열고 클립보드에 복사했습니다");

    // A known text, so that a clipboard left alone can be told from one that received the address
    // again.
    win::CopyTextToClipboard("before", window->hwnd());
    // COPYLINK started as "1", so this click switches it off. The balloon must still come, with
    // the text that does not mention the clipboard.
    click(win::kMenuCopyLink);
    shell.calls.clear();
    window->uploadSucceeded(address);
    EXPECT_EQ(clipboardText(), "before") << "copied although not chosen";
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(Field(shell.calls[0].second.szInfo, 256), L"업로드한 그림의 링크를 열었습니다");
}

TEST_F(MainWindowTest, TrayIconCarriesTheHintAndComesBackWithTheShell) {
    ShellRecorder shell;
    make(shell.notify());
    // Kept in a variable because the handle value is still compared after the window has been
    // destroyed.
    const HWND hwnd = window->hwnd();
    // Both adds must be complete, since a restarted shell knows nothing of the first one. The
    // label tells in a failure which of the two was wrong.
    auto checkAdd = [&](const std::pair<DWORD, NOTIFYICONDATAW>& call, const char* when) {
        const NOTIFYICONDATAW& d = call.second;
        EXPECT_EQ(call.first, static_cast<DWORD>(NIM_ADD)) << when;
        EXPECT_EQ(d.cbSize, sizeof(NOTIFYICONDATAW)) << when;
        EXPECT_EQ(d.hWnd, hwnd) << when;
        EXPECT_EQ(d.uID, 1u) << when;
        EXPECT_EQ(d.uFlags, static_cast<UINT>(NIF_ICON | NIF_MESSAGE | NIF_TIP)) << when;
        EXPECT_EQ(d.uCallbackMessage, win::kMsgTray) << when;
        // hIcon is not looked at: the test program carries no icon resource to load.
        static_assert(sizeof d.szTip == 128 * sizeof(wchar_t));
        const auto tip = ExpectedTip();
        // Compares all 256 bytes, not just the text up to its terminator, so stray data in the
        // rest of the field fails as well.
        EXPECT_EQ(std::memcmp(d.szTip, tip.data(), sizeof d.szTip), 0)
            << when << ": " << win::Narrow(std::wstring(d.szTip, ::wcsnlen(d.szTip, 128)));
    };
    ASSERT_EQ(shell.calls.size(), 1u) << "one add at creation, nothing else";
    checkAdd(shell.calls[0], "creation");

    // A new shell has an empty notification area and says so to every top-level window.
    ::SendMessageW(hwnd, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    // A second add without a delete in between, as the old icon vanished with the old shell.
    ASSERT_EQ(shell.calls.size(), 2u);
    checkAdd(shell.calls[1], "shell restart");

    // A left click on the icon brings the hidden window back.
    window->hideToTray();
    // Without this the checks after the click would prove nothing, since the window could have
    // been visible all along.
    ASSERT_FALSE(::IsWindowVisible(hwnd));
    ::SendMessageW(hwnd, win::kMsgTray, 1, WM_LBUTTONUP);
    EXPECT_TRUE(::IsWindowVisible(hwnd));
    EXPECT_FALSE(::IsIconic(hwnd));
    EXPECT_EQ(shell.calls.size(), 2u) << "hiding and restoring leave the icon alone";

    // The window's end takes the icon away, once.
    ::DestroyWindow(hwnd);
    MSG quit{};
    // The quit message is taken out of the queue as well as checked. Left there, it would still be
    // waiting for a later test that reads messages on this thread.
    EXPECT_TRUE(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        << "the main window ends the loop";
    ASSERT_EQ(shell.calls.size(), 3u);
    EXPECT_EQ(shell.calls[2].first, static_cast<DWORD>(NIM_DELETE));
    EXPECT_EQ(shell.calls[2].second.hWnd, hwnd);
    EXPECT_EQ(shell.calls[2].second.uID, 1u);
    // The system window is already gone; this destroys the object around it, which must not ask
    // the shell for a second delete.
    window.reset();
    EXPECT_EQ(shell.calls.size(), 3u) << "no second delete";
}

namespace {

// A bare top-level window for the icon to report to.
struct OwnerWindow {
    // STATIC is a window class the system provides, so nothing has to be registered first.
    HWND hwnd =
        ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ~OwnerWindow() { ::DestroyWindow(hwnd); }
};

constexpr UINT kCallback = WM_APP + 40;

}  // namespace

TEST(TrayIcon, ClicksBecomeEventsAndOtherReportsAreSwallowed) {
    OwnerWindow owner;
    ShellRecorder shell;
    std::vector<std::string> events;
    // Declared after the owner, the recorder and the event list, so it is destroyed before them.
    // The handlers come in the order left click, right click, balloon click.
    win::TrayIcon tray(owner.hwnd, nullptr, kCallback,
                       {[&] { events.push_back("left"); }, [&] { events.push_back("right"); },
                        [&] { events.push_back("balloon"); }},
                       shell.notify());
    struct Case {
        LPARAM report;
        std::vector<std::string> expected;
    };
    for (const Case& c :
         {Case{WM_LBUTTONUP, {"left"}}, Case{WM_RBUTTONUP, {"right"}},
          Case{NIN_BALLOONUSERCLICK, {"balloon"}}, Case{NIN_BALLOONTIMEOUT, {}}, Case{WM_MOUSEMOVE, {}},
          Case{WM_LBUTTONDOWN, {}}, Case{WM_RBUTTONDOWN, {}}, Case{WM_LBUTTONDBLCLK, {}}}) {
        events.clear();
        // True even for reports that cause no event: the message number and icon id make it the
        // icon's own message. Events come on button up and not on button down, so one click gives
        // one event.
        EXPECT_TRUE(tray.handleMessage(kCallback, win::TrayIcon::kIconId, c.report)) << c.report;
        EXPECT_EQ(events, c.expected) << c.report;
    }
    events.clear();
    // The report alone is not enough. A left button up under a neighbouring message number must be
    // left to others.
    EXPECT_FALSE(tray.handleMessage(WM_APP + 41, 0, WM_LBUTTONUP)) << "not the icon's message";
    EXPECT_FALSE(tray.handleMessage(WM_COMMAND, 0, 0));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(shell.calls.empty()) << "nothing reaches the shell before the icon is added";
}

TEST(TrayIcon, HintChangeWhileShownModifiesAndARefusedAddIsNotDeleted) {
    OwnerWindow owner;
    ShellRecorder shell;
    {
        // The inner block ends the icon's life at a known point, so the delete made by its
        // destructor can be checked right after it.
        win::TrayIcon tray(owner.hwnd, nullptr, kCallback, {}, shell.notify());
        tray.setHint(L"first");
        EXPECT_TRUE(shell.calls.empty()) << "kept until the icon is added";
        ASSERT_TRUE(tray.add());
        // Longer than the field on purpose: of 200 characters 127 fit, with the last of the 128
        // units left for the terminator.
        tray.setHint(std::wstring(200, L'x'));
        ASSERT_EQ(shell.calls.size(), 2u);
        EXPECT_EQ(std::wstring(shell.calls[0].second.szTip), L"first");
        EXPECT_EQ(shell.calls[1].first, static_cast<DWORD>(NIM_MODIFY));
        EXPECT_EQ(shell.calls[1].second.uFlags, static_cast<UINT>(NIF_TIP));
        EXPECT_EQ(std::wstring(shell.calls[1].second.szTip), std::wstring(127, L'x'))
            << "cut to the field, terminated";
    }
    ASSERT_EQ(shell.calls.size(), 3u);
    EXPECT_EQ(shell.calls[2].first, static_cast<DWORD>(NIM_DELETE)) << "the icon goes with its owner";

    // A shell that refuses the icon is not asked to delete it, but a restarted shell is asked
    // again.
    shell.calls.clear();
    shell.answer = FALSE;
    {
        win::TrayIcon tray(owner.hwnd, nullptr, kCallback, {}, shell.notify());
        EXPECT_FALSE(tray.add());
        shell.answer = TRUE;
        EXPECT_TRUE(tray.handleMessage(::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0));
        EXPECT_TRUE(tray.added());
        // The refusal now meets the delete, which has to be sent all the same, because it is the
        // accepted second add that counts. The value also stays in force for the last block below,
        // whose add must be refused.
        shell.answer = FALSE;
    }
    ASSERT_EQ(shell.calls.size(), 3u);
    EXPECT_EQ(shell.calls[0].first, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(shell.calls[1].first, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(shell.calls[2].first, static_cast<DWORD>(NIM_DELETE));

    shell.calls.clear();
    {
        win::TrayIcon tray(owner.hwnd, nullptr, kCallback, {}, shell.notify());
        EXPECT_FALSE(tray.add());
    }
    ASSERT_EQ(shell.calls.size(), 1u) << "no delete of an icon the shell never took";
}

TEST_F(MainWindowTest, OnlyAWellFormedEditRequestOpensItsFileAfterTheSenderHasItsAnswer) {
    make();
    std::vector<std::wstring> opened;
    window->onEditFileRequest([&](const std::wstring& path) { opened.push_back(path); });
    // The structure lives only as long as this call, and by the rules of WM_COPYDATA so does the
    // data for the receiver. A window that opens the file later has to keep its own copy of the
    // path.
    auto send = [&](ULONG_PTR tag, const void* data, DWORD bytes) {
        COPYDATASTRUCT cds{tag, bytes, const_cast<void*>(data)};
        return ::SendMessageW(window->hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    };
    const std::wstring good = L"C:\\그림\\화면.png";
    // The length in bytes with the terminating zero: 12 characters and the zero make 13 units, 26
    // bytes. The request two bytes shorter, without the zero, is refused.
    const DWORD goodBytes = static_cast<DWORD>((good.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(send(0x54564544, good.c_str(), goodBytes), TRUE);
    EXPECT_TRUE(opened.empty()) << "opened inside the sender's call";
    EXPECT_EQ(send(0x54564545, good.c_str(), goodBytes), FALSE);                    // another program's tag
    EXPECT_EQ(send(0x54564544, good.c_str(), goodBytes - sizeof(wchar_t)), FALSE);  // no terminating zero
    EXPECT_EQ(send(0x54564544, nullptr, 0), FALSE);
    // Empties the queue of this thread. The accepted request is carried out only here, after the
    // sender has had its answer, and the single entry in opened shows that the three refused ones
    // left nothing behind.
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    EXPECT_EQ(opened, (std::vector<std::wstring>{good}));
}
