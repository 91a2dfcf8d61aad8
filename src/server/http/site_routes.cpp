// The homepage and what it links (style, script, releases), Tivolen's start-up notice, the JSON
// API's image, and the operator's /healthz and /metrics.
#include "core/failure.h"
#include "server/http/handlers.h"
#include "server/http/helpers.h"
#include "server/warehouse/api.h"
#include "server/warehouse/keys.h"
#include "server/warehouse/tokens.h"

namespace tivolen::server {

asio::awaitable<Reply> HomePage(Exchange& ex) {
    co_return PageReply(http::status::ok, ex.warehouse().homePage(ex.baseUrl(), ex.hostPort()));
}

asio::awaitable<Reply> NoticeReply(Exchange& ex) {
    // The view passed on points into `ver`, so `ver` has to outlive the call. Without a VER in the
    // query, noticeBody gets nullopt rather than an empty text.
    const auto ver = FormValue(ex.query(), "VER");
    co_return PageReply(http::status::ok, ex.warehouse().noticeBody(
                                              ver ? std::optional<std::string_view>(*ver) : std::nullopt));
}

asio::awaitable<Reply> StaticFile(Exchange& ex) {
    // The route table sends just two exact paths here, so whatever does not end in .css is
    // /static/viewer.js.
    const bool css = ex.path().ends_with(".css");
    Reply res =
        TextReply(http::status::ok, css ? "text/css; charset=utf-8" : "text/javascript; charset=utf-8",
                  css ? ViewerCss() : ViewerJs());
    // Unlike the pages these may be cached, so a browser can show a new page with a style or
    // script up to an hour old.
    res.head.set(http::field::cache_control, "public, max-age=3600");
    co_return res;
}

asio::awaitable<Reply> ReleaseFile(Exchange& ex) {
    // 10 is the length of "/releases/", which the route's prefix match guarantees; the bare prefix
    // gives an empty name. Decoding comes first, so releaseFile judges the same name that
    // Content-Disposition later shows.
    const std::string name = PercentDecode(std::string_view(ex.path()).substr(10));
    const auto path = ex.warehouse().releaseFile(name);
    if (!path) co_return ex.notFound();
    FileBody body;
    error_code ec;
    // Opened before the reply is built, so a file that vanished after the lookup still becomes a
    // 404.
    body.file.open(path->c_str(), beast::file_mode::scan, ec);
    if (ec) co_return ex.notFound();
    Reply res;
    res.head.result(http::status::ok);
    res.head.set(http::field::content_type, "application/octet-stream");
    res.head.set(http::field::content_disposition, ContentDisposition(name));
    // This reply does not go through TextReply, so the security fields must be added here.
    SecurityHeaders(res.head);
    res.body = std::move(body);
    co_return res;
}

// For the token that uploaded it; any other image, and one that is not there, is 404 alike, so
// a token cannot learn which ids exist.
asio::awaitable<Reply> ApiImage(Exchange& ex) {
    Warehouse& warehouse = ex.warehouse();
    const auto bearer = BearerToken(Sv(ex.request()[http::field::authorization]));
    const auto token = bearer ? FindUploadToken(warehouse.meta(), *bearer, warehouse.now()) : std::nullopt;
    if (!token) {
        // A request without a bearer token is simply Unauthorized; one whose token is not found
        // goes through refuseToken with the client's address, which picks the outcome.
        const UploadOutcome refused =
            bearer ? warehouse.refuseToken(ex.client()) : UploadOutcome::Unauthorized;
        co_return JsonReply(ApiStatus(refused), ApiError(UploadMessage(refused, ex.config())));
    }
    // 15 is the length of "/api/v1/images/". The rest may be anything, so it must pass IsToken
    // before the store is asked.
    const std::string id = ex.path().substr(15);
    const auto row = IsToken(id) ? warehouse.meta().findImage(id) : std::nullopt;
    if (!row || row->deleted || row->token != token->name)
        co_return JsonReply(404, ApiError("이미지가 없습니다."));
    // Checked after the token comparison, so that only the uploading token can get a 410; others
    // see the 404.
    if (row->expired(warehouse.now()))
        co_return JsonReply(410, ApiError("이 이미지는 보관 기간이 지나 사라졌습니다."));
    co_return JsonReply(200, ApiImageReply(*row, row->expiresAt, ex.baseUrl()));
}

asio::awaitable<Reply> HealthReply(Exchange& ex) {
    const HealthAnswer answer = co_await ex.state().health.answer();
    // The status carries the verdict as well, so a probe need not read the text.
    co_return PlainReply(answer.ok ? http::status::ok : http::status::service_unavailable, answer.text);
}

asio::awaitable<Reply> MetricsReply(Exchange& ex) {
    StoreStats stats;
    // Were the failure let out, a StorageError would turn the whole answer into a 503; this way
    // `stats` keeps its defaults and the other metrics still go out.
    IgnoreFailure("/metrics shows no stored images while the metadata store cannot count them",
                  [&] { stats = ex.warehouse().meta().stats(); });
    co_return TextReply(http::status::ok, "text/plain; version=0.0.4; charset=utf-8",
                        ex.warehouse().metrics().render(stats));
}

}  // namespace tivolen::server
