#pragma once
// The upload: Tivolen's /upload2.php and the JSON API's /api/v1/upload, one streaming path from
// admission through the spool file to the store's durable order, with its own answer in each.
#include "server/http/exchange.h"

namespace tivolen::server {

// Both read their own body (the others get a small one read for them); whether the connection
// stays.
asio::awaitable<bool> ServeUpload(Exchange& ex);
asio::awaitable<bool> ServeApiUpload(Exchange& ex);

}  // namespace tivolen::server
