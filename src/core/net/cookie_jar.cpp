/*
 * Keeps cookies per host and decides which ones go back with a request. A Set-Cookie value is
 * split into its name, value and attributes; the attributes become one absolute end of life, and
 * that time decides whether the cookie is added, replaced or removed. The caller passes in the
 * current time throughout, so nothing here reads a clock. Hosts and their cookies stay in the
 * order they were first stored, which fixes both the order in the Cookie header and what is
 * evicted when a limit is reached.
 */
#include "core/net/cookie_jar.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "core/net/ascii.h"

namespace tivolen::net {

namespace {

// Sentinels for the test expires <= now: kLongAgo has run out at any time, while kNever outlasts
// every time below the largest 64-bit value.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kLongAgo = std::numeric_limits<std::int64_t>::min();

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool HasControlByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes;
        // the cast keeps multi-byte text acceptable.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, 146097 days. For 1970-01-01 the shifted year is 1969, era 4, day 135080
    // of the era: 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Up to maxDigits leading digits of token, at least minDigits, followed by a non-digit or the end.
std::optional<int> LeadingNumber(std::string_view token, std::size_t minDigits, std::size_t maxDigits) {
    std::size_t n = 0;
    int value = 0;
    while (n < token.size() && IsDigit(token[n])) {
        // One digit too many rejects the token instead of cutting it short, so "2015" can't be
        // taken for day 20.
        if (++n > maxDigits) return std::nullopt;
        value = value * 10 + (token[n - 1] - '0');
    }
    if (n < minDigits) return std::nullopt;
    return value;
}

// Reads three fields of one or two digits separated by colons; other text may follow the seconds,
// but not a third digit. The outputs are written only on success, and ranges are left to the
// caller, so 99:99:99 parses here.
bool ParseTime(std::string_view token, int& h, int& m, int& s) {
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        std::size_t n = 0;
        int value = 0;
        while (n < token.size() && n < 2 && IsDigit(token[n])) value = value * 10 + (token[n++] - '0');
        if (n == 0) return false;
        token.remove_prefix(n);
        parts[i] = value;
        if (i < 2) {
            if (token.empty() || token.front() != ':') return false;
            token.remove_prefix(1);
        } else if (!token.empty() && IsDigit(token.front())) {
            return false;
        }
    }
    h = parts[0];
    m = parts[1];
    s = parts[2];
    return true;
}

// The cookie's end of life from its attributes; kNever when it has none.
std::int64_t ExpiryOf(std::string_view attributes, std::int64_t now) {
    // Kept apart until the end so that the order of the attributes doesn't matter. When one is
    // repeated, its last readable value counts.
    std::optional<std::int64_t> maxAge;
    std::optional<std::int64_t> expires;
    while (!attributes.empty()) {
        const std::size_t semicolon = attributes.find(';');
        const std::string_view attribute = attributes.substr(0, semicolon);
        // The last attribute has no semicolon; npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        attributes.remove_prefix(semicolon == std::string_view::npos ? attributes.size() : semicolon + 1);
        const std::size_t eq = attribute.find('=');
        const std::string_view name = TrimSpaceTab(attribute.substr(0, eq));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : TrimSpaceTab(attribute.substr(eq + 1));
        if (EqualsNoCase(name, "Max-Age")) {
            const bool negative = !value.empty() && value.front() == '-';
            const std::string_view digits = negative ? value.substr(1) : value;
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) continue;
            // Any count beyond a few centuries means "for the life of the program" here.
            std::int64_t seconds = 0;
            // Capping after each digit keeps the next multiplication far from overflow, however
            // many digits were sent.
            for (char c : digits)
                seconds = std::min<std::int64_t>(seconds * 10 + (c - '0'), 1'000'000'000'000);
            // Zero or a negative count ends the cookie at once. The limit is tested by subtraction
            // because now + seconds could itself overflow.
            maxAge = negative || seconds == 0 ? kLongAgo : (now > kNever - seconds ? kNever : now + seconds);
        } else if (EqualsNoCase(name, "Expires")) {
            std::int64_t when = 0;
            if (ParseCookieDate(value, when)) expires = when;
        }
    }
    if (maxAge) return *maxAge;  // Max-Age wins over Expires
    if (expires) return *expires;
    return kNever;
}

}  // namespace

// Splits the text into tokens and gives each to the first part still open that accepts it: time,
// day, month, then year. In "Wed, 21 Oct 2015 07:28:00 GMT", "Wed" and "GMT" fit nothing and are
// skipped, and "2015" reaches the year because the day is already taken.
bool ParseCookieDate(std::string_view text, std::int64_t& unixSeconds) {
    auto isDelimiter = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        // The colon, 0x3A, is left out of these ranges so that a time stays one token; the hyphen
        // is in them, so "21-Oct-15" makes three.
        return b == 0x09 || (b >= 0x20 && b <= 0x2F) || (b >= 0x3B && b <= 0x40) ||
               (b >= 0x5B && b <= 0x60) || (b >= 0x7B && b <= 0x7E);
    };
    static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;

    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDelimiter(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !isDelimiter(text[i])) ++i;
        const std::string_view token = text.substr(start, i - start);
        if (token.empty()) continue;
        if (!haveTime && ParseTime(token, hour, minute, second)) {
            haveTime = true;
        } else if (auto d = haveDay ? std::nullopt : LeadingNumber(token, 1, 2)) {
            haveDay = true;
            day = *d;
        } else if (!haveMonth && token.size() >= 3 &&
                   std::any_of(std::begin(kMonths), std::end(kMonths),
                               [&](std::string_view m) { return EqualsNoCase(token.substr(0, 3), m); })) {
            // Only the first three letters count, so "October" works as well as "Oct".
            for (int k = 0; k < 12; ++k)
                if (EqualsNoCase(token.substr(0, 3), kMonths[k])) month = k + 1;
            haveMonth = true;
        } else if (auto y = haveYear ? std::nullopt : LeadingNumber(token, 2, 4)) {
            haveYear = true;
            year = *y;
        }
    }
    // Two-digit years: 94 becomes 1994 and 15 becomes 2015. A year never found is 0 and turns into
    // 2000 here, but haveYear still rejects it below.
    if (year >= 70 && year <= 99)
        year += 1900;
    else if (year >= 0 && year <= 69)
        year += 2000;
    if (!haveTime || !haveDay || !haveMonth || !haveYear) return false;
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return false;
    // A day the month does not have (31 February) is no date at all, not a day of the next
    // month: the attribute is then ignored.
    if (day > DaysInMonth(year, month)) return false;
    unixSeconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

void CookieJar::store(std::string_view host, std::string_view setCookie, std::int64_t nowUnixSeconds) {
    const std::size_t semicolon = setCookie.find(';');
    const std::string_view pair = setCookie.substr(0, semicolon);
    const std::string_view attributes =
        semicolon == std::string_view::npos ? std::string_view() : setCookie.substr(semicolon + 1);
    // Only the first "=" separates, so "a=b=c" is the name a with the value "b=c".
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view name = TrimSpaceTab(pair.substr(0, eq));
    const std::string_view value = TrimSpaceTab(pair.substr(eq + 1));
    // Control bytes would let a server inject lines into the next request's head.
    if (name.empty() || HasControlByte(name) || HasControlByte(value)) return;
    if (name.size() + value.size() > limits_.maxCookieBytes) return;
    const std::int64_t expires = ExpiryOf(attributes, nowUnixSeconds);
    // An expired cookie is not refused here: it is the server's request to delete one of that
    // name, carried out below.
    const bool expired = expires <= nowUnixSeconds;

    // A jar allowed no cookie or no host holds nothing at all.
    if (limits_.maxCookiesPerHost == 0 || limits_.maxHosts == 0) return;

    const std::string hostKey = AsciiLower(host);
    auto entry =
        std::find_if(hosts_.begin(), hosts_.end(), [&](const HostCookies& h) { return h.host == hostKey; });
    if (entry == hosts_.end()) {
        // Nothing to delete for an unknown host, and returning now avoids evicting another host
        // for it.
        if (expired) return;
        // The front is the host added earliest, not the one least recently used, and all its
        // cookies go with it. Erasing and appending both invalidate entry, hence the new lookup
        // after them.
        if (hosts_.size() >= limits_.maxHosts) hosts_.erase(hosts_.begin());
        hosts_.push_back(HostCookies{hostKey, {}});
        entry = hosts_.end() - 1;
    }
    auto& cookies = entry->cookies;
    // Drop what has run out meanwhile, so expired cookies never take up room.
    std::erase_if(cookies, [&](const Cookie& c) { return c.expires <= nowUnixSeconds; });
    // Searched only after the purge, which moves elements and would leave an earlier iterator
    // invalid. Names are compared with regard to case.
    auto same = std::find_if(cookies.begin(), cookies.end(), [&](const Cookie& c) { return c.name == name; });
    if (expired) {
        // The host's entry stays even when its last cookie goes, and still counts towards
        // maxHosts.
        if (same != cookies.end()) cookies.erase(same);
        return;
    }
    if (same != cookies.end()) {
        // A replaced cookie keeps its place, as its creation time is kept.
        same->value.assign(value);
        same->expires = expires;
        return;
    }
    // Reached only for a new name and after the purge, so a live cookie is evicted only when the
    // room is really needed.
    if (cookies.size() >= limits_.maxCookiesPerHost) cookies.erase(cookies.begin());
    cookies.push_back(Cookie{std::string(name), std::string(value), expires});
}

void CookieJar::storeFrom(std::string_view host, const Reply& reply, std::int64_t nowUnixSeconds) {
    // Header order matters: when a reply sets the same name twice, the later value stands.
    for (const Header& h : reply.headers)
        if (EqualsNoCase(h.name, "Set-Cookie")) store(host, h.value, nowUnixSeconds);
}

std::string CookieJar::cookieHeader(std::string_view host, std::int64_t nowUnixSeconds) const {
    const std::string hostKey = AsciiLower(host);
    std::string header;
    for (const HostCookies& h : hosts_) {
        if (h.host != hostKey) continue;
        for (const Cookie& c : h.cookies) {
            // Purging happens only when something is stored for the host, so cookies that ran out
            // since then must be skipped here.
            if (c.expires <= nowUnixSeconds) continue;
            if (!header.empty()) header += "; ";
            header.append(c.name).append("=").append(c.value);
        }
    }
    return header;
}

// Includes cookies that have expired but have not been purged yet, so it can exceed what
// cookieHeader() would send.
std::size_t CookieJar::count() const {
    std::size_t n = 0;
    for (const HostCookies& h : hosts_) n += h.cookies.size();
    return n;
}

}  // namespace tivolen::net
