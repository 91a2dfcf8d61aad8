// The file blob store on its own: a put is the whole file or nothing, and whatever step of it
// fails, no temporary file stays behind in the spool folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "server/storage/files/file_blobs.h"

namespace tivolen::server {
namespace {

class FileBlobs : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = std::filesystem::temp_directory_path() /
                ("file-blobs-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(data_);
    }
    void TearDown() override { std::filesystem::remove_all(data_); }

    std::size_t SpoolEntries(FileBlobStore& store) {
        const auto it = std::filesystem::directory_iterator(store.spoolFolder());
        return static_cast<std::size_t>(std::distance(begin(it), end(it)));
    }
    std::string Read(FileBlobStore& store, const std::string& name) {
        const auto reader = store.open(name, 0, *store.size(name));
        std::string out(reader->length(), '\0');
        std::size_t at = 0;
        while (std::size_t n = reader->read(out.data() + at, out.size() - at)) at += n;
        out.resize(at);
        return out;
    }

    std::filesystem::path data_;
};

TEST_F(FileBlobs, APutLeavesTheBytesAndNothingInTheSpool) {
    FileBlobStore store(data_);
    store.putBytes("a.png", "the bytes");
    EXPECT_EQ(Read(store, "a.png"), "the bytes");
    EXPECT_EQ(SpoolEntries(store), 0u);
}

TEST_F(FileBlobs, APutThatCannotTakeItsNameLeavesNothingBehind) {
    FileBlobStore store(data_);
    // A folder where the blob would go: the rename into place fails after the write.
    std::filesystem::create_directories(store.imageFolder() / "taken.png" / "inside");
    try {
        store.putBytes("taken.png", "the bytes");
        FAIL() << "a put over a folder succeeded";
    } catch (const StorageError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("rename to ", 0), 0u) << e.what();
    }
    EXPECT_EQ(SpoolEntries(store), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(store.imageFolder() / "taken.png" / "inside"));
}

TEST_F(FileBlobs, TheHealthProbeLeavesNothingInTheSpool) {
    FileBlobStore store(data_);
    std::string why;
    EXPECT_TRUE(store.healthCheck(why)) << why;
    EXPECT_EQ(SpoolEntries(store), 0u);
}

TEST_F(FileBlobs, AReaderDeliversItsRangeAndSaysWhereItStandsInTheFile) {
    FileBlobStore store(data_);
    store.putBytes("r.png", "0123456789");
    const auto reader = store.open("r.png", 3, 4);
    ASSERT_TRUE(reader);
    EXPECT_GE(reader->fileDescriptor(), 0);
    EXPECT_EQ(reader->filePosition(), 3u);
    char buffer[16] = {};
    EXPECT_EQ(reader->read(buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_EQ(reader->read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(reader->filePosition(), 7u);
    EXPECT_FALSE(store.open("missing.png", 0, 1));
}

}  // namespace
}  // namespace tivolen::server
