#pragma once
// What the warehouse does, apart from speaking HTTP: admitting and storing uploads, deleting
// and purging, recovering after a crash, and the pages and texts it answers with. The HTTP
// layer (http/server.h) and the command line (main.cpp) both work through this; each part is a
// unit of its own beside this header.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/config.h"
#include "server/pages/pages.h"
#include "server/storage/storage.h"
#include "server/warehouse/cidr.h"
#include "server/warehouse/file_names.h"
#include "server/warehouse/metrics.h"
#include "server/warehouse/previews.h"
#include "server/warehouse/releases.h"

namespace tivolen::server {

struct UploadResult {
    UploadOutcome outcome = UploadOutcome::Malformed;
    std::string id;
    std::string key;  // "ID~CLAIM", what the uploader gets back
    // The secret of the image's deletion address (Warehouse::DeletePath); the store keeps only
    // its hash, so this is the one moment it exists in the clear.
    std::string deleteSecret;
    std::uint64_t bytes = 0;
    std::int64_t expiresAt = 0;  // 0: never
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string detail;  // for the log only
};

struct RecoveryReport {
    std::size_t spoolFilesRemoved = 0;
    std::size_t deletionsFinished = 0;
    std::size_t orphanBlobsRemoved = 0;
    std::size_t expiredRemoved = 0;  // images whose time ran out
};

// Bytes of an address's daily quota held for one upload from its admission on, so that uploads
// running side by side cannot all pass against the same count. What the upload stored stays
// charged; the rest goes back when the hold ends, however the upload ended.
class QuotaHold {
public:
    QuotaHold() = default;
    ~QuotaHold() { release(); }
    QuotaHold(const QuotaHold&) = delete;
    QuotaHold& operator=(const QuotaHold&) = delete;

    // False when no quota applies: then the body is limited by the upload size alone.
    bool active() const { return store_ != nullptr; }
    std::uint64_t bytes() const { return held_; }
    // Gives back what is held now: an upload refused must not count against the others still
    // arriving while its reply goes out.
    void release() noexcept;

private:
    friend class Warehouse;
    MetadataStore* store_ = nullptr;
    std::string address_;
    std::int64_t day_ = 0;
    std::uint64_t held_ = 0;
};

// The Korean message of each rejection (UTF-8), without the "[ERR:" "]" frame.
std::string UploadMessage(UploadOutcome outcome, const Config& config);

class Warehouse {
public:
    // clock: the time in Unix seconds (the system's when empty). beforeRow: called after an
    // upload's blob and claim are durable and before its row is written; the crash tests stop
    // the process there.
    Warehouse(Config config, std::shared_ptr<MetadataStore> meta, std::shared_ptr<BlobStore> blobs,
              std::function<std::int64_t()> clock = {}, std::function<void()> beforeRow = {});

    const Config& config() const { return config_; }
    MetadataStore& meta() { return *meta_; }
    BlobStore& blobs() { return *blobs_; }
    Metrics& metrics() { return metrics_; }
    std::int64_t now() const { return clock_(); }

    RecoveryReport recover(std::int64_t orphanMinAgeSeconds = 0);
    // What recover does apart from emptying the spool (which holds this instance's uploads in
    // flight): finish cut deletions, remove blobs without rows older than the age, prune
    // expired claims and counters. Run periodically when several instances share the stores.
    RecoveryReport sweep(std::int64_t orphanMinAgeSeconds);
    // Removes the blobs and rows of images marked deleted; a blob that cannot be removed is
    // named on the failure sink and its row kept for the next call. Returns how many finished.
    std::size_t finishDeletions();

    // Before the body is read: may this address upload now, and is the declared length
    // acceptable? Counts the upload against the per-minute limit when it is admitted, and holds
    // the declared length against the day's quota in `quota` (for a body of unknown length,
    // what is left of the day up to the largest upload; the body may not grow past it).
    // With an upload token (tokens.h) the address may be any, and the counts are the token's.
    std::optional<UploadOutcome> admit(const IpAddress& from, std::optional<std::uint64_t> contentLength,
                                       QuotaHold& quota, const UploadToken* token = nullptr);
    // A wrong, revoked or expired token counts as an upload of the address that sent it, so
    // guessing costs the guesser its own rate; RateLimited once the address is over it.
    UploadOutcome refuseToken(const IpAddress& from);
    std::uint64_t maxUploadBytes() const { return config_.maxUploadMb << 20; }

    // Validates the spooled file (a finished "userfile" part) and stores it. The spool file is
    // gone afterwards whatever the outcome. clientFileName: bytes as the client sent them.
    // `quota`: admit's hold, cut to the file's size before storing; without one the size is
    // charged after storing.
    // `lifetime`: what the uploader asked for in seconds (ParseExpiry; kNeverExpires for never),
    // nullopt for --default-expiry; either is cut to --max-expiry. Text, time and EXIF chunks are
    // cut out before storing unless --keep-metadata. `token`: the upload token it came with.
    UploadResult acceptUpload(const std::filesystem::path& spooled, std::string_view clientFileName,
                              const IpAddress& from, QuotaHold* quota = nullptr,
                              std::optional<std::int64_t> lifetime = std::nullopt,
                              const UploadToken* token = nullptr);
    // Marks and removes live images whose expiry has come; returns how many. A blob that will
    // not go leaves its row marked for finishDeletions.
    std::size_t removeExpired();
    // Whether this client may see images (the viewer, /i/, /t/, and so the owner's claim and the
    // deletion address, which show or act on them): --view-allow, or anyone when it is unset.
    bool mayView(const IpAddress& client) const { return viewAllow_.empty() || viewAllow_.contains(client); }
    // Makes the image's preview blob if it is not there yet (previews are made on first
    // request, not on upload: link cards ask for few of them). False when it cannot be made.
    bool ensurePreview(const ImageRecord& image);
    // The preview asked for by `address`: Ready when its blob is there; Make when the caller
    // is to run makePreview (on a storage thread); otherwise what previewJobs() decided.
    enum class PreviewStep { Ready, Make, Failed, ImageBusy, AddressBusy, AllBusy };
    PreviewStep previewStep(const ImageRecord& image, const std::string& address);
    // Whether a request that got one of the Busy steps would still be told to wait; asks the
    // jobs only, not the store, so that waiting costs no look-up.
    bool previewStillBusy(const ImageRecord& image, const std::string& address);
    // After PreviewStep::Make: makes the preview and ends the job, whatever happens.
    bool makePreview(const ImageRecord& image, const std::string& address);
    // "[OK:key]" or "[ERR:message]" in the configured code page.
    std::string replyText(const UploadResult& result) const;

    // Claims and owners. One owner token per browser (one cookie however many images it owns):
    // claimOwnership takes the "ID~CLAIM" key's secret, once, and makes `browserToken` (when it
    // is a token the server gave out and still holds) or a new token the owner of the image; it
    // returns the token the cookie should hold, or empty when the claim is not good.
    std::string claimOwnership(std::string_view id, std::string_view claim, std::string_view browserToken);
    bool isOwner(std::string_view id, std::string_view ownerToken);
    // The delete form's token: bound to the owner token and the image.
    static std::string CsrfFor(std::string_view ownerToken, std::string_view id);
    static bool IsOwnerToken(std::string_view token);

    // Marks deleted, removes the blobs, drops the row. False when there was no live image. True
    // also when a blob would not go: the image is no longer served, and its row stays marked
    // until a sweep removes what is left.
    bool deleteImage(std::string_view id);
    // The deletion address of an upload, below the base: "/d/ID/SECRET". Whoever holds it may
    // delete the image, with no cookie: the program that uploaded keeps it for its user.
    static std::string DeletePath(std::string_view id, std::string_view secret);
    // The live image this deletion secret belongs to; nullopt for a wrong or malformed secret,
    // an image without one and a deleted image. A wrong secret costs the same steps as a right
    // one (one row read, one hash, one constant-time comparison).
    std::optional<ImageRecord> deleteRight(std::string_view id, std::string_view secret);
    // Deletes live images uploaded before the cutoff; returns how many.
    std::size_t purgeOlderThan(std::int64_t cutoff);

    // Pages (UTF-8 HTML). base: the address the links start with, no trailing slash.
    std::string viewerPage(const ImageRecord& image, const std::string& base, const std::string& csrf) const;
    std::string notFoundPage() const;
    // 410: the image's time ran out (it may still be stored until the next sweep).
    std::string expiredPage(const ImageRecord& image) const;
    // 403: this network may not view images here.
    std::string viewForbiddenPage() const;
    std::string deletedPage() const;
    // GET on a deletion address: the preview and a "삭제" button that posts to the same address.
    // It never deletes by itself: link previews and prefetchers fetch every address they see.
    std::string deleteConfirmPage(const ImageRecord& image, const std::string& deletePath) const;
    std::string homePage(const std::string& base, const std::string& hostPort);
    // The reply body of /tivolen.php for the client's VER (may be absent).
    std::string noticeBody(std::optional<std::string_view> version) const;
    std::vector<Release> releases();
    // A file of the releases folder by exact name from releases(); nullopt otherwise.
    std::optional<std::filesystem::path> releaseFile(std::string_view name);

private:
    // acceptUpload's steps. fitQuota: admit's hold cut to the stored size (detail: a store's
    // error). store: blob, claim and row in the durable order; false (detail set) when it
    // failed. chargeStored: the day's count once the image is stored.
    std::optional<UploadOutcome> fitQuota(QuotaHold& quota, std::uint64_t stored, std::string& detail);
    bool store(const ImageRecord& r, const std::filesystem::path& spooled, const std::string& claim,
               std::string& detail);
    void chargeStored(QuotaHold* quota, const UploadToken* token, const ImageRecord& r);

    Config config_;
    std::shared_ptr<MetadataStore> meta_;
    std::shared_ptr<BlobStore> blobs_;
    std::function<std::int64_t()> clock_;
    std::function<void()> beforeRow_;
    Metrics metrics_;
    CidrList uploadAllow_;
    CidrList viewAllow_;
    PreviewJobs previewJobs_;
    ReleaseFolder releases_;
};

}  // namespace tivolen::server
