#include "core/app/menu_table.h"

#include <set>

#include "core/error.h"

namespace tivolen::app {

MenuTable::MenuTable(std::vector<MenuRow> rows, SettingsStore& settings)
    : rows_(std::move(rows)), settings_(settings) {
    // A slip in the table shows at the first start, not as a click that does nothing.
    std::set<unsigned> ids;
    int depth = 0;
    for (const MenuRow& row : rows_) {
        const bool command =
            row.kind == MenuKind::Toggle || row.kind == MenuKind::Choice || row.kind == MenuKind::Action;
        if (command && (row.id == 0 || !ids.insert(row.id).second))
            throw Error("menu item \"" + row.caption + "\" has no id of its own");
        if (row.kind == MenuKind::Submenu) ++depth;
        if (row.kind == MenuKind::EndSubmenu && --depth < 0) throw Error("menu table closes a submenu twice");
        if (row.kind == MenuKind::Choice && depth == 0)
            throw Error("menu choice \"" + row.caption + "\" lies outside a submenu");
    }
    if (depth != 0) throw Error("menu table leaves a submenu open");
}

bool MenuTable::IsChecked(const MenuRow& row) {
    if (row.kind != MenuKind::Toggle && row.kind != MenuKind::Choice) return false;
    if (row.flag) return *row.flag;
    return row.checked && row.checked();
}

bool MenuTable::dispatch(unsigned id) {
    if (id == 0) return false;
    for (const MenuRow& row : rows_) {
        if (row.id != id || row.kind == MenuKind::Submenu) continue;
        if (row.kind == MenuKind::Toggle && row.flag) {
            *row.flag = !*row.flag;
            if (row.setting) settings_.write(row.setting, *row.flag ? "1" : "0");
        }
        if (row.handler) row.handler(row.number);
        return true;
    }
    return false;
}

}  // namespace tivolen::app
