// Cutting a spooled upload in place: metadata chunks removed, the file ended at IEND.
#include "server/warehouse/png_strip.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "server/common/owners.h"

namespace tivolen::server {

namespace {

// Compacts a file within itself: kept bytes after the first cut slide down over the gaps through
// one buffer, then the file is truncated. One offset tracks reading and another writing, and where
// writing stops is the new size. Failed system calls surface as std::system_error carrying errno.
[[noreturn]] void Fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

std::uint64_t CutRanges(const std::filesystem::path& file,
                        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                        std::uint64_t end) {
    const UniqueFd owned(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    if (!owned) Fail("cannot open the spool file");
    const int fd = owned.get();
    // Everything before the first cut stays where it is; from there on, kept bytes move down.
    std::uint64_t write = end;
    std::uint64_t read = end;
    std::vector<char> buffer(256 * 1024);
    // Needs sorted ranges: write then never overtakes the read position, so a pwrite covers only
    // bytes already copied or cut.
    auto keep = [&](std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t at = from; at < to;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at));
            const ssize_t got = ::pread(fd, buffer.data(), n, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) Fail("cannot read the spool file");
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::pwrite(fd, buffer.data() + done, static_cast<std::size_t>(got - done),
                                             static_cast<off_t>(write));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) Fail("cannot write the spool file");
                done += put;
                write += static_cast<std::uint64_t>(put);
            }
            at += static_cast<std::uint64_t>(got);
        }
    };
    bool moving = false;
    for (const auto& [offset, length] : ranges) {
        if (offset >= end) break;
        if (!moving) {
            write = offset;
            moving = true;
        } else {
            keep(read, offset);
        }
        // With ranges (10, 5) and (20, 5) and end 40, bytes 15 to 19 move to 10, bytes 25 to 39
        // move to 15, and the size becomes 30. The min keeps a range that crosses end from reading
        // beyond it.
        read = std::min(end, offset + length);
    }
    // Without a cut, write still equals end and only the truncation below applies.
    if (moving) keep(read, end);
    if (::ftruncate(fd, static_cast<off_t>(write)) != 0) Fail("cannot cut the spool file");
    return write;
}

}  // namespace tivolen::server
