// The server's secrets and names, drawn from the OS random source (getrandom).
#include "server/warehouse/keys.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace tivolen::server {

std::string RandomBytes(std::size_t n) {
    std::string out(n, '\0');
    std::size_t have = 0;
    while (have < n) {
        // getrandom may return fewer bytes than asked, or be interrupted by a signal before it
        // returns any, so the loop carries on from what it has.
        const ssize_t got = getrandom(out.data() + have, n - have, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("the OS random source failed");
        }
        have += static_cast<std::size_t>(got);
    }
    return out;
}

std::string RandomToken() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string token;
    while (token.size() < kIdLength) {
        // 32 bytes usually cover the 22 characters even with some rejected; when they don't, the
        // outer loop draws another batch and keeps the characters already made.
        for (unsigned char b : RandomBytes(32)) {
            // 248 = 4 * 62: bytes above it would favour the first letters.
            if (b >= 248) continue;
            token += kAlphabet[b % 62];
            if (token.size() == kIdLength) break;
        }
    }
    return token;
}

bool IsToken(std::string_view s) {
    if (s.size() != kIdLength) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

bool SameSecret(std::string_view a, std::string_view b) {
    // Unequal lengths return at once, so the length itself is not hidden.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differing bits pile up in diff and there is no early exit: a mismatch in the first byte
    // costs as much as one in the last.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace tivolen::server
