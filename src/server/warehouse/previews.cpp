// Link-card previews: the jobs that may run, and making a preview blob on first request.
#include "server/warehouse/previews.h"

#include <functional>

#include "core/failure.h"
#include "server/warehouse/png_check.h"
#include "server/warehouse/warehouse.h"

namespace tivolen::server {

// Decides whether a preview may be made now, and makes it from the stored image. A request goes
// through previewStep, which reserves a job; on Make the caller runs makePreview with the same
// image and address, which releases it. Jobs are limited per image, per address and in total, and
// recent failures are remembered so they are not retried. The begin, peek and finish methods take
// the mutex before touching this shared state; decide relies on its caller holding it.
PreviewJobs::Verdict PreviewJobs::decide(const std::string& id, const std::string& address) const {
    if (failed_.count(id)) return Verdict::Failed;
    if (std::find(running_.begin(), running_.end(), id) != running_.end()) return Verdict::ImageBusy;
    if (const auto at = perAddress_.find(address); at != perAddress_.end() && at->second > 0)
        return Verdict::AddressBusy;
    if (running_.size() >= total_) return Verdict::AllBusy;
    return Verdict::Start;
}

PreviewJobs::Verdict PreviewJobs::begin(const std::string& id, const std::string& address) {
    std::lock_guard lock(mutex_);
    const Verdict verdict = decide(id, address);
    if (verdict != Verdict::Start) return verdict;
    // Checked and recorded under one lock, so two requests cannot both start the same image.
    running_.push_back(id);
    ++perAddress_[address];
    return Verdict::Start;
}

PreviewJobs::Verdict PreviewJobs::peek(const std::string& id, const std::string& address) {
    std::lock_guard lock(mutex_);
    return decide(id, address);
}

void PreviewJobs::finish(const std::string& id, const std::string& address, bool made) {
    std::lock_guard lock(mutex_);
    const auto it = std::find(running_.begin(), running_.end(), id);
    if (it != running_.end()) running_.erase(it);
    // Dropping the entry at zero keeps the map limited to addresses with a running job.
    if (auto at = perAddress_.find(address); at != perAddress_.end() && --at->second == 0)
        perAddress_.erase(at);
    // An id already in the set is not queued again, so the set and the queue hold the same ids.
    if (made || !failed_.insert(id).second) return;
    failedOrder_.push_back(id);
    // The oldest failure is forgotten first, after which that image may be tried again.
    if (failedOrder_.size() > kFailuresKept) {
        failed_.erase(failedOrder_.front());
        failedOrder_.pop_front();
    }
}

bool Warehouse::ensurePreview(const ImageRecord& image) {
    if (image.thumbName.empty()) return false;
    // Another job may have stored the preview between the check in previewStep and this one's
    // start.
    if (blobs_->size(image.thumbName)) return true;
    const auto size = blobs_->size(image.blobName);
    if (!size) return false;
    auto reader = blobs_->open(image.blobName, 0, *size);
    if (!reader) return false;
    // The store's reader may return fewer bytes than asked, while CheckPngStream expects exactly n
    // or false, hence the loop.
    const std::function<bool(char*, std::size_t)> read = [&](char* dest, std::size_t n) {
        while (n > 0) {
            const std::size_t got = reader->read(dest, n);
            if (got == 0) return false;
            dest += got;
            n -= got;
        }
        return true;
    };
    PngLimits limits;
    // An image already stored may exceed the configured limit, so its own size raises it: 20,000
    // by 10,000 pixels under a limit of 100 million gives 200 million.
    limits.maxPixels =
        std::max<std::uint64_t>(config_.maxPixels, static_cast<std::uint64_t>(image.width) * image.height);
    const PngCheck check = CheckPngStream(read, limits, true);
    if (check.outcome != PngCheck::Outcome::Valid || check.preview.empty()) return false;
    blobs_->putBytes(image.thumbName, check.preview);
    return true;
}

Warehouse::PreviewStep Warehouse::previewStep(const ImageRecord& image, const std::string& address) {
    if (image.thumbName.empty()) return PreviewStep::Failed;
    if (blobs_->size(image.thumbName)) return PreviewStep::Ready;
    switch (previewJobs_.begin(image.id, address)) {
        case PreviewJobs::Verdict::Start:
            return PreviewStep::Make;
        case PreviewJobs::Verdict::Failed:
            return PreviewStep::Failed;
        case PreviewJobs::Verdict::ImageBusy:
            return PreviewStep::ImageBusy;
        case PreviewJobs::Verdict::AddressBusy:
            return PreviewStep::AddressBusy;
        case PreviewJobs::Verdict::AllBusy:
            break;
    }
    return PreviewStep::AllBusy;
}

bool Warehouse::previewStillBusy(const ImageRecord& image, const std::string& address) {
    // Only peeks, so waiting reserves nothing; false means either that a job could start or that
    // the image has failed.
    const PreviewJobs::Verdict verdict = previewJobs_.peek(image.id, address);
    return verdict == PreviewJobs::Verdict::ImageBusy || verdict == PreviewJobs::Verdict::AddressBusy ||
           verdict == PreviewJobs::Verdict::AllBusy;
}

bool Warehouse::makePreview(const ImageRecord& image, const std::string& address) {
    bool made = false;
    // A store that fails is not the image's fault: the job ends, and the next request tries again.
    bool storeFailed = true;
    // Runs on exceptions too, so the slot is freed. If ensurePreview throws, storeFailed is still
    // true and no failure is recorded; if it returns false, the image is remembered as failed.
    const ScopeExit end([&] { previewJobs_.finish(image.id, address, made || storeFailed); });
    made = ensurePreview(image);
    storeFailed = false;
    return made;
}

}  // namespace tivolen::server
