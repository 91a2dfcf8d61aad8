// "캡쳐 기록" built in this process over a history of its own: what each row says, which commands
// each entry offers, the shell calls 열기 and 폴더 열기 make (recorded), the copied link, the
// search and 기록에서 지우기; and the deletion address sealed for the user, never in clear.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/capture/capture_command.h"
#include "win/common/text.h"
#include "win/history/history_files.h"
#include "win/history/history_recorder.h"
#include "win/history/history_window.h"

using namespace tivolen;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    // Binary mode keeps line ends and sealed bytes exactly as they are on disk.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class HistoryWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
        // The process id in the name keeps two test runs at the same time out of each other's
        // folder.
        root_ = fs::path(temp) / (L"tivolen-history-" + std::to_wstring(::GetCurrentProcessId()));
        fs::remove_all(root_);
        fs::create_directories(root_ / L"캡쳐");
        file_ = root_ / L"캡쳐" / L"T-001.png";
        // The content is no real picture; the tests need the file to exist. gone.jpg, named in an
        // entry below, is never created.
        std::ofstream(file_) << "png";
        recorder_ =
            std::make_unique<win::HistoryRecorder>((root_ / L"History").wstring(), [] { return true; });
        history::HistoryStore& store = recorder_->store();
        // All three entries carry the same time, so the order of the rows has to come from the
        // order in which they are added.
        auto entry = [](int target, std::string path) {
            history::Entry e;
            e.time = "2027-01-03 07:22:06";
            e.mode = capture::kModeFullScreen;
            e.target = target;
            e.width = 1920;
            e.height = 1080;
            e.path = std::move(path);
            return e;
        };
        store.add(entry(capture::kTargetJpeg, win::Narrow((root_ / L"캡쳐" / L"gone.jpg").wstring())), "");
        // The returned id ties the link and the sealed deletion address to this entry in the next
        // call.
        const std::uint64_t upload = store.add(entry(capture::kTargetUpload, "C:\\T-002.png"), "");
        store.setUploaded(upload, "http://img.example/?pk=Abc", win::ProtectForUser(kDeleteAddress), "");
        store.add(entry(capture::kTargetPng, win::Narrow(file_.wstring())), "");
        // The callbacks only note what was asked for, so no program is started and the tests can
        // compare the exact calls and their order.
        shell_.openFile = [this](const std::string& p) { calls_.push_back("open " + p); };
        shell_.showInFolder = [this](const std::string& p) { calls_.push_back("folder " + p); };
        shell_.openAddress = [this](const std::string& a) { calls_.push_back("address " + a); };
        shell_.deleteOnServer = [this](const std::string& a) -> std::optional<std::string> {
            calls_.push_back("delete " + a);
            return std::nullopt;
        };
        shell_.edit = [this](const std::string& p) { calls_.push_back("edit " + p); };
        window_ = std::make_unique<win::HistoryWindow>(*recorder_, shell_);
        window_->open();
        list_ = ::GetDlgItem(window_->hwnd(), win::HistoryList);
    }
    void TearDown() override {
        // The window was built over the recorder and goes first. The folder is removed last, when
        // neither of them can still be using its files.
        window_.reset();
        recorder_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    void select(int row) {
        // Index -1 addresses every row. Clearing them all first leaves exactly one row selected,
        // and the window learns of the change through the list's notifications.
        ListView_SetItemState(list_, -1, 0, LVIS_SELECTED);
        ListView_SetItemState(list_, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    HWND button(int id) const { return ::GetDlgItem(window_->hwnd(), id); }
    // Sends the window the message a pressed button would send. A disabled button does not stop
    // it, so the tests check the enabled state separately.
    void click(int id) {
        ::SendMessageW(window_->hwnd(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                       reinterpret_cast<LPARAM>(button(id)));
    }
    std::wstring cell(int row, int column) const {
        // The buffer starts zeroed, and text longer than 511 characters would be cut.
        wchar_t text[512] = {};
        ListView_GetItemText(list_, row, column, text, 512);
        return text;
    }

    // The last test searches the log for two pieces of this, "/d/" and the repeated word, so a
    // change here must be carried over there.
    static constexpr const char* kDeleteAddress =
        "http://img.example/d/AbcAbcAbcAbcAbcAbcAbc1/SecretSecretSecret1234";
    fs::path root_, file_;
    std::unique_ptr<win::HistoryRecorder> recorder_;
    win::HistoryWindow::Shell shell_;
    std::unique_ptr<win::HistoryWindow> window_;
    std::vector<std::string> calls_;
    HWND list_ = nullptr;
};

}  // namespace

TEST_F(HistoryWindowTest, RowsAreNewestFirstAndSayWhereEachCaptureWent) {
    ASSERT_EQ(ListView_GetItemCount(list_), 3);
    // The entry added last is in row 0 and the first one in row 2.
    EXPECT_EQ(cell(0, 0), L"2027-01-03 07:22:06");
    EXPECT_EQ(cell(0, 1), L"전체화면");
    EXPECT_EQ(cell(0, 2), L"PNG");
    EXPECT_EQ(cell(0, 3), file_.wstring());
    EXPECT_EQ(cell(1, 2), L"이미지창고");
    EXPECT_EQ(cell(1, 3), L"http://img.example/?pk=Abc");
    // The file does not exist, so the row puts a notice before the path instead of dropping the
    // entry.
    EXPECT_EQ(cell(2, 3), L"파일 없음 · " + (root_ / L"캡쳐" / L"gone.jpg").wstring());
}

TEST_F(HistoryWindowTest, EachEntryOffersWhatStillAppliesAndTheCommandsCallTheShell) {
    select(0);  // the file
    EXPECT_TRUE(::IsWindowEnabled(button(win::HistoryOpen)));
    EXPECT_TRUE(::IsWindowEnabled(button(win::HistoryOpenFolder)));
    EXPECT_FALSE(::IsWindowEnabled(button(win::HistoryCopyLink)));
    EXPECT_FALSE(::IsWindowEnabled(button(win::HistoryDeleteOnServer)));
    EXPECT_TRUE(::IsWindowEnabled(button(win::HistoryEdit)));
    click(win::HistoryOpen);
    click(win::HistoryOpenFolder);
    click(win::HistoryEdit);
    // Opening this entry goes to its web address, where opening row 0 went to the file.
    select(1);  // the upload: its file went with the upload, so there is nothing to edit
    EXPECT_FALSE(::IsWindowEnabled(button(win::HistoryOpenFolder)));
    EXPECT_FALSE(::IsWindowEnabled(button(win::HistoryEdit)));
    EXPECT_TRUE(::IsWindowEnabled(button(win::HistoryDeleteOnServer)));
    click(win::HistoryOpen);
    click(win::HistoryCopyLink);
    select(2);  // the file moved away
    EXPECT_FALSE(::IsWindowEnabled(button(win::HistoryOpen)));
    EXPECT_FALSE(::IsWindowEnabled(button(win::HistoryOpenFolder)));
    // An entry whose file is missing can still be removed from the history.
    EXPECT_TRUE(::IsWindowEnabled(button(win::HistoryForget)));
    const std::string path = win::Narrow(file_.wstring());
    // The whole list is compared, so an extra call fails too. Copying the link adds none; its
    // result is looked for on the clipboard.
    EXPECT_EQ(calls_, (std::vector<std::string>{"open " + path, "folder " + path, "edit " + path,
                                                "address http://img.example/?pk=Abc"}));
    ASSERT_TRUE(::OpenClipboard(nullptr));
    // The handle still belongs to the clipboard, so it is locked for reading and unlocked but
    // never freed.
    const HANDLE text = ::GetClipboardData(CF_TEXT);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(static_cast<const char*>(::GlobalLock(text)), "http://img.example/?pk=Abc");
    ::GlobalUnlock(text);
    ::CloseClipboard();
}

TEST_F(HistoryWindowTest, SearchFiltersAndForgettingTakesTheEntryOutOfTheFile) {
    ::SetWindowTextW(::GetDlgItem(window_->hwnd(), win::HistorySearch), L"IMG.example");
    // Only the upload contains this text, and it does so in lower case, so the search must ignore
    // case. No messages are pumped in between: the list has to be filtered by the time
    // SetWindowTextW returns.
    ASSERT_EQ(ListView_GetItemCount(list_), 1);
    EXPECT_EQ(cell(0, 3), L"http://img.example/?pk=Abc");
    ::SetWindowTextW(::GetDlgItem(window_->hwnd(), win::HistorySearch), L"");
    ASSERT_EQ(ListView_GetItemCount(list_), 3);

    select(2);
    click(win::HistoryForget);
    EXPECT_EQ(ListView_GetItemCount(list_), 2);
    // A second recorder on the same folder loads what is on disk while the first is still open, so
    // the removal must already have been written.
    win::HistoryRecorder again((root_ / L"History").wstring(), [] { return true; });
    EXPECT_EQ(again.store().entries().size(), 2u) << "taken out of the file, not only the list";
    for (const history::Entry& e : again.store().entries())
        EXPECT_EQ(e.path.find("gone.jpg"), std::string::npos);
}

TEST_F(HistoryWindowTest, TheDeletionAddressIsSealedForTheUserAndOpensAgain) {
    // The log is read while the recorder is still open, so what SetUp stored must have reached the
    // file by then.
    const std::string stored = ReadAll(root_ / L"History" / L"history.log");
    EXPECT_EQ(stored.find("/d/"), std::string::npos);
    EXPECT_EQ(stored.find("SecretSecretSecret"), std::string::npos);
    const history::Entry* upload = nullptr;
    // Only the upload was given a deletion address, so a non-empty field is enough to find it.
    for (const history::Entry& e : recorder_->store().entries())
        if (!e.protectedDeleteAddress.empty()) upload = &e;
    ASSERT_NE(upload, nullptr);
    // The round trip shows that the stored form is not merely unreadable: the same user gets the
    // exact address back.
    EXPECT_EQ(win::UnprotectForUser(upload->protectedDeleteAddress), kDeleteAddress);
}
