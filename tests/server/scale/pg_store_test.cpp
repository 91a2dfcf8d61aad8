// The PostgreSQL metadata store against a real PostgreSQL 15, each test on a database of its
// own: schema changes under the lock, rows, claims raced from two instances, counters, and
// the database going away and coming back under a live store.
#include <libpq-fe.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "server/scale/scale_env.h"
#include "server/storage/pg/pg_store.h"

namespace tivolen::server {
namespace {

using namespace std::chrono_literals;
using testing::Env;

// Runs one statement as the test cluster's owner on its maintenance database.
void AdminExec(const std::string& sql) {
    PGconn* c = PQconnectdb(Env("TIVOLEN_PG_URL").c_str());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    PGresult* r = PQexec(c, sql.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(c);
}

// A new, empty database; its URL.
std::string FreshDatabase() {
    const std::string name = "t_" + testing::RandomLetters(12);
    AdminExec("create database " + name);
    std::string url = Env("TIVOLEN_PG_URL");
    url = url.substr(0, url.rfind('/') + 1) + name;
    return url;
}

// A value straight from the database, bypassing the store.
std::string Query(const std::string& url, const std::string& sql) {
    PGconn* c = PQconnectdb(url.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "<none>";
    PQclear(r);
    PQfinish(c);
    return v;
}

ImageRecord Image(const std::string& id, std::int64_t at) {
    ImageRecord i;
    i.id = id;
    i.blobName = id + ".png";
    i.thumbName = id + ".thumb.png";
    i.size = 1000 + static_cast<std::uint64_t>(at);
    i.width = 1920;
    i.height = 1080;
    i.originalName = "C:\\캡쳐\\T-001.png";
    i.uploadedAt = at;
    i.uploader = "10.0.0.7";
    return i;
}

class PgStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SCALE_SERVERS();
        url_ = FreshDatabase();
    }
    std::string url_;
};

TEST_F(PgStoreTest, InstancesStartingTogetherApplyTheSchemaOnce) {
    std::vector<std::future<int>> starts;
    for (int i = 0; i < 6; ++i)
        starts.push_back(
            std::async(std::launch::async, [&] { return PgMetadataStore(url_, 1).schemaVersion(); }));
    for (auto& s : starts) EXPECT_EQ(s.get(), PgMetadataStore::kSchemaVersion);
    EXPECT_EQ(Query(url_, "select count(*) from schema_version"),
              std::to_string(PgMetadataStore::kSchemaVersion));
    // A later start finds the schema in place and changes nothing.
    PgMetadataStore again(url_);
    EXPECT_EQ(Query(url_, "select count(*) from schema_version"),
              std::to_string(PgMetadataStore::kSchemaVersion));
}

TEST_F(PgStoreTest, RefusesADatabaseWithANewerSchema) {
    { PgMetadataStore first(url_); }
    PGconn* c = PQconnectdb(url_.c_str());
    PQclear(PQexec(c, "insert into schema_version values (99)"));
    PQfinish(c);
    try {
        PgMetadataStore second(url_);
        FAIL() << "a newer schema was accepted";
    } catch (const StorageError& e) {
        EXPECT_NE(std::string(e.what()).find("99"), std::string::npos) << e.what();
    }
}

// The deletion address's hash lives in the image's row (schema version 3); a database of the
// first schema gets the column at the next start, its rows kept, without a hash.
TEST_F(PgStoreTest, DeleteHashComesBackAndAFirstSchemaDatabaseGetsTheColumn) {
    PGconn* c = PQconnectdb(url_.c_str());
    PQclear(
        PQexec(c,
               "create table schema_version (version integer not null);"
               "insert into schema_version values (1);"
               "create table images (seq bigserial not null unique, id text primary key,"
               " blob_name text not null, thumb_name text not null default '', size bigint not null,"
               " width integer not null, height integer not null, original_name text not null default '',"
               " uploaded_at bigint not null, uploader text not null default '',"
               " deleted boolean not null default false);"
               "insert into images (id, blob_name, size, width, height, uploaded_at)"
               " values ('old', 'old.png', 5, 1, 1, 7);"
               "create table claims (id text not null, claim_hash text not null, expires_at bigint not null,"
               " primary key (id, claim_hash));"
               "create table owners (id text not null, token_hash text not null, expires_at bigint not null,"
               " primary key (id, token_hash));"
               "create table counters (kind integer not null, address text not null, win bigint not null,"
               " value bigint not null, primary key (kind, address, win));"
               "create table health (instance text primary key, checked_at bigint not null);"));
    PQfinish(c);
    PgMetadataStore store(url_);
    EXPECT_EQ(store.schemaVersion(), PgMetadataStore::kSchemaVersion);
    const auto old = store.findImage("old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->deleteHash, "");
    ImageRecord fresh = Image("new", 9);
    fresh.deleteHash = std::string(64, 'a');
    store.insertImage(fresh);
    EXPECT_EQ(store.findImage("new")->deleteHash, std::string(64, 'a'));
    EXPECT_EQ(store.listImages("", 10, false).back().deleteHash, std::string(64, 'a'));
}

// Expiry times live in the row (schema version 4): they come back, older rows never expire,
// and the sweeper's query gives exactly the live rows whose time has come, soonest first.
TEST_F(PgStoreTest, ExpiryComesBackAndExpiredRowsAreFoundSoonestFirst) {
    PgMetadataStore store(url_);
    const std::int64_t expires[] = {0, 500, 300, 400, 900};
    for (int i = 0; i < 5; ++i) {
        ImageRecord r = Image("e" + std::to_string(i), 100 + i);
        r.expiresAt = expires[i];
        store.insertImage(r);
    }
    EXPECT_EQ(store.findImage("e0")->expiresAt, 0);
    EXPECT_EQ(store.findImage("e3")->expiresAt, 400);
    EXPECT_EQ(store.listImages("", 10, false)[1].expiresAt, 500);
    auto ids = [](const std::vector<ImageRecord>& v) {
        std::string s;
        for (const auto& i : v) s += i.id + " ";
        return s;
    };
    EXPECT_EQ(ids(store.imagesExpiredBy(299, 10)), "");
    EXPECT_EQ(ids(store.imagesExpiredBy(400, 10)), "e2 e3 ");
    EXPECT_EQ(ids(store.imagesExpiredBy(10000, 2)), "e2 e3 ");
    EXPECT_TRUE(store.markDeleted("e2"));
    EXPECT_EQ(ids(store.imagesExpiredBy(10000, 10)), "e3 e1 e4 ");
}

TEST_F(PgStoreTest, RowsRoundTripListAndDelete) {
    PgMetadataStore store(url_);
    for (int i = 0; i < 5; ++i) store.insertImage(Image("img" + std::to_string(i), 100 + i));
    EXPECT_THROW(store.insertImage([&] {
        auto i = Image("img2", 1);
        i.blobName = "other.png";
        return i;
    }()),
                 StorageError);
    // The same row again (a retry after a lost commit) is not a clash.
    EXPECT_NO_THROW(store.insertImage(Image("img2", 102)));

    const auto got = store.findImage("img3");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->blobName, "img3.png");
    EXPECT_EQ(got->thumbName, "img3.thumb.png");
    EXPECT_EQ(got->size, 1103u);
    EXPECT_EQ(got->width, 1920u);
    EXPECT_EQ(got->height, 1080u);
    EXPECT_EQ(got->originalName, "C:\\캡쳐\\T-001.png");
    EXPECT_EQ(got->uploadedAt, 103);
    EXPECT_EQ(got->uploader, "10.0.0.7");
    EXPECT_FALSE(got->deleted);
    EXPECT_FALSE(store.findImage("nope"));

    EXPECT_TRUE(store.markDeleted("img1"));
    EXPECT_FALSE(store.markDeleted("img1"));
    EXPECT_TRUE(store.findImage("img1")->deleted);
    EXPECT_TRUE(store.blobReferenced("img1.png"));  // until the blobs are gone and the row with them
    EXPECT_TRUE(store.blobReferenced("img4.thumb.png"));
    EXPECT_FALSE(store.blobReferenced("img9.png"));
    EXPECT_FALSE(store.blobReferenced(""));

    auto ids = [](const std::vector<ImageRecord>& v) {
        std::string s;
        for (const auto& i : v) s += i.id + " ";
        return s;
    };
    EXPECT_EQ(ids(store.listImages("", 10, false)), "img0 img2 img3 img4 ");
    EXPECT_EQ(ids(store.listImages("", 10, true)), "img0 img1 img2 img3 img4 ");
    EXPECT_EQ(ids(store.listImages("img2", 1, false)), "img3 ");
    EXPECT_EQ(ids(store.imagesOlderThan(104, 10)), "img0 img2 img3 ");

    const StoreStats s = store.stats();
    EXPECT_EQ(s.images, 4u);
    EXPECT_EQ(s.bytes, 1100u + 1102 + 1103 + 1104);
    EXPECT_EQ(s.deleted, 1u);
    EXPECT_EQ(s.oldest, 100);
    EXPECT_EQ(s.newest, 104);

    store.addClaim("img1", "h", 1000);
    store.removeImage("img1");
    EXPECT_FALSE(store.findImage("img1"));
    EXPECT_FALSE(store.blobReferenced("img1.png"));
    EXPECT_EQ(Query(url_, "select count(*) from claims"), "0");
}

TEST_F(PgStoreTest, ClaimsWorkOnceAndOwnersUntilTheyExpire) {
    PgMetadataStore store(url_);
    store.insertImage(Image("a", 1));
    store.addClaim("a", "secret-hash", 500);
    EXPECT_FALSE(store.consumeClaim("a", "other-hash", 100));
    EXPECT_FALSE(store.consumeClaim("a", "secret-hash", 500));  // expired at 500
    EXPECT_TRUE(store.consumeClaim("a", "secret-hash", 499));
    EXPECT_FALSE(store.consumeClaim("a", "secret-hash", 499));

    store.addClaim("a", "second", 500);
    store.markDeleted("a");
    EXPECT_FALSE(store.consumeClaim("a", "second", 100));  // a deleted image has no owner to make

    store.addOwnerToken("a", "cookie", 300);
    EXPECT_TRUE(store.isOwner("a", "cookie", 299));
    EXPECT_FALSE(store.isOwner("a", "cookie", 300));
    EXPECT_FALSE(store.isOwner("b", "cookie", 1));
    // A token is known by its hash alone, through any image it owns, until it expires.
    EXPECT_TRUE(store.ownerTokenKnown("cookie", 299));
    EXPECT_FALSE(store.ownerTokenKnown("cookie", 300));
    EXPECT_FALSE(store.ownerTokenKnown("planted", 1));
    store.pruneExpired(0, 0, 301);
    EXPECT_EQ(Query(url_, "select count(*) from owners"), "0");
}

TEST_F(PgStoreTest, TheSameClaimFromTwoInstancesAtOnceHasExactlyOneWinner) {
    PgMetadataStore one(url_), two(url_);
    for (int round = 0; round < 20; ++round) {
        const std::string id = "img" + std::to_string(round);
        one.insertImage(Image(id, round));
        one.addClaim(id, "claim", 1000);
        std::atomic<int> wins{0};
        std::vector<std::thread> racers;
        for (int t = 0; t < 8; ++t)
            racers.emplace_back([&, t] {
                if ((t % 2 ? one : two).consumeClaim(id, "claim", 10)) ++wins;
            });
        for (auto& r : racers) r.join();
        EXPECT_EQ(wins.load(), 1) << "round " << round;
    }
}

TEST_F(PgStoreTest, CountersFromTwoInstancesAddUpExactly) {
    PgMetadataStore one(url_), two(url_);
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                (t % 2 ? one : two).addToCounter(CounterKind::UploadsPerMinute, "10.0.0.1", 7, 1);
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(one.readCounter(CounterKind::UploadsPerMinute, "10.0.0.1", 7), 200u);
    EXPECT_EQ(one.readCounter(CounterKind::UploadsPerMinute, "10.0.0.1", 8), 0u);
    EXPECT_EQ(one.readCounter(CounterKind::BytesPerDay, "10.0.0.1", 7), 0u);
    EXPECT_EQ(two.addToCounter(CounterKind::BytesPerDay, "10.0.0.1", 7, 5000), 5000u);
    one.pruneExpired(8, 7, 0);  // minutes before 8 go; days from 7 on stay
    EXPECT_EQ(one.readCounter(CounterKind::UploadsPerMinute, "10.0.0.1", 7), 0u);
    EXPECT_EQ(one.readCounter(CounterKind::BytesPerDay, "10.0.0.1", 7), 5000u);
    // What a quota hold gives back: taken off atomically, never below zero, nothing made.
    EXPECT_EQ(two.subtractFromCounter(CounterKind::BytesPerDay, "10.0.0.1", 7, 1200), 3800u);
    EXPECT_EQ(one.subtractFromCounter(CounterKind::BytesPerDay, "10.0.0.1", 7, 9000), 0u);
    EXPECT_EQ(one.subtractFromCounter(CounterKind::BytesPerDay, "10.0.0.9", 7, 10), 0u);
    EXPECT_EQ(one.readCounter(CounterKind::BytesPerDay, "10.0.0.9", 7), 0u);
}

// The database stops under a store that has pooled connections, and starts again: calls fail
// with StorageError meanwhile (quickly, not after minutes) and work again without a new store.
TEST_F(PgStoreTest, ReconnectsByItselfAfterTheDatabaseRestarts) {
    PgMetadataStore store(url_, 4);
    store.insertImage(Image("before", 1));
    store.addClaim("before", "c", 1000);
    // Fill the pool with idle connections that the restart will cut.
    std::vector<std::thread> warm;
    for (int i = 0; i < 4; ++i) warm.emplace_back([&] { store.findImage("before"); });
    for (auto& w : warm) w.join();

    ASSERT_TRUE(testing::ScaleServers("pg-stop"));
    std::string why;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.healthCheck(why));
    EXPECT_NE(why.find("database"), std::string::npos) << why;
    EXPECT_THROW(store.insertImage(Image("during", 2)), StorageError);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    ASSERT_TRUE(testing::ScaleServers("pg-start"));

    EXPECT_TRUE(store.healthCheck(why)) << why;
    // A call that is never retried also gets a live connection, not one the restart cut.
    EXPECT_TRUE(store.consumeClaim("before", "c", 10));
    store.insertImage(Image("after", 3));
    EXPECT_TRUE(store.findImage("after"));
    EXPECT_FALSE(store.findImage("during"));
}

}  // namespace
}  // namespace tivolen::server
