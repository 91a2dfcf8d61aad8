// The PostgreSQL metadata store's queries: each method of MetadataStore as one statement (or a
// few in one call), on a pooled connection.
#include "server/storage/pg/pg_store.h"

#include <libpq-fe.h>

#include <chrono>

#include "server/storage/pg/connection.h"

namespace tivolen::server {

namespace {

constexpr const char* kImageColumns =
    "id, blob_name, thumb_name, size, width, height, original_name, uploaded_at, uploader, deleted, "
    "delete_hash, expires_at, token";

std::string str(std::string_view v) {
    return std::string(v);
}

ImageRecord imageFrom(const PgMetadataStore::Result& r, int row) {
    ImageRecord image;
    image.id = r.text(row, 0);
    image.blobName = r.text(row, 1);
    image.thumbName = r.text(row, 2);
    image.size = static_cast<std::uint64_t>(r.number(row, 3));
    image.width = static_cast<std::uint32_t>(r.number(row, 4));
    image.height = static_cast<std::uint32_t>(r.number(row, 5));
    image.originalName = r.text(row, 6);
    image.uploadedAt = r.number(row, 7);
    image.uploader = r.text(row, 8);
    image.deleted = r.flag(row, 9);
    image.deleteHash = r.text(row, 10);
    image.expiresAt = r.number(row, 11);
    image.token = r.text(row, 12);
    return image;
}

std::vector<ImageRecord> imagesFrom(const PgMetadataStore::Result& r) {
    std::vector<ImageRecord> out;
    for (int row = 0; row < r.rows(); ++row) out.push_back(imageFrom(r, row));
    return out;
}

constexpr const char* kTokenColumns = "name, token_hash, created_at, expires_at, last_used, uploads, bytes";

UploadToken tokenFrom(const PgMetadataStore::Result& r, int row) {
    UploadToken t;
    t.name = r.text(row, 0);
    t.hash = r.text(row, 1);
    t.createdAt = r.number(row, 2);
    t.expiresAt = r.number(row, 3);
    t.lastUsed = r.number(row, 4);
    t.uploads = static_cast<std::uint64_t>(r.number(row, 5));
    t.bytes = static_cast<std::uint64_t>(r.number(row, 6));
    return t;
}

}  // namespace

void PgMetadataStore::insertImage(const ImageRecord& i) {
    // "on conflict do nothing" lets a retry after a lost commit find its own row instead of
    // reporting the id as taken.
    const bool inserted = withConnection(*this, true, [&](Lease& l) {
        // The token's counts move in the same statement, and only when the row is new: a retry
        // after a lost commit sees its row and counts nothing twice.
        Result r = l.run(
            "with t as (update upload_tokens set uploads = uploads + 1, bytes = bytes + $4::bigint,"
            " last_used = $8::bigint where name = $13 and $13 <> '' and not exists (select 1 from images"
            " where id = $1))"
            " insert into images (id, blob_name, thumb_name, size, width, height, original_name, uploaded_at,"
            " uploader, deleted, delete_hash, expires_at, token) values ($1, $2, $3, $4, $5, $6, $7, $8, $9,"
            " $10, $11, $12, $13)"
            " on conflict (id) do nothing returning id",
            {i.id, i.blobName, i.thumbName, std::to_string(i.size), std::to_string(i.width),
             std::to_string(i.height), i.originalName, std::to_string(i.uploadedAt), i.uploader,
             i.deleted ? "t" : "f", i.deleteHash, std::to_string(i.expiresAt), i.token});
        if (r.rows() == 1) return true;
        Result mine = l.run("select 1 from images where id = $1 and blob_name = $2", {i.id, i.blobName});
        return mine.rows() == 1;
    });
    if (!inserted) throw StorageError("image id already taken");
}

std::optional<ImageRecord> PgMetadataStore::findImage(std::string_view id) {
    return withConnection(*this, true, [&](Lease& l) -> std::optional<ImageRecord> {
        Result r =
            l.run((std::string("select ") + kImageColumns + " from images where id = $1").c_str(), {str(id)});
        if (r.rows() == 0) return std::nullopt;
        return imageFrom(r, 0);
    });
}

bool PgMetadataStore::markDeleted(std::string_view id) {
    return withConnection(*this, true, [&](Lease& l) {
        return l.run("update images set deleted = true where id = $1 and not deleted returning 1", {str(id)})
                   .rows() == 1;
    });
}

void PgMetadataStore::removeImage(std::string_view id) {
    // Claims are written before their row (an upload's claim must exist once its row does), so
    // they name ids rather than reference rows, and go with the row here.
    withConnection(*this, true, [&](Lease& l) {
        l.run(
            "with c as (delete from claims where id = $1), o as (delete from owners where id = $1)"
            " delete from images where id = $1",
            {str(id)});
    });
}

std::vector<ImageRecord> PgMetadataStore::listImages(std::string_view afterId, std::size_t limit,
                                                     bool includeDeleted) {
    return withConnection(*this, true, [&](Lease& l) {
        std::string sql = std::string("select ") + kImageColumns +
                          " from images where seq > coalesce((select seq from images where id = $1), 0)";
        if (!includeDeleted) sql += " and not deleted";
        sql += " order by seq limit $2";
        Result r = l.run(sql.c_str(), {str(afterId), std::to_string(limit)});
        return imagesFrom(r);
    });
}

std::vector<ImageRecord> PgMetadataStore::imagesOlderThan(std::int64_t before, std::size_t limit) {
    return withConnection(*this, true, [&](Lease& l) {
        Result r =
            l.run((std::string("select ") + kImageColumns +
                   " from images where not deleted and uploaded_at < $1 order by uploaded_at, seq limit $2")
                      .c_str(),
                  {std::to_string(before), std::to_string(limit)});
        return imagesFrom(r);
    });
}

std::vector<ImageRecord> PgMetadataStore::imagesExpiredBy(std::int64_t now, std::size_t limit) {
    return withConnection(*this, true, [&](Lease& l) {
        Result r = l.run((std::string("select ") + kImageColumns +
                          " from images where expires_at > 0 and expires_at <= $1 and not deleted"
                          " order by expires_at, seq limit $2")
                             .c_str(),
                         {std::to_string(now), std::to_string(limit)});
        return imagesFrom(r);
    });
}

bool PgMetadataStore::blobReferenced(std::string_view blobName) {
    return withConnection(*this, true, [&](Lease& l) {
        return l.run(
                    "select 1 from images where blob_name = $1 or (thumb_name = $1 and thumb_name <> '') "
                    "limit 1",
                    {str(blobName)})
                   .rows() > 0;
    });
}

void PgMetadataStore::addClaim(std::string_view id, std::string_view claimHash, std::int64_t expiresAt) {
    withConnection(*this, true, [&](Lease& l) {
        l.run("insert into claims (id, claim_hash, expires_at) values ($1, $2, $3) on conflict do nothing",
              {str(id), str(claimHash), std::to_string(expiresAt)});
    });
}

bool PgMetadataStore::consumeClaim(std::string_view id, std::string_view claimHash, std::int64_t now) {
    // One statement: of several instances deleting the same row at once, exactly one gets it
    // back. Not retried: a second try after a lost reply would report a claim this call used.
    return withConnection(*this, false, [&](Lease& l) {
        return l.run(
                    "delete from claims c using images i where c.id = $1 and c.claim_hash = $2"
                    " and c.expires_at > $3 and i.id = c.id and not i.deleted returning 1",
                    {str(id), str(claimHash), std::to_string(now)})
                   .rows() == 1;
    });
}

void PgMetadataStore::addOwnerToken(std::string_view id, std::string_view tokenHash, std::int64_t expiresAt) {
    withConnection(*this, true, [&](Lease& l) {
        l.run(
            "insert into owners (id, token_hash, expires_at) values ($1, $2, $3)"
            " on conflict (id, token_hash) do update set expires_at = excluded.expires_at",
            {str(id), str(tokenHash), std::to_string(expiresAt)});
    });
}

bool PgMetadataStore::isOwner(std::string_view id, std::string_view tokenHash, std::int64_t now) {
    return withConnection(*this, true, [&](Lease& l) {
        return l.run("select 1 from owners where id = $1 and token_hash = $2 and expires_at > $3",
                     {str(id), str(tokenHash), std::to_string(now)})
                   .rows() == 1;
    });
}

bool PgMetadataStore::ownerTokenKnown(std::string_view tokenHash, std::int64_t now) {
    return withConnection(*this, true, [&](Lease& l) {
        return l.run("select 1 from owners where token_hash = $1 and expires_at > $2 limit 1",
                     {str(tokenHash), std::to_string(now)})
                   .rows() == 1;
    });
}

namespace {

// Runs one statement on a counter ($1 kind, $2 address, $3 window, $4 the amount when there is
// one) and reads the value it returns; 0 when it returned no row (there is no such counter).
std::uint64_t onCounter(PgMetadataStore& store, bool idempotent, const char* sql, CounterKind kind,
                        std::string_view address, std::int64_t window, std::optional<std::uint64_t> amount) {
    std::vector<std::string> params{std::to_string(static_cast<int>(kind)), str(address),
                                    std::to_string(window)};
    if (amount) params.push_back(std::to_string(*amount));
    return withConnection(store, idempotent, [&](PgMetadataStore::Lease& l) {
        PgMetadataStore::Result r = l.run(sql, params);
        return r.rows() == 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(r.number(0, 0));
    });
}

}  // namespace

std::uint64_t PgMetadataStore::addToCounter(CounterKind kind, std::string_view address, std::int64_t window,
                                            std::uint64_t amount) {
    // Not retried: a second try after a lost reply would count the upload twice.
    return onCounter(*this, false,
                     "insert into counters (kind, address, win, value) values ($1, $2, $3, $4)"
                     " on conflict (kind, address, win) do update set value = counters.value + excluded.value"
                     " returning value",
                     kind, address, window, amount);
}

std::uint64_t PgMetadataStore::readCounter(CounterKind kind, std::string_view address, std::int64_t window) {
    return onCounter(*this, true, "select value from counters where kind = $1 and address = $2 and win = $3",
                     kind, address, window, std::nullopt);
}

std::uint64_t PgMetadataStore::subtractFromCounter(CounterKind kind, std::string_view address,
                                                   std::int64_t window, std::uint64_t amount) {
    // Not retried, like addToCounter: a second try after a lost reply would take it off twice.
    return onCounter(*this, false,
                     "update counters set value = greatest(value - $4, 0) where kind = $1 and address = $2"
                     " and win = $3 returning value",
                     kind, address, window, amount);
}

void PgMetadataStore::pruneExpired(std::int64_t minuteBefore, std::int64_t dayBefore, std::int64_t now) {
    withConnection(*this, true, [&](Lease& l) {
        l.run("delete from counters where (kind = $1 and win < $2) or (kind = $3 and win < $4)",
              {std::to_string(static_cast<int>(CounterKind::UploadsPerMinute)), std::to_string(minuteBefore),
               std::to_string(static_cast<int>(CounterKind::BytesPerDay)), std::to_string(dayBefore)});
        l.run("delete from claims where expires_at <= $1", {std::to_string(now)});
        l.run("delete from owners where expires_at <= $1", {std::to_string(now)});
    });
}

bool PgMetadataStore::addToken(const UploadToken& t) {
    return withConnection(*this, true, [&](Lease& l) {
        return l.run(
                    "insert into upload_tokens (name, token_hash, created_at, expires_at) values ($1, $2, $3,"
                    " $4) on conflict do nothing returning 1",
                    {t.name, t.hash, std::to_string(t.createdAt), std::to_string(t.expiresAt)})
                   .rows() == 1;
    });
}

std::optional<UploadToken> PgMetadataStore::findTokenByHash(std::string_view hash) {
    return withConnection(*this, true, [&](Lease& l) -> std::optional<UploadToken> {
        Result r = l.run(
            (std::string("select ") + kTokenColumns + " from upload_tokens where token_hash = $1").c_str(),
            {str(hash)});
        if (r.rows() == 0) return std::nullopt;
        return tokenFrom(r, 0);
    });
}

std::vector<UploadToken> PgMetadataStore::listTokens() {
    return withConnection(*this, true, [&](Lease& l) {
        Result r =
            l.run((std::string("select ") + kTokenColumns + " from upload_tokens order by name").c_str(), {});
        std::vector<UploadToken> out;
        for (int i = 0; i < r.rows(); ++i) out.push_back(tokenFrom(r, i));
        return out;
    });
}

bool PgMetadataStore::revokeToken(std::string_view name) {
    return withConnection(*this, true, [&](Lease& l) {
        return l.run("delete from upload_tokens where name = $1 returning 1", {str(name)}).rows() == 1;
    });
}

StoreStats PgMetadataStore::stats() {
    return withConnection(*this, true, [&](Lease& l) {
        Result r = l.run(
            "select count(*) filter (where not deleted), coalesce(sum(size) filter (where not deleted), 0),"
            " count(*) filter (where deleted), coalesce(min(uploaded_at) filter (where not deleted), 0),"
            " coalesce(max(uploaded_at) filter (where not deleted), 0) from images",
            {});
        StoreStats s;
        s.images = static_cast<std::uint64_t>(r.number(0, 0));
        s.bytes = static_cast<std::uint64_t>(r.number(0, 1));
        s.deleted = static_cast<std::uint64_t>(r.number(0, 2));
        s.oldest = r.number(0, 3);
        s.newest = r.number(0, 4);
        return s;
    });
}

bool PgMetadataStore::healthCheck(std::string& why) {
    try {
        withConnection(*this, true, [&](Lease& l) {
            const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            l.run(
                "insert into health (instance, checked_at) values ('probe', $1)"
                " on conflict (instance) do update set checked_at = excluded.checked_at",
                {std::to_string(now)});
            l.run("select checked_at from health where instance = 'probe'", {});
        });
        return true;
    } catch (const StorageError& e) {
        why = e.what();
        return false;
    }
}

}  // namespace tivolen::server
