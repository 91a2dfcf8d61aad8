#pragma once
// The small routes, one handler each: what the request asks, answered as a Reply for the
// exchange to write. The route table (routes.cpp) says which request reaches which; the two
// streaming routes have units of their own (upload_route.h, image_route.h).
#include "server/http/exchange.h"

namespace tivolen::server {

// owner_routes.cpp: the viewer, the owner's claim, and both ways to delete.
asio::awaitable<Reply> ViewerPage(Exchange& ex);         // GET /?pk=ID and /?pk=ID~CLAIM
asio::awaitable<Reply> OwnerDelete(Exchange& ex);        // POST /delete
asio::awaitable<Reply> DeleteAddressPage(Exchange& ex);  // GET /d/ID/SECRET
asio::awaitable<Reply> DeleteByAddress(Exchange& ex);    // POST /d/ID/SECRET

// site_routes.cpp: the homepage and what it links, the client's notice, the API's image, and
// the operator's two.
asio::awaitable<Reply> HomePage(Exchange& ex);      // GET /
asio::awaitable<Reply> NoticeReply(Exchange& ex);   // GET /tivolen.php?VER=x
asio::awaitable<Reply> StaticFile(Exchange& ex);    // GET /static/viewer.css, viewer.js
asio::awaitable<Reply> ReleaseFile(Exchange& ex);   // GET /releases/NAME
asio::awaitable<Reply> ApiImage(Exchange& ex);      // GET /api/v1/images/ID
asio::awaitable<Reply> HealthReply(Exchange& ex);   // GET /healthz
asio::awaitable<Reply> MetricsReply(Exchange& ex);  // GET /metrics

}  // namespace tivolen::server
