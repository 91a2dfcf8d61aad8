/*
 * Checks how a numbered hot-key choice becomes a key binding, how it is applied, and what the user
 * is told when the key is taken. HotKeyFor turns the number into modifiers, key and menu item.
 * SetHotKey applies that to the menu, the settings and the system in a fixed order, and the
 * startup and menu variants add messages on failure. FakeHost is both host and settings store, so
 * calls to either land in one log and their order can be compared.
 */
#include "core/app/hotkey.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace tivolen::app;

namespace {

// The main window, its menu and the system's hot-key table, as one log of what was done.
struct FakeHost : HotKeyHost, SettingsStore {
    std::vector<std::string> log;
    // The answer registerHotKey gives; false stands for a key that another program holds.
    bool keyFree = true;
    std::int16_t scanP = 0x0050;
    // Counted apart from the log, so the expected sequences don't have to mention layout lookups.
    int scans = 0;

    std::int16_t keyScanP() override {
        ++scans;
        return scanP;
    }
    void uncheckHotKeyItems() override { log.push_back("uncheck all"); }
    void checkHotKeyItem(int item) override { log.push_back("check " + std::to_string(item)); }
    void unregisterHotKey() override { log.push_back("unregister"); }
    bool registerHotKey(unsigned modifiers, std::int32_t virtualKey) override {
        char buf[64];
        // Modifiers are written in decimal and the key in hex, so 2 and 0x50 read as "register 2
        // 50".
        std::snprintf(buf, sizeof buf, "register %u %X", modifiers, static_cast<unsigned>(virtualKey));
        log.push_back(buf);
        return keyFree;
    }
    void showMessage(const char* text) override { log.push_back(std::string("message ") + text); }
    void popupMenuAtCursor() override { log.push_back("popup"); }
    // Not logged, so a read would not show up in the compared sequences.
    std::string read(const std::string&) override { return {}; }
    void write(const std::string& name, const std::string& value) override {
        log.push_back("write " + name + "=" + value);
    }
};

struct TableCase {
    int number;
    // In order: modifiers, virtual key, menu item to check. Item -1 means that none is checked.
    HotKeyBinding expected;
};
class HotKeyTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(HotKeyTable, GivesModifiersKeyAndCheckedItem) {
    int scans = 0;
    const HotKeyBinding got = HotKeyFor(GetParam().number, [&] {
        ++scans;
        return std::int16_t{0x0050};
    });
    EXPECT_EQ(got, GetParam().expected);
    EXPECT_EQ(scans, GetParam().number == 1 ? 1 : 0) << "the layout is asked only for Ctrl+P";
}

// Numbers 4, -1 and 99 are not valid choices. They get the same key as number 0, but with item -1.
INSTANTIATE_TEST_SUITE_P(HotKey, HotKeyTable,
                         ::testing::Values(TableCase{0, {0, 0x2C, 0}}, TableCase{1, {2, 0x50, 1}},
                                           TableCase{2, {0, 0x7A, 2}}, TableCase{3, {0, 0x7B, 3}},
                                           TableCase{4, {0, 0x2C, -1}}, TableCase{-1, {0, 0x2C, -1}},
                                           TableCase{99, {0, 0x2C, -1}}));

TEST(HotKey, CtrlPTakesTheLayoutsKeyCodeUnchanged) {
    // A layout that needs Shift for 'p' reports it in the high byte; no layout at all gives -1.
    EXPECT_EQ(HotKeyFor(1, [] { return std::int16_t{0x0150}; }).virtualKey, 0x0150);
    // The 16-bit -1 keeps its sign when widened to 32 bits, which makes it 0xFFFFFFFF as unsigned.
    // Masking it to the low byte would give 0xFF.
    EXPECT_EQ(HotKeyFor(1, [] { return std::int16_t{-1}; }).virtualKey, -1);
    EXPECT_EQ(static_cast<std::uint32_t>(HotKeyFor(1, [] { return std::int16_t{-1}; }).virtualKey),
              0xFFFFFFFFu);
}

TEST(HotKey, SetHotKeyStoresTheChoiceBeforeRegistering) {
    FakeHost host;
    EXPECT_TRUE(SetHotKey(2, host, host));
    // The old key is released before the new one is requested, and the choice is written first so
    // that it is kept whatever the registration answers.
    EXPECT_EQ(host.log, (std::vector<std::string>{"uncheck all", "check 2", "unregister", "write HOTKEY=2",
                                                  "register 0 7A"}));
}

TEST(HotKey, FailedRegistrationLeavesTheChoiceCheckedAndStored) {
    FakeHost host;
    host.keyFree = false;
    EXPECT_FALSE(SetHotKey(1, host, host));
    // The sequence ends with the refused registration: nothing is unchecked or written back
    // afterwards.
    EXPECT_EQ(host.log, (std::vector<std::string>{"uncheck all", "check 1", "unregister", "write HOTKEY=1",
                                                  "register 2 50"}));
}

TEST(HotKey, UnknownNumberRegistersPrintScreenWithNoItemChecked) {
    FakeHost host;
    EXPECT_TRUE(SetHotKey(7, host, host));
    // The number is stored as given, 7 and not 0, and no "check" line follows "uncheck all".
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"uncheck all", "unregister", "write HOTKEY=7", "register 0 2C"}));
    EXPECT_EQ(host.scans, 0);
}

TEST(HotKey, StartupConflictShowsItsMessageThenTheMenu) {
    FakeHost host;
    host.keyFree = false;
    EXPECT_FALSE(ApplyStartupHotKey(0, host, host));
    // Guards the size() - 2 below, which would wrap to a huge index on a shorter log.
    ASSERT_GE(host.log.size(), 2u);
    EXPECT_EQ(host.log[host.log.size() - 2], std::string("message ") + kStartupHotKeyConflictMessage);
    EXPECT_EQ(host.log.back(), "popup");

    FakeHost fine;
    EXPECT_TRUE(ApplyStartupHotKey(0, fine, fine));
    // Registration is the last step, so neither a message nor the menu followed.
    EXPECT_EQ(fine.log.back(), "register 0 2C");
}

TEST(HotKey, MenuConflictShowsItsMessageOnly) {
    FakeHost host;
    host.keyFree = false;
    EXPECT_FALSE(Hot_PrintClick(3, host, host));
    // The message comes last, so the menu is not opened again as it is at startup.
    EXPECT_EQ(host.log.back(), std::string("message ") + kMenuHotKeyConflictMessage);
}

TEST(HotKey, ConflictMessagesAreTwoLinesWithAnEmptyLineBetween) {
    const std::string startup = kStartupHotKeyConflictMessage;
    const std::string menu = kMenuHotKeyConflictMessage;
    // The line breaks are bare carriage returns, two in a row to make the empty line, without any
    // line feed.
    const std::string second = "\r\r단축키를 바꿔주시길 바랍니다.";
    EXPECT_EQ(startup, "현재 지정된 단축키를 다른 프로그램에서 사용중입니다" + second);
    EXPECT_EQ(menu, "선택한 단축키를 다른 프로그램에서 사용중입니다" + second);
    EXPECT_EQ(startup.find('\n'), std::string::npos);
    // UTF-8 bytes of the first syllables, so an editor's re-encoding would show up here.
    EXPECT_EQ(startup.substr(0, 3), "\xED\x98\x84");  // 현
    EXPECT_EQ(menu.substr(0, 3), "\xEC\x84\xA0");     // 선
    EXPECT_EQ(std::string(kHotKeyAtomName), "Tivolen2HotKey");
}

}  // namespace
