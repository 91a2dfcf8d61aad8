#pragma once
// The main window's popup menu as one table: each row is an item (its id, caption and kind),
// where its check mark comes from, which setting a plain toggle writes and what a click runs.
// The same rows build the menu, keep its check marks and dispatch its commands, so a new item is
// one row and no list of ids elsewhere can fall out of step with it.
#include <functional>
#include <string>
#include <vector>

#include "core/app/settings.h"

namespace tivolen::app {

enum class MenuKind {
    Toggle,      // a check mark of its own: on or off
    Choice,      // one of the numbered items of a submenu; the chosen one is checked
    Action,      // runs its handler, no check mark
    Submenu,     // opens the rows up to its EndSubmenu
    EndSubmenu,  // closes the innermost Submenu
    Separator,
};

struct MenuRow {
    MenuKind kind = MenuKind::Action;
    unsigned id = 0;      // the command id; 0 for Submenu, EndSubmenu and Separator
    std::string caption;  // UTF-8, shown exactly as written (no access keys)
    // Choice: the item's number within its submenu, handed to the handler (the form's
    // help-context number).
    int number = 0;
    // A plain toggle: `flag` is its state; a click flips it, writes `setting` "1" or "0" at once
    // (when given) and then runs `handler`, if any.
    bool* flag = nullptr;
    const char* setting = nullptr;
    // Whether the item shows checked, for toggles without a flag and for choices.
    std::function<bool()> checked;
    // What a click runs; for a choice, with its number.
    std::function<void(int number)> handler;
};

class MenuTable {
public:
    MenuTable(std::vector<MenuRow> rows, SettingsStore& settings);

    const std::vector<MenuRow>& rows() const { return rows_; }
    // Whether the row shows a check mark now; false for kinds without one.
    static bool IsChecked(const MenuRow& row);
    // The command of a click on `id`: false when no row has it (nothing is run).
    bool dispatch(unsigned id);

private:
    std::vector<MenuRow> rows_;
    SettingsStore& settings_;
};

}  // namespace tivolen::app
