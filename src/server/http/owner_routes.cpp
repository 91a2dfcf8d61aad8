// The viewer and the owner's routes: the claim that makes a browser the owner, the owner's
// delete with its CSRF token, and the deletion address that needs no cookie.
#include "server/http/handlers.h"
#include "server/http/helpers.h"
#include "server/warehouse/keys.h"

namespace tivolen::server {

namespace {

// The owner cookie: one per browser, naming every image that browser claimed (a cookie per
// image would grow the request head with each upload until the server refused it).
constexpr const char* kOwnerCookie = "tvo";
// Its name over https: a browser keeps a __Host- cookie only from a secure reply of this very
// host, so neither a sibling host nor a forged plain-http reply can plant one.
constexpr const char* kSecureOwnerCookie = "__Host-tvo";

// The owner token of the browser that owns image `id`: over https the __Host- cookie, and the
// plain one that browsers which claimed before it existed still hold.
std::optional<std::string> OwningToken(Exchange& ex, bool https, const std::string& id) {
    const std::string_view cookies = Sv(ex.request()[http::field::cookie]);
    auto owning = [&](const char* name) -> std::optional<std::string> {
        auto token = CookieValue(cookies, name);
        return token && ex.warehouse().isOwner(id, *token) ? token : std::nullopt;
    };
    if (https)
        if (auto token = owning(kSecureOwnerCookie)) return token;
    return owning(kOwnerCookie);
}

// The owner's first visit: take the claim (once), give this browser the owner cookie, and move
// to the plain address, so the one in the address bar carries no secret. Over https only the
// __Host- cookie is taken on: a plain one may have been planted.
Reply Claim(Exchange& ex, const std::string& id, const std::string& claim, bool https) {
    const char* name = https ? kSecureOwnerCookie : kOwnerCookie;
    const std::string browser = CookieValue(Sv(ex.request()[http::field::cookie]), name).value_or("");
    const std::string token = ex.warehouse().claimOwnership(id, claim, browser);
    Reply res = TextReply(http::status::see_other, "text/plain; charset=utf-8", "");
    res.head.set(http::field::location, "/?pk=" + id);
    res.head.set(http::field::cache_control, "no-store");
    if (!token.empty()) {
        std::string cookie =
            std::string(name) + "=" + token + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict";
        if (https) cookie += "; Secure";
        res.head.set(http::field::set_cookie, cookie);
    }
    return res;
}

}  // namespace

asio::awaitable<Reply> ViewerPage(Exchange& ex) {
    Warehouse& warehouse = ex.warehouse();
    const std::string pk = *FormValue(ex.query(), "pk");
    const std::size_t tilde = pk.find(kClaimSeparator);
    const std::string id = pk.substr(0, tilde);
    if (!IsToken(id)) co_return ex.notFound();
    const auto row = warehouse.meta().findImage(id);
    if (!row || row->deleted) co_return ex.notFound();
    if (row->expired(warehouse.now())) co_return PageReply(http::status::gone, warehouse.expiredPage(*row));
    // A page for an image whose file was removed behind the server's back would show nothing.
    if (!warehouse.blobs().size(row->blobName)) co_return ex.notFound();
    const bool https = ex.servedOverHttps();
    if (tilde != std::string::npos) co_return Claim(ex, id, pk.substr(tilde + 1), https);
    std::string csrf;
    if (auto token = OwningToken(ex, https, id)) csrf = Warehouse::CsrfFor(*token, id);
    co_return PageReply(http::status::ok, warehouse.viewerPage(*row, ex.baseUrl(), csrf));
}

asio::awaitable<Reply> OwnerDelete(Exchange& ex) {
    const std::string id = FormValue(ex.body(), "pk").value_or("");
    const std::string csrf = FormValue(ex.body(), "csrf").value_or("");
    const auto token = IsToken(id) ? OwningToken(ex, ex.servedOverHttps(), id) : std::nullopt;
    // The form's token must match the cookie's: another site can make the browser post here
    // (without the cookie under SameSite=Strict), but it cannot read the token.
    if (!token || csrf.empty() || csrf != Warehouse::CsrfFor(*token, id))
        co_return PageReply(http::status::forbidden, ex.warehouse().notFoundPage());
    ex.warehouse().deleteImage(id);
    co_return PageReply(http::status::ok, ex.warehouse().deletedPage());
}

// The deletion address: GET asks, POST deletes. The secret is the right; no cookie is read.
asio::awaitable<Reply> DeleteAddressPage(Exchange& ex) {
    const auto address = *DeleteAddressInPath(ex.path());
    const std::string &id = address.first, &secret = address.second;
    const std::optional<ImageRecord> row = ex.warehouse().deleteRight(id, secret);
    if (!row) co_return ex.notFound();
    co_return PageReply(http::status::ok,
                        ex.warehouse().deleteConfirmPage(*row, Warehouse::DeletePath(id, secret)));
}

asio::awaitable<Reply> DeleteByAddress(Exchange& ex) {
    const auto address = *DeleteAddressInPath(ex.path());
    const std::string& id = address.first;
    if (!ex.warehouse().deleteRight(id, address.second)) co_return ex.notFound();
    ex.warehouse().deleteImage(id);
    co_return PageReply(http::status::ok, ex.warehouse().deletedPage());
}

}  // namespace tivolen::server
