// Admission and the day's quota: before a body is read the allowed networks, the rate limit and
// the quota hold; once the file is checked the hold cut to its size, and once stored its charge.
#include "core/failure.h"
#include "server/warehouse/tokens.h"
#include "server/warehouse/warehouse.h"

namespace tivolen::server {

namespace {

// What a form may add around the file it carries (boundaries, part headers): the same allowance
// the upload size check gives a declared length.
constexpr std::uint64_t kFormAllowance = 64 * 1024;

}  // namespace

void QuotaHold::release() noexcept {
    if (!store_ || held_ == 0) return;
    IgnoreFailure("the day's count stays high by what one upload held, until the day ends",
                  [&] { store_->subtractFromCounter(CounterKind::BytesPerDay, address_, day_, held_); });
    held_ = 0;
}

std::optional<UploadOutcome> Warehouse::admit(const IpAddress& from,
                                              std::optional<std::uint64_t> contentLength, QuotaHold& quota,
                                              const UploadToken* token) {
    if (!token && !uploadAllow_.contains(from)) return UploadOutcome::NotAllowed;
    // A body that cannot hold a PNG within the limit is refused before a byte of it is read.
    if (contentLength && *contentLength > maxUploadBytes() + kFormAllowance) return UploadOutcome::TooLarge;
    const std::string address = token ? TokenCounterKey(*token) : from.text();
    try {
        if (config_.dailyQuotaMb > 0) {
            // Held, not only compared: the count then includes every upload still arriving. The
            // form's allowance lets a file that exactly fills the day in; acceptUpload checks
            // the file's own size strictly.
            const std::uint64_t ceiling = (config_.dailyQuotaMb << 20) + kFormAllowance;
            const std::int64_t day = now() / 86400;
            std::uint64_t want = contentLength.value_or(maxUploadBytes() + kFormAllowance);
            if (!contentLength) {
                const std::uint64_t used = meta_->readCounter(CounterKind::BytesPerDay, address, day);
                if (used >= ceiling) return UploadOutcome::OverQuota;
                want = std::min(want, ceiling - used);
            }
            const std::uint64_t total = meta_->addToCounter(CounterKind::BytesPerDay, address, day, want);
            quota.store_ = meta_.get();
            quota.address_ = address;
            quota.day_ = day;
            quota.held_ = want;
            if (total > ceiling) {
                quota.release();
                return UploadOutcome::OverQuota;
            }
        }
        if (config_.rateLimit > 0) {
            const std::uint64_t n =
                meta_->addToCounter(CounterKind::UploadsPerMinute, address, now() / 60, 1);
            if (n > config_.rateLimit) {
                quota.release();
                return UploadOutcome::RateLimited;
            }
        }
    } catch (const StorageError&) {
        quota.release();
        return UploadOutcome::Storage;
    }
    return std::nullopt;
}

UploadOutcome Warehouse::refuseToken(const IpAddress& from) {
    if (config_.rateLimit == 0) return UploadOutcome::Unauthorized;
    std::uint64_t n = 0;
    try {
        n = meta_->addToCounter(CounterKind::UploadsPerMinute, from.text(), now() / 60, 1);
    } catch (const StorageError&) {
        return UploadOutcome::Storage;
    }
    return n > config_.rateLimit ? UploadOutcome::RateLimited : UploadOutcome::Unauthorized;
}

std::optional<UploadOutcome> Warehouse::fitQuota(QuotaHold& quota, std::uint64_t stored,
                                                 std::string& detail) {
    // The hold shrinks to the file; with every other upload's hold the day must still fit.
    std::uint64_t count = 0;
    try {
        count = stored <= quota.held_ ? meta_->subtractFromCounter(CounterKind::BytesPerDay, quota.address_,
                                                                   quota.day_, quota.held_ - stored)
                                      : meta_->addToCounter(CounterKind::BytesPerDay, quota.address_,
                                                            quota.day_, stored - quota.held_);
        quota.held_ = stored;
    } catch (const StorageError& e) {
        detail = e.what();
        return UploadOutcome::Storage;
    }
    if (count > (config_.dailyQuotaMb << 20)) {
        quota.release();
        return UploadOutcome::OverQuota;
    }
    return std::nullopt;
}

void Warehouse::chargeStored(QuotaHold* quota, const UploadToken* token, const ImageRecord& r) {
    if (quota && quota->active()) {
        quota->held_ = 0;  // charged for good
        return;
    }
    IgnoreFailure("the image is stored; a day's count that missed it only lets the uploader send more", [&] {
        if (config_.dailyQuotaMb > 0)
            meta_->addToCounter(CounterKind::BytesPerDay, token ? TokenCounterKey(*token) : r.uploader,
                                r.uploadedAt / 86400, r.size);
    });
}

}  // namespace tivolen::server
