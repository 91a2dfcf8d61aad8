#pragma once
// Where a request goes: a host name and a TCP port. The endpoint hosts are settings the user
// can edit by hand, and the host text ends up inside request header lines, so anything that
// could smuggle a line break or a second address into a request is refused here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tivolen::net {

inline constexpr std::uint16_t kDefaultHttpPort = 80;
// Longest host name DNS can carry; a longer text is certainly a mistake.
inline constexpr std::size_t kMaxHostNameLength = 253;

struct HostPort {
    std::string host;
    std::uint16_t port = kDefaultHttpPort;
    bool operator==(const HostPort&) const = default;
};

// "host" or "host:port". Bytes of code 32 or lower are first stripped from both ends, as every
// other setting is. The host is 1..253 of the bytes A-Z a-z 0-9 '-' '.' '_' (names and IPv4
// addresses; bracketed IPv6 literals are not accepted); the port is 1..5 decimal digits with a
// value 1..65535. Anything else (inner spaces, control bytes, "user@host", a path, an empty
// host or port, a second colon) gives nullopt.
std::optional<HostPort> ParseHostPort(std::string_view text);

// The setting's value when it parses, otherwise `fallback` parsed (which must be valid).
HostPort HostSettingOr(std::string_view text, std::string_view fallback);

// The Host header's value and the authority of an address: the name, plus ":" and the port
// when the port is not 80.
std::string HostHeaderValue(const HostPort& target);

}  // namespace tivolen::net
