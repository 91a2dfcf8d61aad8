// Recovery after a crash and the periodic sweep: the spool emptied, cut deletions finished,
// orphaned blobs removed, expired claims and counters pruned.
#include <filesystem>

#include "core/failure.h"
#include "server/warehouse/blob_removal.h"
#include "server/warehouse/warehouse.h"

namespace tivolen::server {

RecoveryReport Warehouse::recover(std::int64_t orphanMinAgeSeconds) {
    RecoveryReport report;
    // Uploads that were being received or stored when the last run ended.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(blobs_->spoolFolder(), ec)) {
        std::error_code gone;
        std::filesystem::remove(entry.path(), gone);
        ++report.spoolFilesRemoved;
    }
    const RecoveryReport swept = sweep(orphanMinAgeSeconds);
    report.deletionsFinished = swept.deletionsFinished;
    report.orphanBlobsRemoved = swept.orphanBlobsRemoved;
    report.expiredRemoved = swept.expiredRemoved;
    return report;
}

RecoveryReport Warehouse::sweep(std::int64_t orphanMinAgeSeconds) {
    RecoveryReport report;
    report.expiredRemoved = removeExpired();
    report.deletionsFinished = finishDeletions();
    // Blobs written before a crash that came before their row.
    const std::int64_t cutoff = now() - orphanMinAgeSeconds;
    for (const BlobInfo& b : blobs_->list()) {
        if (orphanMinAgeSeconds > 0 && b.modified > cutoff) continue;
        // A name the server never makes is not ours to judge.
        if (!BlobStore::ValidName(b.name) || meta_->blobReferenced(b.name)) continue;
        if (RemoveBlob(*blobs_, b.name)) ++report.orphanBlobsRemoved;
    }
    // Expired claims and counters only take room; on a full disk that must not stop the start.
    IgnoreFailure("expired claims and counters are pruned at the next sweep",
                  [&] { meta_->pruneExpired(now() / 60 - 2, now() / 86400 - 1, now()); });
    return report;
}

}  // namespace tivolen::server
