// The check of a spooled upload: size, PNG validity, and the bytes cut before storing.
#include "server/warehouse/validation.h"

#include <exception>
#include <system_error>

#include "server/common/owners.h"
#include "server/warehouse/png_check.h"
#include "server/warehouse/png_strip.h"

namespace tivolen::server {

namespace {

CheckedUpload Refused(CheckedUpload checked, UploadOutcome outcome, std::string detail = {}) {
    checked.refused = outcome;
    if (!detail.empty()) checked.detail = std::move(detail);
    return checked;
}

}  // namespace

CheckedUpload CheckSpooledUpload(const std::filesystem::path& spooled, const Config& config) {
    CheckedUpload checked;
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(spooled, ec);
    if (ec) return Refused(checked, UploadOutcome::Storage, ec.message());
    checked.bytes = size;
    if (size > (config.maxUploadMb << 20)) return Refused(checked, UploadOutcome::TooLarge);
    PngLimits limits;
    limits.maxPixels = config.maxPixels;
    PngCheck check;
    {
        const UniqueFile f(std::fopen(spooled.c_str(), "rb"));
        if (!f) return Refused(checked, UploadOutcome::Storage, "cannot reopen the spool file");
        check = CheckPngFile(f.get(), limits, false);
    }
    if (check.outcome == PngCheck::Outcome::TooManyPixels)
        return Refused(checked, UploadOutcome::TooManyPixels);
    if (check.outcome != PngCheck::Outcome::Valid)
        return Refused(checked, UploadOutcome::NotPng, check.error);
    checked.width = check.width;
    checked.height = check.height;
    // Bytes after IEND are no part of the image (an HTML page appended makes a polyglot that a
    // browser may sniff): they are dropped, so the stored file ends with its IEND chunk. Text,
    // time and EXIF chunks go too unless kept on purpose: a capture's tools write the machine,
    // the user's name or the moment into them, which a link must not hand to whoever opens it.
    const bool cutMetadata = !config.keepMetadata && !check.metadata.empty();
    if (check.end < size || cutMetadata) {
        try {
            checked.bytes =
                CutRanges(spooled, cutMetadata ? check.metadata : decltype(check.metadata){}, check.end);
        } catch (const std::exception& e) {
            return Refused(checked, UploadOutcome::Storage, e.what());
        }
        if (check.end < size)
            checked.detail = "dropped " + std::to_string(size - check.end) + " bytes after IEND";
    }
    return checked;
}

}  // namespace tivolen::server
