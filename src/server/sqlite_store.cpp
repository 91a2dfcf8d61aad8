#include "server/sqlite_store.h"

#include <sqlite3.h>

#include <ctime>

namespace tivolen::server {

namespace {

using StmtCache = std::map<std::string, sqlite3_stmt*, std::less<>>;

// A statement prepared once per database and kept in `cache` (parsing the SQL costs more than
// running these), reset for its next use when this ends.
class Stmt {
public:
    Stmt(sqlite3* db, StmtCache& cache, std::string_view sql) : db_(db) {
        const auto it = cache.find(sql);
        if (it != cache.end()) {
            stmt_ = it->second;
            return;
        }
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
            throw StorageError(std::string("database: ") + sqlite3_errmsg(db));
        cache.emplace(std::string(sql), stmt_);
    }
    ~Stmt() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, std::string_view s) {
        sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(int i, std::int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    // true while there is a row.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw StorageError(std::string("database: ") + sqlite3_errmsg(db_));
    }
    std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::string text(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs one statement with its parameters in order; true when it gave a row.
template <class... Args>
bool Run(sqlite3* db, StmtCache& cache, const char* sql, const Args&... args) {
    Stmt s(db, cache, sql);
    int i = 0;
    (s.bind(++i, args), ...);
    return s.step();
}

void Exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string what = err ? err : "unknown error";
        sqlite3_free(err);
        throw StorageError("database: " + what);
    }
}

constexpr const char* kColumns = "id, blob, thumb, size, width, height, name, uploaded, uploader, deleted";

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
    return r;
}

}  // namespace

SqliteMetadataStore::SqliteMetadataStore(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string what = db_ ? sqlite3_errmsg(db_) : "cannot open";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StorageError("database " + file.string() + ": " + what);
    }
    sqlite3_busy_timeout(db_, 5000);
    try {
        Exec(db_, "PRAGMA journal_mode=WAL");
        // FULL: a commit in WAL mode is synced before it returns, so an acknowledged upload's row
        // survives power loss, not only a crash of the process.
        Exec(db_, "PRAGMA synchronous=FULL");
        Exec(db_, "PRAGMA foreign_keys=ON");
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
             "CREATE TABLE IF NOT EXISTS health (k INTEGER PRIMARY KEY, v INTEGER NOT NULL);");
        if (sqlite3_open_v2(file.c_str(), &reader_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) !=
            SQLITE_OK)
            throw StorageError("database " + file.string() + ": " +
                               (reader_ ? sqlite3_errmsg(reader_) : "cannot open for reading"));
        sqlite3_busy_timeout(reader_, 5000);
    } catch (...) {
        sqlite3_close(reader_);
        reader_ = nullptr;
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

SqliteMetadataStore::~SqliteMetadataStore() {
    for (auto& [sql, stmt] : readStatements_) sqlite3_finalize(stmt);
    sqlite3_close(reader_);
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

void SqliteMetadataStore::insertImage(const ImageRecord& r) {
    std::lock_guard lock(mutex_);
    Exec(db_, "BEGIN IMMEDIATE");
    try {
        Stmt s(db_, statements_,
               "INSERT INTO images (id, blob, thumb, size, width, height, name, uploaded, uploader, deleted)"
               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        s.bind(1, r.id).bind(2, r.blobName).bind(3, r.thumbName).bind(4, static_cast<std::int64_t>(r.size));
        s.bind(5, static_cast<std::int64_t>(r.width)).bind(6, static_cast<std::int64_t>(r.height));
        s.bind(7, r.originalName)
            .bind(8, r.uploadedAt)
            .bind(9, r.uploader)
            .bind(10, std::int64_t{r.deleted ? 1 : 0});
        s.step();
        if (auto it = pendingClaims_.find(r.id); it != pendingClaims_.end()) {
            Stmt c(db_, statements_, "INSERT OR REPLACE INTO claims (id, hash, expires) VALUES (?, ?, ?)");
            c.bind(1, r.id).bind(2, it->second.first).bind(3, it->second.second);
            c.step();
        }
        Exec(db_, "COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        pendingClaims_.erase(r.id);
        throw;
    }
    pendingClaims_.erase(r.id);
}

std::optional<ImageRecord> SqliteMetadataStore::findImage(std::string_view id) {
    std::lock_guard lock(readMutex_);
    Stmt s(reader_, readStatements_,
           (std::string("SELECT ") + kColumns + " FROM images WHERE id = ?").c_str());
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return Row(s);
}

bool SqliteMetadataStore::markDeleted(std::string_view id) {
    std::lock_guard lock(mutex_);
    Run(db_, statements_, "UPDATE images SET deleted = 1 WHERE id = ? AND deleted = 0", id);
    return sqlite3_changes(db_) == 1;
}

void SqliteMetadataStore::removeImage(std::string_view id) {
    std::lock_guard lock(mutex_);
    Exec(db_, "BEGIN IMMEDIATE");
    try {
        for (const char* sql : {"DELETE FROM claims WHERE id = ?", "DELETE FROM owners WHERE id = ?",
                                "DELETE FROM images WHERE id = ?"})
            Run(db_, statements_, sql, id);
        Exec(db_, "COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::vector<ImageRecord> SqliteMetadataStore::listImages(std::string_view afterId, std::size_t limit,
                                                         bool includeDeleted) {
    std::lock_guard lock(mutex_);
    std::string sql = std::string("SELECT ") + kColumns +
                      " FROM images WHERE seq > COALESCE((SELECT seq FROM images WHERE id = ?), 0)";
    if (!includeDeleted) sql += " AND deleted = 0";
    sql += " ORDER BY seq LIMIT ?";
    Stmt s(db_, statements_, sql);
    s.bind(1, afterId).bind(2, static_cast<std::int64_t>(limit));
    std::vector<ImageRecord> out;
    while (s.step()) out.push_back(Row(s));
    return out;
}

std::vector<ImageRecord> SqliteMetadataStore::imagesOlderThan(std::int64_t before, std::size_t limit) {
    std::lock_guard lock(mutex_);
    Stmt s(db_, statements_,
           (std::string("SELECT ") + kColumns +
            " FROM images WHERE deleted = 0 AND uploaded < ? ORDER BY uploaded, seq LIMIT ?")
               .c_str());
    s.bind(1, before).bind(2, static_cast<std::int64_t>(limit));
    std::vector<ImageRecord> out;
    while (s.step()) out.push_back(Row(s));
    return out;
}

bool SqliteMetadataStore::blobReferenced(std::string_view blobName) {
    std::lock_guard lock(mutex_);
    return Run(db_, statements_, "SELECT 1 FROM images WHERE blob = ?1 OR thumb = ?1 LIMIT 1", blobName);
}

void SqliteMetadataStore::addClaim(std::string_view id, std::string_view claimHash, std::int64_t expiresAt) {
    std::lock_guard lock(mutex_);
    if (!Run(db_, statements_, "SELECT 1 FROM images WHERE id = ?", id)) {
        // Written with the image's row (insertImage), in the same commit.
        pendingClaims_[std::string(id)] = {std::string(claimHash), expiresAt};
        return;
    }
    Run(db_, statements_, "INSERT OR REPLACE INTO claims (id, hash, expires) VALUES (?, ?, ?)", id, claimHash,
        expiresAt);
}

bool SqliteMetadataStore::consumeClaim(std::string_view id, std::string_view claimHash, std::int64_t now) {
    std::lock_guard lock(mutex_);
    // One statement: the row goes and the count says whether this caller took it.
    Run(db_, statements_, "DELETE FROM claims WHERE id = ? AND hash = ? AND expires >= ?", id, claimHash,
        now);
    return sqlite3_changes(db_) == 1;
}

void SqliteMetadataStore::addOwnerToken(std::string_view id, std::string_view tokenHash,
                                        std::int64_t expiresAt) {
    std::lock_guard lock(mutex_);
    Run(db_, statements_, "INSERT OR REPLACE INTO owners (id, hash, expires) VALUES (?, ?, ?)", id, tokenHash,
        expiresAt);
}

bool SqliteMetadataStore::isOwner(std::string_view id, std::string_view tokenHash, std::int64_t now) {
    std::lock_guard lock(mutex_);
    return Run(db_, statements_, "SELECT 1 FROM owners WHERE id = ? AND hash = ? AND expires >= ?", id,
               tokenHash, now);
}

std::uint64_t SqliteMetadataStore::addToCounter(CounterKind kind, std::string_view address,
                                                std::int64_t window, std::uint64_t amount) {
    std::lock_guard lock(mutex_);
    return counters_[{static_cast<int>(kind), std::string(address), window}] += amount;
}

std::uint64_t SqliteMetadataStore::readCounter(CounterKind kind, std::string_view address,
                                               std::int64_t window) {
    std::lock_guard lock(mutex_);
    const auto it = counters_.find({static_cast<int>(kind), std::string(address), window});
    return it == counters_.end() ? 0 : it->second;
}

void SqliteMetadataStore::pruneExpired(std::int64_t minuteBefore, std::int64_t dayBefore, std::int64_t now) {
    std::lock_guard lock(mutex_);
    for (auto it = counters_.begin(); it != counters_.end();) {
        const auto& [kind, address, window] = it->first;
        const bool old = kind == static_cast<int>(CounterKind::UploadsPerMinute) ? window < minuteBefore
                                                                                 : window < dayBefore;
        it = old ? counters_.erase(it) : std::next(it);
    }
    // A claim whose upload never got its row (the row failed) is forgotten once expired.
    for (auto it = pendingClaims_.begin(); it != pendingClaims_.end();)
        it = it->second.second < now ? pendingClaims_.erase(it) : std::next(it);
    for (const char* sql : {"DELETE FROM claims WHERE expires < ?", "DELETE FROM owners WHERE expires < ?"})
        Run(db_, statements_, sql, now);
}

StoreStats SqliteMetadataStore::stats() {
    std::lock_guard lock(mutex_);
    StoreStats st;
    Stmt s(db_, statements_,
           "SELECT COUNT(*), COALESCE(SUM(size), 0), COALESCE(MIN(uploaded), 0), COALESCE(MAX(uploaded), 0)"
           " FROM images WHERE deleted = 0");
    if (s.step()) {
        st.images = static_cast<std::uint64_t>(s.integer(0));
        st.bytes = static_cast<std::uint64_t>(s.integer(1));
        st.oldest = s.integer(2);
        st.newest = s.integer(3);
    }
    Stmt d(db_, statements_, "SELECT COUNT(*) FROM images WHERE deleted = 1");
    if (d.step()) st.deleted = static_cast<std::uint64_t>(d.integer(0));
    return st;
}

bool SqliteMetadataStore::healthCheck(std::string& why) {
    try {
        std::lock_guard lock(mutex_);
        const std::int64_t stamp = static_cast<std::int64_t>(std::time(nullptr));
        Run(db_, statements_, "INSERT OR REPLACE INTO health (k, v) VALUES (1, ?)", stamp);
        Stmt r(db_, statements_, "SELECT v FROM health WHERE k = 1");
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

}  // namespace tivolen::server
