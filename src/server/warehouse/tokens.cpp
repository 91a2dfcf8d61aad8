// Upload tokens made, checked and counted: the secret shown once, its SHA-256 kept.
#include "server/warehouse/tokens.h"

#include "core/net/ascii.h"
#include "server/warehouse/keys.h"

namespace tivolen::server {

// FindUploadToken tests for this same shape, prefix and then a RandomToken, before it asks the
// store.
std::string NewUploadTokenSecret() {
    return std::string(kUploadTokenPrefix) + RandomToken();
}

bool ValidTokenName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '@' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> AddUploadToken(MetadataStore& meta, std::string_view name, std::uint64_t days,
                                          std::int64_t now, std::string& error) {
    if (!ValidTokenName(name)) {
        error = "a token name is 1 to 64 of A-Z a-z 0-9 . _ @ -, not \"" + std::string(name) + "\"";
        return std::nullopt;
    }
    // The bound keeps the sum below in range: 100000 days are 8640000000 seconds, which fits
    // easily in 64 bits.
    if (days > 100000) {
        error = "--expires takes at most 100000 days";
        return std::nullopt;
    }
    const std::string secret = NewUploadTokenSecret();
    UploadToken t;
    t.name = std::string(name);
    // The store receives the hash alone; the secret leaves through the return value, and the
    // caller cannot get it from the store later.
    t.hash = Sha256Hex(secret);
    t.createdAt = now;
    // 0 marks a token that does not expire, and FindUploadToken tests for it. 30 days add 2592000
    // seconds.
    t.expiresAt = days == 0 ? 0 : now + static_cast<std::int64_t>(days) * 86400;
    if (!meta.addToken(t)) {
        error = "a token named " + t.name + " exists already; revoke it first (token revoke " + t.name + ")";
        return std::nullopt;
    }
    return secret;
}

// The result is a view into the header's text and must not outlive it. "Bearer " with nothing
// after it gives an empty token, not nullopt; FindUploadToken then refuses it for lacking the
// prefix.
std::optional<std::string_view> BearerToken(std::string_view authorization) {
    constexpr std::string_view kScheme = "bearer ";
    if (!net::StartsWithNoCase(authorization, kScheme)) return std::nullopt;
    std::string_view token = authorization.substr(kScheme.size());
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    return token;
}

std::optional<UploadToken> FindUploadToken(MetadataStore& meta, std::string_view secret, std::int64_t now) {
    // Only well-formed tokens reach the store; the look-up is by hash, so what the database's
    // index compares is no secret.
    if (!secret.starts_with(kUploadTokenPrefix) || !IsToken(secret.substr(kUploadTokenPrefix.size())))
        return std::nullopt;
    auto token = meta.findTokenByHash(Sha256Hex(secret));
    // The expiry second itself is already too late: with expiresAt 1000, the token works at 999
    // and is refused at 1000.
    if (!token || (token->expiresAt != 0 && token->expiresAt <= now)) return std::nullopt;
    return token;
}

// Counts by name, not by hash: a token named "ci" is counted under "token:ci", and a later token
// made under that name uses the same key.
std::string TokenCounterKey(const UploadToken& token) {
    return "token:" + token.name;
}

}  // namespace tivolen::server
