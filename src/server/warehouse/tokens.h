#pragma once
// Upload tokens: named rights to upload from anywhere, for people whose tools (custom-uploader
// files, scripts) send `Authorization: Bearer TOKEN`. A token is shown once, when made; the
// store keeps its SHA-256 only, so neither a copy of the database nor the list command can give
// it out again. Uploads with a token count their rate and quota per token, not per address.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/storage/storage.h"

namespace tivolen::server {

// What every token starts with: a reader (or a secret scanner) can tell what it is.
inline constexpr std::string_view kUploadTokenPrefix = "tvw_";

// A new token: the prefix and 22 letters and digits from getrandom (more than 130 bits).
std::string NewUploadTokenSecret();
// Token names as operators give them: 1 to 64 of [A-Za-z0-9._@-].
bool ValidTokenName(std::string_view name);

// Makes the token NAME, valid for `days` days from `now` (0: for ever). Returns the token, or
// nullopt with the reason in `error` (a bad name, a name taken).
std::optional<std::string> AddUploadToken(MetadataStore& meta, std::string_view name, std::uint64_t days,
                                          std::int64_t now, std::string& error);

// The token of an `Authorization` header value: "Bearer TOKEN" (the scheme in any case);
// nullopt when the header is absent or of another scheme.
std::optional<std::string_view> BearerToken(std::string_view authorization);
// The live token a presented secret belongs to; nullopt for a wrong, revoked or expired one.
std::optional<UploadToken> FindUploadToken(MetadataStore& meta, std::string_view secret, std::int64_t now);

// The name token uploads are counted under in the per-address counters: it cannot collide with
// an address's text, which never holds a ':' after letters like this.
std::string TokenCounterKey(const UploadToken& token);

}  // namespace tivolen::server
