// The reply values and the fields every reply carries.
#include "server/http/reply.h"

namespace tivolen::server {

namespace {
// Starting from 'none', a page may load images, styles and scripts only from this host and post
// forms only back to it. Inline script and style are blocked too, so pages depend on the /static/
// files.
constexpr const char* kPageCsp =
    "default-src 'none'; img-src 'self'; style-src 'self'; script-src 'self'; form-action 'self'; "
    "base-uri 'none'; frame-ancestors 'none'";
}  // namespace

void SecurityHeaders(http::response_header<>& h) {
    h.set("X-Content-Type-Options", "nosniff");
    // Addresses here can carry a secret (the claim in ?pk=, or /d/ID/SECRET), which a followed
    // link would otherwise hand on in Referer.
    h.set("Referrer-Policy", "no-referrer");
    h.set("Content-Security-Policy", kPageCsp);
    h.set("X-Frame-Options", "DENY");
}

Reply TextReply(http::status status, std::string contentType, std::string body) {
    Reply r;
    r.head.result(status);
    r.head.set(http::field::content_type, contentType);
    SecurityHeaders(r.head);
    r.body = std::move(body);
    return r;
}

Reply PageReply(http::status status, std::string html) {
    Reply r = TextReply(status, "text/html; charset=utf-8", std::move(html));
    r.head.set(http::field::cache_control, "no-store");
    return r;
}

Reply PlainReply(http::status status, std::string text, bool keep) {
    Reply r = TextReply(status, "text/plain; charset=utf-8", std::move(text));
    r.head.set(http::field::cache_control, "no-store");
    // False when the request's body was left unread, as in Refuse: its bytes would be taken for
    // the next request.
    r.keep = keep;
    return r;
}

Reply JsonReply(int status, std::string body) {
    Reply r =
        TextReply(static_cast<http::status>(status), "application/json; charset=utf-8", std::move(body));
    r.head.set(http::field::cache_control, "no-store");
    if (status == 401) r.head.set(http::field::www_authenticate, "Bearer realm=\"tivolen-warehouse\"");
    return r;
}

}  // namespace tivolen::server
