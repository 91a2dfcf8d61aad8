// The release folder's listing: the offered files and their SHA-256, hashed by streaming.
#include "server/warehouse/releases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/net/ascii.h"
#include "server/common/owners.h"
#include "server/storage/digest.h"
#include "server/storage/storage.h"

namespace tivolen::server {

namespace {

// An installer is tens of megabytes: it is hashed a chunk at a time, never held whole.
std::optional<std::string> Sha256OfFile(int dirFd, const char* name) {
    const UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    Sha256Stream sum;
    std::string chunk(256 * 1024, '\0');
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return sum.hex();
        sum.add(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
}

}  // namespace

bool IsOfferedRelease(std::string_view name) {
    const std::string lower = net::AsciiLower(name);
    return lower.ends_with(".exe") || lower.ends_with(".zip") || lower.ends_with(".msi") ||
           lower == "sha256sums";
}

std::vector<Release> ReleaseFolder::list() {
    std::vector<Release> out;
    if (folder_.empty()) return out;
    std::lock_guard lock(mutex_);
    const UniqueDir dir(::opendir(folder_.c_str()));
    if (!dir) return out;
    std::vector<std::pair<std::string, CachedSum>> seen;
    while (dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || !BlobStore::ValidName(name) || !IsOfferedRelease(name))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        CachedSum sum;
        sum.mtime = static_cast<std::int64_t>(st.st_mtime);
        sum.size = static_cast<std::uint64_t>(st.st_size);
        for (const auto& [n, cached] : sums_)
            if (n == name && cached.mtime == sum.mtime && cached.size == sum.size) sum.sha256 = cached.sha256;
        if (sum.sha256.empty()) {
            const auto hex = Sha256OfFile(::dirfd(dir.get()), e->d_name);
            if (!hex) continue;
            sum.sha256 = *hex;
        }
        seen.emplace_back(name, sum);
        out.push_back({name, sum.size, sum.sha256});
    }
    sums_ = std::move(seen);
    std::sort(out.begin(), out.end(), [](const Release& a, const Release& b) { return a.name < b.name; });
    return out;
}

std::optional<std::filesystem::path> ReleaseFolder::file(std::string_view name) {
    for (const Release& r : list())
        if (r.name == name) return std::filesystem::path(folder_) / r.name;
    return std::nullopt;
}

}  // namespace tivolen::server
