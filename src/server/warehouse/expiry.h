#pragma once
// How long an image is kept: the settings --default-expiry and --max-expiry and an upload's own
// request share one written form, a whole number with its unit ("30m", "12h", "7d") or "never".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tivolen::server {

// A lifetime in seconds; kNeverExpires for "never".
inline constexpr std::int64_t kNeverExpires = 0;
// Longer than anyone keeps a screenshot, short enough that no sum with a Unix time overflows.
inline constexpr std::int64_t kLongestLifetime = 100LL * 365 * 86400;

// The lifetime the text names; nullopt for anything else (no unit, a zero, a sign, spaces,
// more than kLongestLifetime).
std::optional<std::int64_t> ParseExpiry(std::string_view text);

// When an upload made at `uploadedAt` expires (0: never): the requested lifetime (nullopt: the
// default) cut to the maximum. A maximum of kNeverExpires means there is none.
std::int64_t ExpiryFor(std::int64_t uploadedAt, std::optional<std::int64_t> requested,
                       std::int64_t defaultLifetime, std::int64_t maxLifetime);

// What is left until `expiresAt` in the viewer's words: "3일", "5시간", "12분", "1분" (never
// less, so a page never says nothing is left while it still shows the image).
std::string TimeLeftText(std::int64_t now, std::int64_t expiresAt);

}  // namespace tivolen::server
