#pragma once
// The administrator's check of a warehouse ("tivolen-warehouse check"): the database's own
// integrity where the store can tell, every row against its blob (there, and of the size the row
// says), every blob against the rows, and deletions not yet finished.
#include <cstdint>
#include <string>
#include <vector>

#include "server/storage/storage.h"

namespace tivolen::server {

struct CheckReport {
    std::uint64_t images = 0;           // rows looked at
    std::uint64_t blobs = 0;            // blobs looked at
    std::vector<std::string> problems;  // one line each, naming the row or blob
    bool ok() const { return problems.empty(); }
};

// Reads only; safe while a server runs (an upload between its blob and its row can then show
// as a blob without a row: run it again).
CheckReport CheckWarehouse(MetadataStore& meta, BlobStore& blobs);

}  // namespace tivolen::server
