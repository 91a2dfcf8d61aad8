// The warehouse's units on their own: the release folder's listing, the crash point between an
// upload's durable files and its row, the homepage's registry commands, the spool file's owner.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "server/common/owners.h"
#include "server/harness.h"
#include "server/pages/pages.h"
#include "server/storage/files/file_blobs.h"
#include "server/storage/sqlite/sqlite_store.h"
#include "server/warehouse/keys.h"
#include "server/warehouse/releases.h"
#include "server/warehouse/warehouse.h"

namespace tivolen::server {
namespace {

using tivolen::testing::MakePng;
using tivolen::testing::ReadFile;
using tivolen::testing::TempFolder;
using tivolen::testing::WriteFile;

TEST(ReleaseFolder, OffersInstallersZipsAndSumsWithTheSumOfTheWholeFile) {
    const std::filesystem::path folder = TempFolder("releases");
    // Larger than one read and not a multiple of it: a sum of the first chunk alone, or of a
    // chunk read twice, differs.
    std::string installer(700 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < installer.size(); ++i) installer[i] = static_cast<char>(i * 131 % 251);
    WriteFile(folder / "tivolen-2.16-setup.EXE", installer);
    WriteFile(folder / "tivolen-2.16-win64.zip", "PK");
    WriteFile(folder / "SHA256SUMS", "sums\n");
    WriteFile(folder / "tivolen.msi", "msi");
    WriteFile(folder / "readme.txt", "not offered");
    WriteFile(folder / ".hidden.exe", "not offered");
    std::filesystem::create_directory(folder / "folder.zip");

    ReleaseFolder releases(folder.string());
    const auto listed = releases.list();
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].name, "SHA256SUMS");
    EXPECT_EQ(listed[1].name, "tivolen-2.16-setup.EXE");
    EXPECT_EQ(listed[2].name, "tivolen-2.16-win64.zip");
    EXPECT_EQ(listed[3].name, "tivolen.msi");
    EXPECT_EQ(listed[1].size, installer.size());
    EXPECT_EQ(listed[1].sha256, Sha256Hex(installer));
    EXPECT_EQ(listed[2].sha256, Sha256Hex("PK"));

    EXPECT_EQ(releases.file("tivolen.msi"), folder / "tivolen.msi");
    for (const char* refused : {"readme.txt", ".hidden.exe", "folder.zip", "../tivolen.msi", "TIVOLEN.MSI"})
        EXPECT_FALSE(releases.file(refused)) << refused;

    // A new version of a file under the same name gets its own sum.
    WriteFile(folder / "tivolen-2.16-win64.zip", "PK, the second build");
    const auto again = releases.list();
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[2].sha256, Sha256Hex("PK, the second build"));
    std::filesystem::remove_all(folder);
}

TEST(ReleaseFolder, NoFolderMeansNoReleases) {
    EXPECT_TRUE(ReleaseFolder("").list().empty());
    EXPECT_TRUE(ReleaseFolder("/nonexistent/tivolen-releases").list().empty());
}

TEST(HomePage, TheRegistryCommandsNameTheClientsKeyAndValues) {
    const std::string page = HomePage("http://img.example.org", "img.example.org:8080", {});
    for (const char* value : {"REPORTHOST", "HOMEHOST", "UPLOADHOST", "VIEWERHOST"})
        EXPECT_NE(page.find(std::string("reg add \"HKCU\\Software\\Quernwick\\Tivolen2\" /v ") + value +
                            " /t REG_SZ /d img.example.org:8080 /f\n"),
                  std::string::npos)
            << value;
    EXPECT_NE(page.find("<p id=\"no-releases\">"), std::string::npos);
}

// The injected crash point runs once the blob and the claim are durable and before the row: a
// failure there leaves no row, and the blob goes with it.
TEST(CrashPoint, RunsBetweenTheDurableBlobAndTheRow) {
    const std::filesystem::path data = TempFolder("crash");
    auto meta = std::make_shared<SqliteMetadataStore>(data / "warehouse.db");
    auto blobs = std::make_shared<FileBlobStore>(data);
    std::size_t blobsAtCrash = 0;
    std::size_t rowsAtCrash = 99;
    Config config;
    config.uploadAllow = "127.0.0.1/32";
    Warehouse warehouse(config, meta, blobs, {}, [&] {
        blobsAtCrash = blobs->list().size();
        rowsAtCrash = meta->stats().images;
        throw StorageError("stopped at the crash point");
    });
    const std::filesystem::path spooled = blobs->spoolFolder() / "upload";
    WriteFile(spooled, MakePng(12, 12));
    const UploadResult result = warehouse.acceptUpload(spooled, "a.png", *ParseIp("127.0.0.1"));
    EXPECT_EQ(result.outcome, UploadOutcome::Storage);
    EXPECT_EQ(result.detail, "stopped at the crash point");
    EXPECT_EQ(blobsAtCrash, 1u);
    EXPECT_EQ(rowsAtCrash, 0u);
    EXPECT_TRUE(blobs->list().empty());
    EXPECT_EQ(meta->stats().images, 0u);
    EXPECT_FALSE(std::filesystem::exists(spooled));
    std::filesystem::remove_all(data);
}

TEST(SpoolOwner, TheFileGoesOnEveryWayOutAndAFileAlreadyGoneIsNoFailure) {
    const std::filesystem::path folder = TempFolder("removed");
    const std::filesystem::path kept = folder / "kept";
    WriteFile(kept, "x");
    {
        const UniquePath spool(kept);
        EXPECT_EQ(ReadFile(spool.get()), "x");
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
    WriteFile(kept, "y");
    EXPECT_THROW(
        {
            const UniquePath spool(kept);
            throw std::runtime_error("failed");
        },
        std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(kept));
    { const UniquePath gone(folder / "never-there"); }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tivolen::server
