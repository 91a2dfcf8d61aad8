/*
 * Turns address text into a BaseAddress and back. ParseBaseAddress trims the text, takes off an
 * optional scheme and leaves the rest to ParseAuthority, which admits a narrow set of host bytes
 * and a checked port; a failure gives nullopt, never a partial result. The functions that write
 * text build on HostHeaderValue, so the rule for leaving out a default port sits in one place.
 */
#include "core/net/host.h"

#include <charconv>

#include "core/error.h"
#include "core/net/ascii.h"

namespace tivolen::net {

namespace {

// Being a list of what is allowed, this also refuses '/', '@', '?', '#' and '[', which is how
// paths, user names and bracketed addresses fail without checks of their own.
bool IsHostByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

std::string_view TrimBlanks(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative and be
    // stripped as blanks.
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// "host" or "host:port", nothing around it.
std::optional<BaseAddress> ParseAuthority(std::string_view text, Scheme scheme) {
    std::string_view name = text;
    std::string_view portText;
    // The split is at the first colon, so a second one lands in portText and fails the digit
    // check: "a:1:2" leaves "1:2".
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        name = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (portText.empty() || portText.size() > 5) return std::nullopt;
    }
    if (name.empty() || name.size() > kMaxHostNameLength) return std::nullopt;
    for (char c : name)
        if (!IsHostByte(c)) return std::nullopt;

    BaseAddress result{std::string(name), DefaultPort(scheme), scheme};
    if (!portText.empty()) {
        // from_chars alone would accept a sign or stop early; every byte must be a digit.
        for (char c : portText)
            if (c < '0' || c > '9') return std::nullopt;
        // Five digits reach at most 99999, so value cannot overflow, and the range test below
        // rejects 0 and 70000.
        unsigned value = 0;
        std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (value < 1 || value > 65535) return std::nullopt;
        result.port = static_cast<std::uint16_t>(value);
    }
    return result;
}

}  // namespace

std::optional<BaseAddress> ParseBaseAddress(std::string_view text) {
    text = TrimBlanks(text);
    Scheme scheme = Scheme::Http;
    bool written = true;
    if (StartsWithNoCase(text, "https://")) {
        scheme = Scheme::Https;
        text.remove_prefix(8);
    } else if (StartsWithNoCase(text, "http://")) {
        text.remove_prefix(7);
    } else {
        written = false;
    }
    // An address copied from a browser's bar ends in "/"; a bare host setting never did.
    if (written && !text.empty() && text.back() == '/') text.remove_suffix(1);
    return ParseAuthority(text, scheme);
}

BaseAddress HostSettingOr(std::string_view text, std::string_view fallback) {
    if (auto parsed = ParseBaseAddress(text)) return *parsed;
    if (auto parsed = ParseBaseAddress(fallback)) return *parsed;
    throw Error("invalid default host: " + std::string(fallback));
}

std::string HostHeaderValue(const BaseAddress& target) {
    // The default depends on the scheme: port 443 is left out for https but written as "host:443"
    // for http.
    if (target.port == DefaultPort(target.scheme)) return target.host;
    return target.host + ":" + std::to_string(target.port);
}

std::string BaseAddressText(const BaseAddress& target) {
    return (target.scheme == Scheme::Https ? "https://" : "http://") + HostHeaderValue(target);
}

std::string HostSettingText(const BaseAddress& target) {
    if (target.scheme == Scheme::Http) return HostHeaderValue(target);
    return BaseAddressText(target);
}

}  // namespace tivolen::net
