#pragma once
// Which stores a warehouse runs on, from its settings: the embedded defaults (SQLite and files
// in the data folder) unless --db names a PostgreSQL database or --blobs an S3 bucket. Either
// shared store works without the other.
#include <filesystem>
#include <memory>
#include <string>

#include "server/storage/storage.h"

namespace tivolen::server {

struct Stores {
    std::shared_ptr<MetadataStore> meta;
    std::shared_ptr<BlobStore> blobs;
    std::string metaKind;   // "sqlite" or "postgresql"
    std::string blobsKind;  // "files" or "s3"
    // Several instances may share these stores: orphans must be left to age before the
    // sweeper takes them (another instance may be between its object and its row).
    bool shared() const { return metaKind != "sqlite" || blobsKind != "files"; }
};

// True for a setting that names a PostgreSQL database ("postgresql://..." or "postgres://...").
bool IsPostgresUrl(const std::string& db);

// Opens the stores; empty `db` / `blobs` mean the embedded ones in `data`. Throws StorageError
// when a store cannot be reached, std::invalid_argument for a setting that names none.
Stores OpenStores(const std::string& db, const std::string& blobs, const std::filesystem::path& data);

}  // namespace tivolen::server
