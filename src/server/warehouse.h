#pragma once
// What the warehouse does, apart from speaking HTTP: admitting and storing uploads, deleting
// and purging, recovering after a crash, and the pages and texts it answers with. The HTTP
// layer (server.h) and the command line (main.cpp) both work through this.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/cidr.h"
#include "server/config.h"
#include "server/metrics.h"
#include "server/storage.h"

namespace tivolen::server {

struct UploadResult {
    UploadOutcome outcome = UploadOutcome::Malformed;
    std::string id;
    std::string key;  // "ID~CLAIM", what the uploader gets back
    // The secret of the image's deletion address (Warehouse::DeletePath); the store keeps only
    // its hash, so this is the one moment it exists in the clear.
    std::string deleteSecret;
    std::uint64_t bytes = 0;
    std::string detail;  // for the log only
};

struct RecoveryReport {
    std::size_t spoolFilesRemoved = 0;
    std::size_t deletionsFinished = 0;
    std::size_t orphanBlobsRemoved = 0;
};

struct Release {
    std::string name;
    std::uint64_t size = 0;
    std::string sha256;
};

// The Korean message of each rejection (UTF-8), without the "[ERR:" "]" frame.
std::string UploadMessage(UploadOutcome outcome, const Config& config);

class Warehouse {
public:
    Warehouse(Config config, std::shared_ptr<MetadataStore> meta, std::shared_ptr<BlobStore> blobs,
              std::function<std::int64_t()> clock = {});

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

    // Before the body is read: may this address upload now, and is the declared length
    // acceptable? Counts the upload against the per-minute limit when it is admitted.
    std::optional<UploadOutcome> admit(const IpAddress& from, std::optional<std::uint64_t> contentLength);
    std::uint64_t maxUploadBytes() const { return config_.maxUploadMb << 20; }

    // Validates the spooled file (a finished "userfile" part) and stores it. The spool file is
    // gone afterwards whatever the outcome. clientFileName: bytes as the client sent them.
    UploadResult acceptUpload(const std::filesystem::path& spooled, std::string_view clientFileName,
                              const IpAddress& from);
    // Makes the image's preview blob if it is not there yet (previews are made on first
    // request, not on upload: link cards ask for few of them). False when it cannot be made.
    bool ensurePreview(const ImageRecord& image);
    // "[OK:key]" or "[ERR:message]" in the configured code page.
    std::string replyText(const UploadResult& result) const;

    // Claims and owners. One owner token per browser (one cookie however many images it owns):
    // claimOwnership takes the "ID~CLAIM" key's secret, once, and makes `browserToken` (when it
    // is a well-formed token) or a new token the owner of the image; it returns the token the
    // cookie should hold, or empty when the claim is not good.
    std::string claimOwnership(std::string_view id, std::string_view claim, std::string_view browserToken);
    bool isOwner(std::string_view id, std::string_view ownerToken);
    // The delete form's token: bound to the owner token and the image.
    static std::string CsrfFor(std::string_view ownerToken, std::string_view id);
    static bool IsOwnerToken(std::string_view token);

    // Marks deleted, removes the blobs, drops the row. False when there was no live image.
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
    Config config_;
    std::shared_ptr<MetadataStore> meta_;
    std::shared_ptr<BlobStore> blobs_;
    std::function<std::int64_t()> clock_;
    Metrics metrics_;
    CidrList uploadAllow_;
    std::mutex releaseMutex_;
    struct CachedSum {
        std::int64_t mtime = 0;
        std::uint64_t size = 0;
        std::string sha256;
    };
    std::vector<std::pair<std::string, CachedSum>> sums_;
};

// The viewer's style sheet and script, served from /static/ (the page's policy allows no inline
// code or style).
const std::string& ViewerCss();
const std::string& ViewerJs();

// The file name shown and offered for download: the client's name in UTF-8 (converted from the
// code page when it is not UTF-8), last path component only, control bytes dropped, at most 200
// bytes; "tivolen-<id>.png" when nothing is left.
std::string DisplayFileName(std::string_view clientName, const std::string& codePage, std::string_view id);

}  // namespace tivolen::server
