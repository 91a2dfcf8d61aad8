#pragma once
// The embedded metadata store: one SQLite database in the data folder, in WAL mode with full
// synchronous commits, so a row that insertImage returned for survives a crash or power loss.
// A new image's claim is committed together with its row.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "server/storage/sqlite/connection.h"
#include "server/storage/storage.h"

namespace tivolen::server {

class SqliteMetadataStore final : public MetadataStore {
public:
    // Opens (and creates) the database file; throws StorageError.
    explicit SqliteMetadataStore(const std::filesystem::path& file);
    SqliteMetadataStore(const SqliteMetadataStore&) = delete;
    SqliteMetadataStore& operator=(const SqliteMetadataStore&) = delete;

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
    std::vector<std::string> integrityProblems() override;

    // Copies the database into the new file `file` through SQLite's online backup (one snapshot,
    // while other connections go on writing), then calls `keep` for each row of the copy and
    // drops from the copy those it says no to. The copy is one file (no log beside it).
    void backupTo(const std::filesystem::path& file, const std::function<bool(const ImageRecord&)>& keep);

private:
    void insertLocked(const ImageRecord& image);

    // A file beside the database that holds room for deletes on a full disk (full_disk.h).
    std::filesystem::path reserve_;
    std::mutex mutex_;
    sqlite::Connection db_;
    // findImage's own connection: every GET looks its row up on an event loop, and in WAL mode a
    // reader does not wait for a writer, so no GET stalls behind an upload's synced commit.
    std::mutex readMutex_;
    sqlite::Connection reader_;
    // Claims of images whose row is not written yet: they go in with the row, in one commit.
    std::map<std::string, std::pair<std::string, std::int64_t>, std::less<>> pendingClaims_;
    // The upload counters live in memory: one server owns this database (the data folder's
    // lock), and a count lost with a restart only forgives a minute's or a day's uploads, which
    // is not worth a synced write per upload.
    std::map<std::tuple<int, std::string, std::int64_t>, std::uint64_t> counters_;
};

}  // namespace tivolen::server
