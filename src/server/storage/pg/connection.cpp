// Connecting to PostgreSQL with the warehouse's time limits, and the pool the connections are
// lent from.
#include "server/storage/pg/connection.h"

#include <poll.h>

#include <chrono>

namespace tivolen::server {

namespace {

// Connection options added to the administrator's: a dead or unreachable database must fail
// a request within its deadline instead of holding it, and a statement never runs for ever.
const char* const kOptionKeys[] = {
    "dbname", "connect_timeout", "tcp_user_timeout", "keepalives_idle", "options", "application_name",
    nullptr};

// An idle connection has nothing to say; if its socket is readable the server has closed it (a
// restart or failover says goodbye that way), so it is dropped before it is lent rather than
// failing the next statement.
bool StillConnected(const UniquePgConn& conn) {
    pollfd p{PQsocket(conn.get()), POLLIN, 0};
    return p.fd >= 0 && ::poll(&p, 1, 0) == 0 && PQstatus(conn.get()) == CONNECTION_OK;
}

}  // namespace

std::string OneLine(const std::string& message) {
    std::string out;
    for (char c : message) {
        const bool space = c == '\n' || c == '\t' || c == ' ';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

PgMetadataStore::PgMetadataStore(std::string url, std::size_t poolSize)
    : url_(std::move(url)),
      pool_({.open = [this] { return connect(); },
             .stillGood = StillConnected,
             .maxOpen = poolSize == 0 ? 1 : poolSize,
             .maxIdle = poolSize == 0 ? 1 : poolSize,
             .wait = std::chrono::seconds(8),
             .exhausted = "database: no free connection"}) {
    migrate();
}

UniquePgConn PgMetadataStore::connect() {
    const char* values[] = {
        url_.c_str(),        "2",    "3000", "10", "-c statement_timeout=3000 -c client_min_messages=warning",
        "tivolen-warehouse", nullptr};
    // The first value is the administrator's URL (expanded); the keywords after it override
    // the URL's, so the time limits always hold while host, user, password and database come
    // from the URL.
    UniquePgConn conn(PQconnectdbParams(kOptionKeys, values, 1));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw StorageError("database unreachable: " +
                           OneLine(conn ? PQerrorMessage(conn.get()) : "out of memory"));
    return conn;
}

}  // namespace tivolen::server
