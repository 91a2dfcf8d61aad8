#pragma once
// From a request's head to its route: the refusals every request may meet (framing, methods,
// Expect, a body too large), the --view-allow gate, and the table of routes, one row per
// endpoint of docs/warehouse.md.
#include "server/http/exchange.h"

namespace tivolen::server {

// Serves one request whose head the parser has read; whether the connection stays.
asio::awaitable<bool> ServeRequest(ServerState& state, Stream& stream, beast::flat_buffer& buffer,
                                   RequestParser& parser, const IpAddress& peer);

}  // namespace tivolen::server
