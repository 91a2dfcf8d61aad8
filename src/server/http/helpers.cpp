// The small HTTP pieces the routes share: decoding, query, form and cookie values, ranges,
// Content-Disposition, ids in paths.
#include "server/http/helpers.h"

#include <algorithm>

#include "core/net/percent_encoding.h"
#include "server/warehouse/keys.h"
#include "server/warehouse/text.h"

namespace tivolen::server {

// Takes request text apart and builds reply text, mostly by cutting string_views and copying only
// what is returned; malformed input gives nullopt or false rather than an exception. QueryPairs
// splits a query while it is still encoded and FormValue decodes afterwards, so an escaped '&' or
// '=' cannot split a pair. Decoding is a single pass: "%2541" becomes "%41", not "A". The views in
// a QueryPair point into the caller's query, which must outlive them.
std::string PercentDecode(std::string_view s, PlusIs plus) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+' && plus == PlusIs::Space) {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Runs once on construction and once per ++. The end is reported only by the step that finds
// nothing left, so the last pair is still seen: "a&b=1" gives a, then b=1, then done, and an empty
// query is done at once.
void QueryPairs::iterator::step() {
    if (rest_.empty()) {
        done_ = true;
        return;
    }
    const std::size_t amp = rest_.find('&');
    const std::string_view pair = rest_.substr(0, amp);
    rest_.remove_prefix(amp == std::string_view::npos ? rest_.size() : amp + 1);
    // Only the first '=' splits, so "a=b=c" has the value "b=c".
    const std::size_t eq = pair.find('=');
    pair_.text = pair;
    pair_.name = pair.substr(0, eq);
    pair_.hasValue = eq != std::string_view::npos;
    pair_.value = pair_.hasValue ? pair.substr(eq + 1) : std::string_view();
}

std::optional<std::string> FormValue(std::string_view query, std::string_view name) {
    for (const QueryPair& p : QueryPairs(query))
        if (PercentDecode(p.name) == name) return PercentDecode(p.value);
    return std::nullopt;
}

// The name must match exactly, case included, and the first match wins. Pieces without '=' are
// skipped.
std::optional<std::string> CookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const std::size_t semi = header.find(';');
        std::string_view pair = header.substr(0, semi);
        header.remove_prefix(semi == std::string_view::npos ? header.size() : semi + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name)
            return std::string(pair.substr(eq + 1));
    }
    return std::nullopt;
}

namespace {
// A decimal of at most 19 digits (so it fits), nothing else.
bool RangeNumber(std::string_view s, std::uint64_t& v) {
    // The largest 19-digit number, 9999999999999999999, is below 2^64, so the sum below cannot
    // wrap; 20 digits could. Leading zeros count as digits too.
    if (s.empty() || s.size() > 19) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}
}  // namespace

// With size 1000, "bytes=200-299" gives {200, 100}, "bytes=990-" gives {990, 10} and "bytes=-50"
// gives {950, 50}.
std::optional<ByteRange> ParseRange(std::string_view header, std::uint64_t size, bool& unsatisfiable) {
    unsatisfiable = false;
    if (!header.starts_with("bytes=")) return std::nullopt;
    header.remove_prefix(6);
    if (header.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: whole file
    const std::size_t dash = header.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view a = header.substr(0, dash), b = header.substr(dash + 1);
    std::uint64_t x = 0, y = 0;
    if (a.empty()) {  // "-N": the last N bytes
        if (!RangeNumber(b, y)) return std::nullopt;
        if (y == 0 || size == 0) {
            unsatisfiable = true;
            return std::nullopt;
        }
        // Keeps size - y from wrapping: the last 5000 bytes of 1000 are the whole file, {0, 1000}.
        y = std::min(y, size);
        return ByteRange{size - y, y};
    }
    if (!RangeNumber(a, x)) return std::nullopt;
    // A backwards range such as "5-2" counts as no range, not as an unsatisfiable one.
    if (!b.empty() && (!RangeNumber(b, y) || y < x)) return std::nullopt;
    // Also catches size 0, which would make size - 1 below wrap.
    if (x >= size) {
        unsatisfiable = true;
        return std::nullopt;
    }
    const std::uint64_t last = b.empty() ? size - 1 : std::min(y, size - 1);
    return ByteRange{x, last - x + 1};
}

std::string ContentDisposition(const std::string& utf8Name) {
    std::string ascii;
    for (char c : utf8Name) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Works byte by byte, so a two-byte UTF-8 letter becomes "__". Replacing quotes,
        // backslashes and control characters keeps the name inside its quoted string.
        ascii += (u >= 0x20 && u < 0x7f && c != '"' && c != '\\') ? c : '_';
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + net::PercentEncode(utf8Name);
}

bool SafeHost(std::string_view h) {
    if (h.empty() || h.size() > 255) return false;
    for (char c : h)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == ':' || c == '[' || c == ']'))
            return false;
    return true;
}

std::optional<std::string> IdInPath(std::string_view path, std::string_view prefix, std::string_view suffix) {
    // The length test stops prefix and suffix from sharing characters: "/a/" starts with "/a/" and
    // ends with "/", yet is too short for both, and the subtraction below would wrap.
    if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() < prefix.size() + suffix.size())
        return std::nullopt;
    const std::string_view id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (!IsToken(id)) return std::nullopt;
    return std::string(id);
}

std::optional<std::pair<std::string, std::string>> DeleteAddressInPath(std::string_view path) {
    if (!path.starts_with("/d/")) return std::nullopt;
    path.remove_prefix(3);
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // Cut at the first slash; any later one stays in the secret for IsToken to judge.
    const std::string_view id = path.substr(0, slash), secret = path.substr(slash + 1);
    if (!IsToken(id) || !IsToken(secret)) return std::nullopt;
    return std::pair{std::string(id), std::string(secret)};
}

// "open /var/x: denied" becomes "open (path): denied"; the colon is kept so the message still
// reads as one.
std::string WithoutPaths(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        std::string_view word = text.substr(0, space);
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
        if (!out.empty()) out += ' ';
        if (word.find('/') == std::string_view::npos) {
            out += word;
        } else {
            out += "(path)";
            if (word.ends_with(':')) out += ':';
        }
    }
    // Line breaks become spaces too, which keeps a store's failure on its single line of the
    // health reply.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return out;
}

}  // namespace tivolen::server
