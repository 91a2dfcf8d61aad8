#pragma once
// Text at the server's edges: the Korean reply messages leave in the client's code page, file
// names arrive in it, and pages escape whatever they show.
#include <cstdint>
#include <string>
#include <string_view>

namespace tivolen::server {

// UTF-8 to the named code page through iconv ("CP949" by default); characters the code page
// lacks become '?'. Throws std::invalid_argument for a code page iconv does not know.
std::string FromUtf8(std::string_view utf8, const std::string& codePage);
// The other way; invalid sequences become U+FFFD.
std::string ToUtf8(std::string_view bytes, const std::string& codePage);
// True when iconv can convert to and from the code page.
bool KnownCodePage(const std::string& codePage);
bool IsValidUtf8(std::string_view s);

// For HTML text and attribute values.
std::string HtmlEscape(std::string_view s);
// "1.5 MB", "340 KB", "12 bytes": for people.
std::string HumanBytes(std::uint64_t n);
// "300,000,000": a count for people.
std::string Thousands(std::uint64_t n);
// The time in UTC as strftime's format writes it.
std::string UtcFormat(std::int64_t unixSeconds, const char* format);
// "2026-12-14 21:15 UTC".
std::string UtcText(std::int64_t unixSeconds);
// RFC 7231 date, for Last-Modified.
std::string HttpDate(std::int64_t unixSeconds);

// Versions compared as dotted numbers ("2.9" < "2.15", "2.15" == "2.15.0"). nullopt-like: returns
// false in `ok` when either is not digits separated by single dots.
int CompareVersions(std::string_view a, std::string_view b, bool& ok);

}  // namespace tivolen::server
