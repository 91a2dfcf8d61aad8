#pragma once
// Address ranges ("10.0.0.0/8", "fc00::/7", or one address) and the client address a request
// counts as. An IPv4 address seen through an IPv6 socket (::ffff:a.b.c.d) is matched as IPv4.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivolen::server {

struct IpAddress {
    bool v4 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
    std::string text() const;
};

std::optional<IpAddress> ParseIp(std::string_view text);

struct Cidr {
    IpAddress base;
    int prefix = 0;
    bool contains(const IpAddress& a) const;
};

// nullopt for a malformed range or a prefix beyond the address's bits.
std::optional<Cidr> ParseCidr(std::string_view text);

class CidrList {
public:
    CidrList() = default;
    // Comma-separated ranges; throws std::invalid_argument naming the first bad one.
    static CidrList Parse(std::string_view commaList);
    bool contains(const IpAddress& a) const;
    bool empty() const { return ranges_.empty(); }

private:
    std::vector<Cidr> ranges_;
};

inline constexpr const char* kDefaultUploadAllow =
    "127.0.0.0/8,::1/128,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,fc00::/7";

// The address a request counts as: the peer, or, when the peer is a trusted proxy, the last
// address in X-Forwarded-For that is not itself a trusted proxy (the one the nearest untrusted
// hop added; earlier entries are the client's own claims). A malformed entry stops the walk at
// the last good address.
IpAddress ClientAddress(const IpAddress& peer, std::string_view forwardedFor, const CidrList& trustedProxies);

}  // namespace tivolen::server
