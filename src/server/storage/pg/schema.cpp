// The PostgreSQL schema: every version's change in order, applied once under an advisory lock
// however many instances start together.
#include <string>

#include "core/failure.h"
#include "server/storage/pg/connection.h"

namespace tivolen::server {

namespace {

// Any instance starting takes this lock for the schema change, so two never race on it.
constexpr long long kMigrationLock = 0x7469766f6c656e;  // "tivolen"

// Each entry takes the schema from the version before it to its own number. Entries are never
// edited once released; a change is a new entry.
constexpr const char* kMigrations[] = {
    // 1: the first schema.
    R"sql(
create table images (
  seq bigserial not null unique,
  id text primary key,
  blob_name text not null,
  thumb_name text not null default '',
  size bigint not null,
  width integer not null,
  height integer not null,
  original_name text not null default '',
  uploaded_at bigint not null,
  uploader text not null default '',
  deleted boolean not null default false
);
create index images_uploaded on images (uploaded_at) where not deleted;
create index images_blob on images (blob_name);
create index images_thumb on images (thumb_name) where thumb_name <> '';
create table claims (
  id text not null,
  claim_hash text not null,
  expires_at bigint not null,
  primary key (id, claim_hash)
);
create table owners (
  id text not null,
  token_hash text not null,
  expires_at bigint not null,
  primary key (id, token_hash)
);
create table counters (
  kind integer not null,
  address text not null,
  win bigint not null,
  value bigint not null,
  primary key (kind, address, win)
);
create table health (instance text primary key, checked_at bigint not null);
)sql",
    // 2: a claim asks whether the browser's token is one the server gave out, by its hash alone.
    R"sql(
create index owners_token on owners (token_hash);
)sql",
    // 3: the hash of each image's deletion address; older images have none.
    R"sql(
alter table images add column delete_hash text not null default '';
)sql",
    // 4: when each image expires (0: never); older images never do.
    R"sql(
alter table images add column expires_at bigint not null default 0;
create index images_expires on images (expires_at) where expires_at > 0 and not deleted;
)sql",
    // 5: upload tokens (only their hashes) and the token each image came with.
    R"sql(
create table upload_tokens (
  name text primary key,
  token_hash text not null unique,
  created_at bigint not null,
  expires_at bigint not null default 0,
  last_used bigint not null default 0,
  uploads bigint not null default 0,
  bytes bigint not null default 0
);
alter table images add column token text not null default '';
)sql",
};
static_assert(std::size(kMigrations) == PgMetadataStore::kSchemaVersion);

}  // namespace

void PgMetadataStore::migrate() {
    Lease lease(*this);
    lease.run("begin", {});
    try {
        lease.run("select pg_advisory_xact_lock($1)", {std::to_string(kMigrationLock)});
        lease.run("create table if not exists schema_version (version integer not null)", {});
        Result r = lease.run("select max(version) from schema_version", {});
        const int current = r.text(0, 0).empty() ? 0 : static_cast<int>(r.number(0, 0));
        if (current > kSchemaVersion)
            throw StorageError("database schema version " + std::to_string(current) +
                               " is newer than this warehouse (" + std::to_string(kSchemaVersion) + ")");
        for (int v = current; v < kSchemaVersion; ++v) {
            lease.script(kMigrations[v]);
            lease.run("insert into schema_version (version) values ($1)", {std::to_string(v + 1)});
        }
        lease.run("commit", {});
    } catch (...) {
        // The failure that brought us here is the one to report; a rollback that fails too
        // leaves nothing behind, as the server rolls back a transaction whose connection ends.
        if (!lease.broken())
            IgnoreFailure("database: the rollback of a failed schema change",
                          [&] { lease.run("rollback", {}); });
        throw;
    }
}

int PgMetadataStore::schemaVersion() {
    return withConnection(*this, true, [](Lease& l) {
        return static_cast<int>(l.run("select max(version) from schema_version", {}).number(0, 0));
    });
}

}  // namespace tivolen::server
