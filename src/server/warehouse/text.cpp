// Text at the server's edges: code pages, escaping, sizes and times for people.
#include "server/warehouse/text.h"

#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "server/common/owners.h"

namespace tivolen::server {

namespace {

// Converts through a fixed buffer, round after round; iconv itself moves src and left past what it
// has consumed. The mark in bad is appended unconverted, so it must already be in the target
// encoding.
std::string Convert(std::string_view in, const std::string& to, const std::string& from,
                    std::string_view bad) {
    const UniqueIconv converter(iconv_open(to.c_str(), from.c_str()));
    // Both callers have UTF-8 on one side, so the message names the other side.
    if (!converter) throw std::invalid_argument("unknown code page: " + (to == "UTF-8" ? from : to));
    std::string out;
    char buf[1024];
    // iconv takes a non-const pointer but does not write to the input.
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    while (left > 0) {
        char* dst = buf;
        std::size_t room = sizeof buf;
        const std::size_t rc = iconv(converter.get(), &src, &left, &dst, &room);
        // Appended before rc is looked at: iconv may stop at a bad sequence after converting good
        // text, and that text is already in buf.
        out.append(buf, static_cast<std::size_t>(dst - buf));
        if (rc == static_cast<std::size_t>(-1)) {
            // E2BIG means only that buf is full; src stands at the first unconverted character,
            // and the next round goes on with an empty buffer.
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL: skip one byte (or one UTF-8 character) and mark it.
            std::size_t skip = 1;
            if (from == "UTF-8") {
                const unsigned char c = static_cast<unsigned char>(*src);
                // The lead byte tells the length, so a Korean syllable the code page lacks (lead
                // byte 0xEA to 0xED, three bytes) becomes one mark, not three. A stray
                // continuation byte counts as one.
                skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                // A character cut off at the end of the input claims more bytes than remain;
                // without this, left would wrap around and the loop would run past the input.
                if (skip > left) skip = left;
            }
            out.append(bad);
            src += skip;
            left -= skip;
        }
    }
    return out;
}

}  // namespace

std::string FromUtf8(std::string_view utf8, const std::string& codePage) {
    return Convert(utf8, codePage, "UTF-8", "?");
}

std::string ToUtf8(std::string_view bytes, const std::string& codePage) {
    return Convert(bytes, "UTF-8", codePage, "\xEF\xBF\xBD");
}

// Tries the descriptor FromUtf8 would open, without converting anything, so a code page can be
// tested before a conversion throws.
bool KnownCodePage(const std::string& codePage) {
    return static_cast<bool>(UniqueIconv(iconv_open(codePage.c_str(), "UTF-8")));
}

bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes after the lead byte, and cp collects the code
        // point's bits.
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + n is the index of the sequence's last byte, so it has to lie inside the string
        // before the loop below reads it.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses what has the right shape but is not UTF-8: overlong forms (C0 80 decodes to 0,
        // which fits in one byte), surrogates (ED A0 80 gives D800) and values above 10FFFF.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Works byte by byte, which leaves UTF-8 intact because bytes of multibyte characters are all 0x80
// or higher. Both kinds of quote are replaced, so the result fits attributes quoted either way.
std::string HtmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Units are powers of 1024: 1023 is still shown in bytes, and 1536 becomes "1.5 KB".
std::string HumanBytes(std::uint64_t n) {
    char buf[64];
    if (n < 1024) {
        std::snprintf(buf, sizeof buf, "%llu 바이트", static_cast<unsigned long long>(n));
    } else if (n < 1024 * 1024) {
        std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(n) / 1024.0);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / (1024.0 * 1024.0));
    }
    return buf;
}

std::string Thousands(std::uint64_t n) {
    std::string s = std::to_string(n);
    // Goes from right to left so that an inserted comma does not shift the places still to come:
    // 1234567 becomes 1234,567 and then 1,234,567. Stopping at 0 avoids a leading comma.
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
    return s;
}

// The formatted text must fit in 64 bytes with its terminator; strftime leaves the buffer
// unspecified when it does not.
std::string UtcFormat(std::int64_t unixSeconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

std::string UtcText(std::int64_t unixSeconds) {
    return UtcFormat(unixSeconds, "%Y-%m-%d %H:%M UTC");
}

std::string HttpDate(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Fixed English names, because strftime's day and month names follow the locale and an HTTP
    // date must not. Time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// A result of 0 also stands for unreadable input, so callers must look at ok before the order.
int CompareVersions(std::string_view a, std::string_view b, bool& ok) {
    auto parse = [](std::string_view s, std::vector<std::uint64_t>& parts) {
        if (s.empty() || s.size() > 64) return false;
        while (true) {
            const std::size_t dot = s.find('.');
            const std::string_view p = s.substr(0, dot);
            std::uint64_t v = 0;
            const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
            // The number must fill the whole part. This refuses "2.", "1..2", signs, letters and a
            // value too large for 64 bits.
            if (p.empty() || ec != std::errc() || end != p.data() + p.size()) return false;
            parts.push_back(v);
            if (dot == std::string_view::npos) return true;
            s.remove_prefix(dot + 1);
        }
    };
    std::vector<std::uint64_t> x, y;
    ok = parse(a, x) && parse(b, y);
    if (!ok) return 0;
    while (x.size() < y.size()) x.push_back(0);
    while (y.size() < x.size()) y.push_back(0);
    // Both lists have the same length by now, the shorter one filled up with zeros, and the first
    // differing part decides.
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

}  // namespace tivolen::server
