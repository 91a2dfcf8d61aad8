// Upload tokens over the shared stores: the PostgreSQL store's token rows and the counts that
// move with image rows, and the token commands and the JSON API through two instances over
// PostgreSQL and the S3 gateway, where a token made, used, limited or revoked through one
// holds for the other at once.
#include <libpq-fe.h>

#include <cstdio>
#include <regex>

#include "server/scale/cluster.h"
#include "server/storage/pg/pg_store.h"
#include "server/warehouse/keys.h"

namespace tivolen::server {
namespace {

using namespace std::chrono_literals;
using testing::Env;

// Runs one statement on a connection of its own, so the change is committed before this returns
// and the instances' own connections can see it. The ASSERT needs a void return type, and a
// failure leaves only this function: the calling test goes on.
void Exec(const std::string& url, const std::string& sql) {
    PGconn* c = PQconnectdb(url.c_str());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    PGresult* r = PQexec(c, sql.c_str());
    EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
        << PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(c);
}

// Ties the upload time to the size, so a test can tell which image set a token's last use: size
// 400 gives 5400. An empty token stands for an upload made without one.
ImageRecord Image(const std::string& id, const std::string& token, std::uint64_t size) {
    ImageRecord i;
    i.id = id;
    i.blobName = id + ".png";
    i.size = size;
    i.width = 10;
    i.height = 10;
    i.uploadedAt = 5000 + static_cast<std::int64_t>(size);
    i.token = token;
    return i;
}

TEST(PgTokens, TokensRoundTripAndCountWithTheirImageRowsOnce) {
    REQUIRE_SCALE_SERVERS();
    const std::string url = testing::FreshDatabaseUrl();
    PgMetadataStore store(url);
    UploadToken t;
    t.name = "alice";
    t.hash = std::string(64, 'a');
    t.createdAt = 100;
    t.expiresAt = 900;
    ASSERT_TRUE(store.addToken(t));
    UploadToken same = t;
    // A different hash, so that only the name can cause the refusal.
    same.hash = std::string(64, 'b');
    EXPECT_FALSE(store.addToken(same));  // the name is taken
    UploadToken bob = t;
    bob.name = "bob";
    bob.hash = std::string(64, 'c');
    ASSERT_TRUE(store.addToken(bob));

    store.insertImage(Image("one", "alice", 300));
    store.insertImage(Image("two", "alice", 400));
    // A retry of an insert whose commit was lost finds its row and counts nothing again.
    store.insertImage(Image("two", "alice", 400));
    store.insertImage(Image("free", "", 50));
    const auto found = store.findTokenByHash(std::string(64, 'a'));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "alice");
    EXPECT_EQ(found->createdAt, 100);
    EXPECT_EQ(found->expiresAt, 900);
    // Images of 300 and 400 bytes make 2 uploads and 700 bytes; the repeated "two" and the
    // tokenless "free" add nothing. The last use is the upload time of "two", 5000 + 400, not the
    // clock.
    EXPECT_EQ(found->uploads, 2u);
    EXPECT_EQ(found->bytes, 700u);
    EXPECT_EQ(found->lastUsed, 5400);
    EXPECT_EQ(store.findImage("one")->token, "alice");
    EXPECT_EQ(store.findImage("free")->token, "");

    const auto all = store.listTokens();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "alice");
    EXPECT_EQ(all[1].name, "bob");
    EXPECT_EQ(all[1].uploads, 0u);

    EXPECT_TRUE(store.revokeToken("alice"));
    // The result tells whether there was a token left to revoke, so a repeat is false.
    EXPECT_FALSE(store.revokeToken("alice"));
    EXPECT_FALSE(store.findTokenByHash(std::string(64, 'a')));
    EXPECT_EQ(store.findImage("one")->token, "alice");  // its images stay
}

struct Ran {
    int status = -1;
    std::string out;
};

// The line goes through a shell, so callers must quote their arguments. Only standard output is
// kept. It is read to its end before pclose, which waits for the tool: a tool blocked on a full
// pipe would never exit.
Ran Tool(const std::string& args) {
    const std::string cmd = Env("TIVOLEN_WAREHOUSE_BIN") + " " + args + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    Ran r;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    // pclose returns a wait status, not the exit code: exit code 1 comes back as 256 on Linux, and
    // WEXITSTATUS makes it 1 again.
    r.status = WEXITSTATUS(::pclose(p));
    return r;
}

testing::HttpReply ApiUpload(std::uint16_t port, const std::string& png, const std::string& token) {
    const std::string before =
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
        "Content-Type: image/png\r\n\r\n";
    const std::string after = "\r\n--XyZ--\r\n";
    // The length must cover the multipart frame as well as the image: 97 bytes before it and 11
    // after, so 108 more than the PNG. A change to either part is counted by itself.
    const std::string req =
        "POST /api/v1/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Authorization: Bearer " +
        token + "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
        std::to_string(before.size() + png.size() + after.size()) + "\r\n\r\n" + before + png + after;
    return testing::Exchange(port, req);
}

TEST(PgTokens, TokensHoldAcrossInstancesOverTheSharedStores) {
    REQUIRE_SCALE_SERVERS();
    const std::string db = testing::FreshDatabaseUrl();
    const std::string blobs = Env("TIVOLEN_S3_URL");
    // Only tokens may upload (no address is allowed), two a minute each.
    const std::vector<std::string> extra = {"--rate-limit", "2", "--upload-allow", "192.0.2.0/24"};
    testing::Instance a(db, blobs, extra), b(db, blobs, extra);
    ASSERT_NE(a.port(), 0) << a.log();
    ASSERT_NE(b.port(), 0) << b.log();
    // Quoted for the shell in Tool. The tool works on the same database and blobs as both
    // instances.
    const std::string stores =
        " --db '" + db + "' --blobs '" + blobs + "' --data '" + a.data().string() + "'";

    const Ran added = Tool("token add carol" + stores);
    ASSERT_EQ(added.status, 0);
    const std::string token = added.out.substr(0, added.out.find('\n'));
    // An ASSERT, since everything below sends this token and later cuts off its four-character
    // prefix.
    ASSERT_TRUE(std::regex_match(token, std::regex("tvw_[A-Za-z0-9]{22}"))) << added.out;

    const std::string png = testing::MakePng(64, 32, 9);
    const testing::HttpReply first = ApiUpload(a.port(), png, token);
    ASSERT_EQ(first.status, 201) << first.body;
    EXPECT_EQ(ApiUpload(b.port(), png, token).status, 201);
    // The token's count is one across both instances.
    EXPECT_EQ(ApiUpload(a.port(), png, token).status, 429);
    // Counted per instance, this would be only b's second upload and would pass.
    EXPECT_EQ(ApiUpload(b.port(), png, token).status, 429);

    std::smatch m;
    ASSERT_TRUE(std::regex_search(first.body, m, std::regex("\\?pk=([A-Za-z0-9]{22})")));
    const std::string id = m[1].str();
    const testing::HttpReply seen = testing::Exchange(
        b.port(), "GET /api/v1/images/" + id + " HTTP/1.0\r\nAuthorization: Bearer " + token + "\r\n\r\n");
    EXPECT_EQ(seen.status, 200) << seen.body;
    EXPECT_NE(seen.body.find("\"bytes\": " + std::to_string(png.size())), std::string::npos) << seen.body;
    // Uploaded through a, fetched through b without a token, and equal byte for byte.
    EXPECT_EQ(testing::Get(b.port(), "/i/" + id + ".png").body, png);

    const Ran listed = Tool("token list" + stores);
    EXPECT_NE(listed.out.find("carol\t"), std::string::npos) << listed.out;
    // Two stored uploads of the same PNG; the two answered 429 add neither uploads nor bytes.
    EXPECT_NE(listed.out.find("\t2\t" + std::to_string(2 * png.size()) + "\tnever"), std::string::npos)
        << listed.out;
    // Searched without "tvw_", so the secret part would be found even if printed alone.
    EXPECT_EQ(listed.out.find(token.substr(4)), std::string::npos);

    // Expired in the database, refused by both.
    Exec(db, "update upload_tokens set expires_at = 1 where name = 'carol'");
    // The token's two uploads are used up, yet the answer is 401 and not 429: validity is decided
    // before the limit.
    EXPECT_EQ(ApiUpload(a.port(), png, token).status, 401);
    // Replaces the expired time, so that the 401 below comes from the revocation and not from the
    // expiry.
    Exec(db, "update upload_tokens set expires_at = 0 where name = 'carol'");
    EXPECT_EQ(Tool("token revoke carol" + stores).status, 0);
    const testing::HttpReply revoked = ApiUpload(b.port(), png, token);
    EXPECT_EQ(revoked.status, 401);
    EXPECT_NE(revoked.body.find("\"error\""), std::string::npos);
}

}  // namespace
}  // namespace tivolen::server
