#pragma once
// Where a request goes: a scheme, a host name and a TCP port. The endpoint hosts are settings
// the user can edit by hand, and the host text ends up inside request header lines and in the
// addresses the browser opens, so anything that could smuggle a line break, a second address,
// a path or a user name into a request is refused here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tivolen::net {

enum class Scheme { Http, Https };

inline constexpr std::uint16_t kDefaultHttpPort = 80;
inline constexpr std::uint16_t kDefaultHttpsPort = 443;
// Longest host name DNS can carry; a longer text is certainly a mistake.
inline constexpr std::size_t kMaxHostNameLength = 253;

// The port a scheme uses when the address names none.
constexpr std::uint16_t DefaultPort(Scheme scheme) {
    return scheme == Scheme::Https ? kDefaultHttpsPort : kDefaultHttpPort;
}

// The part of an address before its path: "http://host", "https://host:8443".
struct BaseAddress {
    std::string host;
    std::uint16_t port = kDefaultHttpPort;
    Scheme scheme = Scheme::Http;
    bool operator==(const BaseAddress&) const = default;
};

// A host setting. Bytes of code 32 or lower are first stripped from both ends, as every other
// setting is. Accepted forms:
//   host[:port]                      plain HTTP, as host settings have always meant
//   http://host[:port][/]            the same, written out
//   https://host[:port][/]           TLS; the port defaults to 443
// The scheme's letters may be in any case. The host is 1..253 of the bytes A-Z a-z 0-9 '-' '.'
// '_' (names and IPv4 addresses; bracketed IPv6 literals are not accepted); the port is 1..5
// decimal digits with a value 1..65535. Anything else (another scheme, inner spaces, control
// bytes, "user@host", a path, query or fragment, an empty host or port, a second colon) gives
// nullopt.
std::optional<BaseAddress> ParseBaseAddress(std::string_view text);

// The setting's value when it parses, otherwise `fallback` parsed (which must be valid).
BaseAddress HostSettingOr(std::string_view text, std::string_view fallback);

// The Host header's value and the authority of an address: the name, plus ":" and the port
// when the port is not the scheme's own (80 for http, 443 for https).
std::string HostHeaderValue(const BaseAddress& target);

// "http://" or "https://", then HostHeaderValue: the start of every address built on it.
std::string BaseAddressText(const BaseAddress& target);

// The text a setting stores for the address: bare "host[:port]" for plain HTTP, so settings
// written before a scheme could be given stay byte for byte what they were, and the full
// BaseAddressText for https. ParseBaseAddress reads it back to the same address.
std::string HostSettingText(const BaseAddress& target);

}  // namespace tivolen::net
