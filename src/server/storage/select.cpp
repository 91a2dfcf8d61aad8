// Opens the stores the --db and --blobs settings name.
#include "server/storage/select.h"

#include <stdexcept>

#include "server/storage/files/file_blobs.h"
#include "server/storage/pg/pg_store.h"
#include "server/storage/s3/s3_store.h"
#include "server/storage/sqlite/sqlite_store.h"

namespace tivolen::server {

// Turns the two storage settings into a pair of opened stores, choosing metadata and blobs
// independently. An empty setting selects the embedded store in the data folder, a recognised
// prefix selects the shared one, and anything else throws. The prefix tests are case-sensitive and
// look no further than the scheme.
bool IsPostgresUrl(const std::string& db) {
    return db.starts_with("postgresql://") || db.starts_with("postgres://");
}

Stores OpenStores(const std::string& db, const std::string& blobs, const std::filesystem::path& data) {
    Stores s;
    if (db.empty()) {
        s.meta = std::make_shared<SqliteMetadataStore>(data / "warehouse.db");
        s.metaKind = "sqlite";
    } else if (IsPostgresUrl(db)) {
        s.meta = std::make_shared<PgMetadataStore>(db);
        s.metaKind = "postgresql";
    } else {
        throw std::invalid_argument("--db must be a postgresql:// address");
    }
    // The metadata store is already open here; if this half throws, `s` lets go of it on the way
    // out.
    if (blobs.empty()) {
        s.blobs = std::make_shared<FileBlobStore>(data);
        s.blobsKind = "files";
    } else if (blobs.starts_with("s3://")) {
        // Uploads in progress are spooled locally, in this instance's own data folder.
        s.blobs = std::make_shared<S3BlobStore>(ParseS3Url(blobs), LoadS3Credentials(), data / "spool");
        s.blobsKind = "s3";
    } else {
        throw std::invalid_argument("--blobs must be an s3:// address");
    }
    return s;
}

}  // namespace tivolen::server
