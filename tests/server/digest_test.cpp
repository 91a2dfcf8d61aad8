// The server's one SHA-256: known digests, the same digest however the bytes arrive, and a file
// hashed a piece at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "server/storage/digest.h"
#include "server/storage/storage.h"

namespace tivolen::server {
namespace {

TEST(Digest, KnownDigests) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + i / 251);
    return s;
}

TEST(Digest, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    const std::string bytes = Pattern(300000);
    for (std::size_t piece : {1u, 63u, 64u, 65536u, 299999u}) {
        Sha256Stream h;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            h.add(std::string_view(bytes).substr(at, piece));
        EXPECT_EQ(h.hex(), Sha256Hex(bytes)) << piece;
    }
}

TEST(Digest, AFileLargerThanOneReadHashesAsItsBytes) {
    const auto file = std::filesystem::temp_directory_path() / ("digest-test-" + std::to_string(::getpid()));
    const std::string bytes = Pattern((1 << 16) * 3 + 17);
    std::ofstream(file, std::ios::binary) << bytes;
    EXPECT_EQ(Sha256FileHex(file), Sha256Hex(bytes));
    std::filesystem::remove(file);
    try {
        Sha256FileHex(file);
        FAIL() << "a missing file hashed";
    } catch (const StorageError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read " + file.filename().string());
    }
}

}  // namespace
}  // namespace tivolen::server
