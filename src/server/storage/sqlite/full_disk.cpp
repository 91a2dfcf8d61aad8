// The reserve file beside the database and the log cut back on a full disk.
#include "server/storage/sqlite/full_disk.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "server/common/owners.h"

namespace tivolen::server::sqlite {

namespace {

// Room kept on the database's file system for the writes that free room: marking a row deleted
// and dropping it need log space before any file goes, and on a full disk there is none. A
// delete writes a few pages; the rest is for the checkpoint that lets the log start over.
constexpr off_t kReserveBytes = 2 << 20;

}  // namespace

unsigned long long FreeBytes(const std::filesystem::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return ~0ull;
    return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
}

void KeepReserve(const std::filesystem::path& reserve) {
    if (::access(reserve.c_str(), F_OK) == 0) return;
    UniquePath temp(reserve.string() + ".tmp");
    UniqueFd fd(::open(temp.get().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) {
        temp.release();  // not made, so not ours to remove
        return;
    }
    const bool made = ::posix_fallocate(fd.get(), 0, kReserveBytes) == 0 && ::fsync(fd.get()) == 0;
    fd.reset();
    if (made && ::rename(temp.get().c_str(), reserve.c_str()) == 0) temp.release();
}

bool ReleaseReserve(const std::filesystem::path& reserve) {
    return ::unlink(reserve.c_str()) == 0;
}

void TruncateLog(sqlite3* db) {
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

}  // namespace tivolen::server::sqlite
