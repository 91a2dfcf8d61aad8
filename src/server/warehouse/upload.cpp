// Accepting a spooled upload: checked, fitted to the day's quota, and stored in the durable
// order (blob, claim, row).
#include "core/failure.h"
#include "server/common/owners.h"
#include "server/warehouse/expiry.h"
#include "server/warehouse/file_names.h"
#include "server/warehouse/keys.h"
#include "server/warehouse/tokens.h"
#include "server/warehouse/validation.h"
#include "server/warehouse/warehouse.h"

namespace tivolen::server {

UploadResult Warehouse::acceptUpload(const std::filesystem::path& spooled, std::string_view clientFileName,
                                     const IpAddress& from, QuotaHold* quota,
                                     std::optional<std::int64_t> lifetime, const UploadToken* token) {
    const UniquePath spool(spooled);
    UploadResult result;
    CheckedUpload checked = CheckSpooledUpload(spooled, config_);
    result.bytes = checked.bytes;
    result.detail = std::move(checked.detail);
    auto refuse = [&](UploadOutcome outcome) {
        result.outcome = outcome;
        return result;
    };
    if (checked.refused) return refuse(*checked.refused);
    if (quota && quota->active())
        if (const auto refused = fitQuota(*quota, checked.bytes, result.detail)) return refuse(*refused);

    ImageRecord r;
    r.id = RandomToken();
    r.blobName = r.id + ".png";
    r.thumbName = r.id + ".t.png";  // made on first request
    r.size = checked.bytes;
    r.width = checked.width;
    r.height = checked.height;
    r.originalName = DisplayFileName(clientFileName, config_.codePage, r.id);
    r.uploadedAt = now();
    r.uploader = from.text();
    r.expiresAt = ExpiryFor(r.uploadedAt, lifetime, config_.defaultExpiry, config_.maxExpiry);
    if (token) r.token = token->name;
    const std::string claim = RandomToken();
    const std::string deleteSecret = RandomToken();
    r.deleteHash = Sha256Hex(deleteSecret);
    if (!store(r, spooled, claim, result.detail)) return refuse(UploadOutcome::Storage);
    chargeStored(quota, token, r);
    result.outcome = UploadOutcome::Ok;
    result.width = r.width;
    result.height = r.height;
    result.id = r.id;
    result.key = r.id + kClaimSeparator + claim;
    result.deleteSecret = deleteSecret;
    result.expiresAt = r.expiresAt;
    return result;
}

bool Warehouse::store(const ImageRecord& r, const std::filesystem::path& spooled, const std::string& claim,
                      std::string& detail) {
    try {
        // The blob first, then the claim, then the row: until the row commits nothing is
        // served, and a crash before it leaves only a blob the start-up sweep removes.
        blobs_->putFile(r.blobName, spooled);
        meta_->addClaim(r.id, Sha256Hex(claim),
                        r.uploadedAt + static_cast<std::int64_t>(config_.claimMinutes) * 60);
        // Crash tests stop the process here, between durable files and their row.
        if (beforeRow_) beforeRow_();
        meta_->insertImage(r);
        return true;
    } catch (const std::exception& e) {
        // A shared database can cut the connection after it committed the row and before it
        // said so: the blobs go only when the row is known to be absent. If the database
        // cannot say, they stay, and the sweeper removes them once old if no row names them.
        IgnoreFailure("the sweeper removes blobs no row names once they are old", [&] {
            if (!meta_->findImage(r.id)) {
                blobs_->remove(r.blobName);
                if (!r.thumbName.empty()) blobs_->remove(r.thumbName);
            }
        });
        detail = e.what();
        return false;
    }
}

}  // namespace tivolen::server
