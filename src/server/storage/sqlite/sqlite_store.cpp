// The SQLite metadata store: the schema and its additions, each query of MetadataStore, and the
// online backup.
#include "server/storage/sqlite/sqlite_store.h"

#include <sqlite3.h>

#include <ctime>

#include "core/failure.h"
#include "server/storage/sqlite/full_disk.h"

namespace tivolen::server {

using sqlite::Connection;
using sqlite::Exec;
using sqlite::Run;
using sqlite::Stmt;
using sqlite::Transaction;

namespace {

// An image's row with its claims and owner tokens; claims are written before their row exists
// (see addClaim), so they name the id rather than reference the row.
void DropRows(Connection& c, std::string_view id) {
    // These are three separate statements, so both callers wrap the call in a Transaction; without
    // one, a failure midway would leave an image stripped of its claims or owners.
    for (const char* sql : {"DELETE FROM claims WHERE id = ?", "DELETE FROM owners WHERE id = ?",
                            "DELETE FROM images WHERE id = ?"})
        Run(c, sql, id);
}

// The order is a contract with Row, which reads by position: 0 is id, 9 is deleted, 12 is token. A
// new column goes at the end here and in Row together. The table's own order differs (it starts
// with seq), so SELECT * would not do.
constexpr const char* kColumns =
    "id, blob, thumb, size, width, height, name, uploaded, uploader, deleted, delete_hash, expires, token";

// The statement must be standing on a row, that is, step() has just returned true. SQLite stores
// signed 64-bit integers, so sizes and dimensions are cast back to the unsigned types they were
// bound from.
ImageRecord Row(const Stmt& s) {
    ImageRecord r;
    r.id = s.text(0);
    r.blobName = s.text(1);
    r.thumbName = s.text(2);
    r.size = static_cast<std::uint64_t>(s.integer(3));
    r.width = static_cast<std::uint32_t>(s.integer(4));
    r.height = static_cast<std::uint32_t>(s.integer(5));
    r.originalName = s.text(6);
    r.uploadedAt = s.integer(7);
    r.uploader = s.text(8);
    r.deleted = s.integer(9) != 0;
    r.deleteHash = s.text(10);
    r.expiresAt = s.integer(11);
    r.token = s.text(12);
    return r;
}

// Every image row the query "SELECT <columns> FROM images <rest>" gives, with its parameters in
// order.
template <class... Args>
std::vector<ImageRecord> Images(Connection& c, const std::string& rest, const Args&... args) {
    // The whole SQL text is the key of the connection's statement map. Values therefore belong in
    // `args`, not in `rest`: spliced into the text, each new value would prepare and keep another
    // statement.
    Stmt s(c, std::string("SELECT ") + kColumns + " FROM images " + rest);
    int i = 0;
    (s.bind(++i, args), ...);
    std::vector<ImageRecord> out;
    while (s.step()) out.push_back(Row(s));
    return out;
}

// TokenRow reads these by position, as Row does with kColumns.
constexpr const char* kTokenColumns = "name, hash, created, expires, last_used, uploads, bytes";

UploadToken TokenRow(const Stmt& s) {
    UploadToken t;
    t.name = s.text(0);
    t.hash = s.text(1);
    t.createdAt = s.integer(2);
    t.expiresAt = s.integer(3);
    t.lastUsed = s.integer(4);
    t.uploads = static_cast<std::uint64_t>(s.integer(5));
    t.bytes = static_cast<std::uint64_t>(s.integer(6));
    return t;
}

}  // namespace

// The steps depend on their order: room is freed before opening, the writer creates the file and
// brings the schema up to date, and only then does the reader open, since a read-only connection
// cannot create anything. The reserve is made last, once the database has taken the room it needs.
SqliteMetadataStore::SqliteMetadataStore(const std::filesystem::path& file)
    : reserve_(file.string() + ".reserve") {
    // On a full disk even opening needs a little room, and a tool opening it there is most
    // likely the administrator come to delete.
    if (sqlite::FreeBytes(file.parent_path().empty() ? "." : file.parent_path()) < sqlite::kOpenRoom)
        sqlite::ReleaseReserve(reserve_);
    db_ =
        sqlite::Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, "cannot open");
    // Another process may hold the write lock; SQLite keeps trying for up to 5000 ms before the
    // statement fails as busy.
    sqlite3_busy_timeout(db_.db.get(), 5000);
    Exec(db_, "PRAGMA journal_mode=WAL");
    // FULL: a commit in WAL mode is synced before it returns, so an acknowledged upload's row
    // survives power loss, not only a crash of the process.
    Exec(db_, "PRAGMA synchronous=FULL");
    Exec(db_, "PRAGMA foreign_keys=ON");
    // AUTOINCREMENT never hands out a seq again, even after its row is deleted, so seq is a stable
    // upload order to page by. IF NOT EXISTS leaves an existing table as it is, so a column added
    // to this text alone would not reach older databases. delete_hash, expires and token come from
    // the ALTER TABLE steps below, for new databases too.
    Exec(db_,
         "CREATE TABLE IF NOT EXISTS images ("
         " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
         " id TEXT NOT NULL UNIQUE, blob TEXT NOT NULL, thumb TEXT NOT NULL DEFAULT '',"
         " size INTEGER NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL,"
         " name TEXT NOT NULL DEFAULT '', uploaded INTEGER NOT NULL, uploader TEXT NOT NULL DEFAULT '',"
         " deleted INTEGER NOT NULL DEFAULT 0);"
         "CREATE INDEX IF NOT EXISTS images_blob ON images(blob);"
         "CREATE INDEX IF NOT EXISTS images_thumb ON images(thumb);"
         "CREATE INDEX IF NOT EXISTS images_uploaded ON images(uploaded);"
         "CREATE TABLE IF NOT EXISTS claims (id TEXT NOT NULL, hash TEXT NOT NULL, expires INTEGER NOT "
         "NULL,"
         " PRIMARY KEY (id, hash));"
         "CREATE TABLE IF NOT EXISTS owners (id TEXT NOT NULL, hash TEXT NOT NULL, expires INTEGER NOT "
         "NULL,"
         " PRIMARY KEY (id, hash));"
         "CREATE INDEX IF NOT EXISTS owners_hash ON owners(hash);"
         "CREATE TABLE IF NOT EXISTS health (k INTEGER PRIMARY KEY, v INTEGER NOT NULL);"
         "CREATE TABLE IF NOT EXISTS tokens (name TEXT PRIMARY KEY, hash TEXT NOT NULL UNIQUE,"
         " created INTEGER NOT NULL, expires INTEGER NOT NULL DEFAULT 0, last_used INTEGER NOT NULL "
         "DEFAULT 0,"
         " uploads INTEGER NOT NULL DEFAULT 0, bytes INTEGER NOT NULL DEFAULT 0);");
    // The log is cut back to this size whenever a checkpoint resets it, so what a burst of
    // uploads grew does not stay taken.
    Exec(db_, "PRAGMA journal_size_limit=1048576");
    // Added after the first release: a data folder of an older warehouse gets the column, its
    // images with no deletion address.
    // So are the expiry times: older images never expire (0).
    bool hasDeleteHash = false, hasExpires = false, hasToken = false;
    {
        // The block ends this statement before the ALTER TABLE steps, so no read of the schema is
        // still open when they change it.
        Stmt info(db_, "SELECT name FROM pragma_table_info('images')");
        while (info.step()) {
            hasDeleteHash = hasDeleteHash || info.text(0) == "delete_hash";
            hasExpires = hasExpires || info.text(0) == "expires";
            hasToken = hasToken || info.text(0) == "token";
        }
    }
    if (!hasDeleteHash) Exec(db_, "ALTER TABLE images ADD COLUMN delete_hash TEXT NOT NULL DEFAULT ''");
    if (!hasExpires) Exec(db_, "ALTER TABLE images ADD COLUMN expires INTEGER NOT NULL DEFAULT 0");
    // This has to follow the step that adds the column. The index holds only images that expire,
    // and imagesExpiredBy repeats `expires > 0` so that SQLite can use it.
    Exec(db_, "CREATE INDEX IF NOT EXISTS images_expires ON images(expires) WHERE expires > 0");
    // Likewise the upload token an image came with.
    if (!hasToken) Exec(db_, "ALTER TABLE images ADD COLUMN token TEXT NOT NULL DEFAULT ''");
    reader_ = sqlite::Open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, "cannot open for reading");
    sqlite3_busy_timeout(reader_.db.get(), 5000);
    sqlite::KeepReserve(reserve_);
}

void SqliteMetadataStore::insertImage(const ImageRecord& r) {
    // Declared before `forget` and so destroyed after it: the pending claim is erased while the
    // mutex is still held, also when the insert throws.
    std::lock_guard lock(mutex_);
    // Its claim goes in with the row or not at all: either way it is pending no longer.
    const ScopeExit forget([&] { pendingClaims_.erase(r.id); });
    // An upload frees no room, so it passes false and cannot spend the reserve. It gets one more
    // try after the log is cut back, then DiskFullError goes to the caller.
    sqlite::RetryWhenFull(db_.db.get(), reserve_, false, [&] { insertLocked(r); });
}

// The caller holds mutex_. This may run twice for one image, so it only reads pendingClaims_ and
// leaves the erasing to insertImage; a claim erased here would be missing from the second try.
void SqliteMetadataStore::insertLocked(const ImageRecord& r) {
    Transaction transaction(db_);
    {
        // The inner block ends the statements before the commit, and on an exception before the
        // rollback, because `transaction` was declared first.
        Stmt s(db_,
               "INSERT INTO images (id, blob, thumb, size, width, height, name, uploaded, uploader, deleted,"
               " delete_hash, expires, token) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        s.bind(1, r.id).bind(2, r.blobName).bind(3, r.thumbName).bind(4, static_cast<std::int64_t>(r.size));
        s.bind(5, static_cast<std::int64_t>(r.width)).bind(6, static_cast<std::int64_t>(r.height));
        s.bind(7, r.originalName)
            .bind(8, r.uploadedAt)
            .bind(9, r.uploader)
            .bind(10, std::int64_t{r.deleted ? 1 : 0})
            .bind(11, r.deleteHash)
            .bind(12, r.expiresAt)
            .bind(13, r.token);
        s.step();
        // An upload of 500 bytes adds 1 to uploads and 500 to bytes. If the token has been revoked
        // meanwhile, the UPDATE matches no row and the image is stored all the same.
        if (!r.token.empty()) {
            // In the row's commit: a token's counts never miss an image or count one twice.
            Stmt t(
                db_,
                "UPDATE tokens SET uploads = uploads + 1, bytes = bytes + ?, last_used = ? WHERE name = ?");
            t.bind(1, static_cast<std::int64_t>(r.size)).bind(2, r.uploadedAt).bind(3, r.token);
            t.step();
        }
        // The pair holds the claim's hash and its expiry. An image without a pending claim simply
        // gets no claims row.
        if (auto it = pendingClaims_.find(r.id); it != pendingClaims_.end()) {
            Stmt c(db_, "INSERT OR REPLACE INTO claims (id, hash, expires) VALUES (?, ?, ?)");
            c.bind(1, r.id).bind(2, it->second.first).bind(3, it->second.second);
            c.step();
        }
    }
    transaction.commit();
}

// Takes readMutex_ and reader_, not mutex_ and db_, so it sees committed rows only. Rows marked
// deleted are returned too; the caller has to look at `deleted`.
std::optional<ImageRecord> SqliteMetadataStore::findImage(std::string_view id) {
    std::lock_guard lock(readMutex_);
    Stmt s(reader_, (std::string("SELECT ") + kColumns + " FROM images WHERE id = ?").c_str());
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return Row(s);
}

// Returns true just for the call that turned the flag from 0 to 1, so of two concurrent deletes
// one wins. An unknown id gives false. The row itself stays until removeImage.
bool SqliteMetadataStore::markDeleted(std::string_view id) {
    std::lock_guard lock(mutex_);
    bool marked = false;
    sqlite::RetryWhenFull(db_.db.get(), reserve_, true, [&] {
        Run(db_, "UPDATE images SET deleted = 1 WHERE id = ? AND deleted = 0", id);
        // The count belongs to the connection's latest write, so it must be read under the same
        // lock, before another statement changes it.
        marked = sqlite3_changes(db_.db.get()) == 1;
    });
    return marked;
}

void SqliteMetadataStore::removeImage(std::string_view id) {
    std::lock_guard lock(mutex_);
    // The write may run up to three times: at first, after the log is cut back, and after the
    // reserve is released. Each run is a fresh transaction, the failed one having been rolled
    // back.
    sqlite::RetryWhenFull(db_.db.get(), reserve_, true, [&] {
        Transaction transaction(db_);
        DropRows(db_, id);
        transaction.commit();
    });
    // The image's files are gone by now: room to put the reserve back if it was spent.
    sqlite::KeepReserve(reserve_);
}

std::vector<ImageRecord> SqliteMetadataStore::listImages(std::string_view afterId, std::size_t limit,
                                                         bool includeDeleted) {
    std::lock_guard lock(mutex_);
    // Pages by position rather than by offset: if `afterId` has seq 7, the page starts at the next
    // higher seq, and rows deleted earlier shift nothing. An id with no row gives 0, which starts
    // from the first image.
    std::string where = "WHERE seq > COALESCE((SELECT seq FROM images WHERE id = ?), 0)";
    if (!includeDeleted) where += " AND deleted = 0";
    where += " ORDER BY seq LIMIT ?";
    return Images(db_, where, afterId, static_cast<std::int64_t>(limit));
}

std::vector<ImageRecord> SqliteMetadataStore::imagesOlderThan(std::int64_t before, std::size_t limit) {
    std::lock_guard lock(mutex_);
    // The limit is strict: an image uploaded exactly at `before` is left out. The oldest come
    // first, with seq settling ties, so a limited batch is predictable.
    return Images(db_, "WHERE deleted = 0 AND uploaded < ? ORDER BY uploaded, seq LIMIT ?", before,
                  static_cast<std::int64_t>(limit));
}

std::vector<ImageRecord> SqliteMetadataStore::imagesExpiredBy(std::int64_t now, std::size_t limit) {
    std::lock_guard lock(mutex_);
    // Here the limit is inclusive: an image with expires 100 is returned at now 100. Zero means no
    // expiry and is excluded.
    return Images(db_, "WHERE deleted = 0 AND expires > 0 AND expires <= ? ORDER BY expires, seq LIMIT ?",
                  now, static_cast<std::int64_t>(limit));
}

bool SqliteMetadataStore::blobReferenced(std::string_view blobName) {
    std::lock_guard lock(mutex_);
    // ?1 is bound once and used twice. Rows marked deleted count as references as well, so a blob
    // stays referenced until removeImage drops the row.
    return Run(db_, "SELECT 1 FROM images WHERE blob = ?1 OR thumb = ?1 LIMIT 1", blobName);
}

void SqliteMetadataStore::addClaim(std::string_view id, std::string_view claimHash, std::int64_t expiresAt) {
    std::lock_guard lock(mutex_);
    // Before the row exists the claim waits in memory, one per id, and a later call replaces it.
    // Once the row exists it goes straight to the table, where an image can hold several claims
    // with different hashes and the same hash just gets a new expiry.
    if (!Run(db_, "SELECT 1 FROM images WHERE id = ?", id)) {
        // Written with the image's row (insertImage), in the same commit.
        pendingClaims_[std::string(id)] = {std::string(claimHash), expiresAt};
        return;
    }
    Run(db_, "INSERT OR REPLACE INTO claims (id, hash, expires) VALUES (?, ?, ?)", id, claimHash, expiresAt);
}

bool SqliteMetadataStore::consumeClaim(std::string_view id, std::string_view claimHash, std::int64_t now) {
    std::lock_guard lock(mutex_);
    // One statement: the row goes and the count says whether this caller took it.
    Run(db_, "DELETE FROM claims WHERE id = ? AND hash = ? AND expires >= ?", id, claimHash, now);
    // (id, hash) is the primary key, so the count is 0 or 1. A claim with expires 100 still works
    // at now 100, and pruneExpired removes it from 101 on.
    return sqlite3_changes(db_.db.get()) == 1;
}

void SqliteMetadataStore::addOwnerToken(std::string_view id, std::string_view tokenHash,
                                        std::int64_t expiresAt) {
    std::lock_guard lock(mutex_);
    // Adding the same token again renews its expiry. Nothing checks that the image exists.
    Run(db_, "INSERT OR REPLACE INTO owners (id, hash, expires) VALUES (?, ?, ?)", id, tokenHash, expiresAt);
}

bool SqliteMetadataStore::isOwner(std::string_view id, std::string_view tokenHash, std::int64_t now) {
    std::lock_guard lock(mutex_);
    return Run(db_, "SELECT 1 FROM owners WHERE id = ? AND hash = ? AND expires >= ?", id, tokenHash, now);
}

bool SqliteMetadataStore::ownerTokenKnown(std::string_view tokenHash, std::int64_t now) {
    std::lock_guard lock(mutex_);
    // Asks whether the token owns any image at all. The primary key starts with id and is no help
    // here, hence the owners_hash index.
    return Run(db_, "SELECT 1 FROM owners WHERE hash = ? AND expires >= ? LIMIT 1", tokenHash, now);
}

std::uint64_t SqliteMetadataStore::addToCounter(CounterKind kind, std::string_view address,
                                                std::int64_t window, std::uint64_t amount) {
    std::lock_guard lock(mutex_);
    // A missing counter starts at 0, and the new total is returned: 3 plus 2 gives 5. Adding and
    // reading under one lock means concurrent callers each see their own addition counted.
    return counters_[{static_cast<int>(kind), std::string(address), window}] += amount;
}

std::uint64_t SqliteMetadataStore::readCounter(CounterKind kind, std::string_view address,
                                               std::int64_t window) {
    std::lock_guard lock(mutex_);
    // Uses find rather than [], so that merely asking does not create an entry.
    const auto it = counters_.find({static_cast<int>(kind), std::string(address), window});
    return it == counters_.end() ? 0 : it->second;
}

std::uint64_t SqliteMetadataStore::subtractFromCounter(CounterKind kind, std::string_view address,
                                                       std::int64_t window, std::uint64_t amount) {
    std::lock_guard lock(mutex_);
    const auto it = counters_.find({static_cast<int>(kind), std::string(address), window});
    if (it == counters_.end()) return 0;
    // Takes off at most what is there: 3 minus 5 leaves 0, where plain unsigned subtraction would
    // wrap to a huge number.
    it->second -= std::min(it->second, amount);
    return it->second;
}

void SqliteMetadataStore::pruneExpired(std::int64_t minuteBefore, std::int64_t dayBefore, std::int64_t now) {
    std::lock_guard lock(mutex_);
    for (auto it = counters_.begin(); it != counters_.end();) {
        const auto& [kind, address, window] = it->first;
        // Per-minute windows are measured against one cutoff and every other kind against the
        // other, so the two arguments must not be swapped. A window equal to its cutoff is kept.
        const bool old = kind == static_cast<int>(CounterKind::UploadsPerMinute) ? window < minuteBefore
                                                                                 : window < dayBefore;
        // erase returns the next entry. The names bound above refer into the erased one, so `old`
        // is worked out first.
        it = old ? counters_.erase(it) : std::next(it);
    }
    // A claim whose upload never got its row (the row failed) is forgotten once expired.
    for (auto it = pendingClaims_.begin(); it != pendingClaims_.end();)
        it = it->second.second < now ? pendingClaims_.erase(it) : std::next(it);
    // Each DELETE commits by itself, and repeating one that succeeded does no harm, so a retry
    // needs no transaction around the pair.
    sqlite::RetryWhenFull(db_.db.get(), reserve_, true, [&] {
        for (const char* sql :
             {"DELETE FROM claims WHERE expires < ?", "DELETE FROM owners WHERE expires < ?"})
            Run(db_, sql, now);
    });
}

bool SqliteMetadataStore::addToken(const UploadToken& t) {
    std::lock_guard lock(mutex_);
    // Both the name and the hash are unique. A clash on either inserts nothing, the count is 0 and
    // the caller gets false, with the existing token untouched.
    Run(db_, "INSERT INTO tokens (name, hash, created, expires) VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING",
        t.name, t.hash, t.createdAt, t.expiresAt);
    return sqlite3_changes(db_.db.get()) == 1;
}

std::optional<UploadToken> SqliteMetadataStore::findTokenByHash(std::string_view hash) {
    std::lock_guard lock(mutex_);
    Stmt s(db_, (std::string("SELECT ") + kTokenColumns + " FROM tokens WHERE hash = ?").c_str());
    s.bind(1, hash);
    // Expired tokens are found as well; the caller has to compare expiresAt.
    if (!s.step()) return std::nullopt;
    return TokenRow(s);
}

std::vector<UploadToken> SqliteMetadataStore::listTokens() {
    std::lock_guard lock(mutex_);
    Stmt s(db_, (std::string("SELECT ") + kTokenColumns + " FROM tokens ORDER BY name").c_str());
    std::vector<UploadToken> out;
    while (s.step()) out.push_back(TokenRow(s));
    return out;
}

bool SqliteMetadataStore::revokeToken(std::string_view name) {
    std::lock_guard lock(mutex_);
    // Images uploaded with the token keep its name in their own row; only the token and its counts
    // go.
    Run(db_, "DELETE FROM tokens WHERE name = ?", name);
    return sqlite3_changes(db_.db.get()) == 1;
}

StoreStats SqliteMetadataStore::stats() {
    std::lock_guard lock(mutex_);
    StoreStats st;
    // With no images SUM, MIN and MAX are NULL, so COALESCE turns them into 0. Images marked
    // deleted are left out here and counted separately below.
    Stmt s(db_,
           "SELECT COUNT(*), COALESCE(SUM(size), 0), COALESCE(MIN(uploaded), 0), COALESCE(MAX(uploaded), 0)"
           " FROM images WHERE deleted = 0");
    if (s.step()) {
        st.images = static_cast<std::uint64_t>(s.integer(0));
        st.bytes = static_cast<std::uint64_t>(s.integer(1));
        st.oldest = s.integer(2);
        st.newest = s.integer(3);
    }
    Stmt d(db_, "SELECT COUNT(*) FROM images WHERE deleted = 1");
    if (d.step()) st.deleted = static_cast<std::uint64_t>(d.integer(0));
    return st;
}

bool SqliteMetadataStore::healthCheck(std::string& why) {
    try {
        std::lock_guard lock(mutex_);
        const std::int64_t stamp = static_cast<std::int64_t>(std::time(nullptr));
        // A real committed write, then a read of the same value, shows that the database does
        // both. The fixed key 1 replaces the same row each time, so repeated checks do not grow
        // the table.
        Run(db_, "INSERT OR REPLACE INTO health (k, v) VALUES (1, ?)", stamp);
        Stmt r(db_, "SELECT v FROM health WHERE k = 1");
        if (!r.step() || r.integer(0) != stamp) {
            why = "database read back a different value";
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
}

std::vector<std::string> SqliteMetadataStore::integrityProblems() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> problems;
    // A sound database gives the single row "ok", which is skipped, so an empty result means no
    // problems. The mutex is held throughout, but findImage carries on over its own connection.
    Stmt s(db_, "PRAGMA integrity_check");
    while (s.step()) {
        std::string line = s.text(0);
        if (line != "ok") problems.push_back(std::move(line));
    }
    return problems;
}

void SqliteMetadataStore::backupTo(const std::filesystem::path& file,
                                   const std::function<bool(const ImageRecord&)>& keep) {
    std::error_code ec;
    // The backup replaces the whole content of its destination, so an existing file is refused.
    if (std::filesystem::exists(file, ec)) throw StorageError(file.string() + " exists already");
    Connection dest = sqlite::Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "cannot open");
    {
        std::lock_guard lock(mutex_);
        sqlite3_backup* backup = sqlite3_backup_init(dest.db.get(), "main", db_.db.get(), "main");
        if (!backup) throw StorageError(std::string("backup: ") + sqlite3_errmsg(dest.db.get()));
        // Every page in one step: one read snapshot of the source from start to end.
        int rc = SQLITE_OK;
        // -1 asks for all remaining pages. Busy and locked are passing states, tried again after
        // 50 ms; any other code ends the loop, and only SQLITE_DONE is success.
        while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED)
            sqlite3_sleep(50);
        // Comes before the check on rc, so the backup handle is released on failure too.
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE) throw StorageError(std::string("backup: ") + sqlite3_errstr(rc));
    }
    // The ids are gathered first and deleted afterwards, so the table does not change while it is
    // being read. The store's mutex is already released, so a slow `keep` holds up no uploads.
    std::vector<std::string> dropped;
    {
        Stmt s(dest, (std::string("SELECT ") + kColumns + " FROM images ORDER BY seq").c_str());
        while (s.step()) {
            const ImageRecord r = Row(s);
            if (!keep(r)) dropped.push_back(r.id);
        }
    }
    Transaction transaction(dest);
    for (const std::string& id : dropped) DropRows(dest, id);
    transaction.commit();
    // The copied pages carry the source's WAL setting. Leaving WAL mode folds the log into the
    // file and removes it, which needs the transaction above to be finished.
    Exec(dest, "PRAGMA journal_mode=DELETE");
}

}  // namespace tivolen::server
