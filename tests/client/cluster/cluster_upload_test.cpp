// The real tivolen.exe uploading through haproxy to two warehouse instances that share their
// stores (PostgreSQL and an S3 gateway), all started by scripts/stages/test-scale on 127.0.0.1:
//
//   TIVOLEN_SCALE_PROXY       host:port of haproxy, round robin over the two instances
//   TIVOLEN_SCALE_INSTANCE_A  host:port of the first instance
//   TIVOLEN_SCALE_INSTANCE_B  host:port of the second
//
// The program's uploads go straight to haproxy. Its viewer address is a wiretap that hands the
// browser's requests to instance B directly: through haproxy they would take turns in the same
// rotation as the uploads, and which instance the second upload reached would then depend on
// how many requests the browser happened to make in between.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "client/e2e/online_fixture.h"
#include "support/browser_windows.h"
#include "support/harness.h"
#include "support/input.h"
#include "support/local_server.h"
#include "support/warehouse_http.h"

using namespace e2e;
using namespace tivolen::testing;

namespace {

// Successful uploads an instance has counted, or -1 when it does not answer.
long long UploadsStored(std::uint16_t port) {
    const auto metrics = Get(port, "/metrics");
    if (!metrics || metrics->status() != 200) return -1;
    std::smatch m;
    const std::string body = metrics->body();
    if (!std::regex_search(body, m, std::regex("tivolen_warehouse_uploads_total\\{outcome=\"ok\"\\} (\\d+)")))
        return -1;
    return std::stoll(m[1].str());
}

std::string Header(const std::string& head, const std::string& name) {
    const std::string lower = Lower(head);
    const std::size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    std::size_t from = at + 2 + name.size() + 1;
    while (from < head.size() && head[from] == ' ') ++from;
    return head.substr(from, head.find("\r\n", from) - from);
}

// The owner token "tvo=..." the browser holds for the image: set by the reply to its claim, or
// already sent with the claim when this browser owned an earlier image.
std::string OwnerCookie(Wiretap& tap, const std::string& id) {
    const std::regex cookie("(?:^|[;, ]\\s*)(tvo=[^;,\\s]+)");
    std::smatch m;
    for (const Reply& r : tap.replies()) {
        const std::string head = r.head();
        if (r.status() / 100 == 3 && Header(head, "location").find("pk=" + id) != std::string::npos) {
            const std::string set = Header(head, "set-cookie");
            if (std::regex_search(set, m, cookie)) return m[1].str();
        }
    }
    for (const ReceivedRequest& q : tap.server().requests()) {
        if (q.requestLine().find("pk=" + id + "~") == std::string::npos) continue;
        const std::string sent = Header(q.bytes.substr(0, q.bytes.find("\r\n\r\n") + 2), "cookie");
        if (std::regex_search(sent, m, cookie)) return m[1].str();
    }
    return {};
}

std::optional<Reply> GetWithCookie(std::uint16_t port, const std::string& target, const std::string& cookie) {
    return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nCookie: " + cookie + "\r\nConnection: close\r\n\r\n");
}

std::optional<Reply> PostDelete(std::uint16_t port, const std::string& id, const std::string& csrf,
                                const std::string& cookie) {
    const std::string body = "pk=" + id + "&csrf=" + csrf;
    return Exchange(port, "POST /delete HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nCookie: " + cookie +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

class WarehouseCluster : public OnlineFixture {
protected:
    void SetUp() override {
        const auto proxy = PortFromEnvironment("TIVOLEN_SCALE_PROXY");
        const auto a = PortFromEnvironment("TIVOLEN_SCALE_INSTANCE_A");
        const auto b = PortFromEnvironment("TIVOLEN_SCALE_INSTANCE_B");
        if (!proxy || !a || !b)
            GTEST_SKIP() << "no warehouse cluster to talk to (scripts/stages/test-scale starts one)";
        proxy_ = *proxy;
        a_ = *a;
        b_ = *b;
        OnlineFixture::SetUp();
    }
    std::uint16_t proxy_ = 0, a_ = 0, b_ = 0;
};

TEST_F(WarehouseCluster,
       HotKeyUploadsThroughHaproxyTakeTurnsAndEveryKeyIsViewedAndDeletedThroughEitherInstance) {
    const long long beforeA = UploadsStored(a_), beforeB = UploadsStored(b_);
    ASSERT_GE(beforeA, 0) << "instance A gives no upload count";
    ASSERT_GE(beforeB, 0) << "instance B gives no upload count";

    Wiretap viewer(b_);
    preset(L"SAVETO", L"5");
    preset(L"SNDCHK", L"0");
    preset(L"UPLOADHOST", L"127.0.0.1:" + std::to_wstring(proxy_));
    preset(L"VIEWERHOST", viewer.hostPortW());
    Program p;
    StartProgram(p);

    // Each upload is finished (its owner link opened) before the next key press.
    std::vector<std::string> ids;
    const std::regex claimLine("^GET /\\?pk=([A-Za-z0-9_-]+)~[^ ]+ HTTP/");
    const auto claims = [&] {
        std::vector<std::string> found;
        std::smatch m;
        for (const ReceivedRequest& q : viewer.server().requests()) {
            const std::string line = q.requestLine();
            if (std::regex_search(line, m, claimLine)) found.push_back(m[1].str());
        }
        return found;
    };
    // Round robin puts consecutive uploads on alternate instances, so two are enough; a third
    // or fourth is only needed when haproxy's health check took an instance out for a moment
    // (a slow check on a loaded machine), and every upload must still land somewhere.
    long long onA = 0, onB = 0;
    std::size_t uploads = 0;
    while (uploads < 4 && (onA == 0 || onB == 0)) {
        ++uploads;
        input::Key(VK_SNAPSHOT);
        ASSERT_TRUE(WaitFor([&] { return claims().size() >= uploads; }, 60s))
            << "upload " << uploads << " opened no owner link";
        onA = UploadsStored(a_) - beforeA;
        onB = UploadsStored(b_) - beforeB;
    }
    ids = claims();
    ASSERT_EQ(ids.size(), uploads);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "a key came back twice";
    EXPECT_EQ(VisibleMessageBox(p.processId()), nullptr);
    EXPECT_GE(onA, 1) << "no upload reached instance A";
    EXPECT_GE(onB, 1) << "no upload reached instance B";
    EXPECT_EQ(onA + onB, static_cast<long long>(uploads));
    if (uploads > 2) std::printf("note: %zu uploads before both instances had one\n", uploads);

    // Both instances show every image, with the same bytes.
    std::map<std::string, std::string> raw;
    for (const std::string& id : ids) {
        for (const std::uint16_t port : {a_, b_}) {
            const auto page = Get(port, "/?pk=" + id);
            ASSERT_TRUE(page);
            EXPECT_EQ(page->status(), 200) << "page of " << id << " on port " << port << "\n" << page->head();
            const auto image = Get(port, "/i/" + id + ".png");
            ASSERT_TRUE(image);
            ASSERT_EQ(image->status(), 200) << "image " << id << " on port " << port << "\n" << image->head();
            EXPECT_NE(Lower(image->head()).find("content-type: image/png"), std::string::npos)
                << image->head();
            const std::string bytes = image->body();
            ASSERT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
            if (raw.count(id))
                EXPECT_TRUE(raw[id] == bytes) << id << ": the instances serve different bytes";
            else
                raw[id] = bytes;
        }
    }

    // The owner deletes the images through A and B in turn; neither instance shows a deleted
    // one afterwards.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string& id = ids[i];
        const std::uint16_t through = i % 2 == 0 ? a_ : b_;
        const std::string cookie = OwnerCookie(viewer, id);
        ASSERT_FALSE(cookie.empty()) << "no owner cookie for " << id;
        const auto page = GetWithCookie(through, "/?pk=" + id, cookie);
        ASSERT_TRUE(page);
        ASSERT_EQ(page->status(), 200) << page->head();
        std::smatch csrf;
        const std::string html = page->body();
        ASSERT_TRUE(std::regex_search(html, csrf, std::regex("name=\"csrf\" value=\"([^\"]+)\"")))
            << "the owner's page has no delete form:\n"
            << html.substr(0, 2000);
        const auto deleted = PostDelete(through, id, csrf[1].str(), cookie);
        ASSERT_TRUE(deleted);
        EXPECT_EQ(deleted->status(), 200) << deleted->head();
        for (const std::uint16_t port : {a_, b_}) {
            const auto gonePage = Get(port, "/?pk=" + id);
            const auto goneImage = Get(port, "/i/" + id + ".png");
            ASSERT_TRUE(gonePage && goneImage);
            EXPECT_EQ(gonePage->status(), 404) << id << " on port " << port;
            EXPECT_EQ(goneImage->status(), 404) << id << " on port " << port;
        }
    }
}

}  // namespace
