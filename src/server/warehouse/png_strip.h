#pragma once
// Removing parts of a spooled upload in place: the chunks the upload check found to be metadata
// and whatever follows IEND. The kept chunks are copied whole, so their CRCs stay true, and the
// file is rewritten through one fixed buffer, never read into memory.
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace tivolen::server {

// Cuts the (offset, length) ranges, sorted and not overlapping, out of the file and ends it at
// `end` (ranges past it are ignored). Returns the file's new size. Throws std::system_error.
std::uint64_t CutRanges(const std::filesystem::path& file,
                        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                        std::uint64_t end);

}  // namespace tivolen::server
