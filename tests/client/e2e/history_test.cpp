// The capture history as a person meets it: captures leave entries, "캡쳐 기록" shows them with
// their thumbnails, the search box filters, and "서버에서 삭제" takes an upload off the real
// warehouse (tivolen-warehouse, started by scripts/test and scripts/test-wine) with the
// deletion address the program kept, sealed, for its user.
#include <windows.h>
#include <commctrl.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client/e2e/online_fixture.h"
#include "support/browser_windows.h"
#include "support/harness.h"
#include "support/input.h"
#include "support/local_server.h"
#include "support/warehouse_http.h"
#include "support/wic.h"
#include "win/app/main_window_ids.h"
#include "win/history/history_window.h"

using namespace e2e;
using namespace tivolen::testing;
using tivolen::win::HistoryControlId;

namespace {

std::filesystem::path HistoryFolder() {
    PWSTR folder = nullptr;
    EXPECT_EQ(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder), S_OK);
    std::filesystem::path p = std::filesystem::path(folder) / L"Quernwick" / L"Tivolen2" / L"History";
    ::CoTaskMemFree(folder);
    return p;
}

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string AllHistoryBytes() {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(HistoryFolder(), ec))
        if (e.is_regular_file()) all += ReadAll(e.path());
    return all;
}

int RowCount(HWND list) {
    return static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

class History : public OnlineFixture {
protected:
    void SetUp() override {
        OnlineFixture::SetUp();
        std::error_code ec;
        std::filesystem::remove_all(HistoryFolder(), ec);
    }
    // "캡쳐 기록" from the popup menu, with the keyboard as the menu tests do: the twelfth item.
    HWND openHistory(const Program& p, HWND main) {
        RECT client{};
        ::GetClientRect(main, &client);
        EXPECT_TRUE(input::RightClick(input::ClientPoint(main, client.right - 3, client.bottom / 2)));
        EXPECT_NE(WaitForMenu(p.processId()), nullptr);
        for (int i = 0; i < 12; ++i) input::Key(VK_DOWN);
        input::Key(VK_RETURN);
        HWND window = nullptr;
        EXPECT_TRUE(WaitFor([&] {
            const auto found = FindWindows(tivolen::win::HistoryWindow::kClassName, p.processId());
            window = found.empty() ? nullptr : found.front();
            return window && ::IsWindowVisible(window);
        }));
        return window;
    }
};

TEST_F(History, AnUploadShowsWithItsThumbnailAndServerDeleteTakesItOffTheWarehouse) {
    const auto port = PortFromEnvironment("TIVOLEN_TEST_WAREHOUSE");
    if (!port) GTEST_SKIP() << "no warehouse to talk to (scripts/test and scripts/test-wine start one)";
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(*port);
    preset(L"SAVETO", L"5");
    preset(L"SNDCHK", L"0");
    preset(L"UPLOADHOST", host);
    preset(L"VIEWERHOST", host);
    Program p;
    HWND main = StartProgram(p);
    input::Key(VK_SNAPSHOT);

    // The entry, with the claim-free viewer address once the upload has ended.
    const std::filesystem::path log = HistoryFolder() / L"history.log";
    std::string id;
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string text = ReadAll(log);
            const std::size_t at = text.find("/?pk=");
            if (at == std::string::npos) return false;
            id = text.substr(at + 5, 22);
            return true;
        },
        40s))
        << ReadAll(log);
    EXPECT_EQ(ReadAll(log).find('~'), std::string::npos) << "the owner's claim went into the history";
    ASSERT_EQ(Get(*port, "/i/" + id + ".png")->status(), 200);
    // The deletion address is kept sealed: no file of the history holds it in clear.
    EXPECT_EQ(AllHistoryBytes().find("/d/" + id), std::string::npos);
    EXPECT_TRUE(tivolen::testing::CloseBrowserWindows());

    // Its thumbnail: a real picture of the screen, at most 160 pixels wide.
    std::vector<std::filesystem::path> thumbs;
    for (const auto& e : std::filesystem::directory_iterator(HistoryFolder() / L"thumbs"))
        thumbs.push_back(e.path());
    ASSERT_EQ(thumbs.size(), 1u);
    const Decoded thumb = DecodeWithWic(thumbs[0]);
    EXPECT_TRUE(thumb.width == 160 || thumb.height == 160) << thumb.width << "x" << thumb.height;
    EXPECT_LE(thumb.width, 160u);

    HWND window = openHistory(p, main);
    ASSERT_NE(window, nullptr);
    HWND list = ::GetDlgItem(window, HistoryControlId::HistoryList);
    HWND search = ::GetDlgItem(window, HistoryControlId::HistorySearch);
    HWND remove = ::GetDlgItem(window, HistoryControlId::HistoryDeleteOnServer);
    EXPECT_EQ(RowCount(list), 1);
    EXPECT_TRUE(WaitFor([&] { return ::IsWindowEnabled(remove) != FALSE; }))
        << "the newest entry is selected";
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(window, HistoryControlId::HistoryCopyLink)));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(window, HistoryControlId::HistoryOpenFolder)))
        << "the upload deleted its file";

    // The search box filters by any column: the address's host matches, other text does not.
    ASSERT_TRUE(input::Click(input::CentreOf(search)));
    input::Type(L"zzz");
    EXPECT_TRUE(WaitFor([&] { return RowCount(list) == 0; }));
    input::Key('A', {VK_CONTROL});
    input::Type(L"127.0.0.1");
    EXPECT_TRUE(WaitFor([&] { return RowCount(list) == 1; }));

    // 서버에서 삭제 (the filter kept the entry selected): asked first, then the warehouse
    // forgets the image.
    ASSERT_TRUE(::IsWindowEnabled(remove));
    ASSERT_TRUE(input::Click(input::CentreOf(remove)));
    HWND question = WaitForMessageBox(p.processId());
    ASSERT_NE(question, nullptr);
    EXPECT_NE(MessageBoxText(question).find(L"서버에서 이 그림을 삭제할까요?"), std::wstring::npos);
    input::Click(input::CentreOf(::GetDlgItem(question, IDYES)));
    EXPECT_TRUE(WaitFor([&] { return Get(*port, "/i/" + id + ".png")->status() == 404; }));
    EXPECT_EQ(Get(*port, "/?pk=" + id)->status(), 404);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowEnabled(remove); }));
    EXPECT_EQ(VisibleMessageBox(p.processId()), nullptr) << "no failure was shown";
    // It stays deleted after a restart of the history.
    const std::string after = ReadAll(log);
    EXPECT_NE(after.find("\nS\t"), std::string::npos) << after;
}

// A deletion that can't reach the server says so in Korean, with Windows' own words after it,
// and the entry keeps its right to try again.
TEST_F(History, AServerDeleteThatCantConnectSaysWhyAndKeepsTheEntry) {
    LocalServer viewer([](ServerConnection& c) { c.readRequest(); });
    const std::string deleteAddress = "http://127.0.0.1:" + std::to_string(ClosedPort()) +
                                      "/d/AbcAbcAbcAbcAbcAbcAbc1/SecSecSecSecSecSecSec1";
    LocalServer service([&](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.send(HttpReply(200, "OK", "[OK:AbcAbcAbcAbcAbcAbcAbc1~Claim]",
                         "X-Tivolen-Delete-Url: " + deleteAddress + "\r\n"));
    });
    preset(L"SAVETO", L"5");
    preset(L"SNDCHK", L"0");
    preset(L"UPLOADHOST", service.hostPortW());
    preset(L"VIEWERHOST", viewer.hostPortW());
    Program p;
    HWND main = StartProgram(p);
    input::Key(VK_SNAPSHOT);
    const std::filesystem::path log = HistoryFolder() / L"history.log";
    ASSERT_TRUE(
        WaitFor([&] { return ReadAll(log).find("/?pk=AbcAbcAbcAbcAbcAbcAbc1") != std::string::npos; }, 30s));
    EXPECT_EQ(AllHistoryBytes().find("SecSecSec"), std::string::npos);
    EXPECT_TRUE(tivolen::testing::CloseBrowserWindows());

    HWND window = openHistory(p, main);
    ASSERT_NE(window, nullptr);
    HWND remove = ::GetDlgItem(window, HistoryControlId::HistoryDeleteOnServer);
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowEnabled(remove) != FALSE; }));
    ASSERT_TRUE(input::Click(input::CentreOf(remove)));
    HWND question = WaitForMessageBox(p.processId());
    ASSERT_NE(question, nullptr);
    input::Click(input::CentreOf(::GetDlgItem(question, IDYES)));
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(question); }));
    HWND failure = WaitForMessageBox(p.processId(), 30s);
    ASSERT_NE(failure, nullptr);
    const std::wstring text = MessageBoxText(failure);
    const std::wstring head = L"서버에 연결할 수 없어 그림을 삭제하지 못했습니다 (";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_EQ(text.back(), L')') << text;
    input::Click(input::CentreOf(::GetDlgItem(failure, IDOK)));
    EXPECT_TRUE(WaitFor([&] { return ::IsWindowEnabled(remove) != FALSE; })) << "the right to delete is kept";
    EXPECT_EQ(ReadAll(log).find("\nS\t"), std::string::npos) << "not marked deleted";
}

TEST_F(History, TurnedOffItRecordsNothing) {
    preset(L"SAVETO", L"0");
    preset(L"SNDCHK", L"0");
    preset(L"HISTORY", L"0");
    Program p;
    StartProgram(p);
    input::Key(VK_SNAPSHOT);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(p.folder() / L"T-001.png"); }));
    ExpectNothingFor(
        1500ms, [] { return std::filesystem::exists(HistoryFolder() / L"history.log"); },
        "a history entry with 기록 남기기 off");
}

// 편집 opens the entry's file in the program's own editor, the file's name in its title; the
// file itself stays as it was.
TEST_F(History, EditOpensTheEntrysFileInTheEditor) {
    preset(L"SAVETO", L"0");
    preset(L"SNDCHK", L"0");
    Program p;
    HWND main = StartProgram(p);
    input::Key(VK_SNAPSHOT);
    const std::filesystem::path file = p.folder() / L"T-001.png";
    ASSERT_TRUE(WaitFor(
        [&] { return ReadAll(HistoryFolder() / L"history.log").find("T-001.png") != std::string::npos; }));
    const std::string before = ReadAll(file);
    HWND window = openHistory(p, main);
    ASSERT_NE(window, nullptr);
    HWND edit = ::GetDlgItem(window, HistoryControlId::HistoryEdit);
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowEnabled(edit) != FALSE; })) << "the newest entry is selected";
    ASSERT_TRUE(input::Click(input::CentreOf(edit)));
    HWND editor = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        for (HWND w : FindWindows(L"TEditorFrm", p.processId()))
            if (::IsWindowVisible(w)) editor = w;
        return editor != nullptr;
    }));
    EXPECT_NE(TextOf(editor).find(L"T-001.png"), std::wstring::npos) << "the title names the file";
    EXPECT_EQ(ReadAll(file), before);
}

TEST_F(History, EveryTargetLeavesAnEntry) {
    preset(L"SNDCHK", L"0");
    // Mode 0 and the target, as the record's fields give them, or the file written.
    const struct {
        const wchar_t* target;
        const char* expected;
    } cases[] = {{L"0", "T-001.png"}, {L"3", "T-001.gif"}, {L"4", "\t0\t4\t"}};
    for (const auto& c : cases) {
        preset(L"SAVETO", c.target);
        Program p;
        StartProgram(p);
        input::Key(VK_SNAPSHOT);
        EXPECT_TRUE(WaitFor([&] {
            return ReadAll(HistoryFolder() / L"history.log").find(c.expected) != std::string::npos;
        })) << c.expected;
    }
    const std::string text = ReadAll(HistoryFolder() / L"history.log");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
}

}  // namespace
