// The route table and the way a request reaches its row: the refusals first, the small body
// read for every route but the uploads, the view and admin gates, then the row's handler, whose
// reply the exchange writes.
#include "server/http/routes.h"

#include "core/failure.h"

#include "server/http/handlers.h"
#include "server/http/helpers.h"
#include "server/http/image_route.h"
#include "server/http/upload_route.h"

namespace tivolen::server {

namespace {

constexpr std::size_t kSmallBodyLimit = 16 * 1024;

enum Methods : unsigned { kGetHead = 1, kPost = 2 };

// How a row's path is matched: exactly, by its start, as prefix + id + ".png", or as a
// deletion address (/d/ID/SECRET).
enum class Match { Exact, Prefix, ImageId, DeleteAddress };

enum class Gate { None, Admins };  // Admins: only --admin-allow, else 403

struct RouteRow {
    unsigned methods;
    Match match;
    std::string_view path;
    std::string_view needs;  // a query value the row wants present ("/?pk=" is not "/")
    Route route;             // what the metrics measure it under
    Gate gate;
    asio::awaitable<Reply> (*handler)(Exchange&);
    asio::awaitable<bool> (*streaming)(Exchange&);  // a route that reads its own body
};

// docs/warehouse.md's endpoints; the first row that matches serves the request.
constexpr RouteRow kRoutes[] = {
    // methods, match, path, needs, route, gate, then the handler or the streaming handler
    {kPost, Match::Exact, "/upload2.php", "", Route::Upload, Gate::None, nullptr, ServeUpload},
    {kGetHead, Match::Exact, "/", "pk", Route::Viewer, Gate::None, ViewerPage, nullptr},
    {kGetHead, Match::ImageId, "/i/", "", Route::Raw, Gate::None, RawImage, nullptr},
    {kGetHead, Match::ImageId, "/t/", "", Route::Preview, Gate::None, PreviewImage, nullptr},
    {kPost, Match::Exact, "/delete", "", Route::Viewer, Gate::None, OwnerDelete, nullptr},
    {kGetHead, Match::DeleteAddress, "/d/", "", Route::Viewer, Gate::None, DeleteAddressPage, nullptr},
    {kPost, Match::DeleteAddress, "/d/", "", Route::Viewer, Gate::None, DeleteByAddress, nullptr},
    {kPost, Match::Exact, "/api/v1/upload", "", Route::Upload, Gate::None, nullptr, ServeApiUpload},
    {kGetHead, Match::Prefix, "/api/v1/images/", "", Route::Other, Gate::None, ApiImage, nullptr},
    {kGetHead, Match::Exact, "/tivolen.php", "", Route::Page, Gate::None, NoticeReply, nullptr},
    {kGetHead, Match::Exact, "/", "", Route::Page, Gate::None, HomePage, nullptr},
    {kGetHead, Match::Prefix, "/releases/", "", Route::Page, Gate::None, ReleaseFile, nullptr},
    {kGetHead, Match::Exact, "/healthz", "", Route::Ops, Gate::Admins, HealthReply, nullptr},
    {kGetHead, Match::Exact, "/metrics", "", Route::Ops, Gate::Admins, MetricsReply, nullptr},
    {kGetHead, Match::Exact, "/static/viewer.css", "", Route::Page, Gate::None, StaticFile, nullptr},
    {kGetHead, Match::Exact, "/static/viewer.js", "", Route::Page, Gate::None, StaticFile, nullptr},
};

bool PathMatches(const RouteRow& row, std::string_view path) {
    switch (row.match) {
        case Match::Exact:
            return path == row.path;
        case Match::Prefix:
            return path.starts_with(row.path);
        case Match::ImageId:
            return IdInPath(path, row.path, ".png").has_value();
        case Match::DeleteAddress:
            return DeleteAddressInPath(path).has_value();
    }
    return false;
}

unsigned MethodClass(http::verb v) {
    if (v == http::verb::get || v == http::verb::head) return kGetHead;
    if (v == http::verb::post) return kPost;
    return 0;
}

// The methods the rows for this path serve; 0 for a path the server does not know.
unsigned MethodsFor(std::string_view path) {
    unsigned methods = 0;
    for (const RouteRow& row : kRoutes)
        if (PathMatches(row, path)) methods |= row.methods;
    return methods;
}

// The 405's Allow.
std::string AllowHeader(unsigned methods) {
    std::string allow = (methods & kGetHead) ? "GET, HEAD" : "";
    if (methods & kPost) allow += allow.empty() ? "POST" : ", POST";
    return allow;
}

const RouteRow* FindRoute(std::string_view path, std::string_view query, http::verb method) {
    for (const RouteRow& row : kRoutes)
        if ((row.methods & MethodClass(method)) && PathMatches(row, path) &&
            (row.needs.empty() || FormValue(query, row.needs)))
            return &row;
    return nullptr;
}

// The methods HTTP defines: a known path answers the ones it does not serve with 405, and any
// other method gets 501.
bool StandardMethod(http::verb v) {
    switch (v) {
        case http::verb::get:
        case http::verb::head:
        case http::verb::post:
        case http::verb::put:
        case http::verb::delete_:
        case http::verb::options:
        case http::verb::trace:
        case http::verb::patch:
        case http::verb::connect:
            return true;
        default:
            return false;
    }
}

// The requests that show an image or act on one (the viewer and the owner's claim, the image,
// the preview, both deletions): --view-allow governs them, and every other address under
// /i/, /t/ and /d/ too, so that outside the allowed networks no answer tells a good address from
// a bad one. The homepage and uploads it does not govern.
bool ShowsImages(std::string_view path, std::string_view query) {
    return (path == "/" && FormValue(query, "pk")) || path == "/delete" || path.starts_with("/i/") ||
           path.starts_with("/t/") || path.starts_with("/d/");
}

// A refusal before the body is read closes the connection after it: the body, if any, cannot
// be told from the next request.
asio::awaitable<bool> Refuse(Exchange& ex, http::status status, std::string text, std::string allow = {}) {
    Reply res = PlainReply(status, std::move(text), false);
    if (!allow.empty()) res.head.set(http::field::allow, allow);
    co_await ex.send(std::move(res));
    if (!ex.parser().is_done()) co_await ex.drainAndClose();
    co_return false;
}

// The reply of the request's row, or of the gates before it.
asio::awaitable<Reply> Answer(Exchange& ex, const RouteRow* row) {
    if (ShowsImages(ex.path(), ex.query()) && !ex.warehouse().mayView(ex.client())) {
        ex.setRoute(Route::Viewer);
        co_return PageReply(http::status::forbidden, ex.warehouse().viewForbiddenPage());
    }
    if (!row) co_return ex.notFound();
    ex.setRoute(row->route);
    if (row->gate == Gate::Admins && !ex.state().admins.contains(ex.client()))
        co_return PlainReply(http::status::forbidden, "forbidden\n");
    co_return co_await row->handler(ex);
}

}  // namespace

asio::awaitable<bool> ServeRequest(ServerState& state, Stream& stream, beast::flat_buffer& buffer,
                                   RequestParser& parser, const IpAddress& peer) {
    Exchange ex(state, stream, buffer, parser, peer, SteadyClock::now());
    const auto& req = ex.request();
    if (auto refusal = CheckFraming(req)) co_return co_await Refuse(ex, refusal->status, refusal->text);
    ex.takeTarget();
    const http::verb method = req.method();
    if (!StandardMethod(method))
        co_return co_await Refuse(ex, http::status::not_implemented, "method not implemented\n");
    if (const unsigned methods = MethodsFor(ex.path()); methods && !(methods & MethodClass(method)))
        co_return co_await Refuse(ex, http::status::method_not_allowed, "method not allowed\n",
                                  AllowHeader(methods));
    const auto expect = req[http::field::expect];
    const bool expectContinue = beast::iequals(expect, "100-continue");
    if (!expect.empty() && !expectContinue)
        co_return co_await Refuse(ex, http::status::expectation_failed, "only 100-continue is expected\n");

    const RouteRow* row = FindRoute(ex.path(), ex.query(), method);
    if (row && row->streaming) {
        ex.setRoute(row->route);
        try {
            co_return co_await row->streaming(ex);
        } catch (const std::exception&) {
            WriteFailure("an upload that failed on its way closes its connection unanswered",
                         CurrentFailureText());
            co_return false;
        }
    }

    // Other requests carry at most a small form: read it, or refuse the request.
    const Exchange::BodyRead read = co_await ex.readSmallBody(kSmallBodyLimit, expectContinue);
    if (read == Exchange::BodyRead::TooLarge)
        co_return co_await Refuse(ex, http::status::payload_too_large, "too large\n");
    if (read == Exchange::BodyRead::Ended) co_return false;

    std::optional<Reply> reply;
    try {
        reply = co_await Answer(ex, row);
    } catch (const StorageError&) {
        // Answered below: a handler may not wait for the reply to go out.
    }
    if (!reply) {
        ex.setRoute(Route::Other);
        reply = PlainReply(http::status::service_unavailable, "storage failing\n", false);
    }
    co_return co_await ex.send(std::move(*reply));
}

}  // namespace tivolen::server
