// Two tivolen-warehouse instances over one PostgreSQL and one S3 bucket, behind haproxy, with
// the program's own upload request: what one instance stored the other serves and deletes, and
// faults (an instance killed mid-upload, the database restarted, the gateway stopped, a claim
// raced, 500 uploads at once) lose nothing and show nothing half-stored.
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "server/scale/cluster.h"
#include "server/storage/pg/pg_store.h"
#include "server/storage/s3/s3_store.h"
#include "server/warehouse/warehouse.h"

namespace tivolen::testing {
namespace {

using server::PgMetadataStore;
using server::S3BlobStore;

// Gives each test a database and a bucket of its own, so exact counts of images and objects hold.
// Instances reach them through db_ and s3_, while Meta() and Blobs() look into the same stores
// directly, past the servers.
class ClusterTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SCALE_SERVERS();
        if (!std::filesystem::exists(Env("TIVOLEN_WAREHOUSE_BIN")))
            GTEST_SKIP() << "no tivolen-warehouse built";
        db_ = FreshDatabaseUrl("c_");
        bucket_ = "c-" + RandomLetters(10);
        s3_ = "s3://" + bucket_ + "?endpoint=" + Env("TIVOLEN_S3_ENDPOINT") + "&region=default";
        spool_ = std::filesystem::temp_directory_path() / ("tivolen-cluster-" + RandomLetters(8));
    }
    void TearDown() override {
        std::error_code ec;
        // TearDown also runs after a skipped SetUp; spool_ is then still empty and there is
        // nothing to remove.
        if (!spool_.empty()) std::filesystem::remove_all(spool_, ec);
    }

    // Uses EXPECT because a fatal gtest assertion cannot stand in a function that returns a value.
    // A failed start is reported with the child's log and the test goes on with port 0.
    std::unique_ptr<Instance> Start(std::vector<std::string> extra = {}) {
        auto i = std::make_unique<Instance>(db_, s3_, extra);
        EXPECT_NE(i->port(), 0) << i->log();
        return i;
    }
    // Opened at the first call, not in SetUp, and reused afterwards. A test that first needs it
    // after a database restart therefore connects to the restarted server.
    PgMetadataStore& Meta() {
        if (!meta_) meta_ = std::make_unique<PgMetadataStore>(db_);
        return *meta_;
    }
    S3BlobStore& Blobs() {
        if (!blobs_)
            blobs_ =
                std::make_unique<S3BlobStore>(server::ParseS3Url(s3_), server::LoadS3Credentials(), spool_);
        return *blobs_;
    }
    // Every row's blobs exist, and (when `sweptOrphans`) every blob has a row.
    void ExpectConsistent(bool sweptOrphans) {
        // Gathers the image and preview names the rows refer to; the second half then looks for
        // objects in the bucket outside this set.
        std::set<std::string> named;
        for (const auto& r : Meta().listImages("", 100000, true)) {
            EXPECT_FALSE(r.deleted) << r.id << " left marked deleted";
            EXPECT_TRUE(Blobs().size(r.blobName)) << r.id << " has a row but no image";
            named.insert(r.blobName);
            if (!r.thumbName.empty()) named.insert(r.thumbName);
        }
        if (!sweptOrphans) return;
        for (const auto& b : Blobs().list()) {
            // This one object is expected to have no row, so it does not count as an orphan.
            if (b.name != "healthz-probe") {
                EXPECT_TRUE(named.count(b.name)) << b.name << " is an orphan";
            }
        }
    }
    // Runs the warehouse's own sweeper once over the shared stores, orphans of any age.
    void Sweep() {
        server::Config config;
        // The empty deleters leave ownership with the fixture. Without them the temporary
        // Warehouse would delete both stores on its way out, and meta_ and blobs_ would dangle.
        std::shared_ptr<server::MetadataStore> meta(&Meta(), [](auto*) {});
        std::shared_ptr<server::BlobStore> blobs(&Blobs(), [](auto*) {});
        server::Warehouse(config, meta, blobs).recover(0);
    }

    std::string db_, bucket_, s3_;
    std::filesystem::path spool_;
    // Null until Meta() or Blobs() is first called.
    std::unique_ptr<PgMetadataStore> meta_;
    std::unique_ptr<S3BlobStore> blobs_;
};

// Links that expire over the shared stores: the expiry written by one instance holds on the
// other, both answer 410 from the moment it passes, and the sweepers remove the row and both
// objects (image and preview) within one interval, leaving an image that never expires alone.
// The instances' clock is the test's (TIVOLEN_WAREHOUSE_TEST_NOW_FILE, in their environment).
TEST_F(ClusterTest, ExpiredImagesAnswer410OnEitherInstanceAndTheSweepRemovesRowAndObjects) {
    // Lies beside spool_, not in it, because SetUp only chooses that folder's name without
    // creating it. TearDown does not reach this file, so the test removes it at the end.
    const std::filesystem::path clock = spool_.string() + "-now";
    const auto setNow = [&](std::int64_t t) {
        {
            // The inner block closes and flushes the stream before the rename. The rename replaces
            // the old file in one step, so an instance reading the clock cannot find half a
            // number.
            std::ofstream out(clock.string() + ".new", std::ios::trunc);
            out << t;
        }
        std::filesystem::rename(clock.string() + ".new", clock);
    };
    constexpr std::int64_t kStart = 1'800'000'000;
    setNow(kStart);
    ::setenv("TIVOLEN_WAREHOUSE_TEST_NOW_FILE", clock.c_str(), 1);
    // A child gets its copy of the environment when it is spawned, so the variable can be unset
    // right after both starts. The default expiry is given to a alone, which is why the image
    // uploaded through b is stored with expiresAt 0.
    auto a = Start({"--default-expiry", "1h", "--sweep-interval", "1"});
    auto b = Start({"--sweep-interval", "1"});
    ::unsetenv("TIVOLEN_WAREHOUSE_TEST_NOW_FILE");
    const std::string expiringKey = KeyOf(Upload(a->port(), MakePng(200, 120, 5)));
    const std::string keptKey = KeyOf(Upload(b->port(), MakePng(200, 120, 6)));
    ASSERT_FALSE(expiringKey.empty());
    ASSERT_FALSE(keptKey.empty());
    const std::string gone = IdOf(expiringKey), kept = IdOf(keptKey);
    EXPECT_EQ(Get(b->port(), "/t/" + gone + ".png").status, 200);  // its preview object made too
    // Held past the deletion: its blob and preview names are needed to look for the objects once
    // the row is gone.
    const auto row = Meta().findImage(gone);
    ASSERT_TRUE(row);
    // The upload happened at 1,800,000,000 on the test clock, so one hour gives 1,800,003,600.
    EXPECT_EQ(row->expiresAt, kStart + 3600);
    EXPECT_EQ(Meta().findImage(kept)->expiresAt, 0);
    ASSERT_TRUE(Blobs().size(row->blobName));
    ASSERT_TRUE(Blobs().size(row->thumbName));
    // The test clock has not moved since the upload, so the full hour is left however long the
    // steps above took.
    for (const Instance* i : {a.get(), b.get()})
        EXPECT_NE(Get(i->port(), "/?pk=" + gone).body.find("1시간 후에 사라집니다"), std::string::npos);

    // Sets the clock to exactly expiresAt, not one second past it: an image counts as expired at
    // the equal second already.
    setNow(kStart + 3600);
    for (const Instance* i : {a.get(), b.get()})
        for (const std::string& path : {"/?pk=" + gone, "/i/" + gone + ".png", "/t/" + gone + ".png"})
            EXPECT_EQ(Get(i->port(), path).status, 410) << path;
    EXPECT_TRUE(WaitFor([&] { return !Meta().findImage(gone); }, std::chrono::seconds(20)));
    // There is no second wait here, so the sweep has to remove both objects before it removes the
    // row.
    EXPECT_FALSE(Blobs().size(row->blobName));
    EXPECT_FALSE(Blobs().size(row->thumbName));
    // With the row gone nothing remembers that the image ever existed, so the 410 turns into a
    // 404.
    EXPECT_EQ(Get(a->port(), "/?pk=" + gone).status, 404);
    // The one that never expires: its row, its object and its bytes through both instances.
    ASSERT_TRUE(Meta().findImage(kept));
    EXPECT_TRUE(Blobs().size(Meta().findImage(kept)->blobName));
    for (const Instance* i : {a.get(), b.get()})
        EXPECT_TRUE(Get(i->port(), "/i/" + kept + ".png").body == MakePng(200, 120, 6));
    std::error_code ec;
    std::filesystem::remove(clock, ec);
}

// Follows six images through upload, viewing, claiming and deleting, crossing from one instance to
// the other at each step. It holds only if rows, objects and owner cookies are valid on both
// sides.
TEST_F(ClusterTest, UploadsGoRoundRobinAndEitherInstanceViewsAndDeletesEveryKey) {
    auto a = Start(), b = Start();
    Proxy proxy({a.get(), b.get()});
    ASSERT_TRUE(proxy.ok());
    std::map<std::string, std::string> sent;  // key -> bytes
    for (int i = 0; i < 6; ++i) {
        const std::string png = MakePng(320, 200, static_cast<std::uint64_t>(i) + 1);
        const std::string reply = Upload(proxy.port(), png);
        const std::string key = KeyOf(reply);
        ASSERT_FALSE(key.empty()) << reply;
        sent[key] = png;
    }
    // Counts how often the upload path appears in an instance's log. Moving on by one after a hit
    // keeps find() from returning the same place again.
    auto uploadsIn = [](const Instance& i) {
        const std::string log = i.log();
        std::size_t n = 0;
        for (std::size_t at = 0; (at = log.find("/upload2.php", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    // Six uploads taken in turn by two backends make three each.
    EXPECT_EQ(uploadsIn(*a), 3u) << a->log();
    EXPECT_EQ(uploadsIn(*b), 3u) << b->log();

    // Flips with each key, so claims through a are deleted through b and the other way round.
    bool useA = true;
    for (const auto& [key, png] : sent) {
        const std::string id = IdOf(key);
        for (const Instance* i : {a.get(), b.get()}) {
            EXPECT_EQ(Get(i->port(), "/?pk=" + id).status, 200);
            const HttpReply raw = Get(i->port(), "/i/" + id + ".png");
            EXPECT_EQ(raw.status, 200);
            EXPECT_TRUE(raw.body == png) << id;
        }
        // Claimed through one instance, deleted through the other.
        Instance& claimer = useA ? *a : *b;
        Instance& deleter = useA ? *b : *a;
        useA = !useA;
        const HttpReply claim = Get(claimer.port(), "/?pk=" + key);
        EXPECT_EQ(claim.status, 303);
        // Cuts off the attributes after the first semicolon; the name and value that remain are
        // what a browser would send back.
        const std::string setCookie = claim.header("Set-Cookie");
        const std::string cookie = setCookie.substr(0, setCookie.find(';'));
        ASSERT_FALSE(cookie.empty());
        // The cookie was issued by the claiming instance, so this page shows the delete form only
        // if the other instance accepts it too. The form token taken from it is posted with the
        // same cookie.
        const HttpReply page = Get(deleter.port(), "/?pk=" + id, cookie);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(page.body, m, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\"")))
            << page.body;
        EXPECT_EQ(PostForm(deleter.port(), "/delete", "pk=" + id + "&csrf=" + m[1].str(), cookie).status,
                  200);
        // Both are asked at once, without a wait: the instance that did not do the delete must not
        // go on serving the image.
        for (const Instance* i : {a.get(), b.get()}) {
            EXPECT_EQ(Get(i->port(), "/?pk=" + id).status, 404);
            EXPECT_EQ(Get(i->port(), "/i/" + id + ".png").status, 404);
        }
        EXPECT_FALSE(Meta().findImage(id));
    }
    EXPECT_EQ(Meta().stats().images, 0u);
    // No Sweep() comes first, so the deletes have to have removed the objects as well as the rows.
    ExpectConsistent(true);
}

// Kills whichever instance is in the middle of receiving a body, then checks that the cut upload
// left no row and that the proxy carries on with the survivor alone.
TEST_F(ClusterTest, AnInstanceKilledMidUploadFailsThatUploadOnlyAndTheOtherTakesTheNext) {
    auto a = Start(), b = Start();
    Proxy proxy({a.get(), b.get()});
    ASSERT_TRUE(proxy.ok());
    const std::string png = MakePng(1920, 1080, 7);
    // Set inside the callback. A failed ASSERT there returns from the lambda only, so the test
    // would go on with this still null.
    Instance* victim = nullptr;
    const std::string request = UploadRequest(proxy.port(), png);
    // The callback runs while the last 200 bytes are held back, so the upload cannot be complete
    // when its instance dies.
    const HttpReply cut = Exchange(proxy.port(), request, request.size() - 200, [&] {
        // Whichever instance haproxy chose is receiving the body now: kill that one.
        ASSERT_TRUE(WaitFor([&] { return a->receivingUpload() || b->receivingUpload(); }, 10s));
        victim = a->receivingUpload() ? a.get() : b.get();
        // SIGKILL cannot be caught, so the instance gets no chance to tidy up or to answer.
        victim->stop(SIGKILL);
    });
    // What the client sees depends on haproxy, so the one thing ruled out is a success status for
    // an image that was lost.
    EXPECT_TRUE(cut.status < 200 || cut.status > 299) << cut.status << " " << cut.body;
    EXPECT_EQ(Meta().stats().images, 0u);

    Instance* other = victim == a.get() ? b.get() : a.get();
    const std::string next = MakePng(1920, 1080, 8);
    // Three in a row, so that round robin would come to the dead backend if haproxy still used it.
    // Each image is read back from the survivor directly.
    for (int i = 0; i < 3; ++i) {
        const std::string key = KeyOf(Upload(proxy.port(), next));
        ASSERT_FALSE(key.empty());
        EXPECT_TRUE(Get(other->port(), "/i/" + IdOf(key) + ".png").body == next);
    }
    // The same bytes sent three times give three images: equal uploads are not merged.
    EXPECT_EQ(Meta().stats().images, 3u);
    // Clears whatever the cut upload may have left in the bucket, so the strict check for orphans
    // can follow.
    Sweep();
    ExpectConsistent(true);
}

// Stops the database while the instance has nothing in progress, so the next upload is the first
// to notice. The same process must then recover by itself.
TEST_F(ClusterTest, DatabaseRestartedWhileIdleFailsUploadsMeanwhileAndRecoversWithoutRestart) {
    auto a = Start();
    const std::string png = MakePng(640, 480, 1);
    const std::string before = KeyOf(Upload(a->port(), png));
    ASSERT_FALSE(before.empty());

    ASSERT_TRUE(ScaleServers("pg-stop"));
    const auto t0 = std::chrono::steady_clock::now();
    const std::string during = Upload(a->port(), MakePng(640, 480, 2));
    // Checks up to pg-start are EXPECTs: an early return here would leave the database stopped for
    // the tests that follow.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "the upload waited past the client's time-out";
    EXPECT_TRUE(during.starts_with("[ERR:")) << during;
    EXPECT_EQ(Get(a->port(), "/healthz").status, 503);
    ASSERT_TRUE(ScaleServers("pg-start"));

    EXPECT_TRUE(a->healthBecomes(200));
    const std::string after = KeyOf(Upload(a->port(), png));
    EXPECT_FALSE(after.empty());
    EXPECT_TRUE(Get(a->port(), "/i/" + IdOf(before) + ".png").body == png);
    // The uploads before and after the outage count; the refused one must not turn up later as a
    // row.
    EXPECT_EQ(Meta().stats().images, 2u);
    Sweep();
    ExpectConsistent(true);
}

// Four clients upload without pause through the proxy while the database goes down and comes back.
// Each key that was handed out must still lead to its exact bytes afterwards.
TEST_F(ClusterTest, DatabaseRestartedDuringUploadsLosesNoAcknowledgedImage) {
    auto a = Start(), b = Start();
    Proxy proxy({a.get(), b.get()});
    ASSERT_TRUE(proxy.ok());
    std::mutex m;
    std::map<std::string, std::string> acknowledged;
    std::atomic<int> refused{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&, t] {
            for (std::uint64_t i = 0; !stop; ++i) {
                // The thread number fills the upper 32 bits and the counter the lower ones, so no
                // seed repeats: thread 1, upload 2 gives 4,294,967,298.
                const std::string png = MakePng(800, 600, (static_cast<std::uint64_t>(t) << 32) | i);
                const std::string reply = Upload(proxy.port(), png);
                const std::string key = KeyOf(reply);
                // Taken after the upload has returned, so the lock guards the map without making
                // the uploads wait for each other.
                std::lock_guard lock(m);
                if (!key.empty()) {
                    acknowledged[key] = png;
                } else {
                    ++refused;
                    EXPECT_TRUE(reply.starts_with("[ERR:")) << reply;
                }
            }
        });
    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard lock(m);
            return acknowledged.size() >= 8;
        },
        60s));
    ASSERT_TRUE(ScaleServers("pg-stop"));
    // Waits until the outage has really hit clients; restarting sooner might interrupt nothing.
    ASSERT_TRUE(WaitFor([&] { return refused >= 4; }, 30s));
    ASSERT_TRUE(ScaleServers("pg-start"));
    // The baseline is read once, after the restart, so the eight further uploads awaited below
    // show that service has resumed.
    const std::size_t atRestart = [&] {
        std::lock_guard lock(m);
        return acknowledged.size();
    }();
    EXPECT_TRUE(WaitFor(
        [&] {
            std::lock_guard lock(m);
            return acknowledged.size() >= atRestart + 8;
        },
        60s));
    stop = true;
    for (auto& c : clients) c.join();

    for (const auto& [key, png] : acknowledged) {
        // Read through a whichever instance took the upload, since the reply does not say which it
        // was.
        const HttpReply raw = Get(a->port(), "/i/" + IdOf(key) + ".png");
        EXPECT_EQ(raw.status, 200) << key;
        EXPECT_TRUE(raw.body == png) << key;
    }
    // An upload whose commit reached the database just as it stopped may have its row although
    // its client heard "[ERR:": complete and consistent, only unknown to anyone. No more rows
    // than that.
    EXPECT_GE(Meta().stats().images, acknowledged.size());
    // With 30 acknowledged and 5 refused uploads, for example, 30 to 35 rows pass.
    EXPECT_LE(Meta().stats().images, acknowledged.size() + static_cast<std::size_t>(refused.load()));
    Sweep();
    ExpectConsistent(true);
}

// Stops the object gateway when an upload is all but received, so the failure falls on storing the
// image and not on accepting the request.
TEST_F(ClusterTest, GatewayStoppedDuringAnUploadGivesTheErrorTextAndRecoversWithoutRestart) {
    auto a = Start();
    const std::string png = MakePng(1920, 1080, 3);
    const std::string request = UploadRequest(a->port(), png);
    const HttpReply r =
        Exchange(a->port(), request, request.size() - 100, [&] { ASSERT_TRUE(ScaleServers("rgw-stop")); });
    // A failed upload still answers 200; the client learns the outcome from the text in the body.
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.starts_with("[ERR:")) << r.body;
    EXPECT_EQ(Get(a->port(), "/healthz").status, 503);
    // No row may exist for an image whose object could not be stored, or its link would lead
    // nowhere.
    EXPECT_EQ(Meta().stats().images, 0u);
    ASSERT_TRUE(ScaleServers("rgw-start"));
    EXPECT_TRUE(a->healthBecomes(200));
    const std::string key = KeyOf(Upload(a->port(), png));
    ASSERT_FALSE(key.empty());
    EXPECT_TRUE(Get(a->port(), "/i/" + IdOf(key) + ".png").body == png);
    // Passes false because no sweep has run and the interrupted upload may have left an object
    // without a row.
    ExpectConsistent(false);
}

// Four threads send one claim at the same moment, two to each instance. The decision must
// therefore be made in the shared database, as a lock inside one process could not settle it.
TEST_F(ClusterTest, TheSameClaimSentToBothInstancesAtOnceMakesExactlyOneOwner) {
    auto a = Start(), b = Start();
    // The outcome depends on timing, so the race is run ten times, each with a fresh key because a
    // claimed one has its owner already.
    for (int round = 0; round < 10; ++round) {
        const std::string key = KeyOf(Upload(a->port(), MakePng(64, 64, static_cast<std::uint64_t>(round))));
        ASSERT_FALSE(key.empty());
        std::atomic<int> owners{0};
        std::vector<std::thread> racers;
        for (int t = 0; t < 4; ++t)
            racers.emplace_back([&, t] {
                const HttpReply r = Get((t % 2 ? *a : *b).port(), "/?pk=" + key);
                // The winner is recognised by the cookie it is given; the losing requests must
                // come back without one.
                if (!r.header("Set-Cookie").empty()) ++owners;
            });
        for (auto& r : racers) r.join();
        EXPECT_EQ(owners.load(), 1) << "round " << round;
    }
}

TEST_F(ClusterTest, FiveHundredUploadsAtOnceOverBothInstancesKeepEveryByte) {
    // The clients all connect from the loopback address, so a limit per address would count them
    // together; 600 leaves room for the whole batch.
    auto a = Start({"--max-connections-per-address", "600"}),
         b = Start({"--max-connections-per-address", "600"});
    Proxy proxy({a.get(), b.get()});
    ASSERT_TRUE(proxy.ok());
    constexpr int kUploads = 500, kClients = 50;
    // Both vectors get their full size and the images are made before the threads start. Nothing
    // is reallocated while they run, and no time goes into drawing pictures between uploads.
    std::vector<std::string> keys(kUploads), images(kUploads);
    for (int i = 0; i < kUploads; ++i)
        images[static_cast<std::size_t>(i)] = MakePng(200, 120, 1000 + static_cast<std::uint64_t>(i));
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t)
        clients.emplace_back([&, t] {
            // Each thread steps by the number of clients: thread 3 takes 3, 53, 103 and so on up
            // to 453, ten uploads in all. No two threads write the same slot, so no lock is
            // needed.
            for (int i = t; i < kUploads; i += kClients)
                keys[static_cast<std::size_t>(i)] =
                    KeyOf(Upload(proxy.port(), images[static_cast<std::size_t>(i)]));
        });
    for (auto& c : clients) c.join();

    std::set<std::string> distinct;
    for (int i = 0; i < kUploads; ++i) {
        const std::string& key = keys[static_cast<std::size_t>(i)];
        ASSERT_FALSE(key.empty()) << "upload " << i;
        distinct.insert(IdOf(key));
        // Odd numbers are read from a and even ones from b, regardless of which instance stored
        // them.
        const HttpReply raw = Get(i % 2 ? a->port() : b->port(), "/i/" + IdOf(key) + ".png");
        EXPECT_TRUE(raw.body == images[static_cast<std::size_t>(i)]) << "upload " << i;
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kUploads));
    EXPECT_EQ(Meta().stats().images, static_cast<std::uint64_t>(kUploads));
    Sweep();
    ExpectConsistent(true);
    // Counted again because the sweep treats orphans of any age as removable; it must not have
    // taken an image that has its row.
    EXPECT_EQ(Meta().stats().images, static_cast<std::uint64_t>(kUploads));
}

// The sweeper of a running instance: it finishes a delete that was cut after the row was
// marked, and removes an object without a row once it is older than --orphan-age, never before.
TEST_F(ClusterTest, TheSweeperFinishesCutDeletesAndRemovesOldOrphansOnly) {
    {
        auto warm = Start();  // makes the schema and the bucket
    }
    // Builds by hand the state a delete leaves when it is cut short: the object is still there and
    // the row is marked but not removed.
    server::ImageRecord cut;
    cut.id = "Cutdelete" + RandomLetters(16);
    cut.blobName = cut.id + ".png";
    Blobs().putBytes(cut.blobName, MakePng(32, 32, 1));
    cut.size = 10;
    Meta().insertImage(cut);
    Meta().markDeleted(cut.id);
    Blobs().putBytes("orphan" + RandomLetters(20) + ".png", "half an upload");

    // One pass a second, with an age limit the new orphan cannot reach during the test.
    auto a = Start({"--orphan-age", "3600", "--sweep-interval", "1"});
    EXPECT_TRUE(WaitFor([&] { return !Meta().findImage(cut.id); }, 20s)) << a->log();
    EXPECT_FALSE(Blobs().size(cut.blobName));
    EXPECT_EQ(Get(a->port(), "/?pk=" + cut.id).status, 404);
    auto orphans = [&] {
        std::size_t n = 0;
        for (const auto& b : Blobs().list()) n += b.name.starts_with("orphan");
        return n;
    };
    // The finished delete above proves that the sweeper has been at work, so the orphan is still
    // here because of its age and not because no pass was made.
    EXPECT_EQ(orphans(), 1u) << "a young object without a row was taken for an orphan";
    a.reset();
    // With a limit of two seconds the same object soon becomes old enough, and a pass within the
    // wait must remove it.
    auto young = Start({"--orphan-age", "2", "--sweep-interval", "1"});
    EXPECT_TRUE(WaitFor([&] { return orphans() == 0; }, 30s)) << young->log();
}

// An embedded warehouse with a few hundred images moves into the shared stores with
// `tivolen-warehouse migrate`; the run is killed part-way and run again; afterwards every old
// link works against an instance over the shared stores, bytes and previews included.
TEST_F(ClusterTest, MigrateMovesAnEmbeddedWarehouseAndEveryOldLinkKeepsWorking) {
    const auto folder = spool_ / "embedded";
    constexpr int kImages = 300;
    std::map<std::string, std::string> sent;  // id -> bytes
    std::vector<std::string> withPreview;
    {
        // Empty store arguments select the embedded stores. The folder is passed in, so it
        // outlives this block, and the instance has stopped before migrate opens the same data.
        Instance embedded("", "", {}, folder);
        ASSERT_NE(embedded.port(), 0) << embedded.log();
        for (int i = 0; i < kImages; ++i) {
            const std::string png = MakePng(160 + i % 7, 90 + i % 5, 5000 + static_cast<std::uint64_t>(i));
            const std::string key = KeyOf(Upload(embedded.port(), png));
            ASSERT_FALSE(key.empty()) << "upload " << i;
            sent[IdOf(key)] = png;
            // Asks for a preview of images 0, 50, 100, 150, 200 and 250, so six of the 300 have a
            // preview to be moved as well.
            if (i % 50 == 0) {
                EXPECT_EQ(Get(embedded.port(), "/t/" + IdOf(key) + ".png").status, 200);
                withPreview.push_back(IdOf(key));
            }
        }
    }
    auto migrate = [&] {
        return std::vector<std::string>{
            Env("TIVOLEN_WAREHOUSE_BIN"), "migrate", "--data", folder.string(), "--db", db_, "--blobs", s3_};
    };
    // Runs the migration once and returns its wait status. With killPartWay it is killed as soon
    // as the shared database holds at least 60 images.
    auto run = [&](bool killPartWay) {
        auto args = migrate();
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both runs append to one log, which is searched after the second.
        posix_spawn_file_actions_addopen(&actions, 1, (spool_ / "migrate.log").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (killPartWay) {
            EXPECT_TRUE(WaitFor(
                [&] {
                    // Each poll opens the store afresh. A StorageError, as when the database
                    // cannot be read yet, counts as not there yet and the wait goes on.
                    try {
                        return PgMetadataStore(db_, 1).stats().images >= 60;
                    } catch (const server::StorageError&) {
                        return false;
                    }
                },
                60s));
            ::kill(pid, SIGKILL);
        }
        // Reaps the child, so the killed process is gone before the second run starts.
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    };
    run(true);
    const auto partial = Meta().stats().images;
    EXPECT_GE(partial, 60u);
    // Shows that the kill came in time: with all 300 moved already, the second run would have
    // nothing left to prove.
    EXPECT_LT(partial, static_cast<std::uint64_t>(kImages));
    const int status = run(false);
    std::ifstream logFile(spool_ / "migrate.log");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    // The second run must notice what the first had moved; the exact count below shows that it
    // added no duplicates.
    EXPECT_NE(log.find("already there"), std::string::npos) << log;
    EXPECT_EQ(Meta().stats().images, static_cast<std::uint64_t>(kImages));

    auto shared = Start();
    for (const auto& [id, png] : sent) {
        EXPECT_EQ(Get(shared->port(), "/?pk=" + id).status, 200) << id;
        const HttpReply raw = Get(shared->port(), "/i/" + id + ".png");
        EXPECT_TRUE(raw.body == png) << id;
    }
    for (const auto& id : withPreview) {
        const HttpReply preview = Get(shared->port(), "/t/" + id + ".png");
        EXPECT_EQ(preview.status, 200) << id;
        // These are the first four bytes of the PNG signature.
        EXPECT_TRUE(preview.body.starts_with("\x89PNG")) << id;
    }
    Sweep();
    ExpectConsistent(true);
}

// Either shared store without the other: PostgreSQL with the image files in the data folder,
// SQLite with the images in S3. Each serves its uploads, and /healthz names both stores.
TEST_F(ClusterTest, EitherSharedStoreWorksWithoutTheOther) {
    // The last two fields say where the image should be found. The loop checks the other place
    // too, so an upload stored in both would fail.
    struct Case {
        const char* name;
        std::string db, blobs;
        bool rowInPostgres, objectInBucket;
    } cases[] = {{"postgresql + files", db_, "", true, false}, {"sqlite + s3", "", s3_, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance i(c.db, c.blobs);
        ASSERT_NE(i.port(), 0) << i.log();
        const std::string png = MakePng(300, 200, 77);
        const std::string id = IdOf(KeyOf(Upload(i.port(), png)));
        ASSERT_FALSE(id.empty());
        EXPECT_TRUE(Get(i.port(), "/i/" + id + ".png").body == png);
        // Meta() always looks in PostgreSQL, so in the SQLite case it must find nothing.
        EXPECT_EQ(Meta().findImage(id).has_value(), c.rowInPostgres);
        EXPECT_EQ(Blobs().size(id + ".png").has_value(), c.objectInBucket);
        EXPECT_EQ(std::filesystem::exists(i.data() / "images" / (id + ".png")), !c.objectInBucket);
        const HttpReply health = Get(i.port(), "/healthz");
        EXPECT_EQ(health.status, 200);
        EXPECT_NE(health.body.find("metadata: ok"), std::string::npos) << health.body;
        EXPECT_NE(health.body.find("images: ok"), std::string::npos) << health.body;
    }
    // With the database down, /healthz says which store fails.
    Instance i(db_, "");
    ASSERT_TRUE(ScaleServers("pg-stop"));
    // The reply is kept and the database started again before anything is checked, so a failed
    // expectation cannot leave it down.
    const HttpReply down = Get(i.port(), "/healthz");
    ASSERT_TRUE(ScaleServers("pg-start"));
    EXPECT_EQ(down.status, 503);
    EXPECT_NE(down.body.find("metadata: failing: database"), std::string::npos) << down.body;
    EXPECT_NE(down.body.find("images: ok"), std::string::npos) << down.body;
}

// A gateway that hangs (it keeps its port and its connections but answers nothing) turns an
// upload into "[ERR:" before the program's 5-second read time-out, and the instance goes on by
// itself when the gateway does.
TEST_F(ClusterTest, AHungGatewayGivesTheErrorTextBeforeTheClientGivesUp) {
    auto a = Start();
    ASSERT_FALSE(KeyOf(Upload(a->port(), MakePng(400, 300, 1))).empty());  // a kept-alive connection
    ASSERT_TRUE(ScaleServers("rgw-pause"));
    const std::string png = MakePng(400, 300, 2);
    const auto t0 = std::chrono::steady_clock::now();
    // Uses Exchange, not Upload, because the HTTP status is checked as well as the text.
    const HttpReply r = Exchange(a->port(), UploadRequest(a->port(), png));
    const auto took = std::chrono::steady_clock::now() - t0;
    // Resumed before the checks, so a failure among them does not leave the gateway hanging for
    // later tests.
    ASSERT_TRUE(ScaleServers("rgw-resume"));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.starts_with("[ERR:")) << r.body;
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(a->healthBecomes(200));
    const std::string key = KeyOf(Upload(a->port(), png));
    ASSERT_FALSE(key.empty());
    EXPECT_TRUE(Get(a->port(), "/i/" + IdOf(key) + ".png").body == png);
    // The first and the last upload. The one that was refused must leave no row, even though the
    // gateway woke up afterwards.
    EXPECT_EQ(Meta().stats().images, 2u);
}

}  // namespace
}  // namespace tivolen::testing
