#pragma once
// The raw image (/i/ID.png) and its preview (/t/ID.png): the ETag and 304, single byte ranges,
// the cache lifetime of an image that expires, the preview's turn, and the body's way out:
// sendfile for a local file, large pieces for a blob from elsewhere.
#include "server/http/exchange.h"

namespace tivolen::server {

asio::awaitable<Reply> RawImage(Exchange& ex);
asio::awaitable<Reply> PreviewImage(Exchange& ex);

// Writes a blob reply: the head on its own, then the body. False when the client or the blob
// broke off, or the client stopped reading for the write time limit.
asio::awaitable<bool> WriteBlob(Stream& stream, http::response_header<> fields, bool keep, BlobBody& blob);

}  // namespace tivolen::server
