#pragma once
// What the history window shows of each entry and what it offers for it: the four columns
// (시각, 종류, 대상, 위치), the search over them, and which of the entry's commands apply.
#include <string>
#include <string_view>

#include "core/history/history.h"

namespace tivolen::history {

inline constexpr const char* kMissingFileText = "파일 없음";
inline constexpr const char* kDeletedText = "삭제됨";
inline constexpr const char* kClipboardPlaceText = "클립보드";
inline constexpr const char* kPrinterPlaceText = "프린터";

struct HistoryRow {
    std::string time;    // 시각
    std::string kind;    // 종류: the capture mode's list text
    std::string target;  // 대상: the output target's list text ("클립보드" for a colour)
    std::string place;   // 위치: the file, the address, the clipboard (with the colour) or the printer
    friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

// fileExists: whether the entry's file is still where it was written.
HistoryRow RowFor(const Entry& entry, bool fileExists);

// True when the query is empty or found in any column, ASCII letters compared without case.
bool Matches(const HistoryRow& row, std::string_view query);

struct EntryActions {
    bool open = false;            // 열기: the file, else the viewer address
    bool openFolder = false;      // 폴더 열기: the file, selected in its folder
    bool copyLink = false;        // 링크 복사: the viewer address (never with the claim)
    bool deleteOnServer = false;  // 서버에서 삭제: a deletion address kept and not yet used
    bool edit = false;            // 편집: the file, opened in the capture editor
    friend bool operator==(const EntryActions&, const EntryActions&) = default;
};
EntryActions ActionsFor(const Entry& entry, bool fileExists);

}  // namespace tivolen::history
