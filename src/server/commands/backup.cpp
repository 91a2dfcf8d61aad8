// "tivolen-warehouse backup": the database snapshot and the image files it names.
#include "server/commands/backup.h"

#include <cerrno>
#include <cstring>

#include "server/common/owners.h"

namespace tivolen::server {

namespace {

// Copies one file into `folder`; false when the source is gone. The copy is synced.
bool CopyInto(const std::filesystem::path& source, const std::filesystem::path& folder,
              std::uint64_t& bytes) {
    const std::filesystem::path target = folder / source.filename();
    std::error_code ec;
    if (!std::filesystem::copy_file(source, target, std::filesystem::copy_options::none, ec)) {
        if (ec == std::errc::no_such_file_or_directory) return false;
        throw StorageError("copy " + source.string() + ": " + ec.message());
    }
    SyncPath(target);
    bytes += std::filesystem::file_size(target);
    return true;
}

}  // namespace

BackupReport BackupWarehouse(SqliteMetadataStore& meta, FileBlobStore& blobs,
                             const std::filesystem::path& target) {
    std::error_code ec;
    if (std::filesystem::exists(target, ec) && !std::filesystem::is_empty(target, ec))
        throw StorageError(target.string() + " is not empty: a backup goes into a new folder");
    const std::filesystem::path images = target / "images";
    std::filesystem::create_directories(images, ec);
    if (ec) throw StorageError("cannot create " + images.string() + ": " + ec.message());

    BackupReport report;
    // Until it is renamed into place, the copy is only a partial one and goes on any failure.
    UniquePath partial(target / "warehouse.db.partial");
    meta.backupTo(partial.get(), [&](const ImageRecord& r) {
        if (r.deleted || !CopyInto(blobs.imageFolder() / r.blobName, images, report.bytes)) {
            ++report.dropped;
            return false;
        }
        // Previews are made again on request when missing.
        if (!r.thumbName.empty()) CopyInto(blobs.imageFolder() / r.thumbName, images, report.bytes);
        ++report.images;
        return true;
    });
    SyncPath(images);
    std::filesystem::rename(partial.get(), target / "warehouse.db");
    partial.release();
    SyncPath(target);
    return report;
}

}  // namespace tivolen::server
