/*
 * Checks how a history entry becomes a row of text, which actions are offered for it, and how a
 * search matches the row. Each ViewCase holds an entry, whether its file exists, and the expected
 * row and actions; one parameterised test passes the first two to RowFor and ActionsFor and
 * compares the results. The search test uses a row built by hand, so it depends on the column text
 * alone.
 */
#include "core/history/history_view.h"

#include <gtest/gtest.h>

#include "core/capture/capture_command.h"

using namespace tivolen;
using namespace tivolen::history;

namespace {

struct ViewCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    Entry entry;
    // Given by the case, so the expected results don't depend on what is on the disk.
    bool fileExists;
    HistoryRow row;
    // The flags are filled by position. A shorter list leaves the rest at their defaults, and {}
    // is used where nothing is offered.
    EntryActions actions;
};

// An empty viewer stands for an entry without an upload link, and an empty sealed for one that
// can't be deleted on the server. Id, size and thumbnail stay at their defaults because no
// expected row shows them.
Entry Make(int mode, int target, std::string path, std::string viewer = {}, std::string sealed = {},
           bool deleted = false, std::string color = {}) {
    Entry e;
    e.time = "2027-01-03 07:22:06";
    e.mode = mode;
    e.target = target;
    e.path = std::move(path);
    e.viewerAddress = std::move(viewer);
    e.protectedDeleteAddress = std::move(sealed);
    e.deletedOnServer = deleted;
    e.colorText = std::move(color);
    return e;
}

class HistoryView : public ::testing::TestWithParam<ViewCase> {};

TEST_P(HistoryView, ShowsWhereEachCaptureWentAndOffersWhatStillApplies) {
    const ViewCase& c = GetParam();
    // Both checks are EXPECT, so a wrong row doesn't hide wrong actions for the same case.
    EXPECT_EQ(RowFor(c.entry, c.fileExists), c.row);
    EXPECT_EQ(ActionsFor(c.entry, c.fileExists), c.actions);
}

// Must equal the time set in Make(), since the row shows it unchanged in its first column.
const std::string kT = "2027-01-03 07:22:06";
const std::string kLink = "http://img.example/?pk=Abc";

// The last column tells where the capture is now. A file that is gone keeps its path behind a
// prefix and loses its actions, and a deleted upload keeps its link in the same way. For a colour
// the mode decides: the Color case has the upload target and still shows the clipboard. Mode 17
// and target -2 are outside the known lists and give "?" in their columns.
INSTANTIATE_TEST_SUITE_P(
    History, HistoryView,
    ::testing::Values(ViewCase{"File",
                               Make(capture::kModeFullScreen, capture::kTargetPng, "C:\\캡쳐\\T-001.png"),
                               true,
                               {kT, "전체화면", "PNG", "C:\\캡쳐\\T-001.png"},
                               {true, true, false, false, true}},
                      ViewCase{"FileMovedAway",
                               Make(capture::kModeRegion, capture::kTargetJpeg, "C:\\캡쳐\\T-001.jpg"),
                               false,
                               {kT, "영역화면", "JPG", "파일 없음 · C:\\캡쳐\\T-001.jpg"},
                               {false, false, false, false}},
                      ViewCase{"Clipboard",
                               Make(capture::kModeActiveWindow, capture::kTargetClipboard, ""),
                               false,
                               {kT, "활성중 화면", "클립보드", "클립보드"},
                               {}},
                      ViewCase{"Printer",
                               Make(capture::kModeControl, capture::kTargetPrinter, ""),
                               false,
                               {kT, "컨트롤", "프린터", "프린터"},
                               {}},
                      ViewCase{"Color",
                               Make(capture::kModeColor, capture::kTargetUpload, "", {}, {}, false, "FF8000"),
                               false,
                               {kT, "색상추출", "클립보드", "클립보드 · FF8000"},
                               {}},
                      ViewCase{"Upload",
                               Make(capture::kModeFullScreen, capture::kTargetUpload, "", kLink, "sealed"),
                               false,
                               {kT, "전체화면", "이미지창고", kLink},
                               {true, false, true, true}},
                      // An older warehouse sent no deletion address: the link works, deleting is not offered.
                      ViewCase{"UploadWithoutDeleteRight",
                               Make(capture::kModeFullScreen, capture::kTargetUpload, "", kLink),
                               false,
                               {kT, "전체화면", "이미지창고", kLink},
                               {true, false, true, false}},
                      ViewCase{
                          "UploadDeleted",
                          Make(capture::kModeFullScreen, capture::kTargetUpload, "", kLink, "sealed", true),
                          false,
                          {kT, "전체화면", "이미지창고", "삭제됨 · " + kLink},
                          {}},
                      // The upload failed: the file stayed in the save folder.
                      ViewCase{"UploadFailedFileKept",
                               Make(capture::kModeFullScreen, capture::kTargetUpload, "C:\\T-002.png"),
                               true,
                               {kT, "전체화면", "이미지창고", "C:\\T-002.png"},
                               {true, true, false, false, true}},
                      ViewCase{"UnknownIndexes", Make(17, -2, ""), false, {kT, "?", "?", ""}, {}}),
    [](const ::testing::TestParamInfo<ViewCase>& i) { return std::string(i.param.name); });

TEST(HistoryView, SearchFindsAnyColumnWithoutCaseForLatinLetters) {
    const HistoryRow row{kT, "전체화면", "이미지창고", "http://IMG.example/?pk=AbC"};
    // An empty query matches the row. The others hit the time, mode, target and link columns in
    // turn, and the last two differ from the link in letter case in both directions.
    for (const char* q : {"", "2027-01", "07:22", "전체", "창고", "img.EXAMPLE", "pk=abc"})
        EXPECT_TRUE(Matches(row, q)) << q;
    // "pk=abd" differs from the link only in its last letter, so a match on the beginning of the
    // query is not enough.
    for (const char* q : {"영역", "PNG", "2026", "pk=abd", "클립보드"}) EXPECT_FALSE(Matches(row, q)) << q;
}

}  // namespace
