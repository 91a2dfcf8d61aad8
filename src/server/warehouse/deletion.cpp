// Deleting an image: by its owner, by its deletion address, and finishing deletions cut short.
#include "server/warehouse/blob_removal.h"

#include "core/failure.h"
#include "server/warehouse/keys.h"
#include "server/warehouse/warehouse.h"

namespace tivolen::server {

bool RemoveBlob(BlobStore& blobs, const std::string& name) {
    bool removed = false;
    IgnoreFailure("left in place, retried at the next sweep", [&] {
        blobs.remove(name);
        removed = true;
    });
    return removed;
}

bool RemoveBlobsOf(BlobStore& blobs, const ImageRecord& r) {
    const bool image = RemoveBlob(blobs, r.blobName);
    const bool preview = r.thumbName.empty() || RemoveBlob(blobs, r.thumbName);
    return image && preview;
}

bool Warehouse::deleteImage(std::string_view id) {
    const auto row = meta_->findImage(id);
    if (!row || row->deleted) return false;
    if (!meta_->markDeleted(id)) return false;
    // Deleted for every reader from the mark on; a blob that will not go keeps the row marked
    // and the sweep finishes it.
    if (RemoveBlobsOf(*blobs_, *row)) meta_->removeImage(id);
    return true;
}

std::string Warehouse::DeletePath(std::string_view id, std::string_view secret) {
    return "/d/" + std::string(id) + "/" + std::string(secret);
}

std::optional<ImageRecord> Warehouse::deleteRight(std::string_view id, std::string_view secret) {
    if (!IsToken(id) || !IsToken(secret)) return std::nullopt;
    std::optional<ImageRecord> row = meta_->findImage(id);
    const std::string hash = Sha256Hex(secret);
    // Compared even when there is no row, so an unknown image answers no faster than a known one.
    const bool same =
        SameSecret(hash, row && !row->deleteHash.empty() ? row->deleteHash : std::string(64, '-'));
    if (!row || row->deleted || row->expired(now()) || row->deleteHash.empty() || !same) return std::nullopt;
    return row;
}

std::size_t Warehouse::finishDeletions() {
    std::size_t finished = 0;
    ForEachImage(*meta_, true, 500, [&](const ImageRecord& r) {
        // A row whose blobs cannot all go stays marked (never served) for the next sweep.
        if (!r.deleted || !RemoveBlobsOf(*blobs_, r)) return;
        meta_->removeImage(r.id);
        ++finished;
    });
    return finished;
}

}  // namespace tivolen::server
