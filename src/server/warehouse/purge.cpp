// Deleting many images at once: those whose expiry has come, and those older than a cutoff
// (purge, --keep-days).
#include <functional>

#include "server/warehouse/warehouse.h"

namespace tivolen::server {

namespace {

// Deletes the rows `next` hands out, batch after batch, through the one deletion path; returns
// how many it deleted. A batch in which nothing could be deleted ends it: those are rows another
// process took meanwhile, and the next batch would be the same one.
std::size_t DeleteInBatches(Warehouse& warehouse, const std::function<std::vector<ImageRecord>()>& next) {
    std::size_t n = 0;
    for (;;) {
        std::size_t batch = 0;
        for (const ImageRecord& r : next())
            if (warehouse.deleteImage(r.id)) ++batch;
        n += batch;
        if (batch == 0) break;
    }
    return n;
}

}  // namespace

std::size_t Warehouse::removeExpired() {
    return DeleteInBatches(*this, [&] { return meta_->imagesExpiredBy(now(), 200); });
}

std::size_t Warehouse::purgeOlderThan(std::int64_t cutoff) {
    return DeleteInBatches(*this, [&] { return meta_->imagesOlderThan(cutoff, 200); });
}

}  // namespace tivolen::server
