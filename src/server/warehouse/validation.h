#pragma once
// The check of a spooled upload before it is stored: its size, a complete and valid PNG, and
// the bytes that go before storing (anything after IEND, and the metadata chunks unless kept).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "server/config.h"
#include "server/warehouse/metrics.h"

namespace tivolen::server {

struct CheckedUpload {
    std::optional<UploadOutcome> refused;  // set when the file is not to be stored
    std::string detail;                    // for the log only
    std::uint64_t bytes = 0;               // the file's size: as it came, then as it is to be stored
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Checks the spooled file and cuts it in place to what is to be stored.
CheckedUpload CheckSpooledUpload(const std::filesystem::path& spooled, const Config& config);

}  // namespace tivolen::server
