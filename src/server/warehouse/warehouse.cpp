#include "server/warehouse/warehouse.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "core/failure.h"
#include "server/warehouse/expiry.h"
#include "server/warehouse/keys.h"
#include "server/warehouse/png_check.h"
#include "server/warehouse/png_strip.h"
#include "server/warehouse/text.h"
#include "server/warehouse/tokens.h"

namespace tivolen::server {

namespace {

constexpr std::int64_t kOwnerCookieSeconds = 365LL * 24 * 3600;
// What a form may add around the file it carries (boundaries, part headers): the same allowance
// the upload size check gives a declared length.
constexpr std::uint64_t kFormAllowance = 64 * 1024;

std::string Css() {
    return R"(*{box-sizing:border-box}
body{margin:0;font-family:"Noto Sans KR","Malgun Gothic","Apple SD Gothic Neo",sans-serif;background:#1e1f22;color:#e8e8e8}
main{max-width:100%;padding:12px;text-align:center}
a{color:#8ab4f8}
#image{display:block;margin:0 auto;max-width:100%;max-height:calc(100vh - 96px);width:auto;height:auto;cursor:zoom-in;background:#fff}
#image.full{max-width:none;max-height:none;cursor:zoom-out}
.stage{overflow:auto}
.info{margin:10px 0 4px;color:#bbb;font-size:14px}
.actions{display:flex;gap:10px;justify-content:center;align-items:center;flex-wrap:wrap;margin:8px 0}
button{font:inherit;padding:6px 14px;border-radius:6px;border:1px solid #555;background:#2d2f33;color:#fff;cursor:pointer}
button:hover{background:#3a3d42}
#delete{border-color:#a33;background:#5a1f1f}
form{margin:0}
.page{max-width:760px;margin:0 auto;padding:24px;text-align:left;line-height:1.6}
table{border-collapse:collapse;width:100%}
td,th{border-bottom:1px solid #444;padding:6px;text-align:left;vertical-align:top}
code,pre{font-family:ui-monospace,Consolas,monospace;font-size:13px;word-break:break-all}
pre{background:#111;padding:10px;border-radius:6px;white-space:pre-wrap}
)";
}

std::string Js() {
    return R"('use strict';
document.addEventListener('DOMContentLoaded', function () {
  var img = document.getElementById('image');
  var link = document.getElementById('image-link');
  if (img && link) {
    link.addEventListener('click', function (e) {
      e.preventDefault();
      img.classList.toggle('full');
    });
  }
  var copy = document.getElementById('copy-link');
  if (copy) {
    copy.addEventListener('click', function () {
      var text = copy.getAttribute('data-link');
      var done = function () { copy.textContent = '복사했습니다'; };
      var fallback = function () {
        var area = document.createElement('textarea');
        area.value = text;
        document.body.appendChild(area);
        area.select();
        try { document.execCommand('copy'); done(); } catch (e) {}
        document.body.removeChild(area);
      };
      if (navigator.clipboard && navigator.clipboard.writeText) {
        navigator.clipboard.writeText(text).then(done, fallback);
      } else {
        fallback();
      }
    });
  }
});
)";
}

std::string PageHead(const std::string& title, const std::string& extraHead) {
    return "<!DOCTYPE html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n<title>" +
           HtmlEscape(title) + "</title>\n" + extraHead +
           "<link rel=\"stylesheet\" href=\"/static/viewer.css\">\n"
           "<script src=\"/static/viewer.js\" defer></script>\n</head>\n";
}

std::string Thousands(std::uint64_t n) {
    std::string s = std::to_string(n);
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
    return s;
}

void RemoveQuietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

// One blob that will not go (a file made immutable, a folder in its place, a store refusing)
// must not stop a delete, a purge or the start: it leaves its line naming the blob, and
// whoever asked goes on; false when it is still there.
bool RemoveBlob(BlobStore& blobs, const std::string& name) {
    bool removed = false;
    IgnoreFailure("left in place, retried at the next sweep", [&] {
        blobs.remove(name);
        removed = true;
    });
    return removed;
}

// Both blobs of a row, the preview too: true when neither is left.
bool RemoveBlobsOf(BlobStore& blobs, const ImageRecord& r) {
    const bool image = RemoveBlob(blobs, r.blobName);
    const bool preview = r.thumbName.empty() || RemoveBlob(blobs, r.thumbName);
    return image && preview;
}

}  // namespace

const std::string& ViewerCss() {
    static const std::string css = Css();
    return css;
}

const std::string& ViewerJs() {
    static const std::string js = Js();
    return js;
}

std::string UploadMessage(UploadOutcome outcome, const Config& config) {
    switch (outcome) {
        case UploadOutcome::Ok:
            return {};
        case UploadOutcome::NoFile:
            return "업로드할 파일(userfile)이 없습니다.";
        case UploadOutcome::NotPng:
            return "올바른 PNG 이미지가 아닙니다.";
        case UploadOutcome::TooLarge:
            return "파일이 너무 큽니다. (최대 " + std::to_string(config.maxUploadMb) + " MB)";
        case UploadOutcome::TooManyPixels:
            return "이미지의 픽셀 수가 너무 많습니다. (최대 " + Thousands(config.maxPixels) + " 픽셀)";
        case UploadOutcome::RateLimited:
            return "업로드가 너무 잦습니다. 잠시 후 다시 올려 주세요.";
        case UploadOutcome::OverQuota:
            return "오늘 올릴 수 있는 용량을 모두 썼습니다.";
        case UploadOutcome::NotAllowed:
            return "이 주소에서는 업로드할 수 없습니다.";
        case UploadOutcome::Malformed:
            return "업로드 요청이 올바르지 않습니다.";
        case UploadOutcome::Storage:
            return "저장소에 문제가 있어 저장하지 못했습니다.";
        case UploadOutcome::ShuttingDown:
            return "서버가 종료 중입니다. 잠시 후 다시 올려 주세요.";
        case UploadOutcome::Aborted:
            return "업로드가 끝까지 도착하지 않았습니다.";
        case UploadOutcome::Unauthorized:
            return "업로드 토큰이 올바르지 않습니다. (틀렸거나, 취소되었거나, 기한이 지났습니다)";
        case UploadOutcome::Count:
            break;
    }
    return "업로드하지 못했습니다.";
}

std::string DisplayFileName(std::string_view clientName, const std::string& codePage, std::string_view id) {
    std::string utf8 = IsValidUtf8(clientName) ? std::string(clientName) : ToUtf8(clientName, codePage);
    const std::size_t cut = utf8.find_last_of("\\/");
    if (cut != std::string::npos) utf8.erase(0, cut + 1);
    std::string clean;
    for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
    if (clean.size() > 200) {
        clean.resize(200);
        while (!clean.empty() && !IsValidUtf8(clean)) clean.pop_back();
    }
    if (clean.empty() || clean == "." || clean == "..") clean = "tivolen-" + std::string(id) + ".png";
    return clean;
}

std::string DownloadFileName(std::string_view shownName, std::string_view id) {
    std::string name(shownName);
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower.ends_with(".png") && name.size() > 4) return name;
    // The last extension goes; a name that is all extension (".html") has no stem left.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    if (name.empty()) return "tivolen-" + std::string(id) + ".png";
    return name + ".png";
}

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
    if (auto at = perAddress_.find(address); at != perAddress_.end() && --at->second == 0)
        perAddress_.erase(at);
    if (made || !failed_.insert(id).second) return;
    failedOrder_.push_back(id);
    if (failedOrder_.size() > kFailuresKept) {
        failed_.erase(failedOrder_.front());
        failedOrder_.pop_front();
    }
}

Warehouse::Warehouse(Config config, std::shared_ptr<MetadataStore> meta, std::shared_ptr<BlobStore> blobs,
                     std::function<std::int64_t()> clock)
    : config_(std::move(config)),
      meta_(std::move(meta)),
      blobs_(std::move(blobs)),
      clock_(std::move(clock)),
      // Half the storage threads at most: the others stay free for uploads.
      previewJobs_(config_.threads / 2) {
    if (!clock_) clock_ = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    uploadAllow_ = CidrList::Parse(config_.uploadAllow);
    viewAllow_ = CidrList::Parse(config_.viewAllow);
}

void QuotaHold::release() noexcept {
    if (!store_ || held_ == 0) return;
    IgnoreFailure("the day's count stays high by what one upload held, until the day ends",
                  [&] { store_->subtractFromCounter(CounterKind::BytesPerDay, address_, day_, held_); });
    held_ = 0;
}

RecoveryReport Warehouse::recover(std::int64_t orphanMinAgeSeconds) {
    RecoveryReport report;
    // Uploads that were being received or stored when the last run ended.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(blobs_->spoolFolder(), ec)) {
        RemoveQuietly(entry.path());
        ++report.spoolFilesRemoved;
    }
    const RecoveryReport swept = sweep(orphanMinAgeSeconds);
    report.deletionsFinished = swept.deletionsFinished;
    report.orphanBlobsRemoved = swept.orphanBlobsRemoved;
    report.expiredRemoved = swept.expiredRemoved;
    return report;
}

std::size_t Warehouse::finishDeletions() {
    std::size_t finished = 0;
    std::string after;
    for (;;) {
        const auto rows = meta_->listImages(after, 500, true);
        if (rows.empty()) break;
        after = rows.back().id;
        for (const ImageRecord& r : rows) {
            // A row whose blobs cannot all go stays marked (never served) for the next sweep.
            if (!r.deleted || !RemoveBlobsOf(*blobs_, r)) continue;
            meta_->removeImage(r.id);
            ++finished;
        }
    }
    return finished;
}

std::size_t Warehouse::removeExpired() {
    std::size_t n = 0;
    for (;;) {
        const auto rows = meta_->imagesExpiredBy(now(), 200);
        std::size_t batch = 0;
        for (const ImageRecord& r : rows)
            if (deleteImage(r.id)) ++batch;
        n += batch;
        // Rows another instance took meanwhile: the next batch would be the same one.
        if (batch == 0) break;
    }
    return n;
}

RecoveryReport Warehouse::sweep(std::int64_t orphanMinAgeSeconds) {
    RecoveryReport report;
    report.expiredRemoved = removeExpired();
    report.deletionsFinished = finishDeletions();
    // Blobs written before a crash that came before their row.
    const std::int64_t cutoff = now() - orphanMinAgeSeconds;
    for (const BlobInfo& b : blobs_->list()) {
        if (orphanMinAgeSeconds > 0 && b.modified > cutoff) continue;
        // A name the server never makes is not ours to judge.
        if (!BlobStore::ValidName(b.name) || meta_->blobReferenced(b.name)) continue;
        if (RemoveBlob(*blobs_, b.name)) ++report.orphanBlobsRemoved;
    }
    // Expired claims and counters only take room; on a full disk that must not stop the start.
    IgnoreFailure("expired claims and counters are pruned at the next sweep",
                  [&] { meta_->pruneExpired(now() / 60 - 2, now() / 86400 - 1, now()); });
    return report;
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

UploadResult Warehouse::acceptUpload(const std::filesystem::path& spooled, std::string_view clientFileName,
                                     const IpAddress& from, QuotaHold* quota,
                                     std::optional<std::int64_t> lifetime, const UploadToken* token) {
    UploadResult result;
    struct SpoolGuard {
        const std::filesystem::path& p;
        ~SpoolGuard() { RemoveQuietly(p); }
    } guard{spooled};

    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(spooled, ec);
    if (ec) {
        result.outcome = UploadOutcome::Storage;
        result.detail = ec.message();
        return result;
    }
    result.bytes = size;
    if (size > maxUploadBytes()) {
        result.outcome = UploadOutcome::TooLarge;
        return result;
    }
    PngLimits limits;
    limits.maxPixels = config_.maxPixels;
    PngCheck check;
    {
        std::FILE* f = std::fopen(spooled.c_str(), "rb");
        if (!f) {
            result.outcome = UploadOutcome::Storage;
            result.detail = "cannot reopen the spool file";
            return result;
        }
        check = CheckPngFile(f, limits, false);
        std::fclose(f);
    }
    if (check.outcome == PngCheck::Outcome::TooManyPixels) {
        result.outcome = UploadOutcome::TooManyPixels;
        return result;
    }
    if (check.outcome != PngCheck::Outcome::Valid) {
        result.outcome = UploadOutcome::NotPng;
        result.detail = check.error;
        return result;
    }
    // Bytes after IEND are no part of the image (an HTML page appended makes a polyglot that a
    // browser may sniff): they are dropped, so the stored file ends with its IEND chunk. Text,
    // time and EXIF chunks go too unless kept on purpose: a capture's tools write the machine,
    // the user's name or the moment into them, which a link must not hand to whoever opens it.
    std::uint64_t stored = size;
    const bool cutMetadata = !config_.keepMetadata && !check.metadata.empty();
    if (check.end < size || cutMetadata) {
        try {
            stored = CutRanges(spooled, cutMetadata ? check.metadata : decltype(check.metadata){}, check.end);
        } catch (const std::exception& e) {
            result.outcome = UploadOutcome::Storage;
            result.detail = e.what();
            return result;
        }
        if (check.end < size)
            result.detail = "dropped " + std::to_string(size - check.end) + " bytes after IEND";
        result.bytes = stored;
    }

    if (quota && quota->active()) {
        // The hold shrinks to the file; with every other upload's hold the day must still fit.
        std::uint64_t count = 0;
        try {
            count = stored <= quota->held_
                        ? meta_->subtractFromCounter(CounterKind::BytesPerDay, quota->address_, quota->day_,
                                                     quota->held_ - stored)
                        : meta_->addToCounter(CounterKind::BytesPerDay, quota->address_, quota->day_,
                                              stored - quota->held_);
            quota->held_ = stored;
        } catch (const StorageError& e) {
            result.outcome = UploadOutcome::Storage;
            result.detail = e.what();
            return result;
        }
        if (count > (config_.dailyQuotaMb << 20)) {
            quota->release();
            result.outcome = UploadOutcome::OverQuota;
            return result;
        }
    }

    ImageRecord r;
    r.id = RandomToken();
    r.blobName = r.id + ".png";
    r.thumbName = r.id + ".t.png";  // made on first request
    r.size = stored;
    r.width = check.width;
    r.height = check.height;
    r.originalName = DisplayFileName(clientFileName, config_.codePage, r.id);
    r.uploadedAt = now();
    r.uploader = from.text();
    r.expiresAt = ExpiryFor(r.uploadedAt, lifetime, config_.defaultExpiry, config_.maxExpiry);
    if (token) r.token = token->name;
    const std::string claim = RandomToken();
    const std::string deleteSecret = RandomToken();
    r.deleteHash = Sha256Hex(deleteSecret);
    try {
        // The blob first, then the claim, then the row: until the row commits nothing is
        // served, and a crash before it leaves only a blob the start-up sweep removes.
        blobs_->putFile(r.blobName, spooled);
        meta_->addClaim(r.id, Sha256Hex(claim),
                        r.uploadedAt + static_cast<std::int64_t>(config_.claimMinutes) * 60);
        // Crash tests stop the process here, between durable files and their row.
        if (const char* crash = std::getenv("TIVOLEN_WAREHOUSE_TEST_CRASH");
            crash && std::string_view(crash) == "before-row")
            ::raise(SIGKILL);
        meta_->insertImage(r);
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
        result.outcome = UploadOutcome::Storage;
        result.detail = e.what();
        return result;
    }
    if (quota && quota->active()) {
        quota->held_ = 0;  // charged for good
    } else {
        IgnoreFailure("the image is stored; a day's count that missed it only lets the uploader send more",
                      [&] {
                          if (config_.dailyQuotaMb > 0)
                              meta_->addToCounter(CounterKind::BytesPerDay,
                                                  token ? TokenCounterKey(*token) : r.uploader,
                                                  r.uploadedAt / 86400, stored);
                      });
    }
    result.outcome = UploadOutcome::Ok;
    result.width = r.width;
    result.height = r.height;
    result.id = r.id;
    result.key = r.id + kClaimSeparator + claim;
    result.deleteSecret = deleteSecret;
    result.expiresAt = r.expiresAt;
    return result;
}

bool Warehouse::ensurePreview(const ImageRecord& image) {
    if (image.thumbName.empty()) return false;
    if (blobs_->size(image.thumbName)) return true;
    const auto size = blobs_->size(image.blobName);
    if (!size) return false;
    auto reader = blobs_->open(image.blobName, 0, *size);
    if (!reader) return false;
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
    const PreviewJobs::Verdict verdict = previewJobs_.peek(image.id, address);
    return verdict == PreviewJobs::Verdict::ImageBusy || verdict == PreviewJobs::Verdict::AddressBusy ||
           verdict == PreviewJobs::Verdict::AllBusy;
}

bool Warehouse::makePreview(const ImageRecord& image, const std::string& address) {
    bool made = false;
    // A store that fails is not the image's fault: the job ends, and the next request tries again.
    bool storeFailed = true;
    const ScopeExit end([&] { previewJobs_.finish(image.id, address, made || storeFailed); });
    made = ensurePreview(image);
    storeFailed = false;
    return made;
}

std::string Warehouse::replyText(const UploadResult& result) const {
    const std::string utf8 = result.outcome == UploadOutcome::Ok
                                 ? "[OK:" + result.key + "]"
                                 : "[ERR:" + UploadMessage(result.outcome, config_) + "]";
    return FromUtf8(utf8, config_.codePage);
}

bool Warehouse::IsOwnerToken(std::string_view token) {
    return token.size() == 2 * kIdLength && IsToken(token.substr(0, kIdLength)) &&
           IsToken(token.substr(kIdLength));
}

std::string Warehouse::claimOwnership(std::string_view id, std::string_view claim,
                                      std::string_view browserToken) {
    if (!IsToken(id) || !IsToken(claim)) return {};
    if (!meta_->consumeClaim(id, Sha256Hex(claim), now())) return {};
    // Only a token the server gave out is kept: one planted in the browser (by a sibling host,
    // or a forged reply over plain http) must not become the owner of what the browser claims.
    const bool known = IsOwnerToken(browserToken) && meta_->ownerTokenKnown(Sha256Hex(browserToken), now());
    const std::string token = known ? std::string(browserToken) : RandomToken() + RandomToken();
    meta_->addOwnerToken(id, Sha256Hex(token), now() + kOwnerCookieSeconds);
    return token;
}

bool Warehouse::isOwner(std::string_view id, std::string_view ownerToken) {
    if (!IsOwnerToken(ownerToken)) return false;
    return meta_->isOwner(id, Sha256Hex(ownerToken), now());
}

std::string Warehouse::CsrfFor(std::string_view ownerToken, std::string_view id) {
    return Sha256Hex("tivolen-warehouse csrf\n" + std::string(ownerToken) + "\n" + std::string(id));
}

bool Warehouse::deleteImage(std::string_view id) {
    const auto row = meta_->findImage(id);
    if (!row || row->deleted) return false;
    if (!meta_->markDeleted(id)) return false;
    // Deleted for every reader from the mark on; a blob that will not go keeps the row marked
    // and the sweep finishes it.
    if (RemoveBlobsOf(*blobs_, *row)) meta_->removeImage(id);
    return true;
}

std::string Warehouse::DeletePath(std::string_view id, std::string_view secret) {
    return "/d/" + std::string(id) + "/" + std::string(secret);
}

std::optional<ImageRecord> Warehouse::deleteRight(std::string_view id, std::string_view secret) {
    if (!IsToken(id) || !IsToken(secret)) return std::nullopt;
    std::optional<ImageRecord> row = meta_->findImage(id);
    const std::string hash = Sha256Hex(secret);
    // Compared even when there is no row, so an unknown image answers no faster than a known one.
    const bool same =
        SameSecret(hash, row && !row->deleteHash.empty() ? row->deleteHash : std::string(64, '-'));
    if (!row || row->deleted || row->expired(now()) || row->deleteHash.empty() || !same) return std::nullopt;
    return row;
}

std::size_t Warehouse::purgeOlderThan(std::int64_t cutoff) {
    std::size_t n = 0;
    for (;;) {
        const auto rows = meta_->imagesOlderThan(cutoff, 200);
        if (rows.empty()) break;
        std::size_t batch = 0;
        for (const ImageRecord& r : rows)
            if (deleteImage(r.id)) ++batch;
        n += batch;
        // Rows another process took meanwhile: the next batch would be the same one.
        if (batch == 0) break;
    }
    return n;
}

std::string Warehouse::viewerPage(const ImageRecord& image, const std::string& base,
                                  const std::string& csrf) const {
    const std::string name = HtmlEscape(image.originalName);
    const std::string plain = base + "/?pk=" + image.id;
    const std::string raw = "/i/" + image.id + ".png";
    const std::string dims = std::to_string(image.width) + " × " + std::to_string(image.height);
    std::string head;
    head += "<meta property=\"og:type\" content=\"website\">\n";
    head += "<meta property=\"og:site_name\" content=\"티볼렌 이미지창고\">\n";
    head += "<meta property=\"og:title\" content=\"" + name + "\">\n";
    head +=
        "<meta property=\"og:description\" content=\"" + dims + " 픽셀 · " + HumanBytes(image.size) + "\">\n";
    head += "<meta property=\"og:url\" content=\"" + HtmlEscape(plain) + "\">\n";
    if (!image.thumbName.empty()) {
        const std::string thumb = HtmlEscape(base + "/t/" + image.id + ".png");
        head += "<meta property=\"og:image\" content=\"" + thumb + "\">\n";
        head += "<meta name=\"twitter:card\" content=\"summary_large_image\">\n";
        head += "<meta name=\"twitter:image\" content=\"" + thumb + "\">\n";
    } else {
        head += "<meta name=\"twitter:card\" content=\"summary\">\n";
    }
    head += "<meta name=\"twitter:title\" content=\"" + name + "\">\n";

    std::string body = PageHead(image.originalName + " - 티볼렌 이미지창고", head);
    body += "<body>\n<main>\n<div class=\"stage\"><a id=\"image-link\" href=\"" + raw +
            "\"><img id=\"image\" src=\"" + raw + "\" width=\"" + std::to_string(image.width) +
            "\" height=\"" + std::to_string(image.height) + "\" alt=\"" + name + "\"></a></div>\n";
    body += "<p class=\"info\"><span id=\"dimensions\">" + dims + " 픽셀</span> · <span id=\"bytes\">" +
            HumanBytes(image.size) + " (" + Thousands(image.size) +
            " 바이트)</span> · <span id=\"uploaded\">" + UtcText(image.uploadedAt) + "에 올림</span>";
    if (image.expiresAt != 0)
        body += " · <span id=\"expires\">" + TimeLeftText(now(), image.expiresAt) + " 후에 사라집니다 (" +
                UtcText(image.expiresAt) + ")</span>";
    body += "</p>\n";
    body += "<p class=\"actions\"><button id=\"copy-link\" type=\"button\" data-link=\"" + HtmlEscape(plain) +
            "\">링크 복사</button>\n<a id=\"download\" href=\"" + raw + "?download=1\" download=\"" +
            HtmlEscape(DownloadFileName(image.originalName, image.id)) + "\">" + name + " 내려받기</a>\n";
    if (!csrf.empty()) {
        body +=
            "<form id=\"delete-form\" method=\"post\" action=\"/delete\"><input type=\"hidden\" name=\"pk\" "
            "value=\"" +
            image.id + "\"><input type=\"hidden\" name=\"csrf\" value=\"" + csrf +
            "\"><button id=\"delete\" type=\"submit\">삭제</button></form>\n";
    }
    body += "</p>\n</main>\n</body>\n</html>\n";
    return body;
}

std::string Warehouse::notFoundPage() const {
    return PageHead("이미지를 찾을 수 없습니다 - 티볼렌 이미지창고", "") +
           "<body>\n<main class=\"page\">\n<h1>이미지를 찾을 수 없습니다</h1>\n"
           "<p>주소가 틀렸거나 이미지가 삭제되었습니다.</p>\n<p><a href=\"/\">티볼렌 "
           "이미지창고</a></p>\n</main>\n</body>\n</html>\n";
}

std::string Warehouse::expiredPage(const ImageRecord& image) const {
    return PageHead("기한이 지난 이미지 - 티볼렌 이미지창고", "") +
           "<body>\n<main class=\"page\">\n<h1 id=\"expired\">기한이 지나 사라진 이미지입니다</h1>\n<p>이 "
           "이미지는 " +
           UtcText(image.expiresAt) +
           "까지만 볼 수 있었습니다. 올린 사람에게 다시 올려 달라고 하세요.</p>\n<p><a href=\"/\">티볼렌 "
           "이미지창고</a></p>\n</main>\n</body>\n</html>\n";
}

std::string Warehouse::viewForbiddenPage() const {
    return PageHead("볼 수 없는 곳입니다 - 티볼렌 이미지창고", "") +
           "<body>\n<main class=\"page\">\n<h1 id=\"forbidden\">이 네트워크에서는 이미지를 볼 수 "
           "없습니다</h1>\n<p>이 이미지창고의 이미지는 정해진 네트워크 안에서만 열립니다. 회사나 팀의 "
           "네트워크(또는 VPN)에 연결한 뒤 다시 열어 주세요.</p>\n</main>\n</body>\n</html>\n";
}

std::string Warehouse::deletedPage() const {
    return PageHead("삭제했습니다 - 티볼렌 이미지창고", "") +
           "<body>\n<main class=\"page\">\n<h1 id=\"deleted\">이미지를 삭제했습니다</h1>\n"
           "<p>이 이미지의 주소는 이제 열리지 않습니다.</p>\n<p><a href=\"/\">티볼렌 "
           "이미지창고</a></p>\n</main>\n</body>\n</html>\n";
}

std::string Warehouse::deleteConfirmPage(const ImageRecord& image, const std::string& deletePath) const {
    const std::string name = HtmlEscape(image.originalName);
    const std::string dims = std::to_string(image.width) + " × " + std::to_string(image.height);
    // noindex: the address is a secret, and a crawler that was handed it must not list it.
    return PageHead("이미지 삭제 - 티볼렌 이미지창고", "<meta name=\"robots\" content=\"noindex\">\n") +
           "<body>\n<main class=\"page\">\n<h1>이 이미지를 삭제할까요?</h1>\n"
           "<div class=\"stage\"><img id=\"preview\" src=\"/t/" +
           image.id + ".png\" alt=\"" + name + "\"></div>\n<p class=\"info\"><span id=\"name\">" + name +
           "</span> · " + dims + " 픽셀 · " + UtcText(image.uploadedAt) +
           "에 올림</p>\n<p>삭제하면 이 이미지의 주소는 더 이상 열리지 않습니다.</p>\n"
           "<form id=\"delete-form\" method=\"post\" action=\"" +
           HtmlEscape(deletePath) +
           "\"><button id=\"delete\" type=\"submit\">삭제</button></form>\n</main>\n</body>\n</html>\n";
}

std::string Warehouse::homePage(const std::string& base, const std::string& hostPort) {
    std::string body = PageHead("티볼렌 (Tivolen)", "");
    body +=
        "<body>\n<main class=\"page\">\n<h1>티볼렌 (Tivolen)</h1>\n"
        "<p>티볼렌은 윈도우용 화면 캡쳐 프로그램입니다. 알림 영역에서 단축키(기본 Print Screen)를 기다리다가 "
        "전체 화면, 활성 창, 빨간 영역 틀의 안쪽, 웹페이지 전체, 마우스 아래의 색상이나 컨트롤을 캡쳐해 "
        "PNG·BMP·JPG·GIF 파일, 클립보드, 프린터, 또는 이 이미지창고로 보냅니다.</p>\n"
        "<p lang=\"en\">Tivolen is a screen-capture utility for the Windows desktop. This server is its "
        "image "
        "warehouse: captures uploaded here get a link that only people you give it to can open.</p>\n"
        "<h2>내려받기</h2>\n";
    const auto files = releases();
    if (files.empty()) {
        body += "<p id=\"no-releases\">이 서버에는 아직 내려받을 파일이 없습니다.</p>\n";
    } else {
        body += "<table id=\"releases\">\n<tr><th>파일</th><th>크기</th><th>SHA-256</th></tr>\n";
        for (const Release& r : files) {
            const std::string n = HtmlEscape(r.name);
            body += "<tr><td><a href=\"/releases/" + HtmlEscape(UrlEncode(r.name)) + "\">" + n +
                    "</a></td><td>" + HumanBytes(r.size) + "</td><td><code>" + r.sha256 +
                    "</code></td></tr>\n";
        }
        body += "</table>\n";
    }
    const std::string h = HtmlEscape(hostPort);
    body +=
        "<h2>티볼렌을 이 서버에 연결하기</h2>\n"
        "<p>명령 프롬프트에서 아래 네 줄을 실행한 뒤 티볼렌을 다시 시작하고, 저장형식에서 \"이미지창고\"를 "
        "고르세요.</p>\n"
        "<pre id=\"registry\">";
    for (const char* value : {"REPORTHOST", "HOMEHOST", "UPLOADHOST", "VIEWERHOST"})
        body += std::string("reg add \"HKCU\\Software\\Quernwick\\Tivolen2\" /v ") + value +
                " /t REG_SZ /d " + h + " /f\n";
    body += "</pre>\n<p>주소: <a href=\"" + HtmlEscape(base) + "/\">" + HtmlEscape(base) +
            "/</a></p>\n</main>\n</body>\n</html>\n";
    return body;
}

std::string Warehouse::noticeBody(std::optional<std::string_view> version) const {
    if (config_.latestVersion.empty() || config_.downloadUrl.empty() || !version) return {};
    bool ok = false;
    const int order = CompareVersions(*version, config_.latestVersion, ok);
    if (!ok || order >= 0) return {};
    return "<url>" + config_.downloadUrl + "</url>";
}

std::vector<Release> Warehouse::releases() {
    std::vector<Release> out;
    if (config_.releases.empty()) return out;
    std::lock_guard lock(releaseMutex_);
    DIR* dir = ::opendir(config_.releases.c_str());
    if (!dir) return out;
    std::vector<std::pair<std::string, CachedSum>> seen;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || !BlobStore::ValidName(name)) continue;
        const std::string lower = [&] {
            std::string l = name;
            for (char& c : l) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            return l;
        }();
        const bool offered = lower.ends_with(".exe") || lower.ends_with(".zip") || lower.ends_with(".msi") ||
                             lower == "sha256sums";
        if (!offered) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        CachedSum sum;
        sum.mtime = static_cast<std::int64_t>(st.st_mtime);
        sum.size = static_cast<std::uint64_t>(st.st_size);
        for (const auto& [n, cached] : sums_)
            if (n == name && cached.mtime == sum.mtime && cached.size == sum.size) sum.sha256 = cached.sha256;
        if (sum.sha256.empty()) {
            std::ifstream in(std::filesystem::path(config_.releases) / name, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!in.good() && !in.eof()) continue;
            sum.sha256 = Sha256Hex(bytes);
        }
        seen.emplace_back(name, sum);
        out.push_back({name, sum.size, sum.sha256});
    }
    ::closedir(dir);
    sums_ = std::move(seen);
    std::sort(out.begin(), out.end(), [](const Release& a, const Release& b) { return a.name < b.name; });
    return out;
}

std::optional<std::filesystem::path> Warehouse::releaseFile(std::string_view name) {
    for (const Release& r : releases())
        if (r.name == name) return std::filesystem::path(config_.releases) / r.name;
    return std::nullopt;
}

}  // namespace tivolen::server
