// The few pieces of XML the S3 store reads: element texts with their entities, and ISO times.
#include "server/storage/s3/xml.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace tivolen::server {

// One pass, and replaced text is not looked at again: "&amp;lt;" gives "&lt;", not "<".
std::string XmlUnescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        static const std::pair<const char*, char> entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool done = false;
        for (auto [text, c] : entities) {
            if (s.substr(i).starts_with(text)) {
                out += c;
                // Stops on the entity's last character, as the loop's ++i steps past it: "&lt;" at
                // 0 sets i to 3, then 4.
                i += std::strlen(text) - 1;
                done = true;
                break;
            }
        }
        if (!done) out += '&';
    }
    return out;
}

// The opening tag must match exactly, so one with attributes is not found. On nullopt `from` keeps
// its value.
std::optional<std::string> XmlElement(std::string_view xml, std::string_view tag, std::size_t& from) {
    const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
    std::size_t a = xml.find(open, from);
    if (a == std::string_view::npos) return std::nullopt;
    a += open.size();
    std::size_t b = xml.find(close, a);
    if (b == std::string_view::npos) return std::nullopt;
    from = b + close.size();
    return XmlUnescape(xml.substr(a, b - a));
}

// Whatever follows the seconds, such as ".000Z", is ignored.
std::int64_t ParseIsoTime(const std::string& text) {
    std::tm tm{};
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) != 6)
        return 0;
    // std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2. timegm
    // then reads the fields as UTC, whatever the local zone.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace tivolen::server
