#include "core/net/host.h"

#include <charconv>

#include "core/error.h"

namespace tivolen::net {

namespace {

bool IsHostByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

std::string_view TrimBlanks(std::string_view text) {
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<HostPort> ParseHostPort(std::string_view text) {
    text = TrimBlanks(text);
    std::string_view name = text;
    std::string_view portText;
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        name = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (portText.empty() || portText.size() > 5) return std::nullopt;
    }
    if (name.empty() || name.size() > kMaxHostNameLength) return std::nullopt;
    for (char c : name)
        if (!IsHostByte(c)) return std::nullopt;

    HostPort result{std::string(name), kDefaultHttpPort};
    if (!portText.empty()) {
        // from_chars alone would accept a sign or stop early; every byte must be a digit.
        for (char c : portText)
            if (c < '0' || c > '9') return std::nullopt;
        unsigned value = 0;
        std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (value < 1 || value > 65535) return std::nullopt;
        result.port = static_cast<std::uint16_t>(value);
    }
    return result;
}

HostPort HostSettingOr(std::string_view text, std::string_view fallback) {
    if (auto parsed = ParseHostPort(text)) return *parsed;
    if (auto parsed = ParseHostPort(fallback)) return *parsed;
    throw Error("invalid default host: " + std::string(fallback));
}

std::string HostHeaderValue(const HostPort& target) {
    if (target.port == kDefaultHttpPort) return target.host;
    return target.host + ":" + std::to_string(target.port);
}

}  // namespace tivolen::net
