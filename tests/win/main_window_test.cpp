// The main window built in this process, so its menu can be read directly.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>

#include "core/online/endpoints.h"
#include "win/app/main_window.h"
#include "win/common/text.h"

using namespace tivolen;
using win::MainWindow;

namespace {

class MemorySettings : public app::SettingsStore {
public:
    std::map<std::string, std::string> values;
    std::string read(const std::string& name) override { return values.count(name) ? values[name] : ""; }
    void write(const std::string& name, const std::string& value) override { values[name] = value; }
};

class MemoryRunEntry : public app::RunEntryStore {
public:
    std::string value;
    bool query() override { return !value.empty(); }
    void add(const std::string& exePath) override { value = app::RunEntryData(exePath); }
    void remove() override { value.clear(); }
};

struct Item {
    std::wstring caption;
    bool submenu = false;
    bool separator = false;
    bool checked = false;
    ULONG_PTR number = 0;
};

Item Read(HMENU menu, UINT position) {
    wchar_t text[128] = {};
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_STRING | MIIM_SUBMENU | MIIM_FTYPE | MIIM_STATE | MIIM_DATA;
    mi.dwTypeData = text;
    mi.cch = 128;
    ::GetMenuItemInfoW(menu, position, TRUE, &mi);
    return {text, mi.hSubMenu != nullptr, (mi.fType & MFT_SEPARATOR) != 0, (mi.fState & MFS_CHECKED) != 0,
            mi.dwItemData};
}

std::vector<Item> ReadAll(HMENU menu) {
    std::vector<Item> items;
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) items.push_back(Read(menu, static_cast<UINT>(i)));
    return items;
}

class MainWindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        window.reset();
        ::UnregisterHotKey(nullptr, 0);
    }
    void make() { window = std::make_unique<MainWindow>(settings, run, "C:\\apps\\tivolen.exe", L""); }
    void click(UINT id) { ::SendMessageW(window->hwnd(), WM_COMMAND, id, 0); }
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

TEST_F(MainWindowTest, PopupMenuHasEveryItemInOrderWithItsNumber) {
    make();
    const auto top = ReadAll(window->popupMenu());
    const std::vector<std::wstring> captions = {L"마우스 커서 포함", L"모든 모니터", L"부팅시 실행", L"단축키 설정", L"소리 설정",
                                                L"파일명 설정", L"폴더설정", L"", L"만든이 무레솔", L"종료"};
    ASSERT_EQ(top.size(), captions.size());
    for (std::size_t i = 0; i < captions.size(); ++i) EXPECT_EQ(top[i].caption, captions[i]) << i;
    EXPECT_TRUE(top[7].separator);
    EXPECT_TRUE(top[3].submenu && top[4].submenu && top[5].submenu);

    struct Sub { int position; std::vector<std::wstring> captions; };
    for (const Sub& s : {Sub{3, {L"Print Screen", L"Ctrl+P", L"F11", L"F12"}}, Sub{4, {L"없음", L"캡쳐 전 소리", L"캡쳐 후 소리"}},
                         Sub{5, {L"순차적", L"날짜시간"}}}) {
        const auto items = ReadAll(::GetSubMenu(window->popupMenu(), s.position));
        ASSERT_EQ(items.size(), s.captions.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].caption, s.captions[i]);
            EXPECT_EQ(items[i].number, i) << "help-context number";
        }
    }
}

TEST_F(MainWindowTest, CheckMarksFollowTheSettingsAndEveryChoice) {
    settings.values = {{"SNDCHK", "2"}, {"EXTKIND", "1"}, {"MOUSECHK", "1"}, {"HOTKEY", "3"}};
    run.value = "\"D:\\elsewhere\\tivolen.exe\" /start";
    make();
    EXPECT_TRUE(Read(window->popupMenu(), 0).checked);
    EXPECT_TRUE(Read(window->popupMenu(), 2).checked);
    EXPECT_EQ(run.value, "\"C:\\apps\\tivolen.exe\" /start");
    EXPECT_EQ(checks(3), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(checks(4), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(checks(5), (std::vector<bool>{false, true}));

    click(win::kIdSndNone + 1);
    EXPECT_EQ(checks(4), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(settings.values["SNDCHK"], "1");
    click(win::kIdExtAppend);
    EXPECT_EQ(checks(5), (std::vector<bool>{true, false}));
    EXPECT_EQ(settings.values["EXTKIND"], "0");
    click(win::kIdMouseCapture);
    EXPECT_FALSE(Read(window->popupMenu(), 0).checked);
    EXPECT_EQ(settings.values["MOUSECHK"], "0");
    click(win::kIdChkBoot);
    EXPECT_FALSE(Read(window->popupMenu(), 2).checked);
    EXPECT_TRUE(run.value.empty());
    click(win::kIdHotPrint + 2);
    EXPECT_EQ(checks(3), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(settings.values["HOTKEY"], "2");
    EXPECT_TRUE(window->hotKeyRegistered());
}

TEST_F(MainWindowTest, AllMonitorsFollowsItsSettingAndIsStoredAtOnce) {
    settings.values = {{"ALLMONITORS", "1"}};
    make();
    EXPECT_TRUE(Read(window->popupMenu(), 1).checked);
    EXPECT_TRUE(window->state().All_Monitors);
    click(win::kIdAllMonitors);
    EXPECT_FALSE(Read(window->popupMenu(), 1).checked);
    EXPECT_FALSE(window->state().All_Monitors);
    EXPECT_EQ(settings.values["ALLMONITORS"], "0");
    EXPECT_FALSE(Read(window->popupMenu(), 0).checked) << "the cursor item is a toggle of its own";
    click(win::kIdAllMonitors);
    EXPECT_TRUE(Read(window->popupMenu(), 1).checked);
    EXPECT_EQ(settings.values["ALLMONITORS"], "1");
}

TEST_F(MainWindowTest, FirstStartShowsTheDefaults) {
    make();
    EXPECT_EQ(checks(3), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(checks(4), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(checks(5), (std::vector<bool>{true, false}));
    EXPECT_FALSE(Read(window->popupMenu(), 0).checked);
    EXPECT_FALSE(Read(window->popupMenu(), 1).checked) << "one monitor unless asked";
    EXPECT_EQ(settings.values.count("ALLMONITORS"), 0u) << "start-up does not write it";
    EXPECT_EQ(settings.values["HOTKEY"], "0");
    EXPECT_EQ(window->state().SaveDir, "C:\\apps");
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
    EXPECT_EQ(::SendMessageW(window->control(app::MainControl::Combo_Area), CB_GETCOUNT, 0, 0), 6);
    EXPECT_EQ(::SendMessageW(window->control(app::MainControl::Combo_SaveTo), CB_GETCOUNT, 0, 0), 7);
}

TEST_F(MainWindowTest, HomepageAddressUsesTheHostSetting) {
    // What Label_AD and the N9 menu item open.
    MemorySettings s;
    auto homepage = [&] { return online::HomepageAddress(online::LoadEndpoints(s).home); };
    EXPECT_EQ(homepage(), "http://www.quernwick.example/?VER=2.15");
    s.values["HOMEHOST"] = " 127.0.0.1:8080 ";
    EXPECT_EQ(homepage(), "http://127.0.0.1:8080/?VER=2.15");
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
    const int w = first.right - first.left, h = first.bottom - first.top;
    EXPECT_EQ(first.left, (::GetSystemMetrics(SM_CXSCREEN) - w) / 2) << "centred when first shown";
    const UINT dpi = ::GetDpiForWindow(window->hwnd());
    struct Case {
        RECT suggested;
        const char* what;
    };
    // Whatever size the system suggests, the window takes its own for the resolution, from the
    // suggested place.
    for (const Case& c : {Case{{40, 30, 40 + w, 30 + h}, "the same size"},
                          Case{{7, 420, 7 + w * 3 / 2, 420 + h * 3 / 2}, "a larger size"}}) {
        RECT suggested = c.suggested;
        ::SendMessageW(window->hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        RECT r{};
        ::GetWindowRect(window->hwnd(), &r);
        EXPECT_EQ(r.left, c.suggested.left) << c.what;
        EXPECT_EQ(r.top, c.suggested.top) << c.what;
        EXPECT_EQ(r.right - r.left, w) << c.what;
        EXPECT_EQ(r.bottom - r.top, h) << c.what;
        // A later change of target lays the controls out again without moving the window.
        HWND target = window->control(app::MainControl::Combo_SaveTo);
        for (WPARAM choice : {WPARAM{2}, WPARAM{0}}) {
            ::SendMessageW(target, CB_SETCURSEL, choice, 0);
            ::SendMessageW(window->hwnd(), WM_COMMAND, MAKEWPARAM(1002, CBN_SELCHANGE), reinterpret_cast<LPARAM>(target));
            ::GetWindowRect(window->hwnd(), &r);
            EXPECT_EQ(r.left, c.suggested.left) << c.what << ", target " << choice;
            EXPECT_EQ(r.top, c.suggested.top) << c.what << ", target " << choice;
        }
    }
}
