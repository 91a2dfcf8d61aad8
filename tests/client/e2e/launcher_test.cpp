// The launcher on a Windows whose Internet Explorer cannot be driven: the automation server's
// registration points at a program that does not exist, so creating "InternetExplorer.Application"
// fails, and the address must reach the default browser through the shell. In this prefix the
// default browser (the http association) is set to Wine's iexplore.exe started as a plain
// program, which sends the GET; a local server standing in for the address's host sees it.
#include <gtest/gtest.h>
#include <objbase.h>

#include <optional>
#include <string>
#include <vector>

#include "support/browser_windows.h"
#include "support/harness.h"
#include "support/input.h"
#include "support/local_server.h"
#include "win/app/main_window_ids.h"

using namespace e2e;
using namespace tivolen::testing;

namespace {

// These tests start the real program and check what happens to an address it wants to open. The
// fixture saves three machine-wide registry defaults, redirects them, and puts them back
// afterwards. A test names an address through a notice or clicks the homepage label, then watches
// local servers, windows and message boxes for the result. The registry and settings must be in
// place before StartProgram, because the program is launched against them.
constexpr const wchar_t* kProgIdClsid = L"Software\\Classes\\InternetExplorer.Application\\CLSID";
// A class of our own whose only server is a file that is not there.
constexpr const wchar_t* kMissingClsid = L"{7A1C3E52-9B0D-4C1E-8F4A-2D6B5E0C9A17}";
constexpr const wchar_t* kHttpCommand = L"Software\\Classes\\http\\shell\\open\\command";
constexpr const wchar_t* kHttpDde = L"Software\\Classes\\http\\shell\\open\\ddeexec";

// Reads the key's unnamed value from HKEY_LOCAL_MACHINE. RRF_NOEXPAND keeps text such as
// %ProgramFiles% as written, so the saved string is not tied to its expansion. A missing key,
// another type or text too long for the buffer gives nullopt.
std::optional<std::wstring> Default(const wchar_t* key) {
    wchar_t data[1024] = {};
    DWORD size = sizeof data;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                       nullptr, data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

// Counterpart of Default: nullopt deletes the value, so a default that was absent before the test
// is absent again after it. The stored size is in bytes and includes the terminating null.
void SetDefault(const wchar_t* key, const std::optional<std::wstring>& value) {
    if (!value) {
        ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key, nullptr);
        return;
    }
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, nullptr, REG_SZ, value->c_str(),
                      static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
}

// Gives the Windows directory, not System32; SetUp takes just its drive from it.
std::wstring SystemFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetWindowsDirectoryW(path, MAX_PATH);
    return path;
}

class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings();
        CloseBrowserWindows();
        // Replaced by noticeNames in the tests that want a notice; the homepage test keeps this
        // address.
        WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"REPORTHOST",
                            L"127.0.0.1:" + std::to_wstring(ClosedPort()));
        // All three are read before anything below overwrites them, since TearDown restores from
        // these copies.
        savedProgId_ = Default(kProgIdClsid);
        savedCommand_ = Default(kHttpCommand);
        // SetUp deletes the ddeexec key because the shell would otherwise hand the address over in
        // a DDE conversation instead of relying on the command line alone.
        savedDde_ = Default(kHttpDde);
        const std::wstring missingServer =
            L"Software\\Classes\\CLSID\\" + std::wstring(kMissingClsid) + L"\\LocalServer32";
        SetDefault(missingServer.c_str(), L"C:\\tivolen-test\\no-such-browser.exe");
        // The ProgID still resolves, now to the class above, so the failure comes at creation and
        // not at lookup.
        SetDefault(kProgIdClsid, kMissingClsid);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kHttpDde);
        // The first three characters are the drive root: "C:\windows" gives "C:\". The shell puts
        // the address in place of "%1".
        defaultBrowser(L"\"" + SystemFolder().substr(0, 3) +
                       L"Program Files\\Internet Explorer\\iexplore.exe\" \"%1\"");
    }
    void TearDown() override {
        SetDefault(kProgIdClsid, savedProgId_);
        SetDefault(kHttpCommand, savedCommand_);
        // With nothing saved there is nothing to write, as SetUp already removed the key.
        if (savedDde_) SetDefault(kHttpDde, savedDde_);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE,
                         (L"Software\\Classes\\CLSID\\" + std::wstring(kMissingClsid)).c_str());
        ClearSettings();
        EXPECT_TRUE(CloseBrowserWindows());
    }
    void defaultBrowser(const std::wstring& command) { SetDefault(kHttpCommand, command); }
    // The notice names `address`; returns once the report server was asked.
    void noticeNames(const std::string& address) {
        // Replaces any server from an earlier call. The address is captured by value because the
        // handler runs after this function has returned.
        report_.emplace([address](ServerConnection& c) {
            if (!c.readRequest()) return;
            c.send(HttpReply(200, "OK", "<html><url>" + address + "</url></html>"));
        });
        // The port is known once the server exists, so the setting follows it. Tests call this
        // before starting the program and then wait on report_ themselves.
        WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"REPORTHOST", report_->hostPortW());
    }

    // A member, so the server outlives noticeNames and can still answer while the test runs.
    std::optional<LocalServer> report_;

private:
    std::optional<std::wstring> savedProgId_, savedCommand_, savedDde_;
};

LocalServer PageServer() {
    return LocalServer([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.send(HttpReply(200, "OK", "<html>page</html>"));
    });
}

}  // namespace

TEST_F(Launcher, TheAutomationServerReallyIsUnavailable) {
    CLSID clsid{};
    // Must succeed, or the failure below would show a missing ProgID instead of a server that
    // cannot start.
    ASSERT_EQ(::CLSIDFromProgID(L"InternetExplorer.Application", &clsid), S_OK);
    IUnknown* object = nullptr;
    EXPECT_TRUE(FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER,
                                          IID_IUnknown, reinterpret_cast<void**>(&object))));
    if (object) object->Release();
}

TEST_F(Launcher, NoticeOpensInTheDefaultBrowser) {
    LocalServer page = PageServer();
    noticeNames("http://" + page.hostPort() + "/notice?id=9");
    Program p;
    HWND main = StartProgram(p);
    // Waiting for the report first tells a notice that was never fetched from one that was fetched
    // but not opened.
    ASSERT_TRUE(report_->waitForRequests(1, 20s));
    ASSERT_TRUE(page.waitForRequests(1, 30s)) << "the default browser never asked for the notice";
    // The path and query must arrive unchanged.
    EXPECT_EQ(page.requests()[0].requestLine(), "GET /notice?id=9 HTTP/1.1");
    EXPECT_EQ(VisibleMessageBox(p.processId()), nullptr);
    EXPECT_TRUE(::IsWindow(main));
}

TEST_F(Launcher, HomepageLinkOpensInTheDefaultBrowser) {
    LocalServer home = PageServer();
    WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"HOMEHOST", home.hostPortW());
    Program p;
    HWND main = StartProgram(p);
    HWND label = ::GetDlgItem(main, tivolen::win::MainControlId::HomepageLabel);
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(input::Click(input::CentreOf(label)));
    ASSERT_TRUE(home.waitForRequests(1, 30s)) << "the default browser never asked for the homepage";
    EXPECT_EQ(home.requests()[0].requestLine(), "GET /?VER=2.15 HTTP/1.1");
    EXPECT_EQ(VisibleMessageBox(p.processId()), nullptr);
}

TEST_F(Launcher, NoticeThatIsNotAWebAddressOpensNothingOnEitherPath) {
    LocalServer page = PageServer();
    // An http address with a space in it, a file URL and a bare program path. The first points at
    // the page server, so opening it would show up as a connection.
    const std::vector<std::string> refused = {"http://" + page.hostPort() + "/a b",
                                              "file:///C:/windows/win.ini", "C:\\windows\\notepad.exe"};
    for (const std::string& address : refused) {
        SCOPED_TRACE(address);
        noticeNames(address);
        Program p;
        StartProgram(p);
        ASSERT_TRUE(report_->waitForRequests(1, 20s));
        // A browser that did start would have asked for its page well within this time.
        ExpectNothingFor(
            4s,
            [&] {
                // Connections are counted rather than requests, so even a browser that connects
                // and sends nothing is noticed.
                return page.connectionCount() > 0 || !BrowserWindows().empty() ||
                       !FindWindows(L"Notepad").empty() || VisibleMessageBox(p.processId()) != nullptr;
            },
            "a browser, a program or a message opened");
        // Checked again one by one, so a failure shows which of the four happened.
        EXPECT_EQ(page.connectionCount(), 0);
        EXPECT_TRUE(BrowserWindows().empty());
        EXPECT_TRUE(FindWindows(L"Notepad").empty());
        EXPECT_EQ(VisibleMessageBox(p.processId()), nullptr);
        EXPECT_TRUE(p.running());
        // Ends this program before the next round replaces the report server and starts another.
        p.stop();
    }
}

TEST_F(Launcher, NoticeThatNoBrowserCanOpenEndsInTheErrorBox) {
    // Overrides the command from SetUp. TearDown still restores the machine's own, which was saved
    // earlier.
    defaultBrowser(L"\"C:\\tivolen-test\\no-such-default-browser.exe\" \"%1\"");
    LocalServer page = PageServer();
    noticeNames("http://" + page.hostPort() + "/notice");
    Program p;
    HWND main = StartProgram(p);
    ASSERT_TRUE(report_->waitForRequests(1, 20s));
    HWND box = WaitForMessageBox(p.processId());
    ASSERT_NE(box, nullptr) << "no error box";
    EXPECT_EQ(TextOf(box), L"티볼렌");
    EXPECT_NE(MessageBoxText(box), L"");
    // The box must mean that nothing opened, so the page server may not have been contacted.
    EXPECT_EQ(page.connectionCount(), 0);
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindow(box); }));
    EXPECT_TRUE(::IsWindow(main)) << "the program goes on";
}
