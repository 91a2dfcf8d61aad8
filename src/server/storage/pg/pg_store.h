#pragma once
// Metadata in a shared PostgreSQL database, so that any number of warehouse instances can serve
// any request: rows, one-time claims, owner tokens and the per-address counters all live there.
#include <string>
#include <vector>

#include "server/common/owners.h"
#include "server/storage/pool.h"
#include "server/storage/storage.h"

namespace tivolen::server {

class PgMetadataStore : public MetadataStore {
public:
    // `url` is a libpq connection string ("postgresql://user:pass@host:port/db"). Connects once
    // and brings the schema up to date under an advisory lock, so several instances starting
    // together apply each change once. Throws StorageError when the database cannot be reached.
    explicit PgMetadataStore(std::string url, std::size_t poolSize = 8);

    void insertImage(const ImageRecord& image) override;
    std::optional<ImageRecord> findImage(std::string_view id) override;
    bool markDeleted(std::string_view id) override;
    void removeImage(std::string_view id) override;
    std::vector<ImageRecord> listImages(std::string_view afterId, std::size_t limit,
                                        bool includeDeleted) override;
    std::vector<ImageRecord> imagesOlderThan(std::int64_t before, std::size_t limit) override;
    std::vector<ImageRecord> imagesExpiredBy(std::int64_t now, std::size_t limit) override;
    bool blobReferenced(std::string_view blobName) override;
    void addClaim(std::string_view id, std::string_view claimHash, std::int64_t expiresAt) override;
    bool consumeClaim(std::string_view id, std::string_view claimHash, std::int64_t now) override;
    void addOwnerToken(std::string_view id, std::string_view tokenHash, std::int64_t expiresAt) override;
    bool isOwner(std::string_view id, std::string_view tokenHash, std::int64_t now) override;
    bool ownerTokenKnown(std::string_view tokenHash, std::int64_t now) override;
    std::uint64_t addToCounter(CounterKind kind, std::string_view address, std::int64_t window,
                               std::uint64_t amount) override;
    std::uint64_t readCounter(CounterKind kind, std::string_view address, std::int64_t window) override;
    std::uint64_t subtractFromCounter(CounterKind kind, std::string_view address, std::int64_t window,
                                      std::uint64_t amount) override;
    void pruneExpired(std::int64_t minuteBefore, std::int64_t dayBefore, std::int64_t now) override;
    bool addToken(const UploadToken& token) override;
    std::optional<UploadToken> findTokenByHash(std::string_view hash) override;
    std::vector<UploadToken> listTokens() override;
    bool revokeToken(std::string_view name) override;
    StoreStats stats() override;
    bool healthCheck(std::string& why) override;

    // The schema version this build writes; the database's own after start.
    static constexpr int kSchemaVersion = 5;
    int schemaVersion();

    class Result;  // one query's answer, defined in connection.h
    class Lease;   // one pooled connection lent to one call, likewise

private:
    friend class Lease;
    UniquePgConn connect();
    void migrate();

    std::string url_;
    Pool<UniquePgConn> pool_;
};

}  // namespace tivolen::server
