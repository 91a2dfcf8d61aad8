#pragma once
// "tivolen-warehouse backup DIR": a consistent copy of an embedded warehouse (SQLite and image
// files) taken while it serves. The database is copied through SQLite's online backup, which
// reads one snapshot while the server goes on writing; then every image the snapshot's rows
// name is copied beside it. Files are durable before their rows, so each row of the snapshot has
// its file, unless the image was deleted after the snapshot: such rows are dropped from the
// copy, as they would be from a later snapshot.
#include <cstdint>
#include <filesystem>

#include "server/storage/files/file_blobs.h"
#include "server/storage/sqlite/sqlite_store.h"

namespace tivolen::server {

struct BackupReport {
    std::uint64_t images = 0;
    std::uint64_t bytes = 0;    // of the images copied, previews included
    std::uint64_t dropped = 0;  // rows left out: deleted after the snapshot, or marked deleted
};

// `target` must be absent or an empty folder: a backup overwrites nothing. The copy is
// `target/warehouse.db` and `target/images/`; the database file appears last, by rename, so a
// backup cut short never looks complete. Throws StorageError.
BackupReport BackupWarehouse(SqliteMetadataStore& meta, FileBlobStore& blobs,
                             const std::filesystem::path& target);

}  // namespace tivolen::server
