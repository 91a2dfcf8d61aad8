// Moving a warehouse between stores, over the real PostgreSQL and S3 gateway: keys and bytes
// kept, a run cut short and run again finishes without duplicates, and a copy that comes back
// different is refused before its row is written.
#include <libpq-fe.h>

#include <map>

#include "server/scale/scale_env.h"
#include "server/storage/migrate.h"
#include "server/storage/pg/pg_store.h"
#include "server/storage/s3/s3_store.h"

namespace tivolen::server {
namespace {

using testing::Env;

// Creates an empty database through the server's admin URL and returns that URL with its last path
// part replaced. Everything after the final slash is dropped, so a URL ending in "/postgres" comes
// back ending in "/m_" plus twelve random letters.
std::string FreshDatabaseUrl() {
    const std::string name = "m_" + testing::RandomLetters(12);
    PGconn* c = PQconnectdb(Env("TIVOLEN_PG_URL").c_str());
    PQclear(PQexec(c, ("create database " + name).c_str()));
    PQfinish(c);
    std::string url = Env("TIVOLEN_PG_URL");
    return url.substr(0, url.rfind('/') + 1) + name;
}

// Keeps the endpoint and region from the environment and changes just the bucket, so source and
// destination share one gateway but no objects.
std::unique_ptr<S3BlobStore> FreshBucket(const std::filesystem::path& spool) {
    S3Location where = ParseS3Url(Env("TIVOLEN_S3_URL"));
    where.bucket = "m-" + testing::RandomLetters(10);
    return std::make_unique<S3BlobStore>(where, LoadS3Credentials(), spool);
}

// Returns the whole blob, or the text "<missing>", which fails a comparison with the expected
// bytes instead of crashing the test.
std::string ReadBlob(BlobStore& store, const std::string& name) {
    const auto size = store.size(name);
    if (!size) return "<missing>";
    auto r = store.open(name, 0, *size);
    // Sized in full up front. A reader that ends early leaves zero bytes at the tail, so a
    // truncated blob still has the right length but compares unequal to its random source.
    std::string out(*size, '\0');
    std::size_t at = 0;
    while (std::size_t n = r->read(out.data() + at, out.size() - at)) at += n;
    return out;
}

// Passes everything through to a real store, failing putFile once `failAfter` puts went
// through, or handing back bytes with one changed.
class FaultyBlobs : public BlobStore {
public:
    // Holds a reference, so the wrapped store must outlive this object.
    explicit FaultyBlobs(BlobStore& real) : real_(real) {}
    // Negative means no put fails. With 60, puts 1 to 60 pass and the 61st throws, as does each
    // one after it.
    int failAfter = -1;
    bool corruptReads = false;
    int puts = 0;

    void putFile(std::string_view name, const std::filesystem::path& file) override {
        if (failAfter >= 0 && puts >= failAfter) throw StorageError("object store unreachable: test fault");
        ++puts;
        real_.putFile(name, file);
    }
    // Not counted and not failed: the fault covers putFile alone.
    void putBytes(std::string_view name, std::string_view bytes) override { real_.putBytes(name, bytes); }
    std::optional<std::uint64_t> size(std::string_view name) override { return real_.size(name); }
    std::unique_ptr<BlobReader> open(std::string_view name, std::uint64_t offset,
                                     std::uint64_t length) override {
        auto inner = real_.open(name, offset, length);
        // A missing blob stays a null reader even when corruption is on, so absence and damage
        // remain distinct.
        if (!inner || !corruptReads) return inner;
        // Changes one bit per opened reader and leaves the length alone, so a size comparison
        // cannot notice the damage; the content itself has to be compared.
        struct Flipper : BlobReader {
            std::unique_ptr<BlobReader> in;
            bool done = false;
            std::uint64_t length() const override { return in->length(); }
            std::size_t read(char* b, std::size_t c) override {
                const std::size_t n = in->read(b, c);
                if (n > 0 && !done) {
                    // Flips the lowest bit of the middle byte of the first non-empty read: for a
                    // read of 1000 bytes that is b[500].
                    b[n / 2] ^= 1;
                    done = true;
                }
                return n;
            }
        };
        auto f = std::make_unique<Flipper>();
        f->in = std::move(inner);
        return f;
    }
    bool remove(std::string_view name) override { return real_.remove(name); }
    std::vector<BlobInfo> list() override { return real_.list(); }
    std::filesystem::path spoolFolder() override { return real_.spoolFolder(); }
    bool healthCheck(std::string& why) override { return real_.healthCheck(why); }

private:
    BlobStore& real_;
};

class MigrateTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SCALE_SERVERS();
        spool_ = std::filesystem::temp_directory_path() / ("tivolen-migrate-" + testing::RandomLetters(8));
        fromMeta_ = std::make_unique<PgMetadataStore>(FreshDatabaseUrl());
        toMeta_ = std::make_unique<PgMetadataStore>(FreshDatabaseUrl());
        fromBlobs_ = FreshBucket(spool_ / "from");
        toBlobs_ = FreshBucket(spool_ / "to");
    }
    void TearDown() override {
        std::error_code ec;
        // spool_ is still empty if SetUp ended before setting it. The error code overload keeps a
        // failed cleanup from throwing. Databases and buckets are left behind.
        if (!spool_.empty()) std::filesystem::remove_all(spool_, ec);
    }

    // n images, every third with a preview, the fifth marked deleted; returns id -> bytes.
    std::map<std::string, std::string> Populate(int n) {
        std::map<std::string, std::string> live;
        for (int i = 0; i < n; ++i) {
            ImageRecord r;
            r.id = "K" + testing::RandomLetters(22);
            r.blobName = r.id + ".png";
            // Each image has its own size: 1000, 1037, 1074 and so on, so mixed-up blobs differ in
            // length as well as content.
            const std::string bytes = testing::RandomBytes(1000 + static_cast<std::size_t>(i) * 37);
            fromBlobs_->putBytes(r.blobName, bytes);
            if (i % 3 == 0) {
                r.thumbName = r.id + ".thumb.png";
                fromBlobs_->putBytes(r.thumbName, "preview of " + r.id);
            }
            r.size = bytes.size();
            r.width = 10;
            r.height = 10;
            r.uploadedAt = 1000 + i;
            fromMeta_->insertImage(r);
            // Needs n of at least 5 to take effect. Index 4 is not a multiple of 3, so the deleted
            // image has no preview; its row and blob stay in the source.
            if (i == 4) {
                fromMeta_->markDeleted(r.id);
            } else {
                live[r.id] = bytes;
            }
        }
        return live;
    }

    std::filesystem::path spool_;
    std::unique_ptr<PgMetadataStore> fromMeta_, toMeta_;
    std::unique_ptr<S3BlobStore> fromBlobs_, toBlobs_;
};

TEST_F(MigrateTest, AnInterruptedRunRunAgainKeepsEveryKeyAndByte) {
    // 150 images less the deleted one leaves 149 live.
    const auto live = Populate(150);
    FaultyBlobs faulty(*toBlobs_);
    // Three images in a row hold four blobs, so at one put per blob 60 puts reach about 45 images.
    // The bounds of 20 and 149 below leave room around that.
    faulty.failAfter = 60;
    EXPECT_THROW(MigrateWarehouse(*fromMeta_, *fromBlobs_, *toMeta_, faulty), StorageError);
    const std::size_t firstRun = toMeta_->stats().images;
    EXPECT_GT(firstRun, 20u);
    EXPECT_LT(firstRun, live.size());

    // Goes to the real store this time, so no fault applies.
    const MigrationReport again = MigrateWarehouse(*fromMeta_, *fromBlobs_, *toMeta_, *toBlobs_);
    // The row is what marks an image as moved. An image whose blob arrived before the fault but
    // whose row did not is counted as copied here, not skipped.
    EXPECT_EQ(again.skipped, firstRun);
    EXPECT_EQ(again.copied + again.skipped, live.size());

    EXPECT_EQ(toMeta_->stats().images, live.size());
    for (const auto& [id, bytes] : live) {
        const auto row = toMeta_->findImage(id);
        ASSERT_TRUE(row) << id;
        const auto source = fromMeta_->findImage(id);
        EXPECT_EQ(row->blobName, source->blobName);
        EXPECT_EQ(row->thumbName, source->thumbName);
        EXPECT_EQ(row->uploadedAt, source->uploadedAt);
        // EXPECT_TRUE on the comparison keeps a failure from printing thousands of random bytes.
        EXPECT_TRUE(ReadBlob(*toBlobs_, row->blobName) == bytes) << id;
        if (!row->thumbName.empty()) {
            EXPECT_EQ(ReadBlob(*toBlobs_, row->thumbName), "preview of " + id);
        }
    }
    // The deleted image stayed behind, and nothing the destination holds lacks a row.
    EXPECT_EQ(toMeta_->listImages("", 1000, true).size(), live.size());
    // The first run may have left a blob without a row. It gets its row from the second run, which
    // keeps the same blob name.
    for (const auto& b : toBlobs_->list()) EXPECT_TRUE(toMeta_->blobReferenced(b.name)) << b.name;

    // A third run finds everything done.
    const MigrationReport third = MigrateWarehouse(*fromMeta_, *fromBlobs_, *toMeta_, *toBlobs_);
    EXPECT_EQ(third.copied, 0u);
    EXPECT_EQ(third.skipped, live.size());
}

TEST_F(MigrateTest, ACopyThatReadsBackDifferentIsRefusedAndGetsNoRow) {
    const auto live = Populate(2);
    FaultyBlobs faulty(*toBlobs_);
    faulty.corruptReads = true;
    // Caught by hand instead of with EXPECT_THROW because the message is checked too.
    try {
        MigrateWarehouse(*fromMeta_, *fromBlobs_, *toMeta_, faulty);
        FAIL() << "a damaged copy was accepted";
    } catch (const StorageError& e) {
        EXPECT_NE(std::string(e.what()).find("SHA-256"), std::string::npos) << e.what();
    }
    // Every reader the wrapper opens is damaged, so neither image can pass the check and not even
    // one row may appear.
    EXPECT_EQ(toMeta_->stats().images, 0u);
}

TEST_F(MigrateTest, AMissingSourceBlobStopsTheRunNamingTheImage) {
    auto live = Populate(3);
    // The map is ordered by random id, so the victim can be any of the three in upload order. For
    // that reason nothing is asserted about how many of the others moved.
    const std::string victim = live.begin()->first;
    fromBlobs_->remove(victim + ".png");
    try {
        MigrateWarehouse(*fromMeta_, *fromBlobs_, *toMeta_, *toBlobs_);
        FAIL() << "a missing blob went unnoticed";
    } catch (const StorageError& e) {
        EXPECT_NE(std::string(e.what()).find(victim), std::string::npos) << e.what();
    }
    EXPECT_FALSE(toMeta_->findImage(victim));
}

}  // namespace
}  // namespace tivolen::server

namespace tivolen::server {
namespace {

// Upload tokens move as their hashes, so a token keeps working; the counts are made again from
// the images moved, and a second run adds nothing.
TEST_F(MigrateTest, TokensMoveWithTheirHashesAndTheirImagesCountAgain) {
    UploadToken token;
    token.name = "dave";
    token.hash = std::string(64, 'd');
    token.createdAt = 77;
    // Larger than 32 bits can hold, so a narrowed column or variable on the way would show.
    token.expiresAt = 9999999999;
    ASSERT_TRUE(fromMeta_->addToken(token));
    ImageRecord r;
    r.id = "T" + testing::RandomLetters(21);
    r.blobName = r.id + ".png";
    fromBlobs_->putBytes(r.blobName, "the image's bytes");
    // The length of the text stored above, and the byte count expected on the moved token.
    r.size = 17;
    r.width = 1;
    r.height = 1;
    r.uploadedAt = 500;
    r.token = "dave";
    fromMeta_->insertImage(r);
    // Counting the image again on the second run would give 2 uploads and 34 bytes instead of 1
    // and 17.
    for (int run = 0; run < 2; ++run) MigrateWarehouse(*fromMeta_, *fromBlobs_, *toMeta_, *toBlobs_, {});
    const auto moved = toMeta_->findTokenByHash(std::string(64, 'd'));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->name, "dave");
    EXPECT_EQ(moved->createdAt, 77);
    EXPECT_EQ(moved->expiresAt, 9999999999);
    EXPECT_EQ(moved->uploads, 1u);
    EXPECT_EQ(moved->bytes, 17u);
    // Taken from the image's upload time, not from the moment of the migration.
    EXPECT_EQ(moved->lastUsed, 500);
    EXPECT_EQ(toMeta_->findImage(r.id)->token, "dave");
}

}  // namespace
}  // namespace tivolen::server
