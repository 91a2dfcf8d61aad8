#pragma once
// The release files the homepage offers for download (--releases): which files of the folder
// are offered, and their SHA-256, computed once per file version and kept.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tivolen::server {

struct Release {
    std::string name;
    std::uint64_t size = 0;
    std::string sha256;
};

// Thread-safe: the homepage and /releases/ ask from any connection.
class ReleaseFolder {
public:
    // folder empty: there are no releases.
    explicit ReleaseFolder(std::string folder) : folder_(std::move(folder)) {}
    // The installers, zips and SHA256SUMS in the folder, by name; a file whose sum cannot be
    // read is left out. A sum is read again only when the file's size or time changed.
    std::vector<Release> list();
    // A file of the folder by exact name from list(); nullopt otherwise.
    std::optional<std::filesystem::path> file(std::string_view name);

private:
    struct CachedSum {
        std::int64_t mtime = 0;
        std::uint64_t size = 0;
        std::string sha256;
    };
    const std::string folder_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, CachedSum>> sums_;
};

// Whether the folder's file of this name is offered: .exe, .zip, .msi (any case) and SHA256SUMS.
bool IsOfferedRelease(std::string_view name);

}  // namespace tivolen::server
