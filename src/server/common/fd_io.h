#pragma once
// Whole writes to a descriptor: write(2) may take less than it was given (a pipe, a signal, a
// disk near full), so every writer of the server loops here rather than on its own.
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tivolen::server {

// True once every byte is written; false with errno set by the write that failed.
inline bool WriteAll(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace tivolen::server
