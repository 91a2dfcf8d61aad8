// Lifetimes: their written form, an upload's expiry, and the viewer's words for the time left.
#include "server/warehouse/expiry.h"

#include <algorithm>
#include <charconv>

namespace tivolen::server {

std::optional<std::int64_t> ParseExpiry(std::string_view text) {
    if (text == "never") return kNeverExpires;
    if (text.size() < 2) return std::nullopt;
    std::int64_t unit = 0;
    switch (text.back()) {
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        default:
            return std::nullopt;
    }
    const std::string_view digits = text.substr(0, text.size() - 1);
    // The first digit must be 1 to 9, which rules out zero, a sign and leading zeros ("07d"); nine
    // digits at most keep the number far inside 64 bits.
    if (digits.empty() || digits.size() > 9 || digits.front() < '1' || digits.front() > '9')
        return std::nullopt;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Dividing the limit instead of multiplying n compares without any risk of overflow: for days
    // the limit is 36500, so "36500d" passes and "36501d" does not.
    if (n > kLongestLifetime / unit) return std::nullopt;
    return n * unit;
}

std::int64_t ExpiryFor(std::int64_t uploadedAt, std::optional<std::int64_t> requested,
                       std::int64_t defaultLifetime, std::int64_t maxLifetime) {
    std::int64_t lifetime = requested.value_or(defaultLifetime);
    // kNeverExpires is 0 and so smaller than any maximum; without its own test a request for
    // "never" would slip under the limit. With a maximum of 604800 (7 days), "never" becomes
    // 604800 and 3600 stays 3600.
    if (maxLifetime != kNeverExpires && (lifetime == kNeverExpires || lifetime > maxLifetime))
        lifetime = maxLifetime;
    return lifetime == kNeverExpires ? 0 : uploadedAt + lifetime;
}

std::string TimeLeftText(std::int64_t now, std::int64_t expiresAt) {
    // The floor of 60 seconds also catches an expiry already past. An expiresAt of 0 would come
    // out as one minute too, so "never" has to be dealt with before the call.
    const std::int64_t left = std::max<std::int64_t>(expiresAt - now, 60);
    // Rounded down to the largest whole unit: "23시간" until a full day is left.
    if (left >= 86400) return std::to_string(left / 86400) + "일";
    if (left >= 3600) return std::to_string(left / 3600) + "시간";
    return std::to_string(left / 60) + "분";
}

}  // namespace tivolen::server
