#pragma once
// The SQLite store's way of talking to a database: a connection that owns its prepared
// statements, statements bound and stepped with errors thrown as StorageError (DiskFullError
// when the disk is full, so a write can make room and try again), and a transaction that rolls
// back unless committed.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "server/common/owners.h"
#include "server/storage/storage.h"

namespace tivolen::server::sqlite {

// One open database and the statements prepared on it (parsing the SQL costs more than running
// these), kept for its life. SQLite closes a database only once its statements are finalized,
// so they always go first: `db` is declared first (destroyed last), and a connection moved over
// another drops the old statements before the old database.
struct Connection {
    UniqueSqlite db;
    std::map<std::string, UniqueStatement, std::less<>> statements;

    Connection() = default;
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&& other) noexcept {
        statements.clear();
        db = std::move(other.db);
        statements = std::move(other.statements);
        return *this;
    }
};

// Opens the database file; on failure the error names the file, and SQLite's own message when
// it got as far as a connection (`failed` when not).
Connection Open(const std::filesystem::path& file, int flags, const char* failed);

// The database could not grow: the disk (or the file system's quota) is full.
class DiskFullError : public StorageError {
public:
    using StorageError::StorageError;
};

// A statement prepared once per connection and kept with it, reset for its next use when this
// ends.
class Stmt {
public:
    Stmt(Connection& c, std::string_view sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, std::string_view s);
    Stmt& bind(int i, std::int64_t v);
    // true while there is a row.
    bool step();
    std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::string text(int col) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs one statement with its parameters in order; true when it gave a row.
template <class... Args>
bool Run(Connection& c, const char* sql, const Args&... args) {
    Stmt s(c, sql);
    int i = 0;
    (s.bind(++i, args), ...);
    return s.step();
}

// Runs statements without parameters (the schema, pragmas).
void Exec(Connection& c, const char* sql);

// BEGIN IMMEDIATE now, ROLLBACK when it ends without commit() (a statement or the commit itself
// failed), so a failed write leaves nothing half-done and the connection ready for the next.
class Transaction {
public:
    explicit Transaction(Connection& c) : c_(c) { Exec(c, "BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (!committed_) sqlite3_exec(c_.db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        Exec(c_, "COMMIT");
        committed_ = true;
    }

private:
    Connection& c_;
    bool committed_ = false;
};

}  // namespace tivolen::server::sqlite
