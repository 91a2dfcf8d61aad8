// The Warehouse itself: its parts put together, and the pages it answers with. What each part
// does is in its own unit (admission, validation, upload, ownership, deletion, purge, recovery,
// previews, replies, releases; the pages in server/pages/).
#include "server/warehouse/warehouse.h"

#include <ctime>

namespace tivolen::server {

Warehouse::Warehouse(Config config, std::shared_ptr<MetadataStore> meta, std::shared_ptr<BlobStore> blobs,
                     std::function<std::int64_t()> clock, std::function<void()> beforeRow)
    : config_(std::move(config)),
      meta_(std::move(meta)),
      blobs_(std::move(blobs)),
      clock_(std::move(clock)),
      beforeRow_(std::move(beforeRow)),
      // Half the storage threads at most: the others stay free for uploads.
      previewJobs_(config_.threads / 2),
      releases_(config_.releases) {
    if (!clock_) clock_ = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    uploadAllow_ = CidrList::Parse(config_.uploadAllow);
    viewAllow_ = CidrList::Parse(config_.viewAllow);
}

std::string Warehouse::viewerPage(const ImageRecord& image, const std::string& base,
                                  const std::string& csrf) const {
    return ViewerPage(image, base, csrf, now());
}

std::string Warehouse::notFoundPage() const {
    return NotFoundPage();
}

std::string Warehouse::expiredPage(const ImageRecord& image) const {
    return ExpiredPage(image);
}

std::string Warehouse::viewForbiddenPage() const {
    return ViewForbiddenPage();
}

std::string Warehouse::deletedPage() const {
    return DeletedPage();
}

std::string Warehouse::deleteConfirmPage(const ImageRecord& image, const std::string& deletePath) const {
    return DeleteConfirmPage(image, deletePath);
}

std::string Warehouse::homePage(const std::string& base, const std::string& hostPort) {
    return HomePage(base, hostPort, releases());
}

std::vector<Release> Warehouse::releases() {
    return releases_.list();
}

std::optional<std::filesystem::path> Warehouse::releaseFile(std::string_view name) {
    return releases_.file(name);
}

}  // namespace tivolen::server
