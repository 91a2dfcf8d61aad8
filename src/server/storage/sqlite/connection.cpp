// Opening a database, preparing, binding and stepping statements, and SQLite's result codes
// turned into StorageError.
#include "server/storage/sqlite/connection.h"

namespace tivolen::server::sqlite {

namespace {

// Wraps SQLite's C calls so that failures become exceptions and statements are prepared once. A
// Stmt borrows its statement from the connection's map and hands it back reset, so two Stmts with
// the same SQL must not be alive together on one connection. Errors from stepping and from Exec
// tell a full disk apart, which is what the retry on a full disk relies on.
[[noreturn]] void ThrowFor(int rc, const std::string& what) {
    // The low byte of an extended result code is its primary code.
    if ((rc & 0xff) == SQLITE_FULL) throw DiskFullError(what);
    throw StorageError(what);
}

}  // namespace

Connection Open(const std::filesystem::path& file, int flags, const char* failed) {
    Connection c;
    if (sqlite3_open_v2(file.c_str(), c.db.put(), flags, nullptr) != SQLITE_OK)
        throw StorageError("database " + file.string() + ": " + (c.db ? sqlite3_errmsg(c.db.get()) : failed));
    return c;
}

Stmt::Stmt(Connection& c, std::string_view sql) : db_(c.db.get()) {
    const auto it = c.statements.find(sql);
    if (it != c.statements.end()) {
        stmt_ = it->second.get();
        return;
    }
    UniqueStatement made;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), made.put(), nullptr) != SQLITE_OK)
        throw StorageError(std::string("database: ") + sqlite3_errmsg(db_));
    stmt_ = made.get();
    c.statements.emplace(std::string(sql), std::move(made));
}

Stmt::~Stmt() {
    // Ends a read that stopped before its last row, which would otherwise keep its snapshot open.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Stmt& Stmt::bind(int i, std::string_view s) {
    sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
}

Stmt& Stmt::bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
}

bool Stmt::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    ThrowFor(sqlite3_extended_errcode(db_), std::string("database: ") + sqlite3_errmsg(db_));
}

std::string Stmt::text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    // A NULL column gives an empty string; the byte count keeps embedded zeros.
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}

void Exec(Connection& c, const char* sql) {
    char* err = nullptr;
    if (const int rc = sqlite3_exec(c.db.get(), sql, nullptr, nullptr, &err); rc != SQLITE_OK) {
        std::string what = err ? err : "unknown error";
        sqlite3_free(err);
        ThrowFor(rc, "database: " + what);
    }
}

}  // namespace tivolen::server::sqlite
