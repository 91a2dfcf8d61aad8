/*
 * Checks how MenuTable finds a row by id, acts on it and reports its check mark. Menu builds a
 * small table whose rows point back into Menu's own fields, so a dispatch changes those fields and
 * the tests read them afterwards. Two records tell the paths apart: settings.writes holds what the
 * table stored by itself, and ran holds what the row handlers did. The last test feeds the
 * constructor malformed tables, which it must refuse.
 */
#include "core/app/menu_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"

using namespace tivolen::app;

namespace {

struct WrittenSettings : SettingsStore {
    std::vector<std::string> writes;
    std::string read(const std::string&) override { return {}; }
    void write(const std::string& name, const std::string& value) override {
        // Kept in order as name=value, so repeated writes to one name all remain visible.
        writes.push_back(name + "=" + value);
    }
};

MenuRow Plain(MenuKind kind) {
    MenuRow row;
    row.kind = kind;
    return row;
}

// A small menu of every kind, as the main window's is made.
struct Menu {
    WrittenSettings settings;
    bool notify = false;
    bool boot = false;
    int sound = 0;
    std::vector<std::string> ran;
    // Declared after the fields its rows refer to, so those are initialised first. The rows hold
    // &notify and lambdas that capture this, so a Menu must stay where it was made: rows in a copy
    // would still act on the original.
    MenuTable table{rows(), settings};

    std::vector<MenuRow> rows() {
        std::vector<MenuRow> r;
        MenuRow plainToggle = Plain(MenuKind::Toggle);
        plainToggle.id = 150;
        plainToggle.caption = "캡쳐 후 알림";
        // A flag and a setting with no handler leave the work to the table: it flips the bool and
        // writes 1 or 0.
        plainToggle.flag = &notify;
        plainToggle.setting = "NOTIFY";
        r.push_back(plainToggle);
        MenuRow ownToggle = Plain(MenuKind::Toggle);
        ownToggle.id = 101;
        // This toggle has no flag, so its mark comes from the callback and its change from the
        // handler; the table writes no setting for it.
        ownToggle.checked = [this] { return boot; };
        ownToggle.handler = [this](int) {
            boot = !boot;
            ran.push_back("boot");
        };
        r.push_back(ownToggle);
        r.push_back(Plain(MenuKind::Submenu));
        for (int n = 0; n < 3; ++n) {
            MenuRow c = Plain(MenuKind::Choice);
            c.id = 120 + static_cast<unsigned>(n);
            c.number = n;
            // n is captured by value so that each row compares sound with its own number after the
            // loop has ended.
            c.checked = [this, n] { return sound == n; };
            c.handler = [this](int number) {
                sound = number;
                ran.push_back("sound " + std::to_string(number));
            };
            r.push_back(c);
        }
        r.push_back(Plain(MenuKind::EndSubmenu));
        r.push_back(Plain(MenuKind::Separator));
        MenuRow exit = Plain(MenuKind::Action);
        exit.id = 142;
        exit.handler = [this](int) { ran.push_back("exit"); };
        r.push_back(exit);
        return r;
    }
    std::vector<unsigned> checkedIds() const {
        std::vector<unsigned> ids;
        // Marks are worked out afresh from the current state on each call, and the ids come out in
        // row order, not sorted.
        for (const MenuRow& row : table.rows())
            if (MenuTable::IsChecked(row)) ids.push_back(row.id);
        return ids;
    }
};

TEST(MenuTable, APlainToggleFlipsItsFlagAndWritesItsSettingAtOnce) {
    Menu m;
    EXPECT_TRUE(m.table.dispatch(150));
    EXPECT_TRUE(m.notify);
    EXPECT_TRUE(m.table.dispatch(150));
    EXPECT_FALSE(m.notify);
    EXPECT_EQ(m.settings.writes, (std::vector<std::string>{"NOTIFY=1", "NOTIFY=0"}));
    EXPECT_TRUE(m.ran.empty());
}

TEST(MenuTable, ChecksFollowTheStateWhoeverChangedIt) {
    Menu m;
    EXPECT_EQ(m.checkedIds(), (std::vector<unsigned>{120}));
    m.notify = true;  // read from the settings at start
    m.boot = true;
    EXPECT_EQ(m.checkedIds(), (std::vector<unsigned>{150, 101, 120}));
    // Id 122 carries number 2, so its handler sets sound to 2; the mark leaves 120 without any row
    // being updated.
    EXPECT_TRUE(m.table.dispatch(122));
    EXPECT_EQ(m.checkedIds(), (std::vector<unsigned>{150, 101, 122}));
}

TEST(MenuTable, ChoicesAndActionsRunTheirHandlerWithTheItemsNumber) {
    Menu m;
    for (unsigned id : {121u, 120u, 101u, 142u}) EXPECT_TRUE(m.table.dispatch(id)) << id;
    EXPECT_EQ(m.ran, (std::vector<std::string>{"sound 1", "sound 0", "boot", "exit"}));
    EXPECT_TRUE(m.settings.writes.empty()) << "only plain toggles write by themselves";
}

TEST(MenuTable, AnIdNoRowHasRunsNothing) {
    Menu m;
    // 143 lies just past the last id in use, 142.
    for (unsigned id : {0u, 1u, 143u, 999u}) EXPECT_FALSE(m.table.dispatch(id)) << id;
    EXPECT_TRUE(m.ran.empty());
    EXPECT_TRUE(m.settings.writes.empty());
    EXPECT_FALSE(m.notify);
}

TEST(MenuTable, ASlipInTheTableIsRefusedWhenItIsMade) {
    WrittenSettings settings;
    auto action = [](unsigned id) {
        MenuRow r = Plain(MenuKind::Action);
        r.id = id;
        return r;
    };
    MenuRow choice = Plain(MenuKind::Choice);
    choice.id = 7;
    // The last case closes a submenu that was properly opened and then closes once more, so having
    // an opening row somewhere is not enough.
    const std::vector<std::vector<MenuRow>> bad = {
        {action(1), action(1)},                 // the same id twice
        {action(0)},                            // no id
        {Plain(MenuKind::Submenu), action(2)},  // left open
        {Plain(MenuKind::EndSubmenu)},          // closed unopened
        {choice},                               // a choice of no submenu
        {Plain(MenuKind::Submenu), Plain(MenuKind::EndSubmenu), Plain(MenuKind::EndSubmenu)},
    };
    for (std::size_t i = 0; i < bad.size(); ++i)
        EXPECT_THROW(MenuTable(bad[i], settings), tivolen::Error) << "case " << i;
    // The same choice row is accepted inside a submenu, so its refusal above comes from its
    // position alone.
    EXPECT_NO_THROW(MenuTable({Plain(MenuKind::Submenu), choice, Plain(MenuKind::EndSubmenu)}, settings));
}

}  // namespace
