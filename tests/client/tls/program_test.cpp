// The real tivolen.exe with https host settings, against the TLS test server: a person's key
// press uploads the capture through TLS, the notice check asks over TLS, and with a certificate
// for another host name the upload fails with the program's failure text while the server sees
// nothing. Needs what tls_test.cpp needs (TIVOLEN_TLS_DIR) and the virtual desktop of the tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "support/browser_windows.h"
#include "support/harness.h"
#include "support/input.h"
#include "support/local_server.h"

using namespace e2e;
using namespace tivolen::testing;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TlsProgram : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dir = std::getenv("TIVOLEN_TLS_DIR");
        if (!dir || !*dir) GTEST_SKIP() << "no TLS test server (scripts/test starts one: TIVOLEN_TLS_DIR)";
        dir_ = std::string("Z:") + dir;
        for (char& c : dir_)
            if (c == '/') c = '\\';
        std::istringstream env(ReadText(dir_ + "\\ports.env"));
        for (std::string line; std::getline(env, line);) {
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) ports_[line.substr(0, eq)] = line.substr(eq + 1);
        }
        ASSERT_EQ(ports_.size(), 5u);
        ClearSettings();
        CloseBrowserWindows();
    }
    void TearDown() override {
        ClearSettings();
        CloseBrowserWindows();
    }
    std::wstring https(const char* which) const {
        const std::string& port = ports_.at(which);
        return L"https://localhost:" + std::wstring(port.begin(), port.end());
    }
    void preset(const wchar_t* name, const std::wstring& value) {
        WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, name, value);
    }
    std::string backendLog() const { return ReadText(dir_ + "\\backend.log"); }
    std::string accessLog() const { return ReadText(dir_ + "\\access.log"); }

    std::string dir_;
    std::map<std::string, std::string> ports_;
};

TEST_F(TlsProgram, KeyPressUploadsThroughTlsAndTheNoticeAsksOverTls) {
    preset(L"SAVETO", L"5");
    preset(L"SNDCHK", L"0");
    preset(L"UPLOADHOST", https("TLS_GOOD_PORT"));
    preset(L"REPORTHOST", https("TLS_GOOD_PORT"));
    // The viewer is not this test's subject: a closed port, so the browser finds nothing there.
    preset(L"VIEWERHOST", L"127.0.0.1:" + std::to_wstring(ClosedPort()));
    // The backend's log of this test only: earlier tests of the run wrote to it too.
    const std::size_t earlier = backendLog().size();
    const auto fresh = [&] { return backendLog().substr(earlier); };
    Program p;
    StartProgram(p);
    input::Key(VK_SNAPSHOT);
    ASSERT_TRUE(WaitFor([&] { return fresh().find("POST /upload2.php ") != std::string::npos; }, 30s))
        << fresh();
    // The key came back: the file is deleted and no message shows.
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(p.folder() / L"T-001.png"); }, 20s));
    EXPECT_EQ(VisibleMessageBox(p.processId()), nullptr);
    EXPECT_TRUE(
        WaitFor([&] { return fresh().find("GET /tivolen.php?VER=2.15 0\n") != std::string::npos; }, 20s))
        << "the notice check three seconds after start";
    p.stop();
}

TEST_F(TlsProgram, CertificateForAnotherHostFailsTheUploadAndTheServerSeesNothing) {
    preset(L"SAVETO", L"5");
    preset(L"SNDCHK", L"0");
    preset(L"UPLOADHOST", https("TLS_WRONGHOST_PORT"));
    preset(L"REPORTHOST", https("TLS_WRONGHOST_PORT"));
    preset(L"VIEWERHOST", L"127.0.0.1:" + std::to_wstring(ClosedPort()));
    const std::string before = accessLog() + "|" + backendLog();
    Program p;
    StartProgram(p);
    input::Key(VK_SNAPSHOT);
    HWND box = WaitForMessageBox(p.processId(), 30s);
    ASSERT_NE(box, nullptr);
    // The failure text, then where the capture was kept: a refused certificate loses nothing.
    const auto png = p.folder() / L"T-001.png";
    EXPECT_EQ(MessageBoxText(box),
              L"티볼렌가 업데이트 되었거나 인터넷 연결이 안됩니다.\n\n"
              L"캡쳐한 그림은 지우지 않고 여기에 남겨 두었습니다:\n" +
                  png.wstring());
    EXPECT_TRUE(std::filesystem::exists(png));
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindow(box); }));
    // Past the notice check's time too: neither request reached nginx or the backend.
    ExpectNothingFor(
        4s, [&] { return accessLog() + "|" + backendLog() != before; },
        "a request through a refused certificate");
    p.stop();
}

// The server dialog's "연결 확인" says in words whether an https server answered and whether its
// certificate checked out: typed by a person, against the trusted server and the one whose
// certificate names another host.
TEST_F(TlsProgram, ServerDialogConnectionTestSaysWhetherTheCertificateCheckedOut) {
    // The four set alike (to the trusted server) so the dialog opens on the one address.
    for (const wchar_t* name : {L"UPLOADHOST", L"VIEWERHOST", L"REPORTHOST", L"HOMEHOST"})
        preset(name, https("TLS_GOOD_PORT"));
    const std::size_t earlier = backendLog().size();
    Program p;
    HWND main = StartProgram(p);
    // The notice check of the start first, so no later request is taken for one the test caused.
    ASSERT_TRUE(WaitFor(
        [&] { return backendLog().substr(earlier).find("GET /tivolen.php") != std::string::npos; }, 20s));
    // Its page names an address, which opens in a browser window: closed, so it covers nothing.
    ASSERT_TRUE(WaitFor([&] { return !BrowserWindows().empty(); }, 20s));
    ASSERT_TRUE(CloseBrowserWindows());
    RECT client{};
    ::GetClientRect(main, &client);
    ASSERT_TRUE(input::RightClick(input::ClientPoint(main, client.right - 3, client.bottom / 2)));
    ASSERT_NE(WaitForMenu(p.processId()), nullptr);
    // "서버 설정..." is the item above the separator: from the last item, up three.
    for (WORD k : {VK_UP, VK_UP, VK_UP, VK_RETURN}) input::Key(k);
    HWND dialog = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        const auto found = FindWindows(L"TServerFrm", p.processId());
        dialog = found.empty() ? nullptr : found.front();
        return dialog && ::IsWindowVisible(dialog);
    }));
    HWND server = ::GetDlgItem(dialog, 201);
    HWND check = ::GetDlgItem(dialog, 210);
    HWND status = ::GetDlgItem(dialog, 211);
    auto controlText = [](HWND w) {
        wchar_t text[512] = {};
        ::SendMessageW(w, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
        return std::wstring(text);
    };
    EXPECT_EQ(controlText(server), https("TLS_GOOD_PORT"));

    ASSERT_TRUE(input::Click(input::CentreOf(check)));
    ASSERT_TRUE(WaitFor(
        [&] { return controlText(status) == L"서버가 응답했습니다. 인증서도 확인되었습니다."; }, 30s));

    // Another server, typed as a person does: the certificate names another host.
    ASSERT_TRUE(input::Click(input::CentreOf(server)));
    input::Key(VK_HOME);
    input::Key(VK_END, {VK_SHIFT});
    input::Key(VK_DELETE);
    input::Type(https("TLS_WRONGHOST_PORT"));
    ASSERT_TRUE(WaitFor([&] { return controlText(server) == https("TLS_WRONGHOST_PORT"); }));
    const std::string before = accessLog() + "|" + backendLog();
    ASSERT_TRUE(input::Click(input::CentreOf(check)));
    const std::wstring refused = L"서버의 인증서를 확인할 수 없어 연결하지 않았습니다 (";
    ASSERT_TRUE(WaitFor([&] { return controlText(status).substr(0, refused.size()) == refused; }, 30s));
    EXPECT_EQ(accessLog() + "|" + backendLog(), before) << "a request went through a refused certificate";

    // Esc: nothing of what was typed is stored.
    input::Key(VK_ESCAPE);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(dialog); }));
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"UPLOADHOST"), https("TLS_GOOD_PORT"));
    p.stop();
}

}  // namespace
