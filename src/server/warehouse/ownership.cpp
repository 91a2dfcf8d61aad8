// Claims and owners: the one-time claim secret of a new upload, the owner token a browser keeps
// in its cookie, and the delete form's token bound to both.
#include "server/warehouse/keys.h"
#include "server/warehouse/warehouse.h"

namespace tivolen::server {

namespace {

constexpr std::int64_t kOwnerCookieSeconds = 365LL * 24 * 3600;

}  // namespace

bool Warehouse::IsOwnerToken(std::string_view token) {
    return token.size() == 2 * kIdLength && IsToken(token.substr(0, kIdLength)) &&
           IsToken(token.substr(kIdLength));
}

std::string Warehouse::claimOwnership(std::string_view id, std::string_view claim,
                                      std::string_view browserToken) {
    if (!IsToken(id) || !IsToken(claim)) return {};
    if (!meta_->consumeClaim(id, Sha256Hex(claim), now())) return {};
    // Only a token the server gave out is kept: one planted in the browser (by a sibling host,
    // or a forged reply over plain http) must not become the owner of what the browser claims.
    const bool known = IsOwnerToken(browserToken) && meta_->ownerTokenKnown(Sha256Hex(browserToken), now());
    const std::string token = known ? std::string(browserToken) : RandomToken() + RandomToken();
    meta_->addOwnerToken(id, Sha256Hex(token), now() + kOwnerCookieSeconds);
    return token;
}

bool Warehouse::isOwner(std::string_view id, std::string_view ownerToken) {
    if (!IsOwnerToken(ownerToken)) return false;
    return meta_->isOwner(id, Sha256Hex(ownerToken), now());
}

std::string Warehouse::CsrfFor(std::string_view ownerToken, std::string_view id) {
    return Sha256Hex("tivolen-warehouse csrf\n" + std::string(ownerToken) + "\n" + std::string(id));
}

}  // namespace tivolen::server
