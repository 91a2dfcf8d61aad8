// The deletion address every accepted upload gets beside its key: a GET that only asks, a POST
// that deletes with no cookie, secrets that work once and only as a hash in the store, and the
// older clients and data folders that know nothing of it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "core/output/upload.h"
#include "server/harness.h"
#include "server/warehouse/keys.h"

namespace {

using namespace tivolen::testing;
using tivolen::server::IsToken;
using tivolen::server::kIdLength;

struct Uploaded {
    std::string key;  // "ID~CLAIM"
    std::string id;
    std::string delete_;  // the X-Tivolen-Delete-Url header
};

Uploaded Upload(Http& http, const WarehouseProcess& server, const std::string& png) {
    const Reply r = http.upload(server.url("/upload2.php"), png);
    Uploaded u;
    u.key = Between(r.body, "[OK:", "]");
    u.id = u.key.substr(0, u.key.find('~'));
    u.delete_ = r.header("x-tivolen-delete-url");
    return u;
}

// The secret: the last path segment of the address.
std::string SecretOf(const std::string& address) {
    return address.substr(address.rfind('/') + 1);
}

// Every byte the warehouse wrote into its data folder (the database, its journal, the images).
std::string AllStoredBytes(const WarehouseProcess& server) {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(server.data()))
        if (e.is_regular_file()) all += ReadFile(e.path().string());
    return all;
}

class DeleteAddress : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

TEST_F(DeleteAddress, GetOnlyAsksAndPostDeletesWithoutACookie) {
    WarehouseProcess server({"--public-url", "http://img.test.example"});
    Http uploader;
    const Uploaded u = Upload(uploader, server, MakePng(64, 48));
    ASSERT_TRUE(IsToken(u.id)) << u.key;
    const std::string prefix = "http://img.test.example/d/" + u.id + "/";
    ASSERT_EQ(u.delete_.rfind(prefix, 0), 0u) << u.delete_;
    const std::string secret = SecretOf(u.delete_);
    // 22 of 62 letters and digits: more than 128 bits, and not the owner's claim.
    EXPECT_TRUE(IsToken(secret)) << secret;
    EXPECT_NE(secret, u.key.substr(u.key.find('~') + 1));
    const std::string path = u.delete_.substr(std::strlen("http://img.test.example"));

    // A link preview, a prefetcher or the user's own look: as many GETs as they like.
    Http someone;
    for (int i = 0; i < 3; ++i) {
        const Reply ask = someone.get(server.url(path));
        ASSERT_EQ(ask.status, 200);
        EXPECT_EQ(ask.header("cache-control"), "no-store");
        EXPECT_EQ(ask.header("set-cookie"), "");
        for (const std::string& piece : {"<img id=\"preview\" src=\"/t/" + u.id + ".png\"",
                                         "<form id=\"delete-form\" method=\"post\" action=\"" + path + "\"",
                                         std::string(">삭제</button>"), std::string("64 × 48")})
            EXPECT_NE(ask.body.find(piece), std::string::npos) << piece;
    }
    EXPECT_EQ(someone.get(server.url("/i/" + u.id + ".png")).status, 200);
    EXPECT_EQ(someone.get(server.url("/t/" + u.id + ".png")).status, 200);
    EXPECT_EQ(someone.get(server.url("/?pk=" + u.id)).status, 200);

    // A browser that never saw the viewer: the address is the right.
    Http fresh;
    const Reply done = fresh.postForm(server.url(path), "");
    EXPECT_EQ(done.status, 200);
    EXPECT_NE(done.body.find("이미지를 삭제했습니다"), std::string::npos) << done.body;
    for (const std::string& target : {"/?pk=" + u.id, "/i/" + u.id + ".png", "/t/" + u.id + ".png"})
        EXPECT_EQ(fresh.get(server.url(target)).status, 404) << target;
    for (const std::string& name : server.files("images"))
        EXPECT_EQ(name.find(u.id), std::string::npos) << name;

    // Used: neither asks nor deletes again.
    EXPECT_EQ(fresh.get(server.url(path)).status, 404);
    const Reply again = fresh.postForm(server.url(path), "");
    EXPECT_EQ(again.status, 404);
    EXPECT_NE(again.body.find("이미지를 찾을 수 없습니다"), std::string::npos);
    // The log cuts the address to the start of the id, as it does every key.
    EXPECT_EQ(server.log().find(secret), std::string::npos);
    EXPECT_NE(server.log().find("/d/" + u.id.substr(0, 4) + "..."), std::string::npos);
}

TEST_F(DeleteAddress, WrongSecretsDeleteNothing) {
    WarehouseProcess server;
    Http http;
    const Uploaded a = Upload(http, server, MakePng(10, 10));
    const Uploaded b = Upload(http, server, MakePng(11, 11));
    const std::string secretA = SecretOf(a.delete_), secretB = SecretOf(b.delete_);
    std::string oneOff = secretA;
    oneOff.back() = oneOff.back() == 'A' ? 'B' : 'A';
    const std::string claimA = a.key.substr(a.key.find('~') + 1);
    for (const std::string& path :
         {"/d/" + a.id + "/" + secretB,                              // another image's secret
          "/d/" + a.id + "/" + oneOff, "/d/" + a.id + "/" + claimA,  // the claim is not the right
          "/d/" + a.id + "/" + secretA.substr(1), "/d/" + a.id + "/" + secretA + "x", "/d/" + a.id + "/",
          "/d/" + a.id, "/d/AAAAAAAAAAAAAAAAAAAAAA/" + secretA, "/d/" + a.id + "/" + secretA + "/",
          "/d/" + a.id + "/../" + secretA}) {
        EXPECT_EQ(http.get(server.url(path)).status, 404) << path;
        EXPECT_EQ(http.postForm(server.url(path), "").status, 404) << path;
    }
    EXPECT_EQ(http.get(server.url("/i/" + a.id + ".png")).status, 200);
    EXPECT_EQ(http.get(server.url("/i/" + b.id + ".png")).status, 200);
    // Its own secret still works after all those tries, and deletes that image only.
    EXPECT_EQ(http.postForm(server.url("/d/" + a.id + "/" + secretA), "").status, 200);
    EXPECT_EQ(http.get(server.url("/i/" + a.id + ".png")).status, 404);
    EXPECT_EQ(http.get(server.url("/i/" + b.id + ".png")).status, 200);
}

TEST_F(DeleteAddress, OnlyTheHashIsStored) {
    WarehouseProcess server;
    Http http;
    const Uploaded u = Upload(http, server, MakePng(20, 20));
    const std::string secret = SecretOf(u.delete_);
    ASSERT_TRUE(IsToken(secret));
    server.kill(SIGTERM);  // everything on disk, the journal checkpointed or not
    const std::string stored = AllStoredBytes(server);
    EXPECT_EQ(stored.find(secret), std::string::npos);
    EXPECT_NE(stored.find(tivolen::server::Sha256Hex(secret)), std::string::npos);
    EXPECT_EQ(server.log().find(secret), std::string::npos);
}

// A wrong secret must not be told apart from a right one by how long the answer takes. Both are
// asked in turns so that any load on the machine falls on both alike.
TEST_F(DeleteAddress, WrongSecretsAnswerInTheTimeOfARightOne) {
    WarehouseProcess server;
    Http http;
    const Uploaded u = Upload(http, server, MakePng(16, 16));
    const std::string right = "/d/" + u.id + "/" + SecretOf(u.delete_);
    std::string near = right;
    near.back() = near.back() == 'A' ? 'B' : 'A';
    std::string far = "/d/" + u.id + "/" + std::string(kIdLength, 'Z');
    const std::string unknown = "/d/AAAAAAAAAAAAAAAAAAAAAA/" + SecretOf(u.delete_);
    std::vector<double> times[4];
    const std::string paths[4] = {right, near, far, unknown};
    for (int round = 0; round < 60; ++round)
        for (int i = 0; i < 4; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const long status = http.get(server.url(paths[i]), {}, true).status;
            times[i].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            ASSERT_EQ(status, i == 0 ? 200 : 404) << paths[i];
        }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double reference = median(times[0]);
    for (int i = 1; i < 4; ++i) {
        const double m = median(times[i]);
        EXPECT_LT(std::abs(m - reference), std::max(1.0, reference * 0.5))
            << paths[i] << ": " << m << " ms against " << reference << " ms";
    }
}

TEST_F(DeleteAddress, OlderClientsGetTheSameBody) {
    WarehouseProcess server;
    const std::string png = MakePng(40, 30);
    // The request bytes of the released program, which reads the body alone.
    tivolen::output::LocalTime now;
    now.year = 2026;
    now.month = 1;
    now.day = 2;
    const auto body = tivolen::output::MakeMultipartBody(now, "T-001.png", png.size());
    std::string bytes = tivolen::output::UploadRequestHead({"127.0.0.1", server.port()}, body, {});
    bytes += body.head + png + body.tail;
    RawClient client(server.port());
    ASSERT_TRUE(client.send(bytes));
    const std::string reply = client.readReply();
    ASSERT_EQ(reply.rfind("HTTP/1.0 200", 0), 0u) << reply;
    const std::string replyBody = reply.substr(reply.find("\r\n\r\n") + 4);
    const std::string key = Between(replyBody, "[OK:", "]");
    EXPECT_EQ(replyBody, "[OK:" + key + "]");
    ASSERT_EQ(key.size(), 2 * kIdLength + 1);
    EXPECT_NE(reply.find("\r\nX-Tivolen-Delete-Url: http://127.0.0.1:" + std::to_string(server.port()) +
                         "/d/" + key.substr(0, kIdLength) + "/"),
              std::string::npos)
        << reply;
    // A refused upload has no deletion address.
    Http http;
    const Reply refused = http.upload(server.url("/upload2.php"), "not a png");
    EXPECT_NE(refused.body.find("[ERR:"), std::string::npos);
    EXPECT_EQ(refused.header("x-tivolen-delete-url"), "");
}

// A data folder of the warehouse before deletion addresses: its images stay, without one.
TEST_F(DeleteAddress, AnOlderDataFolderKeepsItsImagesWithoutAnAddress) {
    const std::string data = TempFolder("old");
    std::filesystem::create_directories(data + "/images");
    const std::string png = MakePng(12, 12);
    const std::string id = "OldImage00000000000001";
    WriteFile(data + "/images/" + id + ".png", png);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data + "/warehouse.db").c_str(), &db), SQLITE_OK);
    const std::string sql =
        "CREATE TABLE images (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, blob TEXT NOT "
        "NULL,"
        " thumb TEXT NOT NULL DEFAULT '', size INTEGER NOT NULL, width INTEGER NOT NULL, height INTEGER NOT "
        "NULL,"
        " name TEXT NOT NULL DEFAULT '', uploaded INTEGER NOT NULL, uploader TEXT NOT NULL DEFAULT '',"
        " deleted INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO images (id, blob, thumb, size, width, height, name, uploaded, uploader) VALUES ('" +
        id + "', '" + id + ".png', '" + id + ".t.png', " + std::to_string(png.size()) +
        ", 12, 12, 'old.png', 1700000000, '127.0.0.1');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    WarehouseProcess server({}, data);
    Http http;
    EXPECT_EQ(http.get(server.url("/i/" + id + ".png")).body, png);
    // No secret of any form opens it: an empty hash is no right.
    EXPECT_EQ(http.postForm(server.url("/d/" + id + "/" + std::string(kIdLength, 'A')), "").status, 404);
    EXPECT_EQ(http.get(server.url("/i/" + id + ".png")).status, 200);
    Http uploader;  // a handle of its own: curl keeps a form's body pointer from one request to the next
    const Uploaded u = Upload(uploader, server, MakePng(9, 9));
    ASSERT_FALSE(u.delete_.empty());
    EXPECT_EQ(http.postForm(u.delete_, "").status, 200);
    EXPECT_EQ(http.get(server.url("/i/" + u.id + ".png")).status, 404);
    EXPECT_EQ(http.get(server.url("/i/" + id + ".png")).status, 200);
    server.restart();  // the column is added once; a second start finds it
    EXPECT_EQ(http.get(server.url("/i/" + id + ".png")).status, 200);
}

}  // namespace
