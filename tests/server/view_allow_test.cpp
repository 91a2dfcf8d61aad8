// Private viewing: with --view-allow only those networks see the viewer, the images and the
// previews, take an owner's claim or use a deletion address; the others get a Korean 403 and
// change nothing. Clients come from distinct loopback addresses, the allowed one 127.0.0.2;
// behind a trusted proxy the forwarded address is the one that counts.
#include <gtest/gtest.h>

#include "server/harness.h"

namespace {

using namespace tivolen::testing;

// One request from a chosen loopback address (curl binds its socket there before connecting).
Reply From(const std::string& source, const std::string& url, const std::string& method = "GET",
           const std::vector<std::string>& headers = {}, const std::string& body = {}) {
    CURL* curl = curl_easy_init();
    Reply r;
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_INTERFACE, ("host!" + source).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    if (method == "POST") curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
    Http::CaptureReply(curl, r);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(rc));
    return r;
}

class ViewAllow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

constexpr const char* kForbidden = "이 네트워크에서는 이미지를 볼 수 없습니다";

TEST_F(ViewAllow, OnlyTheAllowedNetworkSeesClaimsOrDeletes) {
    WarehouseProcess server({"--view-allow", "127.0.0.2/32,10.0.0.0/8"});
    Http uploader;  // 127.0.0.1: outside the viewing networks, inside the upload ones
    const std::string png = MakePng(120, 80);
    const Reply up = uploader.upload(server.url("/upload2.php"), png);
    const std::string key = Between(up.body, "[OK:", "]");
    ASSERT_FALSE(key.empty()) << up.body;
    const std::string id = key.substr(0, key.find('~'));
    const std::string deleteUrl = up.header("x-tivolen-delete-url");
    const std::string deletePath = deleteUrl.substr(deleteUrl.find("/d/"));

    struct Case {
        std::string method, path;
    };
    const std::vector<Case> outside = {
        {"GET", "/?pk=" + id},        {"GET", "/i/" + id + ".png"}, {"GET", "/i/" + id + ".png?download=1"},
        {"GET", "/t/" + id + ".png"}, {"GET", "/?pk=" + key},       {"GET", deletePath},
        {"POST", deletePath},         {"POST", "/delete"},
    };
    for (const char* source : {"127.0.0.1", "127.0.0.3"}) {
        for (const Case& c : outside) {
            const Reply r = From(source, server.url(c.path), c.method, {}, "pk=" + id + "&csrf=x");
            EXPECT_EQ(r.status, 403) << source << " " << c.method << " " << c.path;
            EXPECT_NE(r.body.find(kForbidden), std::string::npos) << c.path;
            EXPECT_EQ(r.body.find("\x89PNG"), std::string::npos) << c.path;
            EXPECT_TRUE(r.header("set-cookie").empty()) << c.path;
        }
    }
    // The homepage and uploads are not viewing.
    EXPECT_EQ(From("127.0.0.1", server.url("/")).status, 200);
    EXPECT_EQ(From("127.0.0.3", server.url("/")).status, 200);

    // Nothing above used the claim or the deletion address up: both still work from inside.
    const Reply claim = From("127.0.0.2", server.url("/?pk=" + key));
    EXPECT_EQ(claim.status, 303);
    EXPECT_NE(claim.header("set-cookie").find("tvo="), std::string::npos);
    const Reply viewer = From("127.0.0.2", server.url("/?pk=" + id));
    EXPECT_EQ(viewer.status, 200);
    EXPECT_NE(viewer.body.find("id=\"image\""), std::string::npos);
    EXPECT_EQ(From("127.0.0.2", server.url("/i/" + id + ".png")).body, png);
    EXPECT_EQ(From("127.0.0.2", server.url("/t/" + id + ".png")).status, 200);
    EXPECT_EQ(From("127.0.0.2", server.url(deletePath)).status, 200);
    EXPECT_EQ(From("127.0.0.2", server.url(deletePath), "POST").status, 200);
    EXPECT_EQ(From("127.0.0.2", server.url("/i/" + id + ".png")).status, 404);
}

TEST_F(ViewAllow, BehindATrustedProxyTheForwardedClientCounts) {
    WarehouseProcess server({"--view-allow", "127.0.0.2", "--trusted-proxies", "127.0.0.9"});
    Http uploader;
    const std::string key =
        Between(uploader.upload(server.url("/upload2.php"), MakePng(40, 30)).body, "[OK:", "]");
    ASSERT_FALSE(key.empty());
    const std::string raw = server.url("/i/" + key.substr(0, key.find('~')) + ".png");
    const std::string png = From("127.0.0.2", raw).body;
    ASSERT_EQ(png.compare(0, 4, "\x89PNG"), 0);
    struct Case {
        const char* peer;
        const char* forwarded;
        long status;
    };
    const Case cases[] = {
        {"127.0.0.9", "127.0.0.2", 200},             // the proxy passes on an allowed client
        {"127.0.0.9", "127.0.0.5", 403},             // and a client from outside
        {"127.0.0.9", "127.0.0.2, 127.0.0.5", 403},  // the first entry is the client's own claim
        {"127.0.0.1", "127.0.0.2", 403},             // no proxy of ours: the header is not believed
        {"127.0.0.2", "127.0.0.5", 200},             // nor from an allowed peer
    };
    for (const Case& c : cases) {
        const Reply r = From(c.peer, raw, "GET", {std::string("X-Forwarded-For: ") + c.forwarded});
        EXPECT_EQ(r.status, c.status) << c.peer << " for " << c.forwarded;
        if (c.status == 200) {
            EXPECT_EQ(r.body, png);
        }
    }
}

TEST_F(ViewAllow, UnsetMeansAnyoneWithTheLink) {
    WarehouseProcess server;
    Http uploader;
    const std::string key =
        Between(uploader.upload(server.url("/upload2.php"), MakePng(40, 30)).body, "[OK:", "]");
    ASSERT_FALSE(key.empty());
    for (const char* source : {"127.0.0.1", "127.0.0.7"})
        EXPECT_EQ(From(source, server.url("/?pk=" + key.substr(0, key.find('~')))).status, 200) << source;
}

TEST(ViewAllowSetting, AMalformedRangeIsRefused) {
    const std::string cmd = std::string(TIVOLEN_WAREHOUSE_BINARY) + " stats --view-allow 10.0.0.0/33 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[1024];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(WEXITSTATUS(::pclose(p)), 2);
    EXPECT_NE(out.find("10.0.0.0/33"), std::string::npos) << out;
}

}  // namespace
