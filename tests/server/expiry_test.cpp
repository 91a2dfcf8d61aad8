// Links that expire: the written lifetimes, the expiry each upload gets, the viewer's line, the
// 410 answers once the time has come, and the sweep that removes row and file, all on a clock
// the test moves (TIVOLEN_WAREHOUSE_TEST_NOW_FILE).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "server/harness.h"
#include "server/warehouse/expiry.h"
#include "server/warehouse/text.h"

namespace {

using namespace tivolen::testing;
using namespace tivolen::server;

TEST(ParseExpiry, TheFourFormsAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    const Case cases[] = {
        {"30m", 1800},
        {"12h", 43200},
        {"7d", 604800},
        {"never", kNeverExpires},
        {"1m", 60},
        {"36500d", 36500LL * 86400},
        {"36501d", std::nullopt},  // past the longest lifetime
        {"999999999d", std::nullopt},
        {"0m", std::nullopt},
        {"05m", std::nullopt},
        {"-5m", std::nullopt},
        {"+5m", std::nullopt},
        {"5", std::nullopt},
        {"m", std::nullopt},
        {"5s", std::nullopt},
        {"5M", std::nullopt},
        {"5 m", std::nullopt},
        {" 5m", std::nullopt},
        {"1.5h", std::nullopt},
        {"Never", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseExpiry(c.text), c.seconds) << '"' << c.text << '"';
}

TEST(ParseExpiry, EachUploadsExpiryWithinTheMaximum) {
    struct Case {
        std::optional<std::int64_t> requested;
        std::int64_t defaultLifetime, maxLifetime, expected;
    };
    const std::int64_t t = 1'800'000'000;
    const Case cases[] = {
        {std::nullopt, kNeverExpires, kNeverExpires, 0},  // the defaults: kept for ever
        {std::nullopt, 3600, kNeverExpires, t + 3600},    // Tivolen's own uploads: the default
        {std::nullopt, 3600, 86400, t + 3600},
        {1800, 3600, kNeverExpires, t + 1800},    // the uploader's own choice
        {kNeverExpires, 3600, kNeverExpires, 0},  // never, where no maximum forbids it
        {7 * 86400, 3600, 86400, t + 86400},      // longer than the maximum: cut to it
        {kNeverExpires, 3600, 86400, t + 86400},  // never under a maximum: the maximum
        {60, 3600, 86400, t + 60},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpiryFor(t, c.requested, c.defaultLifetime, c.maxLifetime), c.expected)
            << c.requested.value_or(-1) << " " << c.defaultLifetime << " " << c.maxLifetime;
}

TEST(ParseExpiry, TimeLeftInTheViewersWords) {
    const std::int64_t t = 1'800'000'000;
    EXPECT_EQ(TimeLeftText(t, t + 7 * 86400), "7일");
    EXPECT_EQ(TimeLeftText(t, t + 86400 + 5), "1일");
    EXPECT_EQ(TimeLeftText(t, t + 86399), "23시간");
    EXPECT_EQ(TimeLeftText(t, t + 3600), "1시간");
    EXPECT_EQ(TimeLeftText(t, t + 3599), "59분");
    EXPECT_EQ(TimeLeftText(t, t + 10), "1분");
}

class Expiry : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void SetUp() override {
        clock_ = TempFolder("clock") + "/now";
        setNow(kStart);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(clock_).parent_path(), ec);
    }
    void setNow(std::int64_t t) {
        // Written beside and renamed over, so the server never reads half a number.
        WriteFile(clock_ + ".new", std::to_string(t));
        std::filesystem::rename(clock_ + ".new", clock_);
    }
    std::map<std::string, std::string> env() const { return {{"TIVOLEN_WAREHOUSE_TEST_NOW_FILE", clock_}}; }

    static constexpr std::int64_t kStart = 1'800'000'000;  // 2027-01-15 08:00 UTC
    std::string clock_;
};

struct Up {
    std::string key, id, deleteUrl;
};

Up Upload(Http& http, const WarehouseProcess& server, const std::string& png) {
    const Reply r = http.upload(server.url("/upload2.php"), png);
    Up u;
    u.key = Between(r.body, "[OK:", "]");
    u.id = u.key.substr(0, u.key.find('~'));
    u.deleteUrl = r.header("x-tivolen-delete-url");
    return u;
}

// The harness starts the program at once; it starts again here with the test's clock.
std::unique_ptr<WarehouseProcess> Timed(const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& env,
                                        const std::string& data = {}) {
    auto server = std::make_unique<WarehouseProcess>(args, data);
    server->restart(env);
    return server;
}

TEST_F(Expiry, TheViewerSaysWhenAndEverythingAnswers410AfterIt) {
    auto server = Timed({"--default-expiry", "3h"}, env());
    Http owner;
    const Up u = Upload(owner, *server, MakePng(320, 200));
    ASSERT_FALSE(u.id.empty());
    const std::string expiresText = UtcText(kStart + 3 * 3600);

    const Reply page = owner.get(server->url("/?pk=" + u.id));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<span id=\"expires\">3시간 후에 사라집니다 (" + expiresText + ")</span>"),
              std::string::npos)
        << page.body;
    // The raw image is cached no longer than it lives.
    const Reply raw = owner.get(server->url("/i/" + u.id + ".png"));
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.header("cache-control"), "public, max-age=10800");
    EXPECT_NE(server->tool("list").find("expires " + expiresText), std::string::npos) << server->tool("list");

    setNow(kStart + 3 * 3600 - 61);
    EXPECT_NE(owner.get(server->url("/?pk=" + u.id)).body.find("1분 후에 사라집니다"), std::string::npos);

    // The moment it expires, before any sweep: every way to the image says it is gone.
    setNow(kStart + 3 * 3600);
    for (const std::string& path :
         {"/?pk=" + u.id, "/i/" + u.id + ".png", "/t/" + u.id + ".png", "/?pk=" + u.key}) {
        const Reply r = owner.get(server->url(path));
        EXPECT_EQ(r.status, 410) << path;
        EXPECT_NE(r.body.find("기한이 지나 사라진 이미지입니다"), std::string::npos) << path;
        EXPECT_NE(r.body.find(expiresText), std::string::npos) << path;
        EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8") << path;
        EXPECT_EQ(r.body.find("\x89PNG"), std::string::npos) << path;
    }
    // The deletion address has nothing left to delete.
    const std::string deletePath = u.deleteUrl.substr(u.deleteUrl.find("/d/"));
    EXPECT_EQ(owner.get(server->url(deletePath)).status, 404);
}

TEST_F(Expiry, TheSweepRemovesRowAndFileWithinOneIntervalAndLeavesTheRest) {
    const std::string data = TempFolder("data");
    auto server = Timed({"--default-expiry", "30m", "--sweep-interval", "1"}, env(), data);
    Http http;
    const Up expiring = Upload(http, *server, MakePng(64, 48, 1));
    ASSERT_FALSE(expiring.id.empty());
    ASSERT_EQ(http.get(server->url("/t/" + expiring.id + ".png")).status, 200);  // the preview made too
    // The same data folder served with the default of never: an upload that never expires.
    server->kill(SIGTERM);
    server = Timed({"--sweep-interval", "1"}, env(), data);
    const Up kept = Upload(http, *server, MakePng(64, 48, 2));
    ASSERT_FALSE(kept.id.empty());
    const auto images = [&] {
        std::string names;
        for (const std::string& n : server->files("images")) names += n + " ";
        return names;
    };
    ASSERT_NE(images().find(expiring.id + ".png"), std::string::npos);
    ASSERT_NE(images().find(expiring.id + ".t.png"), std::string::npos);

    setNow(kStart + 30 * 60);
    EXPECT_TRUE(WaitFor([&] { return images().find(expiring.id) == std::string::npos; }, 15s)) << images();
    EXPECT_TRUE(WaitFor([&] { return server->tool("list").find(expiring.id) == std::string::npos; }, 15s));
    // Gone for good: its row too, so the viewer no longer knows it.
    EXPECT_EQ(http.get(server->url("/?pk=" + expiring.id)).status, 404);
    EXPECT_NE(server->tool("list").find(kept.id), std::string::npos);
    EXPECT_NE(server->tool("list").find("never expires"), std::string::npos);
    EXPECT_NE(images().find(kept.id + ".png"), std::string::npos);
    EXPECT_EQ(http.get(server->url("/i/" + kept.id + ".png")).status, 200);
    EXPECT_EQ(server->tool("check").find("all well") != std::string::npos, true) << server->tool("check");
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
}

TEST_F(Expiry, AStartAfterTheTimeRemovesWhatExpiredWhileStopped) {
    const std::string data = TempFolder("data");
    auto server = Timed({"--default-expiry", "1h"}, env(), data);
    Http http;
    const Up u = Upload(http, *server, MakePng(32, 32));
    ASSERT_FALSE(u.id.empty());
    server->kill(SIGTERM);
    setNow(kStart + 7200);
    server = Timed({"--default-expiry", "1h"}, env(), data);
    // The start's own sweep: no wait for the first interval.
    EXPECT_EQ(server->tool("list"), "");
    EXPECT_TRUE(server->files("images").empty());
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
}

// A data folder from before expiry times: its images never expire, whatever the default now.
TEST_F(Expiry, AnOlderDataFolderKeepsItsImagesForEver) {
    const std::string data = TempFolder("old");
    std::filesystem::create_directories(data + "/images");
    const std::string png = MakePng(12, 12);
    const std::string id = "OldImage00000000000002";
    WriteFile(data + "/images/" + id + ".png", png);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data + "/warehouse.db").c_str(), &db), SQLITE_OK);
    const std::string sql =
        "CREATE TABLE images (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, blob TEXT NOT "
        "NULL, thumb TEXT NOT NULL DEFAULT '', size INTEGER NOT NULL, width INTEGER NOT NULL, height INTEGER "
        "NOT NULL, name TEXT NOT NULL DEFAULT '', uploaded INTEGER NOT NULL, uploader TEXT NOT NULL DEFAULT "
        "'', deleted INTEGER NOT NULL DEFAULT 0, delete_hash TEXT NOT NULL DEFAULT '');"
        "INSERT INTO images (id, blob, thumb, size, width, height, name, uploaded, uploader) VALUES ('" +
        id + "', '" + id + ".png', '" + id + ".t.png', " + std::to_string(png.size()) +
        ", 12, 12, 'old.png', 1700000000, '127.0.0.1');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    setNow(kStart + 10 * 365 * 86400LL);
    auto server =
        Timed({"--default-expiry", "30m", "--max-expiry", "1h", "--sweep-interval", "1"}, env(), data);
    Http http;
    const Up fresh = Upload(http, *server, MakePng(9, 9));
    ASSERT_FALSE(fresh.id.empty());
    setNow(kStart + 10 * 365 * 86400LL + 3600);
    EXPECT_TRUE(WaitFor([&] { return server->tool("list").find(fresh.id) == std::string::npos; }, 15s));
    EXPECT_EQ(http.get(server->url("/i/" + id + ".png")).body, png);
    const Reply page = http.get(server->url("/?pk=" + id));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find("사라집니다"), std::string::npos);
    EXPECT_NE(server->tool("list").find(id), std::string::npos);
    EXPECT_NE(server->tool("list").find("never expires"), std::string::npos);
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
}

TEST(ExpirySettings, BadValuesAreRefusedWithTheirReason) {
    struct Case {
        std::string args;
        std::string says;
    };
    const Case cases[] = {
        {"--default-expiry 7", "--default-expiry takes a number with m, h or d"},
        {"--max-expiry forever", "--max-expiry takes a number with m, h or d"},
        {"--max-expiry 7d", "--default-expiry must be within --max-expiry"},  // default never
        {"--max-expiry 1d --default-expiry 2d", "--default-expiry must be within --max-expiry"},
    };
    for (const Case& c : cases) {
        const std::string cmd = std::string(TIVOLEN_WAREHOUSE_BINARY) + " stats " + c.args + " 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[1024];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        const int rc = ::pclose(p);
        EXPECT_EQ(WEXITSTATUS(rc), 2) << c.args;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
    }
}

}  // namespace
