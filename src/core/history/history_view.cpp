#include "core/history/history_view.h"

#include <algorithm>

#include "core/capture/capture_command.h"

namespace tivolen::history {

namespace {

template <class Table>
std::string TextOf(const Table& table, int index) {
    if (index < 0 || index >= static_cast<int>(table.size())) return "?";
    return std::string(table[static_cast<std::size_t>(index)]);
}

char Folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool Contains(std::string_view text, std::string_view query) {
    return std::search(text.begin(), text.end(), query.begin(), query.end(),
                       [](char a, char b) { return Folded(a) == Folded(b); }) != text.end();
}

}  // namespace

HistoryRow RowFor(const Entry& e, bool fileExists) {
    HistoryRow row;
    row.time = e.time;
    row.kind = TextOf(capture::kCaptureModeTexts, e.mode);
    if (e.mode == capture::kModeColor) {
        // The colour goes to the clipboard whatever the target list says.
        row.target = kClipboardPlaceText;
        row.place = std::string(kClipboardPlaceText) + " · " + e.colorText;
        return row;
    }
    row.target = e.target >= 0 && e.target < static_cast<int>(capture::kOutputTargets.size())
                     ? std::string(capture::kOutputTargets[static_cast<std::size_t>(e.target)].text)
                     : "?";
    if (!e.viewerAddress.empty()) {
        row.place = e.deletedOnServer ? std::string(kDeletedText) + " · " + e.viewerAddress : e.viewerAddress;
    } else if (!e.path.empty()) {
        row.place = fileExists ? e.path : std::string(kMissingFileText) + " · " + e.path;
    } else if (e.target == capture::kTargetClipboard) {
        row.place = kClipboardPlaceText;
    } else if (e.target == capture::kTargetPrinter) {
        row.place = kPrinterPlaceText;
    }
    return row;
}

bool Matches(const HistoryRow& row, std::string_view query) {
    if (query.empty()) return true;
    for (const std::string* column : {&row.time, &row.kind, &row.target, &row.place})
        if (Contains(*column, query)) return true;
    return false;
}

EntryActions ActionsFor(const Entry& e, bool fileExists) {
    EntryActions a;
    const bool file = !e.path.empty() && fileExists;
    const bool link = !e.viewerAddress.empty() && !e.deletedOnServer;
    a.open = file || link;
    a.openFolder = file;
    a.edit = file;
    a.copyLink = link;
    a.deleteOnServer = link && !e.protectedDeleteAddress.empty();
    return a;
}

}  // namespace tivolen::history
