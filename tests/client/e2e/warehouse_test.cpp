// The real tivolen.exe against the real image warehouse (tivolen-warehouse, a native program that
// scripts/test starts on 127.0.0.1 through scripts/lib/local-warehouses.sh): the program's endpoint
// hosts point at it, and what passes between them is recorded on the way by a wiretap in this
// process, which hands every request to the warehouse and every reply back unchanged.
//
//   TIVOLEN_TEST_WAREHOUSE         host:port of a warehouse with no newer version set
//   TIVOLEN_TEST_NOTICE_WAREHOUSE  host:port of one whose latest version is newer than this
//                                  program's, with the download address
//                                  http://127.0.0.1:<TIVOLEN_TEST_DOWNLOAD_PORT>/tivolen-2.16-setup.exe
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "client/e2e/online_fixture.h"
#include "support/browser_windows.h"
#include "support/harness.h"
#include "support/input.h"
#include "support/local_server.h"
#include "support/warehouse_http.h"
#include "support/wic.h"

using namespace e2e;
using namespace tivolen::testing;

namespace {

// The PNG inside the program's multipart upload body.
std::string PngOfUpload(const ReceivedRequest& upload) {
    const std::string body = upload.body();
    const std::size_t start = body.find("\r\n\r\n");
    const std::size_t end = body.rfind("\r\n--");
    if (start == std::string::npos || end == std::string::npos || end < start + 4) return {};
    return body.substr(start + 4, end - start - 4);
}

class Warehouse : public OnlineFixture {
protected:
    void SetUp() override {
        const auto port = PortFromEnvironment("TIVOLEN_TEST_WAREHOUSE");
        if (!port) GTEST_SKIP() << "no warehouse to talk to (scripts/test and scripts/test-wine start one)";
        warehouse_ = *port;
        OnlineFixture::SetUp();
    }
    std::uint16_t warehouse_ = 0;
};

TEST_F(Warehouse, HotKeyUploadComesBackAsAKeyTheViewerShowsItAndTheRawImageIsThePngWritten) {
    Wiretap upload(warehouse_), viewer(warehouse_);
    preset(L"SAVETO", L"5");
    preset(L"SNDCHK", L"0");
    preset(L"UPLOADHOST", upload.hostPortW());
    preset(L"VIEWERHOST", viewer.hostPortW());
    Program p;
    StartProgram(p);
    input::Key(VK_SNAPSHOT);

    // The upload reaches the warehouse and a key comes back.
    ASSERT_TRUE(upload.server().waitForRequests(1, 30s)) << "no upload";
    const auto answer = upload.waitForReply([](const Reply&) { return true; }, 20s);
    ASSERT_TRUE(answer) << "the warehouse did not answer the upload";
    EXPECT_EQ(answer->status(), 200) << answer->head();
    const std::string body = answer->body();
    const std::size_t at = body.find("[OK:");
    ASSERT_NE(at, std::string::npos) << body;
    const std::string key = body.substr(at + 4, body.find(']', at) - at - 4);
    ASSERT_FALSE(key.empty());
    // Nothing in it needs encoding after "?pk=".
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~"),
              std::string::npos)
        << key;
    const std::string png = PngOfUpload(upload.server().requests()[0]);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    // The program opens the viewer with that key; the warehouse answers the browser's request.
    ASSERT_TRUE(viewer.server().waitForRequests(1, 30s)) << "the viewer address was not opened";
    EXPECT_EQ(viewer.server().requests()[0].requestLine(), "GET /?pk=" + key + " HTTP/1.1");
    const auto first = viewer.waitForReply([](const Reply&) { return true; }, 20s);
    ASSERT_TRUE(first);
    // The owner's link is answered with the page, or with the way to the plain address.
    EXPECT_TRUE(first->status() == 200 || first->status() / 100 == 3) << first->head();
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(p.folder() / L"T-001.png"); }));
    EXPECT_EQ(VisibleMessageBox(p.processId()), nullptr);
    EXPECT_FALSE(BrowserWindows().empty());

    std::smatch id;
    ASSERT_TRUE(std::regex_search(key, id, std::regex("^[A-Za-z0-9_-]+"))) << key;
    if (first->status() / 100 == 3) {
        // The browser follows to the plain address, and the warehouse returns the page there.
        ASSERT_TRUE(viewer.server().waitForRequests(2, 20s))
            << "the browser did not follow " << first->head();
        // (The version the browser's follow-up speaks depends on the version of the redirect.)
        EXPECT_EQ(viewer.server().requests()[1].requestLine().rfind("GET /?pk=" + id.str() + " HTTP/", 0), 0u)
            << viewer.server().requests()[1].requestLine();
        const auto page = viewer.waitForReply([](const Reply& r) { return r.status() == 200; }, 20s);
        ASSERT_TRUE(page);
        EXPECT_NE(page->body().find(id.str()), std::string::npos);
    }

    // The page for the image, and the raw image it names: the very PNG the program wrote.
    const auto page = Get(warehouse_, "/?pk=" + id.str());
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status(), 200) << page->head();
    EXPECT_NE(Lower(page->head()).find("content-type: text/html"), std::string::npos) << page->head();
    std::smatch source;
    const std::string html = page->body();
    ASSERT_TRUE(std::regex_search(
        html, source, std::regex("<img[^>]+src=\"(?:https?://[^/\"]+)?(/[^\"]*" + id.str() + "[^\"]*)\"")))
        << html.substr(0, 2000);
    const auto raw = Get(warehouse_, source[1].str());
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status(), 200) << raw->head();
    EXPECT_NE(Lower(raw->head()).find("content-type: image/png"), std::string::npos) << raw->head();
    EXPECT_TRUE(raw->body() == png) << "the raw image (" << raw->body().size()
                                    << " bytes) is not the PNG sent (" << png.size() << " bytes)";
}

TEST_F(Warehouse, NoticeOpensTheDownloadAddressWhenANewerVersionIsSet) {
    const auto notice = PortFromEnvironment("TIVOLEN_TEST_NOTICE_WAREHOUSE");
    const auto downloadPort = PortFromEnvironment("TIVOLEN_TEST_DOWNLOAD_PORT");
    ASSERT_TRUE(notice && downloadPort) << "the notice warehouse is started with the first one";
    LocalServer download(
        [](ServerConnection& c) {
            if (!c.readRequest()) return;
            c.send(HttpReply(200, "OK", "<html>setup</html>"));
        },
        16, *downloadPort);
    ASSERT_EQ(download.port(), *downloadPort) << "the download address's port is taken";
    Wiretap report(*notice);
    preset(L"REPORTHOST", report.hostPortW());
    Program p;
    StartProgram(p);
    ASSERT_TRUE(report.server().waitForRequests(1, 20s));
    EXPECT_EQ(report.server().requests()[0].requestLine(), "GET /tivolen.php?VER=2.15 HTTP/1.1");
    const auto reply = report.waitForReply([](const Reply&) { return true; }, 20s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 200);
    const std::string address =
        "http://127.0.0.1:" + std::to_string(*downloadPort) + "/tivolen-2.16-setup.exe";
    EXPECT_NE(reply->body().find("<url>" + address + "</url>"), std::string::npos) << reply->body();
    ASSERT_TRUE(download.waitForRequests(1, 30s)) << "the browser never asked for " << address;
    EXPECT_EQ(download.requests()[0].requestLine(), "GET /tivolen-2.16-setup.exe HTTP/1.1");
    EXPECT_FALSE(BrowserWindows().empty());
    EXPECT_EQ(VisibleMessageBox(p.processId()), nullptr);
}

TEST_F(Warehouse, NoticeOpensNothingWhenNoNewerVersionIsSet) {
    Wiretap report(warehouse_);
    preset(L"REPORTHOST", report.hostPortW());
    Program p;
    StartProgram(p);
    ASSERT_TRUE(report.server().waitForRequests(1, 20s));
    EXPECT_EQ(report.server().requests()[0].requestLine(), "GET /tivolen.php?VER=2.15 HTTP/1.1");
    const auto reply = report.waitForReply([](const Reply&) { return true; }, 20s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 200);
    EXPECT_EQ(Lower(reply->body()).find("<url>"), std::string::npos) << reply->body();
    // A browser that did start would have asked for its page well within this time.
    ExpectNothingFor(
        4s, [&] { return !BrowserWindows().empty() || VisibleMessageBox(p.processId()) != nullptr; },
        "a browser or a message opened");
    EXPECT_TRUE(p.running());
}

}  // namespace
