// The S3 blob store against a real Ceph RADOS Gateway: bytes in and out (whole, ranged, across
// the reader's chunks), names it refuses, listing, the address and credential settings, and
// the gateway stopping and starting under a live store.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>

#include "server/scale/scale_env.h"
#include "server/storage/s3/s3_store.h"

namespace tivolen::server {
namespace {

using namespace std::chrono_literals;
using testing::Env;

// Reads until the reader returns 0. Short reads are fine, since just the n bytes delivered are
// appended.
std::string ReadAll(BlobReader& reader) {
    std::string out;
    char buf[70000];  // not a divisor of the reader's chunk, so reads straddle its refills
    for (;;) {
        const std::size_t n = reader.read(buf, sizeof buf);
        if (n == 0) break;
        out.append(buf, n);
    }
    return out;
}

class S3StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SCALE_SERVERS();
        spool_ = std::filesystem::temp_directory_path() / ("tivolen-spool-" + testing::RandomLetters(8));
        // Each test in a bucket of its own, made by the store itself.
        S3Location where = ParseS3Url(Env("TIVOLEN_S3_URL"));
        where.bucket = "t-" + testing::RandomLetters(10);
        // LoadS3Credentials reads the process environment, so a test that changes those variables
        // has to put them back.
        store_ = std::make_unique<S3BlobStore>(where, LoadS3Credentials(), spool_);
    }
    void TearDown() override {
        std::error_code ec;
        // Removes the local spool only; the bucket and its objects stay on the gateway.
        if (!spool_.empty()) std::filesystem::remove_all(spool_, ec);
    }
    std::filesystem::path spool_;
    std::unique_ptr<S3BlobStore> store_;
};

TEST_F(S3StoreTest, BytesGoInAndComeBackWholeAndInRanges) {
    // 9 MiB + a few: more than two of the reader's ranged GETs.
    const std::string big = testing::RandomBytes((9u << 20) + 12345);
    const auto file = store_->spoolFolder() / "upload.part";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before putFile reads it.
    std::ofstream(file, std::ios::binary).write(big.data(), static_cast<std::streamsize>(big.size()));
    store_->putFile("big.png", file);
    store_->putBytes("small.thumb.png", "tiny preview");
    store_->putBytes("empty.png", "");

    EXPECT_EQ(store_->size("big.png"), big.size());
    // An empty object has a size of 0, while a missing one has no size at all; the next check
    // tests for presence, not for zero.
    EXPECT_EQ(store_->size("empty.png"), 0u);
    EXPECT_FALSE(store_->size("missing.png"));

    auto whole = store_->open("big.png", 0, big.size());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->length(), big.size());
    EXPECT_TRUE(ReadAll(*whole) == big);

    struct Range {
        // One byte at the start, ten bytes from exactly 4 MiB, a range from 4 MiB - 3 to 8 MiB + 4
        // that crosses both marks, and the last five bytes of the object.
        std::uint64_t offset, length;
    } ranges[] = {{0, 1}, {4u << 20, 10}, {(4u << 20) - 3, (4u << 20) + 7}, {big.size() - 5, 5}};
    for (const auto& r : ranges) {
        auto part = store_->open("big.png", r.offset, r.length);
        ASSERT_TRUE(part);
        EXPECT_TRUE(ReadAll(*part) == big.substr(r.offset, r.length)) << r.offset << "+" << r.length;
    }
    auto small = store_->open("small.thumb.png", 0, 12);
    ASSERT_TRUE(small);
    EXPECT_EQ(ReadAll(*small), "tiny preview");
    auto empty = store_->open("empty.png", 0, 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(ReadAll(*empty), "");
    EXPECT_FALSE(store_->open("missing.png", 0, 10));
    // Asking for no bytes must still reveal that the object is absent, unlike the empty object
    // above, which yields a reader.
    EXPECT_FALSE(store_->open("missing.png", 0, 0));

    std::vector<std::string> names;
    for (const auto& b : store_->list()) {
        names.push_back(b.name);
        if (b.name == "big.png") {
            EXPECT_EQ(b.size, big.size());
            // Modification times are in Unix seconds. The 300 seconds allow for the upload time
            // and for clocks that differ between gateway and test host.
            EXPECT_NEAR(static_cast<double>(b.modified), static_cast<double>(std::time(nullptr)), 300);
        }
    }
    // The order of list() is not part of what is tested.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.png", "empty.png", "small.thumb.png"}));

    EXPECT_TRUE(store_->remove("big.png"));
    EXPECT_FALSE(store_->remove("big.png"));
    EXPECT_FALSE(store_->size("big.png"));
    EXPECT_FALSE(store_->open("big.png", 0, 1));
}

TEST_F(S3StoreTest, ListsPastOnePageOfTheStore) {
    // The gateway answers at most 1000 keys a page.
    std::vector<std::thread> writers;
    // Thread t writes t, t + 4, t + 8 and so on, so no key is written twice: threads 0 to 2 write
    // 251 keys each and thread 3 writes 250, 1003 together.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = t; i < 1003; i += 4) store_->putBytes("k" + std::to_string(i), "x");
        });
    for (auto& w : writers) w.join();
    // Counts distinct names, so a listing that stopped after one page, or fetched the first page
    // twice, gives 1000 instead of 1003.
    std::set<std::string> names;
    for (const auto& b : store_->list()) names.insert(b.name);
    EXPECT_EQ(names.size(), 1003u);
    EXPECT_TRUE(names.count("k0") && names.count("k1002"));
}

TEST_F(S3StoreTest, RefusesNamesTheServerWouldNeverMake) {
    // Covers empty, hidden, path-like, spaced, non-ASCII, overlong and URL-significant names.
    // "a%2fb" must be refused as it stands, not decoded into a path.
    for (const std::string& bad : std::vector<std::string>{"", ".hidden", "../x", "a/b", "a b", "ä.png",
                                                           std::string(129, 'a'), "a?b", "a%2fb"}) {
        EXPECT_THROW(store_->putBytes(bad, "x"), StorageError) << bad;
        // A bad name is an error even for lookups; answering "missing" would hide the caller's
        // mistake.
        EXPECT_THROW(store_->size(bad), StorageError) << bad;
        EXPECT_THROW(store_->open(bad, 0, 1), StorageError) << bad;
        EXPECT_THROW(store_->remove(bad), StorageError) << bad;
    }
    EXPECT_TRUE(store_->list().empty());
}

// The gateway stops under a store with open connections and starts again: calls fail with
// StorageError meanwhile, within a few seconds, and work again with the same store.
TEST_F(S3StoreTest, RecoversByItselfAfterTheGatewayRestarts) {
    store_->putBytes("before.png", "one");
    std::string why;
    EXPECT_TRUE(store_->healthCheck(why)) << why;
    ASSERT_TRUE(testing::ScaleServers("rgw-stop"));
    // Started once the gateway is down, so the limit covers the three failing calls together and
    // not the time the stop took.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(store_->healthCheck(why));
    EXPECT_NE(why.find("object store"), std::string::npos) << why;
    EXPECT_THROW(store_->putBytes("during.png", "two"), StorageError);
    // Must throw: a null reader means the object does not exist, which nobody can know while the
    // gateway is down.
    EXPECT_THROW(store_->open("before.png", 0, 3), StorageError);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
    ASSERT_TRUE(testing::ScaleServers("rgw-start"));
    EXPECT_TRUE(store_->healthCheck(why)) << why;
    auto r = store_->open("before.png", 0, 3);
    ASSERT_TRUE(r);
    EXPECT_EQ(ReadAll(*r), "one");
    // The failed put was reported to its caller and must not be carried out later, once the
    // gateway is back.
    EXPECT_FALSE(store_->size("during.png"));
}

TEST(S3Settings, AddressesParseOrAreRefused) {
    // The slash at the end of the endpoint is dropped in the result.
    const S3Location a = ParseS3Url("s3://shots?endpoint=http://127.0.0.1:9000/&region=default");
    EXPECT_EQ(a.bucket, "shots");
    EXPECT_EQ(a.endpoint, "http://127.0.0.1:9000");
    EXPECT_EQ(a.region, "default");
    EXPECT_EQ(a.prefix, "");
    // Without an endpoint the AWS host is built from the region, and the prefix gains the slash
    // that separates it from blob names.
    const S3Location b = ParseS3Url("s3://team-shots?region=eu-central-1&prefix=warehouse");
    EXPECT_EQ(b.endpoint, "https://s3.eu-central-1.amazonaws.com");
    EXPECT_EQ(b.prefix, "warehouse/");
    // Parameter values are percent-decoded, and a missing region becomes us-east-1.
    const S3Location c = ParseS3Url("s3://abc?endpoint=https%3A%2F%2Fs3.example%3A8443");
    EXPECT_EQ(c.endpoint, "https://s3.example:8443");
    EXPECT_EQ(c.region, "us-east-1");
    for (const char* bad : {"http://shots", "s3://", "s3://ab", "s3://Shots", "s3://a/b?x",
                            "s3://shots?endpoint=ftp://x", "s3://shots?prefix=../x y"})
        EXPECT_THROW(ParseS3Url(bad), std::invalid_argument) << bad;
}

TEST(S3Settings, CredentialsComeFromTheEnvironmentElseTheFile) {
    struct Saved {
        const char* name;
        std::string value;
        // Tells a variable that was unset from one set to an empty string, so each can be restored
        // as it was.
        bool set;
    } saved[] = {{"AWS_ACCESS_KEY_ID", "", false},
                 {"AWS_SECRET_ACCESS_KEY", "", false},
                 {"AWS_SESSION_TOKEN", "", false},
                 {"AWS_SHARED_CREDENTIALS_FILE", "", false},
                 {"AWS_PROFILE", "", false}};
    for (auto& s : saved) {
        // The value is copied into a std::string before the variable is unset, since the pointer
        // from getenv may not survive that.
        if (const char* v = std::getenv(s.name)) s = {s.name, v, true};
        ::unsetenv(s.name);
    }
    const auto file = std::filesystem::temp_directory_path() / ("tivolen-cred-" + testing::RandomLetters(8));
    // The spaces around names and values are deliberate input: the expected values below have them
    // trimmed. The comment and blank line must be skipped.
    std::ofstream(file)
        << "# keys\n[default]\naws_access_key_id = DEFAULTID\naws_secret_access_key=defaultsecret\n\n"
           "[team]\naws_access_key_id=TEAMID\n aws_secret_access_key = teamsecret \naws_session_token=tok\n";
    ::setenv("AWS_SHARED_CREDENTIALS_FILE", file.c_str(), 1);
    S3Credentials k = LoadS3Credentials();
    EXPECT_EQ(k.accessKey, "DEFAULTID");
    EXPECT_EQ(k.secretKey, "defaultsecret");
    ::setenv("AWS_PROFILE", "team", 1);
    k = LoadS3Credentials();
    EXPECT_EQ(k.accessKey, "TEAMID");
    EXPECT_EQ(k.secretKey, "teamsecret");
    EXPECT_EQ(k.sessionToken, "tok");
    ::setenv("AWS_PROFILE", "nobody", 1);
    // A profile named explicitly but absent from the file is an error, with no fallback to the
    // default section.
    EXPECT_THROW(LoadS3Credentials(), StorageError);
    ::setenv("AWS_ACCESS_KEY_ID", "ENVID", 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", "envsecret", 1);
    // AWS_PROFILE still names the absent profile here, so success shows that keys in the
    // environment win before the profile matters.
    k = LoadS3Credentials();
    EXPECT_EQ(k.accessKey, "ENVID");
    EXPECT_EQ(k.secretKey, "envsecret");
    std::filesystem::remove(file);
    // Later tests in this process load their gateway credentials from these same variables.
    for (auto& s : saved) {
        if (s.set)
            ::setenv(s.name, s.value.c_str(), 1);
        else
            ::unsetenv(s.name);
    }
}

}  // namespace
}  // namespace tivolen::server
