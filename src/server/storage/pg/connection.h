#pragma once
// How the PostgreSQL store talks to its database: one answer (`Result`), a pooled connection lent
// to one call (`Lease`), and `withConnection`, which runs a call on one and tries an idempotent
// call once more when its connection broke under it. For the store's own units only.
#include <libpq-fe.h>

#include <string>
#include <utility>
#include <vector>

#include "server/storage/pg/pg_store.h"

namespace tivolen::server {

// libpq's messages run over several lines; a log line and /healthz want one.
std::string OneLine(const std::string& message);

class PgMetadataStore::Result {
public:
    explicit Result(UniquePgResult r) : r_(std::move(r)) {}
    Result(Result&&) noexcept = default;
    Result& operator=(Result&&) = delete;
    int rows() const { return PQntuples(r_.get()); }
    std::string text(int row, int col) const { return PQgetvalue(r_.get(), row, col); }
    long long number(int row, int col) const { return std::stoll(PQgetvalue(r_.get(), row, col)); }
    bool flag(int row, int col) const { return PQgetvalue(r_.get(), row, col)[0] == 't'; }

private:
    UniquePgResult r_;
};

// A connection lent to one call; returned to the pool unless it broke.
class PgMetadataStore::Lease {
public:
    explicit Lease(PgMetadataStore& store) : lease_(store.pool_.take()), conn_(lease_->get()) {}
    ~Lease() {
        if (broken()) lease_.broken();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    bool broken() const { return PQstatus(conn_) != CONNECTION_OK; }

    // Runs one statement with text parameters. Throws StorageError on any failure.
    Result run(const char* sql, const std::vector<std::string>& params) {
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const auto& p : params) values.push_back(p.c_str());
        return check(UniquePgResult(PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr,
                                                 values.data(), nullptr, nullptr, 0)));
    }

    // Runs several statements without parameters (a schema change).
    Result script(const char* sql) { return check(UniquePgResult(PQexec(conn_, sql))); }

private:
    Result check(UniquePgResult r) {
        const auto status = PQresultStatus(r.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw StorageError("database: " +
                               OneLine(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_)));
        return Result(std::move(r));
    }

    Pool<UniquePgConn>::Lease lease_;
    PGconn* conn_;
};

// Runs `body` with a pooled connection. A call whose connection broke under it is tried once
// more on a fresh one when `idempotent` (running it twice has the effect of running it once);
// otherwise the failure goes to the caller.
template <typename F>
auto withConnection(PgMetadataStore& store, bool idempotent, F&& body) {
    for (int attempt = 0;; ++attempt) {
        PgMetadataStore::Lease lease(store);
        try {
            return body(lease);
        } catch (const StorageError&) {
            if (!idempotent || attempt > 0 || !lease.broken()) throw;
        }
    }
}

}  // namespace tivolen::server
