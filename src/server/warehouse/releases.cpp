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

// The whole name is lowered first, so "Setup.EXE" matches ".exe". The sums file must match in
// full: "SHA256SUMS.txt" is not offered.
bool IsOfferedRelease(std::string_view name) {
    const std::string lower = net::AsciiLower(name);
    return lower.ends_with(".exe") || lower.ends_with(".zip") || lower.ends_with(".msi") ||
           lower == "sha256sums";
}

// The lock is held through the scan and the hashing, so a second caller waits and then finds the
// sums in sums_ instead of reading the same files again.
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
        // Flags of 0 follow symbolic links, so a link to a regular file counts, while a
        // subdirectory named like "old.zip" is passed over.
        if (::fstatat(::dirfd(dir.get()), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        CachedSum sum;
        sum.mtime = static_cast<std::int64_t>(st.st_mtime);
        sum.size = static_cast<std::uint64_t>(st.st_size);
        for (const auto& [n, cached] : sums_)
            if (n == name && cached.mtime == sum.mtime && cached.size == sum.size) sum.sha256 = cached.sha256;
        // Still empty means no kept entry agreed on name, time and size together.
        if (sum.sha256.empty()) {
            // An installer is tens of megabytes: it is hashed a piece at a time, never held whole.
            try {
                sum.sha256 = Sha256FileHex(std::filesystem::path(folder_) / name);
            } catch (const StorageError&) {
                continue;  // gone or unreadable since the listing: not offered this time
            }
        }
        seen.emplace_back(name, sum);
        out.push_back({name, sum.size, sum.sha256});
    }
    // Replaced, not merged: sums of files that have left the folder go with the old list, and a
    // file that failed to hash has no entry, so the next call tries it again.
    sums_ = std::move(seen);
    std::sort(out.begin(), out.end(), [](const Release& a, const Release& b) { return a.name < b.name; });
    return out;
}

// The path is built from a name list() has just found, never from the caller's text, so a name
// with "../" in it matches nothing. A call may have to hash new files first.
std::optional<std::filesystem::path> ReleaseFolder::file(std::string_view name) {
    for (const Release& r : list())
        if (r.name == name) return std::filesystem::path(folder_) / r.name;
    return std::nullopt;
}

}  // namespace tivolen::server
