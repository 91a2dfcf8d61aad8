// "tivolen-warehouse check": rows against blobs and blobs against rows.
#include "server/commands/check.h"

namespace tivolen::server {

CheckReport CheckWarehouse(MetadataStore& meta, BlobStore& blobs) {
    CheckReport report;
    for (std::string& line : meta.integrityProblems()) report.problems.push_back("database: " + line);
    ForEachImage(meta, true, 500, [&](const ImageRecord& r) {
        ++report.images;
        if (r.deleted) {
            report.problems.push_back(r.id +
                                      ": marked deleted, its files not yet removed (the next start "
                                      "or sweep tries again)");
            return;
        }
        const auto size = blobs.size(r.blobName);
        if (!size)
            report.problems.push_back(r.id + ": row without its file " + r.blobName);
        else if (*size != r.size)
            report.problems.push_back(r.blobName + ": " + std::to_string(*size) + " bytes, its row says " +
                                      std::to_string(r.size));
    });
    for (const BlobInfo& b : blobs.list()) {
        ++report.blobs;
        if (!BlobStore::ValidName(b.name))
            report.problems.push_back(b.name + ": not a name the warehouse makes");
        else if (!meta.blobReferenced(b.name))
            report.problems.push_back(b.name + ": file without a row");
    }
    return report;
}

}  // namespace tivolen::server
