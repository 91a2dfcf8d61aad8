// Address ranges: parsing, matching, and the client address behind trusted proxies.
#include "server/warehouse/cidr.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <stdexcept>

namespace tivolen::server {

namespace {

// Strips spaces and tabs only: a newline or carriage return stays in the text and makes the parse
// that follows fail. The result is a view into the caller's text.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string IpAddress::text() const {
    // INET6_ADDRSTRLEN counts the closing NUL and covers the longest IPv6 text, so either family
    // fits.
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(v4 ? AF_INET : AF_INET6, bytes.data(), buf, sizeof buf);
    return buf;
}

std::optional<IpAddress> ParseIp(std::string_view text) {
    text = Trim(text);
    // "[::1]" is read as "::1". With a port behind the bracket ("[::1]:443") the last character is
    // no bracket, nothing is stripped and the parse fails.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    // inet_pton wants a NUL-terminated string, which a view into a longer list is not.
    const std::string s(text);
    IpAddress a;
    if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
        a.v4 = true;
        return a;
    }
    if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a.bytes.data(), kMapped, 12) == 0) {
        std::memmove(a.bytes.data(), a.bytes.data() + 12, 4);
        std::memset(a.bytes.data() + 4, 0, 12);
        a.v4 = true;
    }
    return a;
}

bool Cidr::contains(const IpAddress& a) const {
    if (a.v4 != base.v4) return false;
    int bits = prefix;
    for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
        const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
        if ((a.bytes[i] & mask) != (base.bytes[i] & mask)) return false;
    }
    return true;
}

std::optional<Cidr> ParseCidr(std::string_view text) {
    text = Trim(text);
    const std::size_t slash = text.find('/');
    const auto ip = ParseIp(text.substr(0, slash));
    if (!ip) return std::nullopt;
    // The full width is both the prefix of a lone address and the upper bound checked below. A
    // mapped base already counts as IPv4 here, so its prefix is limited to 32 as well.
    Cidr c{*ip, ip->v4 ? 32 : 128};
    if (slash != std::string_view::npos) {
        const std::string_view p = text.substr(slash + 1);
        int v = -1;
        const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
        // from_chars stops at the first character it can't use, so the end is compared too: "/8x"
        // is refused, as are "/" and "/-1".
        if (p.empty() || ec != std::errc() || end != p.data() + p.size() || v < 0 || v > c.prefix)
            return std::nullopt;
        c.prefix = v;
    }
    return c;
}

CidrList CidrList::Parse(std::string_view commaList) {
    CidrList list;
    while (!commaList.empty()) {
        const std::size_t comma = commaList.find(',');
        const std::string_view item = Trim(commaList.substr(0, comma));
        commaList.remove_prefix(comma == std::string_view::npos ? commaList.size() : comma + 1);
        // Empty items, as in "a,,b" or after a trailing comma, are skipped; an empty list matches
        // no address.
        if (item.empty()) continue;
        const auto c = ParseCidr(item);
        if (!c) throw std::invalid_argument("not an address range: " + std::string(item));
        list.ranges_.push_back(*c);
    }
    return list;
}

bool CidrList::contains(const IpAddress& a) const {
    for (const Cidr& c : ranges_)
        if (c.contains(a)) return true;
    return false;
}

IpAddress ClientAddress(const IpAddress& peer, std::string_view forwardedFor,
                        const CidrList& trustedProxies) {
    IpAddress current = peer;
    while (trustedProxies.contains(current) && !forwardedFor.empty()) {
        const std::size_t comma = forwardedFor.rfind(',');
        const std::string_view last = forwardedFor.substr(comma == std::string_view::npos ? 0 : comma + 1);
        forwardedFor = comma == std::string_view::npos ? std::string_view() : forwardedFor.substr(0, comma);
        const auto ip = ParseIp(last);
        if (!ip) break;
        current = *ip;
    }
    return current;
}

}  // namespace tivolen::server
