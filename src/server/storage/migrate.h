#pragma once
// Moving a warehouse from one pair of stores to another (the embedded folder into PostgreSQL
// and an object store): every live image keeps its key, every copied blob is read back from
// the destination and its SHA-256 compared with the source's before the row is written, and a
// run that stops half-way can simply be run again.
#include <cstdint>
#include <functional>
#include <string>

#include "server/storage/storage.h"

namespace tivolen::server {

struct MigrationReport {
    std::size_t copied = 0;   // images whose blobs and row were written by this run
    std::size_t skipped = 0;  // images the destination already had (an earlier run's)
    std::uint64_t bytes = 0;  // blob bytes copied and verified
};

// Copies every live image of `from` into `to`. An image is written to the destination as an
// upload is: blobs first (verified), row last, so an interruption leaves at most blobs without
// a row, which the next run overwrites. Images marked deleted in the source stay behind.
// Throws StorageError on the first failure (a store down, a SHA-256 mismatch, a missing source
// blob), naming the image. `progress` (may be empty) hears of each image as it is done.
MigrationReport MigrateWarehouse(MetadataStore& fromMeta, BlobStore& fromBlobs, MetadataStore& toMeta,
                                 BlobStore& toBlobs,
                                 const std::function<void(const ImageRecord&, bool copied)>& progress = {});

}  // namespace tivolen::server
