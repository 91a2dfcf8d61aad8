/*
 * Builds inputs for the core's parsers and builders, works out the expected result a second way
 * and returns the first difference as a text. FuzzNet, FuzzRequests and FuzzWeb spend their first
 * byte on choosing a check, while FuzzSettings and FuzzNaming are one check each. What a case
 * means depends on the order in which values are read from the FuzzInput, so adding or moving a
 * read changes what a saved input does. Scripted files, streams, stores and pages implement the
 * core's interfaces and record what was done with them. The Reference* functions are of use only
 * while they stay independent of the code they are compared with.
 */
#pragma once
// Checks for the core's entry points that read what a page, a server, the registry or the clock
// hands over: host texts and cookie dates (net), the upload and notice requests (online and
// output), the settings loader (app), the full-page size and the page step (web), and output
// file naming. Each Fuzz* function draws one case from a FuzzInput and returns an empty text
// when all is well, otherwise what went wrong. Most compare with a deliberately plain
// restatement of the documented rule; crashes and undefined behaviour are the sanitizers' part.
//
// Shared by the libFuzzer entry points next to this file and the bounded fuzz test in
// tests/client/core, which runs them on every test run.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/settings.h"
#include "core/error.h"
#include "core/net/ascii.h"
#include "core/net/cookie_jar.h"
#include "core/net/host.h"
#include "core/online/endpoints.h"
#include "core/online/notice.h"
#include "core/output/file_naming.h"
#include "core/output/upload.h"
#include "core/web/full_page.h"
#include "core/web/page_step.h"
#include "fuzz/cookie_model.h"
#include "fuzz/fuzz_input.h"

namespace tivolen::fuzz {

// ---- plain restatements shared by several checks ----------------------------------------------

inline std::string_view TrimLow(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    // The result is a view into the caller's bytes and is empty when all of them were blank. The
    // casts above matter: where char is signed, a UTF-8 byte such as 0xEC is negative and would be
    // trimmed as if it were a blank.
    return s;
}

// Independent of the locale and defined for negative char values, which std::isdigit is not.
inline bool IsDigitByte(char c) {
    return c >= '0' && c <= '9';
}

// One optional sign, then one or more digits, within int.
inline std::optional<int> ReferenceWholeNumber(std::string_view s) {
    bool negative = false;
    // Only one sign is taken off, so "+-1" leaves "-1" and fails on the minus; a lone sign leaves
    // nothing and fails too.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    long long v = 0;
    for (char c : s) {
        if (!IsDigitByte(c)) return std::nullopt;
        v = v * 10 + (c - '0');
        // Stopping here keeps v small enough that the next multiplication by ten can't overflow,
        // however many digits follow. Leading zeros never reach the bound, so "007" is 7.
        if (v > 1LL << 32) return std::nullopt;
    }
    if (negative) v = -v;
    // Checked after the sign is applied, because the two ends differ by one: "-2147483648" fits
    // and "2147483648" does not.
    if (v < INT_MIN || v > INT_MAX) return std::nullopt;
    return static_cast<int>(v);
}

// Each line of a request head ends in CR LF, no other CR, LF or NUL occurs, and the head ends
// with the one empty line. Returns the header lines (without the request line) or a failure.
inline std::string SplitHead(std::string_view head, std::vector<std::string_view>& lines) {
    if (head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") return "head without its empty line";
    // Takes off only the CR LF of the closing empty line, so that each line left still has its
    // own. "GET / HTTP/1.1\r\nHost: a\r\n\r\n" gives the single entry "Host: a".
    std::string_view rest = head.substr(0, head.size() - 2);
    bool first = true;
    while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        if (end == std::string_view::npos) return "line without CR LF";
        const std::string_view line = rest.substr(0, end);
        // A server would take an empty line as the end of the head and read the remaining headers
        // as body.
        if (line.empty()) return "empty line inside the head";
        // The length is given because a NUL would otherwise end the literal. A lone CR or LF is
        // caught here, since the search above stops only at the pair.
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
            return "CR, LF or NUL inside a head line";
        // The entries are views into head, so the caller has to keep that string alive and
        // unchanged while it uses them.
        if (!first) lines.push_back(line);
        first = false;
        rest.remove_prefix(end + 2);
    }
    return {};
}

// Finds the first line with exactly this name, upper and lower case included, followed directly by
// a colon. A line with nothing after its colon counts as absent; one with only blanks gives an
// empty value.
inline std::optional<std::string_view> HeaderValue(const std::vector<std::string_view>& lines,
                                                   std::string_view name) {
    for (std::string_view line : lines)
        if (line.size() > name.size() + 1 && line.substr(0, name.size()) == name && line[name.size()] == ':')
            return TrimLow(line.substr(name.size() + 1));
    return std::nullopt;
}

inline bool HasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Bytes from 0x80 up pass, so UTF-8 text is not reported.
inline bool HasControlOrSpace(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == 0x7F;
    });
}

// ---- net: host texts, cookie dates, the cookie jar --------------------------------------------

inline const std::vector<std::string>& HostTokens() {
    // The pieces are strung together at random and sit around the limits: 65535 and 65536 for the
    // port range, 00080 and 123456 for its five digits, and five runs of 60 x make 300 characters,
    // past the 253 a host may have. The NUL is built with a length because as a literal it would
    // be an empty text.
    static const std::vector<std::string> t = {"a",
                                               "img",
                                               "quernwick",
                                               "example",
                                               ".",
                                               "-",
                                               "_",
                                               ":",
                                               "80",
                                               "0",
                                               "1",
                                               "65535",
                                               "65536",
                                               "99999",
                                               "123456",
                                               "8080",
                                               "00080",
                                               " ",
                                               "\t",
                                               "\r\n",
                                               "@",
                                               "/",
                                               "[::1]",
                                               "\xEC\x9D\xB4",
                                               std::string(1, '\0'),
                                               "127.0.0.1",
                                               "https://",
                                               "HTTP://",
                                               "http:",
                                               "443",
                                               "?",
                                               "#",
                                               std::string(60, 'x')};
    return t;
}

inline std::optional<net::BaseAddress> ReferenceBaseAddress(std::string_view text) {
    std::string_view t = TrimLow(text);
    net::Scheme scheme = net::Scheme::Http;
    std::uint16_t defaultPort = 80;
    const std::string lower = net::AsciiLower(t.substr(0, 8));
    bool written = false;
    if (lower.rfind("https://", 0) == 0) {
        scheme = net::Scheme::Https;
        defaultPort = 443;
        t.remove_prefix(8);
        written = true;
    } else if (lower.rfind("http://", 0) == 0) {
        t.remove_prefix(7);
        written = true;
    }
    if (written && !t.empty() && t.back() == '/') t.remove_suffix(1);
    // Without a colon the position is npos and the host is the whole remaining text. With several,
    // the first one splits, so "a:1:2" has the port text "1:2", which is refused.
    const std::size_t colon = t.find(':');
    const std::string_view host = t.substr(0, colon);
    if (host.empty() || host.size() > 253) return std::nullopt;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigitByte(c) || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return std::nullopt;
    }
    if (colon == std::string_view::npos) return net::BaseAddress{std::string(host), defaultPort, scheme};
    const std::string_view port = t.substr(colon + 1);
    // At most five digits, so the sum below stays within 99999 and can't overflow an int.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), IsDigitByte))
        return std::nullopt;
    int value = 0;
    for (char c : port) value = value * 10 + (c - '0');
    if (value < 1 || value > 65535) return std::nullopt;
    return net::BaseAddress{std::string(host), static_cast<std::uint16_t>(value), scheme};
}

// Compares the parse with the reference, then the fallback, and then writes the address out in
// three forms and reads each back. Equality covers host, port and scheme, so a form that loses one
// of them shows up.
inline std::string CheckHost(std::string_view text) {
    const std::optional<net::BaseAddress> got = net::ParseBaseAddress(text);
    if (got != ReferenceBaseAddress(text)) return "host parsing differs from the reference";
    const net::BaseAddress fallback{"img.quernwick.example", 80};
    if (net::HostSettingOr(text, "img.quernwick.example") != (got ? *got : fallback))
        return "wrong host fallback";
    if (!got) return {};
    const std::string header = net::HostHeaderValue(*got);
    if (HasControlOrSpace(header)) return "Host value with a control byte or space";
    // The Host header carries no scheme, and a text without one is read as http. An https address
    // could therefore not come back equal, and only http ones are tried.
    if (got->scheme == net::Scheme::Http && net::ParseBaseAddress(header) != got)
        return "Host value does not read back";
    if (net::ParseBaseAddress(net::HostSettingText(*got)) != got) return "setting text does not read back";
    if (net::ParseBaseAddress(net::BaseAddressText(*got)) != got) return "address does not read back";
    return {};
}

// Gregorian rule: 1900 is no leap year, 2000 is one.
inline bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month indexes the table as m - 1, so callers must pass 1 to 12.
inline int ReferenceDaysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Seconds since 1970 by counting whole years and months.
inline std::int64_t ReferenceUnixTime(int y, int mo, int d, int h, int mi, int s) {
    std::int64_t days = 0;
    // For any year one of these two loops does nothing. For 31 December 1969 the second takes off
    // 365 days, the months add 334 and the day 30, which leaves -1 day, or -86400 seconds.
    for (int k = 1970; k < y; ++k) days += IsLeapYear(k) ? 366 : 365;
    for (int k = y; k < 1970; ++k) days -= IsLeapYear(k) ? 366 : 365;
    for (int k = 1; k < mo; ++k) days += ReferenceDaysInMonth(y, k);
    days += d - 1;
    return days * 86400 + h * 3600 + mi * 60 + s;
}

// A date in one of the three forms servers use, from fields that may not make a date at all.
inline std::string CheckCookieDate(FuzzInput& in) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The ranges reach one step past what is valid: day 0 and 32, hour 24, minute and second 60.
    // Years start below 1601, the first one accepted. The month alone is always valid, since it
    // indexes kMonths.
    const int day = in.Int(0, 32), month = in.Int(1, 12), year = in.Int(1590, 2400);
    const int hour = in.Int(0, 24), minute = in.Int(0, 60), second = in.Int(0, 60);
    auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
    const std::string time = two(hour) + ":" + two(minute) + ":" + two(second);
    const std::string mon = kMonths[month - 1];
    std::string text;
    // The weekday is fixed and mostly wrong for the date, yet the date must still be accepted, so
    // this check also demands that the parser pays it no attention.
    switch (in.Byte() % 3) {
        case 0:
            text = "Wed, " + two(day) + " " + mon + " " + std::to_string(year) + " " + time + " GMT";
            break;
        case 1:
            text = "Wednesday, " + two(day) + "-" + mon + "-" + std::to_string(year) + " " + time + " GMT";
            break;
        default:
            text = "Wed " + mon + " " + two(day) + " " + time + " " + std::to_string(year);
            break;
    }
    const bool real = day >= 1 && day <= ReferenceDaysInMonth(year, month) && year >= 1601 && hour <= 23 &&
                      minute <= 59 && second <= 59;
    std::int64_t got = 0;
    const bool parsed = net::ParseCookieDate(text, got);
    // Both directions count: an impossible date that is accepted is as much a finding as a real
    // one that is refused.
    if (parsed != real) return (real ? "refused " : "accepted ") + text;
    if (real && got != ReferenceUnixTime(year, month, day, hour, minute, second))
        return "wrong time for " + text;
    return {};
}

// Set-Cookie values for a few hosts, each after a step of the clock, under caps that may be 0:
// after every value the jar holds what the plain model holds (the same Cookie header for every
// host, now and a little later, and the same count), stays within its caps, and the Cookie
// header it builds can never break the request head.
struct ReceivedCookie {
    std::string host;
    std::string value;
    std::int64_t step;  // seconds the clock moved on before this value came
};

// Jar and model receive the same calls with the same clock and are compared after each one, so the
// message names the very value after which they first parted.
inline std::string CheckCookieJar(const std::vector<ReceivedCookie>& received,
                                  const net::CookieLimits& limits) {
    net::CookieJar jar(limits);
    CookieModel model(limits);
    // This is 14 November 2023, 22:13:20 UTC. The two dates of that evening among FuzzNet's tokens
    // lie 20 and 40 seconds after it, so steps of the clock can cross them.
    std::int64_t now = 1'700'000'000;
    std::set<std::string> hosts;
    for (const ReceivedCookie& r : received) {
        now += r.step;
        jar.store(r.host, r.value, now);
        model.store(r.host, r.value, now);
        // Lower case, so "h" and "H" are one entry, as they are one host to the model.
        hosts.insert(net::AsciiLower(r.host));
        if (jar.count() != model.count())
            return "jar holds " + std::to_string(jar.count()) + " cookies, the model " +
                   std::to_string(model.count()) + ", after " + r.host + ": " + r.value;
        for (const std::string& host : hosts)
            for (const std::int64_t later : {0, 1, 5, 9, 40, 60})
                if (jar.cookieHeader(host, now + later) != model.header(host, now + later))
                    return "Cookie header for " + host + " at +" + std::to_string(later) + "s is \"" +
                           jar.cookieHeader(host, now + later) + "\", the model's \"" +
                           model.header(host, now + later) + "\", after " + r.host + ": " + r.value;
    }
    // With either cap at 0 the product is 0, and the jar has to be empty.
    if (jar.count() > limits.maxCookiesPerHost * limits.maxHosts) return "more cookies than the caps allow";
    for (const std::string& host : hosts) {
        const std::string header = jar.cookieHeader(host, now);
        for (char c : header)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "Cookie header with a control byte";
        // Host, file name and size are fixed here and only the cookie header varies, so a refusal
        // points to the header.
        try {
            const output::MultipartBody body = output::MakeMultipartBody({}, "a.png", 0);
            output::UploadRequestHead({"host", 80}, body, header);
        } catch (const Error&) {
            return "Cookie header refused by the request builder";
        }
    }
    return {};
}

// One byte picks host texts, cookie dates or the cookie jar. The jar case is built from tokens,
// because random bytes would hardly ever spell an attribute name or a date.
inline std::string FuzzNet(FuzzInput& in) {
    switch (in.Byte() % 3) {
        case 0:
            return CheckHost(in.Text(8, HostTokens()));
        case 1:
            return CheckCookieDate(in);
        default: {
            // "-0" and "0" both end a cookie at once, the twenty-digit number doesn't fit 64 bits,
            // and 31 February is a date that must be ignored. The control bytes test the refusal
            // of names and values.
            static const std::vector<std::string> tokens = {"a",
                                                            "b",
                                                            "=",
                                                            "1",
                                                            ";",
                                                            " ",
                                                            "\t",
                                                            "Max-Age=",
                                                            "max-age=",
                                                            "0",
                                                            "-1",
                                                            "-0",
                                                            "5",
                                                            "60",
                                                            "99999999999999999999",
                                                            "Expires=",
                                                            "EXPIRES=",
                                                            "Tue, 14 Nov 2023 22:13:40 GMT",
                                                            "Tue, 14 Nov 2023 22:14:00 GMT",
                                                            "Wed, 31 Feb 2021 10:00:00 GMT",
                                                            "Thu, 01 Jan 1970 00:00:00 GMT",
                                                            "Fri, 01 Jan 2100 00:00:00 GMT",
                                                            "\r\n",
                                                            std::string(1, '\0'),
                                                            "\x7F",
                                                            "\xEC\x9D\xB4"};
            // "h" and "H" are the same host, which leaves four different ones against a cap of at
            // most three, so hosts do get pushed out.
            static const std::vector<std::string> hosts = {"h", "H", "h2", "h3", "h4"};
            net::CookieLimits limits;
            limits.maxCookiesPerHost = static_cast<std::size_t>(in.Int(0, 4));
            limits.maxCookieBytes = static_cast<std::size_t>(in.Int(0, 40));
            limits.maxHosts = static_cast<std::size_t>(in.Int(0, 3));
            std::vector<ReceivedCookie> received;
            for (int n = in.Int(0, 16); n > 0; --n) {
                // One read per statement: the order of reads must not depend on the compiler.
                ReceivedCookie r;
                r.host = in.Pick(hosts);
                // Mostly a name of a few, so cookies are replaced and deleted by name, not only added.
                static const std::vector<std::string> names = {"a=", "b=", "c=", " a =", "d="};
                // Three values in four begin with one of these names. " a =" is the same name as
                // "a=" once its blanks are trimmed, so it must replace and not add.
                if (in.Byte() % 4 != 0) r.value = in.Pick(names);
                r.value += in.Text(8, tokens);
                // A step of 0 is allowed, so several cookies may arrive in the same second.
                r.step = in.Int(0, 12);
                received.push_back(std::move(r));
            }
            return CheckCookieJar(received, limits);
        }
    }
}

// ---- online and output: the upload and notice requests ----------------------------------------

// The byte at position i of every file below: a pattern, so bytes out of order are seen.
inline char FileByte(std::uint64_t i) {
    // Runs from a to w and starts over, so byte 23 is an a again. Any position can be computed
    // without keeping the file's contents.
    return static_cast<char>('a' + i % 23);
}

// A file of `size` bytes, delivered in pieces.
struct PatternFile final : net::BodySource {
    std::uint64_t size;
    std::uint64_t sent = 0;
    explicit PatternFile(std::uint64_t s) : size(s) {}
    std::uint64_t length() const override { return size; }
    std::size_t read(char* buffer, std::size_t capacity) override {
        // The smaller of the two numbers is taken, so sent never passes size and the subtraction
        // can't wrap. At the end n is 0, which tells the reader that the file is over.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size - sent));
        for (std::size_t i = 0; i < n; ++i) buffer[i] = FileByte(sent + i);
        sent += n;
        return n;
    }
};

// A file that was `declared` bytes long when the body was made and holds `actual` bytes by the
// time they are read (another program appending to it or cutting it meanwhile). It hands out
// pieces of its own sizes, often shorter than asked for, as a file read may.
struct ChangingFile final : net::BodySource {
    std::uint64_t declared, actual;
    std::uint64_t sent = 0;
    std::uint32_t state;  // piece sizes from a tiny generator of its own
    ChangingFile(std::uint64_t d, std::uint64_t a, std::uint32_t seed)
        : declared(d), actual(a), state(seed) {}
    // Gives the promised length even when read delivers another one; this disagreement is what
    // CheckChangingFile is about.
    std::uint64_t length() const override { return declared; }
    std::size_t read(char* buffer, std::size_t capacity) override {
        // A linear congruential generator whose unsigned overflow is intended. The piece size is
        // taken from the upper bits, as the low bits of such a generator repeat after short
        // cycles.
        state = state * 1664525u + 1013904223u;
        // At least 1, because a read of 0 bytes means the end of the file and must not come
        // earlier.
        const std::uint64_t piece = 1 + (state >> 16) % 1500;
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>({capacity, piece, actual - sent}));
        for (std::size_t i = 0; i < n; ++i) buffer[i] = FileByte(sent + i);
        sent += n;
        return n;
    }
};

// The connection: keeps what goes out and answers with one fixed reply.
struct RecordingStream final : net::Stream {
    std::string sent;
    // Content-Length 8 is the length of "[OK:abc]". The view is used up as it is read, so each
    // post needs a stream of its own.
    std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n[OK:abc]";
    void send(std::string_view bytes) override { sent.append(bytes); }
    std::size_t receive(char* buffer, std::size_t capacity) override {
        // Once the reply is used up this is 0, which looks like a connection closed by the other
        // side.
        const std::size_t n = std::min(capacity, reply.size());
        std::memcpy(buffer, reply.data(), n);
        reply.remove_prefix(n);
        return n;
    }
};

// The post over a file that grows or shrinks while it goes out. A file of its declared size
// goes out whole, head and tail around it, and the reply comes back. Any other size fails the
// post with tivolen::Error, and what went out before that never passes Content-Length nor holds
// the closing boundary: the server can't take a cut or padded file for a whole one.
inline std::string CheckChangingFile(FuzzInput& in, const output::MultipartBody& body) {
    const std::uint64_t declared = body.fileSize;
    std::uint64_t actual = declared;
    // The file keeps its size, shrinks to anything from 0 up, grows by 1 to 5000 bytes, or ends
    // within one byte of the declared size. A shrink may also draw the full size, so the code
    // below goes by the numbers and not by the case.
    switch (in.Byte() % 4) {
        case 0:
            break;
        case 1:
            actual = static_cast<std::uint64_t>(in.Range(0, static_cast<std::int64_t>(declared)));
            break;
        case 2:
            actual = declared + static_cast<std::uint64_t>(in.Range(1, 5000));
            break;
        default:
            // A byte is taken off only when there is one; otherwise a declared size of 0 could
            // wrap to a huge number.
            actual = declared + (in.Bool() ? 1 : 0) - (declared > 0 && in.Bool() ? 1 : 0);
            break;
    }
    ChangingFile file(declared, actual, static_cast<std::uint32_t>(in.U64()));
    RecordingStream stream;
    net::CookieJar cookies;
    // Built apart from the post, with no cookie, and expected byte for byte in what was sent; the
    // jar handed to the post is empty.
    const std::string head = output::UploadRequestHead({"img.quernwick.example", 80}, body, "");
    std::string reply;
    std::string failure;
    try {
        reply = output::PostUpload(stream, {"img.quernwick.example", 80}, body, file, cookies, 1'700'000'000);
    } catch (const Error& e) {
        // Only tivolen::Error is an orderly failure, and whether it was right to fail is decided
        // below. Any other exception type ends the check at once.
        failure = e.what();
    } catch (const std::exception& e) {
        return std::string("the post failed with something other than tivolen::Error: ") + e.what();
    }
    // A stream that received less than the head fails this comparison too, so cutting the head off
    // in the next statement can't run past the end.
    if (stream.sent.compare(0, head.size(), head) != 0) return "the request head did not go out first";
    const std::string_view sentBody = std::string_view(stream.sent).substr(head.size());
    // The bytes that are both promised and present. Whichever way the size changed, nothing beyond
    // them may follow the body's head.
    std::string fileBytes(static_cast<std::size_t>(std::min(declared, actual)), '\0');
    for (std::size_t i = 0; i < fileBytes.size(); ++i) fileBytes[i] = FileByte(i);
    if (actual == declared) {
        if (!failure.empty()) return "a file of its declared size failed: " + failure;
        if (reply != "[OK:abc]") return "reply body lost";
        if (sentBody != body.head + fileBytes + body.tail) return "body bytes differ from head, file, tail";
        return {};
    }
    if (failure.empty())
        return "a file that " + std::string(actual > declared ? "grew" : "shrank") + " was posted as whole";
    if (sentBody.size() > body.length()) return "more bytes went out than Content-Length";
    // What went out must be a beginning of this text, which leaves no room for any byte of the
    // tail. With 100 bytes declared, a file of 60 may send the head and up to 60 bytes, one of 130
    // the head and up to 100.
    const std::string whole = body.head + fileBytes;
    if (sentBody.size() > whole.size() || whole.compare(0, sentBody.size(), sentBody) != 0)
        return "the closing boundary or bytes out of place went out after a file that " +
               std::string(actual > declared ? "grew" : "shrank");
    return {};
}

// Builds one upload from random path, size, time, host and cookie, and follows it from body to
// head to the bytes sent. Each stage may refuse, and a refusal is accepted only for the reason
// worked out beforehand; the later stages run only on what was accepted.
inline std::string CheckUploadRequest(FuzzInput& in) {
    static const std::vector<std::string> pathTokens = {
        "C:\\", "D:\\Shots\\", "T-001.png", "\xC4\xB8\xC3\xB3",   "\\",   " ",
        "\"",   "\r",          "\n",        std::string(1, '\0'), "a.png"};
    static const std::vector<std::string> cookieTokens = {
        "sid=1", "; ", "a=b", "\r", "\n", std::string(1, '\0'), "\t", "\x01", " "};
    const std::string path = in.Text(6, pathTokens);
    // One case in four has a size within 600 bytes of the 64-bit limit, where adding the fixed
    // bytes may wrap. The others are small enough to be sent in full.
    const bool huge = in.Byte() % 4 == 0;
    const std::uint64_t fileSize = huge ? UINT64_MAX - static_cast<std::uint64_t>(in.Range(0, 600))
                                        : static_cast<std::uint64_t>(in.Range(0, 3000));
    const output::LocalTime when{in.AnyInt(), in.AnyInt(), in.AnyInt(), in.AnyInt(),
                                 in.AnyInt(), in.AnyInt(), in.AnyInt()};
    const net::BaseAddress host = net::HostSettingOr(in.Text(6, HostTokens()), "img.quernwick.example");
    const std::string cookie = in.Text(5, cookieTokens);

    // A quote would end the quoted file name early, and CR, LF or NUL would break the part's
    // header line. The length is given because of the NUL.
    const bool badPath = path.find_first_of(std::string_view("\"\r\n\0", 4)) != std::string::npos;
    // Everything but the file: the fixed bytes and the name. Whether the whole length fits 64
    // bits is worked out without adding, so this side can't wrap either.
    const std::uint64_t frame = output::kMultipartFixedBytes + path.size();
    // With a frame of 200 bytes, a file 100 below the limit does not fit, and one exactly 200
    // below it just does.
    const bool fits = fileSize <= UINT64_MAX - frame;
    std::optional<output::MultipartBody> body;
    try {
        body = output::MakeMultipartBody(when, path, fileSize);
    } catch (const Error&) {
        // The refusal was right if either reason applies. Nothing is left to check without a body,
        // so the case ends here.
        if (!badPath && fits) return "a sendable file was refused";
        return {};
    }
    if (badPath) return "a path that breaks the part's framing was accepted";
    if (!fits) return "a file size whose body length wraps 64 bits was accepted";
    // The time fields are arbitrary ints, so this also demands that an impossible clock reading
    // leaves the boundary at 23 characters.
    if (body->boundary.size() != 23) return "boundary of another length";
    if (std::uint64_t{body->head.size()} + body->tail.size() != frame) return "head and tail of another size";
    std::uint64_t length = 0;
    try {
        length = body->length();
    } catch (const Error& e) {
        return "the length of an accepted body failed: " + std::string(e.what());
    }
    // Unsigned subtraction could hide a wrap by itself, which is why the total is also compared
    // with the file size.
    if (length - fileSize != frame || length < fileSize) return "body length wrapped";

    // A body whose size was changed afterwards (the struct is open): its length and the request
    // head either carry the true length or refuse with tivolen::Error; never a wrapped number.
    {
        output::MultipartBody changed = *body;
        // The distance from the limit runs from 0 to frame + 3 and the body fits from a distance
        // of frame upwards, so four of the possible sizes just fit and the rest just do not.
        changed.fileSize =
            UINT64_MAX - static_cast<std::uint64_t>(in.Range(0, static_cast<std::int64_t>(frame) + 3));
        const bool changedFits = changed.fileSize <= UINT64_MAX - frame;
        std::string changedHead;
        try {
            changedHead = output::UploadRequestHead(host, changed, "");
            if (!changedFits) return "a request head for a body length that wraps 64 bits";
        } catch (const Error&) {
            if (changedFits) return "a request head for a body length that fits was refused";
        }
        if (changedFits) {
            std::vector<std::string_view> lines;
            if (std::string failure = SplitHead(changedHead, lines); !failure.empty()) return failure;
            // The sum can't wrap in this branch, as changedFits has already established.
            if (HeaderValue(lines, "Content-Length") != std::to_string(changed.fileSize + frame))
                return "Content-Length of a huge body differs";
        }
    }

    std::string head;
    try {
        head = output::UploadRequestHead(host, *body, cookie);
    } catch (const Error&) {
        // CR, LF and NUL are the reasons for refusing a cookie text here; a tab or the byte 0x01
        // has to go through.
        if (!HasLineBreakOrNul(cookie)) return "a harmless Cookie header was refused";
        return {};
    }
    if (HasLineBreakOrNul(cookie)) return "a Cookie header with a line break went out";
    std::vector<std::string_view> lines;
    if (std::string failure = SplitHead(head, lines); !failure.empty()) return failure;
    // A view into head, which must therefore stay as it is until the comparison with the bytes
    // sent.
    const std::optional<std::string_view> lengthText = HeaderValue(lines, "Content-Length");
    if (!lengthText || *lengthText != std::to_string(length))
        return "Content-Length differs from the body length";
    if (HeaderValue(lines, "Host") != std::optional<std::string_view>(net::HostHeaderValue(host)))
        return "wrong Host";
    // A body of almost 2^64 bytes can't be produced, so only its numbers are checked.
    if (huge) return {};

    // The bytes that go out: exactly Content-Length of them, head, file, tail.
    PatternFile file(fileSize);
    output::MultipartSource source(*body, file);
    std::string sent;
    char buffer[128];
    for (;;) {
        // The size of each read changes between 1 and 97, so the seams between head, file and tail
        // fall in the middle of some reads. It stays below the buffer's 128.
        const std::size_t n = source.read(buffer, static_cast<std::size_t>(in.Int(1, 97)));
        if (n == 0) break;
        sent.append(buffer, n);
        // Also ends the loop for a source that would never report its end.
        if (sent.size() > length) return "more bytes than Content-Length";
    }
    if (std::to_string(sent.size()) != *lengthText) return "Content-Length differs from the bytes sent";
    std::string fileBytes(static_cast<std::size_t>(fileSize), '\0');
    for (std::size_t i = 0; i < fileBytes.size(); ++i) fileBytes[i] = FileByte(i);
    if (sent != body->head + fileBytes + body->tail) return "body bytes out of order";
    // The same body is then posted over a file whose size may have changed since it was measured.
    return CheckChangingFile(in, *body);
}

// The host always comes out usable, because HostSettingOr puts the fixed one in place of a text it
// can't read. So there is no acceptable refusal here and any exception is a finding.
inline std::string CheckNoticeRequest(FuzzInput& in) {
    const net::BaseAddress host = net::HostSettingOr(in.Text(6, HostTokens()), "www.quernwick.example");
    std::vector<std::string_view> lines;
    const std::string head = online::NoticeRequest(host);
    if (std::string failure = SplitHead(head, lines); !failure.empty()) return failure;
    if (HeaderValue(lines, "Host") != std::optional<std::string_view>(net::HostHeaderValue(host)))
        return "wrong Host";
    for (const std::string& address : {online::ReportAddress(host), online::HomepageAddress(host)})
        if (HasControlOrSpace(address) || !online::IsBrowsableAddress(address)) return "odd endpoint address";
    return {};
}

// One case in four goes to the notice request; the upload, with far more to vary, gets the rest.
inline std::string FuzzRequests(FuzzInput& in) {
    return in.Byte() % 4 == 0 ? CheckNoticeRequest(in) : CheckUploadRequest(in);
}

// ---- app: the settings loader -----------------------------------------------------------------

struct MapSettings final : app::SettingsStore {
    // A missing name reads as an empty text, so the loader can't tell an absent value from an
    // empty one.
    std::map<std::string, std::string> values;
    std::string read(const std::string& name) override {
        const auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
    void write(const std::string& name, const std::string& value) override { values[name] = value; }
};

// Records add and remove in the order they come but leaves present alone, so the flag still shows
// the state at the start when the result is compared.
struct FlagRunEntry final : app::RunEntryStore {
    bool present = false;
    std::vector<std::string> calls;
    bool query() override { return present; }
    void add(const std::string& exePath) override { calls.push_back("add " + exePath); }
    void remove() override { calls.push_back("remove"); }
};

// Fills some of the values with odd texts, loads them and recomputes each field from the same
// store. Tokens such as "+-1", "007" and the numbers around the ends of int test the reading of
// whole numbers.
inline std::string FuzzSettings(FuzzInput& in) {
    static const std::vector<std::string> tokens = {"0",           "1",
                                                    "2",           "4",
                                                    "5",           "6",
                                                    "7",           "-",
                                                    "+",           "-1",
                                                    "+1",          "+-1",
                                                    "-+1",         "++1",
                                                    " ",           "\t",
                                                    "\r\n",        "\x01",
                                                    "007",         "99999999999",
                                                    "2147483647",  "2147483648",
                                                    "-2147483648", "x",
                                                    "1.0",         "\xEC\x9D\xB4",
                                                    "D:\\"};
    static const std::vector<std::string> names = {
        app::kSaveToValue,        app::kJpgQualityValue,  app::kSaveDirValue,       app::kHotKeyValue,
        app::kSoundValue,         app::kMouseValue,       app::kAreaValue,          app::kExtKindValue,
        online::kReportHostValue, online::kHomeHostValue, online::kUploadHostValue, online::kViewerHostValue};
    MapSettings settings;
    // About half the values stay absent. Those with HOST in their name get pieces of addresses,
    // the others pieces of numbers and paths.
    for (const std::string& name : names)
        if (in.Bool())
            settings.values[name] =
                name.find("HOST") != std::string::npos ? in.Text(6, HostTokens()) : in.Text(5, tokens);
    FlagRunEntry run;
    run.present = in.Bool();
    // May be empty or lack a backslash, so finding the folder of the executable is tried on texts
    // that are no path at all.
    const std::string exePath = in.Text(4, {"C:\\", "Tools\\", "t.exe", ":", "\\"});

    const app::MainState s = app::LoadSettings(settings, run, exePath);

    // Trimmed value or, when nothing is left, the default; then a number or the default's number.
    auto number = [&](const char* name, int fallback) {
        // Kept in a variable because TrimLow returns a view into it.
        const std::string stored = settings.read(name);
        const std::optional<int> n = ReferenceWholeNumber(TrimLow(stored));
        return n ? *n : fallback;
    };
    // A number outside the list and a text that is no number are treated differently. With five
    // entries and fallback 0, "7" gives kNoSelection while "x" gives entry 0.
    auto index = [&](const char* name, int fallback, int count) {
        const int n = number(name, fallback);
        return n >= 0 && n < count ? n : app::kNoSelection;
    };
    if (s.Combo_SaveTo != index(app::kSaveToValue, 0, app::kOutputTargetCount)) return "SAVETO index differs";
    if (s.Combo_JPGQUAL != index(app::kJpgQualityValue, 2, app::kJpegQualityCount))
        return "JPGQUALITY index differs";
    if (s.Combo_Area != index(app::kAreaValue, 0, app::kCaptureModeCount)) return "AREA index differs";
    // Compared without a range, unlike the three lists above: any whole number is kept as it was
    // stored.
    if (s.HotKeyChoice != number(app::kHotKeyValue, 0)) return "HOTKEY differs";
    const std::string stored = settings.read(app::kSaveDirValue);
    const std::string_view dir = TrimLow(stored);
    if (s.SaveDir != (dir.empty() ? app::ExeFolder(exePath) : std::string(dir))) return "SAVEDIR differs";
    // The flags add up as 0 or 1 each. None set is allowed; two at once is not.
    if (s.Snd_None + s.Snd_Before + s.Snd_After > 1) return "two sound choices at once";
    if (s.Ext_Append && s.Ext_DateTime) return "two name kinds at once";
    if (s.Chk_Boot != run.present) return "run at logon differs";
    // An existing entry must be removed first and then added with the current path, in that order.
    // Without one, loading must not touch the store at all.
    const std::vector<std::string> rewritten = {"remove", "add " + exePath};
    if (run.present ? run.calls != rewritten : !run.calls.empty())
        return "Run entry not rewritten as it should be";

    const online::Endpoints e = online::LoadEndpoints(settings);
    // Whatever the texts were, each endpoint has to end up with a host, a port and a header value
    // free of blanks and control bytes.
    for (const net::BaseAddress* h : {&e.report, &e.home, &e.upload, &e.viewer})
        if (h->host.empty() || h->port == 0 || HasControlOrSpace(net::HostHeaderValue(*h)))
            return "unusable endpoint";
    if (e.upload != net::HostSettingOr(settings.read(online::kUploadHostValue), online::kDefaultImageHost))
        return "upload endpoint differs";
    return {};
}

// ---- web: the full-page size and the page step ------------------------------------------------

struct ScriptedPage final : web::PageExtentSource {
    // Each number is either set or missing, and reading a missing one throws, so a failure can be
    // placed at any single read.
    std::optional<int> bodyWidth, bodyHeight;  // nullopt: reading throws
    std::optional<int> claimedFrames;          // nullopt: reading throws
    struct Extent {
        std::optional<int> width, height;
    };
    std::vector<Extent> frames;  // an index past the end throws, as a vanished frame does

    int bodyScrollWidth() override { return Value(bodyWidth); }
    int bodyScrollHeight() override { return Value(bodyHeight); }
    int frameCount() override { return Value(claimedFrames); }
    int frameScrollWidth(int i) override { return Value(At(i).width); }
    int frameScrollHeight(int i) override { return Value(At(i).height); }

    static int Value(const std::optional<int>& v) {
        if (!v) throw Error("not readable");
        return *v;
    }
    Extent& At(int i) {
        if (i < 0 || static_cast<std::size_t>(i) >= frames.size()) throw Error("no such frame");
        return frames[static_cast<std::size_t>(i)];
    }
};

// Missing in one case of eight, any int otherwise.
inline std::optional<int> MaybeInt(FuzzInput& in) {
    if (in.Byte() % 8 == 0) return std::nullopt;
    return in.AnyInt();
}

// Sets up a page, works out the expected size and compares. If the body can't be read, the only
// right outcome is that the Error reaches the caller.
inline std::string CheckPageSize(FuzzInput& in) {
    ScriptedPage page;
    page.bodyWidth = MaybeInt(in);
    page.bodyHeight = MaybeInt(in);
    for (int n = in.Int(0, 4); n > 0; --n) page.frames.push_back({MaybeInt(in), MaybeInt(in)});
    // Half the time the claim is the true count. Otherwise it may be negative, missing or far
    // above the number of frames there are.
    page.claimedFrames = in.Bool() ? std::optional<int>(static_cast<int>(page.frames.size())) : MaybeInt(in);
    const web::ScrollBarMetrics metrics{in.Bool() ? in.Int(0, 4) : in.AnyInt(),
                                        in.Bool() ? in.Int(0, 40) : in.AnyInt()};

    // The documented rule, step by step, in wide integers.
    if (!page.bodyWidth || !page.bodyHeight) {
        try {
            web::MeasurePage(page, metrics);
            return "a missing body did not propagate";
        } catch (const Error&) {
            return {};
        }
    }
    // Four ints are added as long long, since metrics and width may each lie near the ends of int.
    long long w = static_cast<long long>(*page.bodyWidth) + metrics.edge + metrics.verticalScrollBar + 6;
    long long h = *page.bodyHeight;
    if (page.claimedFrames) {
        for (long long i = 0; i < *page.claimedFrames; ++i) {
            // A claimed frame that does not exist ends the walk but keeps the size found so far.
            // Without the break a claim of two thousand million would be counted through.
            if (i >= static_cast<long long>(page.frames.size())) break;
            const ScriptedPage::Extent& f = page.frames[static_cast<std::size_t>(i)];
            if (!f.width) break;
            // The width counts before the height is read, so a frame with only a readable width
            // still widens the page and then ends the walk.
            w = std::max<long long>(w, *f.width);
            if (!f.height) break;
            h = std::max<long long>(h, *f.height);
        }
    }
    // Each side falls back by itself: a width of 5 becomes 1024 while a height of 2000 stays.
    // Negative sums end up here too.
    if (w < 10) w = 1024;
    if (h < 10) h = 768;
    // The width is limited first, because the height's limit depends on it. At a width of 1024 the
    // height may reach 524287, at the greatest width 10. The width is at least 10 by now, so the
    // division is defined.
    w = std::min(w, 53'687'091LL);
    h = std::min(h, 536'870'911LL / w);  // the tallest picture within the pixel budget

    const Size got = web::MeasurePage(page, metrics);
    if (got.width != w || got.height != h) return "page size differs from the rule";
    long long kept = static_cast<long long>(got.width) - metrics.edge - metrics.verticalScrollBar;
    // The metrics may be negative, which can push the difference above int as well as below zero.
    kept = std::clamp<long long>(kept, 0, INT_MAX);
    if (web::KeptWidth(got.width, metrics) != kept) return "kept width differs";
    return {};
}

// A document tree whose elements give scripted scroll positions: the first read is the
// position before the key, every later read the one after it (each element is read before and
// after one key press at most). A read can fail instead.
struct ScriptedElement {
    int before = 0, after = 0;
    int failOnRead = 0;  // 1: the first read throws, 2: the second, 0: none
    int reads = 0;
};

// Declared ahead because frames own documents and documents own frames.
struct ScriptedDocument;

struct ScriptedFrame {
    bool refuseItem = false;
    bool refuseDocument = false;
    std::unique_ptr<ScriptedDocument> document;  // null: none to be had
};

struct ScriptedDocument {
    std::unique_ptr<ScriptedElement> body;  // null: reading it throws
    bool bodyIsText = true;
    std::unique_ptr<ScriptedElement> root;  // null: none
    std::vector<ScriptedFrame> frames;
    std::optional<int> claimedFrames;  // what length says, when not the real count; never more
    bool refuseFrames = false;
};

// A view holds only a reference and the read count lives in the element. Two views of one element
// therefore share the count, and a view made after the key press gives the later position.
struct ElementView final : web::ScrollElement {
    ScriptedElement& e;
    explicit ElementView(ScriptedElement& el) : e(el) {}
    int scrollTop() override {
        // Counted before the failure is decided, so a failed read uses up its turn: after a first
        // read that threw, the second returns the position after the key.
        ++e.reads;
        if (e.reads == e.failOnRead) throw Error("read failed");
        return e.reads == 1 ? e.before : e.after;
    }
    void focus() override {}
};

struct DocumentView;

struct FrameView final : web::ProbeFrame {
    ScriptedFrame& f;
    explicit FrameView(ScriptedFrame& fr) : f(fr) {}
    // Defined further down, since it creates a DocumentView, whose definition must come first.
    std::unique_ptr<web::ProbeDocument> document() override;
    void focus() override {}
};

// The three ways to an element fail differently, and the caller has to cope with each: body throws
// when there is none, textBody also returns null for a body of another kind, and
// documentElementIfAny returns null without throwing.
struct DocumentView final : web::ProbeDocument {
    ScriptedDocument& d;
    explicit DocumentView(ScriptedDocument& doc) : d(doc) {}
    std::unique_ptr<web::ScrollElement> body() override {
        if (!d.body) throw Error("no body");
        return std::make_unique<ElementView>(*d.body);
    }
    std::unique_ptr<web::ScrollElement> textBody() override {
        if (!d.body) throw Error("no body");
        return d.bodyIsText ? std::make_unique<ElementView>(*d.body) : nullptr;
    }
    std::unique_ptr<web::ScrollElement> documentElementIfAny() override {
        return d.root ? std::make_unique<ElementView>(*d.root) : nullptr;
    }
    int frameCount() override {
        if (d.refuseFrames) throw Error("access denied");
        // The claim wins over the real count when there is one.
        return d.claimedFrames ? *d.claimedFrames : static_cast<int>(d.frames.size());
    }
    std::unique_ptr<web::ProbeFrame> frame(int index) override {
        // Out of range comes first, as the flag belongs to a frame that must exist. A refused
        // frame throws here; a refused document throws later, from the frame.
        if (index < 0 || static_cast<std::size_t>(index) >= d.frames.size()) throw Error("no such frame");
        ScriptedFrame& f = d.frames[static_cast<std::size_t>(index)];
        if (f.refuseItem) throw Error("access denied");
        return std::make_unique<FrameView>(f);
    }
};

inline std::unique_ptr<web::ProbeDocument> FrameView::document() {
    if (f.refuseDocument) throw Error("access denied");
    return f.document ? std::make_unique<DocumentView>(*f.document) : nullptr;
}

// documentElement returns null when noDocument is set and throws when the root is missing.
// document always hands out the tree, so the two can disagree.
struct ScriptedBrowser final : web::ProbeBrowser {
    ScriptedDocument& top;
    bool noDocument = false;
    explicit ScriptedBrowser(ScriptedDocument& d) : top(d) {}
    std::unique_ptr<web::ScrollElement> documentElement() override {
        if (noDocument) return nullptr;
        if (!top.root) throw Error("no element");
        return std::make_unique<ElementView>(*top.root);
    }
    std::unique_ptr<web::ProbeDocument> document() override { return std::make_unique<DocumentView>(top); }
};

// The pointers belong to the document tree and are valid as long as it lives. Elements are
// allocated one by one, so moving a frame into its vector does not move them.
struct TreeFacts {
    std::vector<ScriptedElement*> elements;
    int widestCollection = 0;
};

inline std::unique_ptr<ScriptedElement> MakeElement(FuzzInput& in, TreeFacts& facts, bool mayBeMissing) {
    if (mayBeMissing && in.Byte() % 6 == 0) return nullptr;
    auto e = std::make_unique<ScriptedElement>();
    // One kind stands still, one moves from 0 by up to 2000 or slightly backwards, and two in four
    // jump between arbitrary positions, which reaches differences beyond int.
    switch (in.Byte() % 4) {
        case 0:
            e->before = e->after = in.AnyInt();
            break;  // does not move
        case 1:
            e->before = 0;
            e->after = in.Int(-2, 2000);
            break;
        default:
            e->before = in.AnyInt();
            e->after = in.AnyInt();
            break;
    }
    e->failOnRead = in.Byte() % 8 == 0 ? in.Int(1, 2) : 0;
    // Registered here, so the final check can search the whole tree without walking it.
    facts.elements.push_back(e.get());
    return e;
}

inline std::unique_ptr<ScriptedDocument> MakeDocument(FuzzInput& in, TreeFacts& facts, int depth) {
    auto d = std::make_unique<ScriptedDocument>();
    d->body = MakeElement(in, facts, true);
    // The top document's body is always text; in a frame one in three is not.
    d->bodyIsText = depth == 0 || in.Byte() % 3 != 0;
    d->root = MakeElement(in, facts, true);
    d->refuseFrames = in.Byte() % 10 == 0;
    // Ends the recursion: documents exist at depths 0, 1 and 2 with up to three frames each, at
    // most 1 + 3 + 9 = 13 of them.
    if (depth < 2) {
        for (int n = in.Int(0, 3); n > 0; --n) {
            ScriptedFrame f;
            f.refuseItem = in.Byte() % 10 == 0;
            f.refuseDocument = in.Byte() % 10 == 0;
            if (in.Byte() % 8 != 0) f.document = MakeDocument(in, facts, depth + 1);
            d->frames.push_back(std::move(f));
        }
    }
    // Uses the real number of frames. A claim never exceeds it, so no valid frame index reaches
    // the largest count found in the tree.
    facts.widestCollection = std::max(facts.widestCollection, static_cast<int>(d->frames.size()));
    // A collection may claim fewer frames than it has, down to any negative number.
    if (in.Byte() % 6 == 0)
        d->claimedFrames = in.Bool() ? in.Int(INT_MIN, 0) : in.Int(0, static_cast<int>(d->frames.size()));
    return d;
}

// From INT_MIN to INT_MAX the move is 4294967295, which is cut to 2147483647; subtracting as int
// would be undefined.
inline int ClampedMove(const ScriptedElement& e) {
    return static_cast<int>(
        std::clamp<long long>(static_cast<long long>(e.after) - e.before, INT_MIN, INT_MAX));
}

// Runs one page step on a random tree and then asks whether the result can be explained by it.
// Which element the step should have used is not prescribed, only that some element made that
// move.
inline std::string CheckPageStep(FuzzInput& in) {
    TreeFacts facts;
    std::unique_ptr<ScriptedDocument> top = MakeDocument(in, facts, 0);
    ScriptedBrowser browser(*top);
    browser.noDocument = in.Byte() % 16 == 0;
    // The index handed in may already be out of range, from -3 to 3, as if the page had changed
    // since it was remembered.
    const int given = in.Bool() ? web::kNoFrame : in.Int(-3, 3);
    int frameIndex = given;
    int step = 0;
    try {
        // The key press does nothing here; positions change because each element counts its own
        // reads.
        step = web::PageStep(
            browser, [] {}, frameIndex);
    } catch (const Error&) {
        return {};  // the top document's own failures propagate, as documented
    }
    // An index left as it was is accepted even when out of range. Only a newly chosen one must lie
    // within the widest list of frames.
    if (frameIndex != given && (frameIndex < 0 || frameIndex >= facts.widestCollection))
        return "frame index out of range: " + std::to_string(frameIndex);
    if (step == 0) return {};
    // A step is always some element's own move, as far as an int reaches; when nothing moved
    // there is no step at all.
    bool matches = false;
    // An element counts only if it was read twice, before and after. Otherwise its move can't have
    // been known.
    for (const ScriptedElement* e : facts.elements)
        if (e->before != e->after && e->reads >= 2 && ClampedMove(*e) == step) matches = true;
    if (!matches) return "a step of " + std::to_string(step) + " that no element made";
    return {};
}

inline std::string FuzzWeb(FuzzInput& in) {
    switch (in.Byte() % 3) {
        case 0:
            return CheckPageSize(in);
        case 1:
            return CheckPageStep(in);
        default: {
            static const std::vector<std::string> tokens = {
                "0",  "9",          "1",          "+",           "-",    " ", "\t",
                "px", "2147483647", "2147483648", "-2147483648", "\x01", "e"};
            const std::string text = in.Text(6, tokens);
            // The number must be read exactly when the reference reads one, and with the same
            // value; in all other cases an Error is required.
            const std::optional<int> expected = ReferenceWholeNumber(TrimLow(text));
            try {
                const int got = web::ParsePageNumber(text);
                if (!expected || got != *expected) return "page number read wrongly: " + text;
            } catch (const Error&) {
                if (expected) return "page number refused: " + text;
            }
            return {};
        }
    }
}

// ---- output: file naming ----------------------------------------------------------------------

inline std::string FuzzNaming(FuzzInput& in) {
    static const std::vector<std::string> folders = {"D:\\S", "D:\\S\\", "C:\\", "", "\\\\server\\share"};
    static const std::vector<std::string> extensions = {"png", "jpg", "gif", "bmp"};
    const std::string folder = in.Pick(folders);
    const std::string extension = in.Pick(extensions);
    const std::string head = output::FolderPrefix(folder) + "T-";

    std::set<std::string> files;
    std::set<int> taken;
    // A solid run from 1 upwards, one time in four up to 1200, so that numbers beyond three digits
    // occur. Scattered numbers up to 30 past its end then leave gaps.
    const int run = in.Byte() % 4 == 0 ? in.Int(0, 1200) : in.Int(0, 5);
    for (int n = 1; n <= run; ++n) taken.insert(n);
    for (int k = in.Int(0, 20); k > 0; --k) taken.insert(in.Int(1, run + 30));
    // The extension is drawn anew for each number. A number taken by another extension only does
    // not stop the existence test for the wanted one.
    for (int n : taken) files.insert(head + output::SequentialPart(n) + "." + in.Pick(extensions));
    // Other names the folder may hold: another spelling, a date stamp.
    if (in.Bool()) files.insert(head + "7." + extension);
    if (in.Bool()) files.insert(head + "20250302-000000." + extension);

    // The listing: none, current, or out of date either way.
    std::vector<std::string> listing;
    // 0 is no listing, 1 a complete one, 2 one with names missing, and 3 one that also has numbers
    // that need not exist.
    const int listingKind = in.Int(0, 3);
    for (const std::string& f : files)
        if (listingKind == 1 || (listingKind >= 2 && in.Byte() % 3 != 0))
            listing.push_back(f.substr(head.size() - 2));
    if (listingKind == 3)
        for (int k = in.Int(0, 10); k > 0; --k)
            listing.push_back("T-" + output::SequentialPart(in.Int(1, run + 30)) + "." + extension);
    // For kind 0 this is an empty function object, which the naming code has to recognise and do
    // without.
    const output::ListFileNames list = listingKind == 0
                                           ? output::ListFileNames{}
                                           : [&](const std::string&, std::string_view) { return listing; };

    // Three clocks in four are plausible. The day goes up to 31 in any month, and validClock below
    // looks at the ranges only, so 31 February counts as valid on both sides.
    const bool realClock = in.Byte() % 4 != 0;
    output::LocalTime t;
    if (realClock) {
        t = {in.Int(1601, 9999), in.Int(1, 12), in.Int(1, 31), in.Int(0, 23),
             in.Int(0, 59),      in.Int(0, 59), in.Int(0, 999)};
    } else {
        t = {in.AnyInt(), in.AnyInt(), in.AnyInt(), in.AnyInt(), in.AnyInt(), in.AnyInt(), in.AnyInt()};
    }
    // Some stamps already taken, so the suffixes are exercised.
    if (realClock && in.Bool()) {
        // Takes the plain stamp and up to three suffixes. With k from 3 down to 1 these are -4, -3
        // and -2, so the first suffix tried is the last one to be occupied.
        const std::string stamp = head + output::DateTimePart(t);
        files.insert(stamp + "." + extension);
        for (int k = in.Int(0, 3); k > 0; --k)
            files.insert(stamp + "-" + std::to_string(k + 1) + "." + extension);
    }
    // Looks into files at the time of the call, so names added later by tryCreate are seen too.
    const output::FileExists exists = [&](const std::string& p) { return files.count(p) != 0; };
    const output::Clock clock = [&] { return t; };
    const output::NameKind kind = in.Bool() ? output::NameKind::Sequential : output::NameKind::DateTime;
    const bool validClock = t.year >= 0 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
                            t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
                            t.second <= 59 && t.millisecond >= 0 && t.millisecond <= 999;

    std::string name;
    try {
        name = output::MakeFileName(folder, extension, kind, clock, exists, list);
    } catch (const Error& e) {
        // Two refusals are right: an empty folder, and an impossible clock when the name needs a
        // stamp. They are told apart by their messages, so changing a message's text alone does
        // not break this, but using the wrong one does.
        const std::string_view what = e.what();
        if (folder.empty() && what == output::kEmptyFolderMessage) return {};
        if (kind == output::NameKind::DateTime && !validClock && what == output::kBadClockMessage) return {};
        return "naming failed: " + std::string(what);
    }
    if (folder.empty()) return "a name without a folder";
    if (files.count(name) != 0) return "an existing name: " + name;
    if (kind == output::NameKind::Sequential) {
        // SequentialNumberOf gives 0 for names that are no sequential name of this extension, and
        // those are left out.
        std::set<int> listed;
        for (const std::string& l : listing)
            if (const int n = output::SequentialNumberOf(l, extension)) listed.insert(n);
        // A number is free only if neither the folder nor the listing has it. With files 1 and 2
        // and an outdated listing that still holds 3, the expected name is number 4.
        int lowest = 1;
        while (files.count(head + output::SequentialPart(lowest) + "." + extension) != 0 ||
               listed.count(lowest) != 0)
            ++lowest;
        if (name != head + output::SequentialPart(lowest) + "." + extension)
            return "not the lowest free number: " + name;
    } else {
        if (!validClock) return "a stamp of an impossible clock reading: " + name;
        // Only the beginning is compared, since a suffix may follow the stamp.
        if (name.rfind(head + output::DateTimePart(t), 0) != 0) return "stamp differs: " + name;
    }

    // Creation that loses races for some names still never lands on an existing one.
    std::set<std::string> created;
    const int losses = in.Int(0, 4);
    int tries = 0;
    // Stands for creating a file only if it does not exist. The first calls, up to losses of them,
    // lose: the name appears in the folder at that moment, so the next attempt must come up with
    // another.
    const output::TryCreateNew tryCreate = [&](const std::string& p) {
        if (files.count(p) != 0) return false;
        if (tries++ < losses) {
            files.insert(p);  // another process got there first
            return false;
        }
        created.insert(p);
        return true;
    };
    // A copy taken now, because tryCreate adds lost names to files during the call.
    const std::set<std::string> before = files;
    try {
        const std::string path =
            output::CreateUniqueFile(folder, extension, kind, clock, exists, tryCreate, list);
        // The path must be new compared with the folder as it was and must be one that tryCreate
        // really granted; a name returned after a lost race fails the second half.
        if (before.count(path) != 0 || created.count(path) == 0)
            return "created over an existing file: " + path;
    } catch (const Error& e) {
        // No failure is acceptable here: the same folder, clock and kind have just produced a
        // name.
        return "creation failed: " + std::string(e.what());
    }
    return {};
}

}  // namespace tivolen::fuzz
