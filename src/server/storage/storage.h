#pragma once
// The two things the warehouse keeps, behind interfaces so that a shared database and an object
// store can stand in for the embedded defaults (SQLite in the data folder, files beside it).
//
// The rule both sides follow: an image is served only when its row says so, and its row is
// written only after its blob is durable. So a blob without a row is garbage (the sweeper's),
// a row marked deleted is never served, and nothing a request names reaches a store except
// through a row the server wrote itself.
//
// Every method may throw StorageError; the server turns that into "storage full or failing"
// for an upload and a 503 elsewhere. Implementations must be safe to call from several threads
// at once.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tivolen::server {

class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One uploaded image. Times are Unix seconds (UTC).
struct ImageRecord {
    std::string id;          // public key without the claim part: URL-safe letters only
    std::string blobName;    // name of the PNG in the blob store, chosen by the server
    std::string thumbName;   // name of the preview PNG, empty when there is none
    std::uint64_t size = 0;  // bytes of the PNG
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string originalName;  // the file name the client gave, UTF-8, for the download link
    std::int64_t uploadedAt = 0;
    std::string uploader;  // client address as text, for the administrator
    bool deleted = false;  // marked for deletion: never served again
    // SHA-256 (hex) of the secret in the image's deletion address; empty: the image has none
    // (uploaded before there were such addresses). The secret itself is never stored.
    std::string deleteHash;
    // When the image stops being served and the sweeper removes it; 0: never.
    std::int64_t expiresAt = 0;
    bool expired(std::int64_t now) const { return expiresAt != 0 && expiresAt <= now; }
    // The name of the upload token it came with (UploadToken::name); empty: none.
    std::string token;
};

// A named upload token (tokens.h). Only the token's SHA-256 is kept; the token itself is shown
// once, when it is made. The counts follow the images it uploaded, written with their rows.
struct UploadToken {
    std::string name;
    std::string hash;            // hex SHA-256 of the token
    std::int64_t createdAt = 0;  // Unix seconds
    std::int64_t expiresAt = 0;  // 0: never
    std::int64_t lastUsed = 0;   // 0: not used yet
    std::uint64_t uploads = 0;
    std::uint64_t bytes = 0;
};

struct StoreStats {
    std::uint64_t images = 0;   // live rows
    std::uint64_t bytes = 0;    // sum of their sizes
    std::uint64_t deleted = 0;  // rows marked deleted whose blobs are not yet gone
    std::int64_t oldest = 0;    // uploadedAt of the oldest live row, 0 when none
    std::int64_t newest = 0;
};

// Per-address counters that limit uploads. `window` is the number of the period the count
// belongs to (the minute or the day since the epoch); counts of other windows never mix.
enum class CounterKind { UploadsPerMinute = 1, BytesPerDay = 2 };

class MetadataStore {
public:
    virtual ~MetadataStore() = default;

    // Stores a new row; durable when it returns. Throws StorageError when the id is taken.
    virtual void insertImage(const ImageRecord& image) = 0;
    // The row, deleted or not; nullopt when there is none.
    virtual std::optional<ImageRecord> findImage(std::string_view id) = 0;
    // Sets the deleted mark; false when there was no live row. From then on the image is gone
    // for every reader, before its blobs are removed.
    virtual bool markDeleted(std::string_view id) = 0;
    // Drops the row itself (after its blobs are gone), with its claims and owner tokens.
    virtual void removeImage(std::string_view id) = 0;
    // Rows in upload order, oldest first: at most `limit` after the row `afterId` (empty: from
    // the start). includeDeleted also lists rows marked deleted.
    virtual std::vector<ImageRecord> listImages(std::string_view afterId, std::size_t limit,
                                                bool includeDeleted) = 0;
    // Live rows uploaded before `before`, oldest first, at most `limit`.
    virtual std::vector<ImageRecord> imagesOlderThan(std::int64_t before, std::size_t limit) = 0;
    // Live rows whose expiry is at or before `now`, soonest first, at most `limit`.
    virtual std::vector<ImageRecord> imagesExpiredBy(std::int64_t now, std::size_t limit) = 0;
    // True when some row (deleted or not) names this blob (as image or preview).
    virtual bool blobReferenced(std::string_view blobName) = 0;

    // One-time claim of ownership: only a hash of the secret is kept. consumeClaim succeeds at
    // most once per claim, atomically, even when several servers race, and never after
    // `expiresAt`.
    virtual void addClaim(std::string_view id, std::string_view claimHash, std::int64_t expiresAt) = 0;
    virtual bool consumeClaim(std::string_view id, std::string_view claimHash, std::int64_t now) = 0;
    // Owner tokens (hashes of the cookie value) that may delete the image.
    virtual void addOwnerToken(std::string_view id, std::string_view tokenHash, std::int64_t expiresAt) = 0;
    virtual bool isOwner(std::string_view id, std::string_view tokenHash, std::int64_t now) = 0;
    // True when some image names this token hash as an owner: the token is one the server gave
    // out and has not expired.
    virtual bool ownerTokenKnown(std::string_view tokenHash, std::int64_t now) = 0;

    // Adds `amount` to the counter and returns its new value, atomically.
    virtual std::uint64_t addToCounter(CounterKind kind, std::string_view address, std::int64_t window,
                                       std::uint64_t amount) = 0;
    virtual std::uint64_t readCounter(CounterKind kind, std::string_view address, std::int64_t window) = 0;
    // Takes `amount` off the counter (never below zero) and returns its new value, atomically.
    virtual std::uint64_t subtractFromCounter(CounterKind kind, std::string_view address, std::int64_t window,
                                              std::uint64_t amount) = 0;
    // Forgets counters of windows before the given ones, expired claims and owner tokens.
    virtual void pruneExpired(std::int64_t minuteBefore, std::int64_t dayBefore, std::int64_t now) = 0;

    // Upload tokens. addToken is false when a token of that name exists. An image row naming a
    // token (ImageRecord::token) adds itself to that token's counts and last use in the same
    // commit as the row.
    virtual bool addToken(const UploadToken& token) = 0;
    virtual std::optional<UploadToken> findTokenByHash(std::string_view hash) = 0;
    virtual std::vector<UploadToken> listTokens() = 0;
    // Forgets the token; false when there was none. Its images stay.
    virtual bool revokeToken(std::string_view name) = 0;

    virtual StoreStats stats() = 0;
    // Writes and reads back something small; false (with the reason) when that fails.
    virtual bool healthCheck(std::string& why) = 0;
    // What the database finds wrong with its own files, one line each; empty when nothing, or
    // when the store cannot look (a database server checks its own pages).
    virtual std::vector<std::string> integrityProblems() { return {}; }
};

// Calls `visit` with every row in upload order, `page` rows to a query (keyset paging by id, so
// rows written meanwhile neither repeat nor shift the rest). includeDeleted as for listImages.
template <class Visit>
void ForEachImage(MetadataStore& meta, bool includeDeleted, std::size_t page, Visit&& visit) {
    std::string after;
    for (;;) {
        const auto rows = meta.listImages(after, page, includeDeleted);
        if (rows.empty()) return;
        after = rows.back().id;
        for (const ImageRecord& r : rows) visit(r);
    }
}

struct BlobInfo {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // Unix seconds
};

// Reads one stored blob, or a byte range of it, from its start to its end.
class BlobReader {
public:
    virtual ~BlobReader() = default;
    // Bytes this reader delivers in all (the range's length).
    virtual std::uint64_t length() const = 0;
    // Up to capacity bytes, 0 at the end. Throws StorageError.
    virtual std::size_t read(char* buffer, std::size_t capacity) = 0;
    // A local file that holds the bytes still to be read from filePosition() on, so that they
    // can go to a socket without passing through the program (sendfile); -1 when there is none.
    virtual int fileDescriptor() const { return -1; }
    virtual std::uint64_t filePosition() const { return 0; }
};

class BlobStore {
public:
    virtual ~BlobStore() = default;

    // Blob names are made by the server: 1 to 128 of [A-Za-z0-9._-], not starting with '.'.
    // Implementations refuse (StorageError) any other name, so no request text can become a
    // path or an object key of its choosing.
    static bool ValidName(std::string_view name) {
        if (name.empty() || name.size() > 128 || name.front() == '.') return false;
        for (char c : name) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '.' || c == '_' || c == '-';
            if (!ok) return false;
        }
        return true;
    }

    // Stores the finished local file under `name`; durable when it returns. The store may move
    // the file (it is then gone from `file`) or copy it; the caller removes what is left. The
    // file lies in the folder spoolFolder() names.
    virtual void putFile(std::string_view name, const std::filesystem::path& file) = 0;
    // Stores small bytes (previews) under `name`; durable when it returns.
    virtual void putBytes(std::string_view name, std::string_view bytes) = 0;
    // The blob's size, nullopt when it does not exist.
    virtual std::optional<std::uint64_t> size(std::string_view name) = 0;
    // Bytes [offset, offset + length) of the blob; nullptr when it does not exist. The range
    // must lie inside the blob.
    virtual std::unique_ptr<BlobReader> open(std::string_view name, std::uint64_t offset,
                                             std::uint64_t length) = 0;
    // Removes the blob; true when it was there. Removing a missing blob is not an error.
    virtual bool remove(std::string_view name) = 0;
    // Every stored blob, for the sweeper that removes blobs no row names.
    virtual std::vector<BlobInfo> list() = 0;
    // A local folder for uploads in progress, on the same file system as the store when it
    // keeps files (so putFile can rename). Its leftovers are removed at start-up.
    virtual std::filesystem::path spoolFolder() = 0;
    virtual bool healthCheck(std::string& why) = 0;
};

}  // namespace tivolen::server
