#pragma once
// A reply as a value: the status and header fields a route decides on, and a body that is
// text, a stored blob, a file or nothing at all. Routes return one; the exchange writes it
// (exchange.h), so the HEAD form, keep-alive, the length, the metrics and the access log are
// decided in one place for every reply.
// <utility> first: Boost 1.74's headers use std::exchange without including it.
#include <utility>

#include <boost/beast/http.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "server/storage/storage.h"

namespace tivolen::server {

namespace http = boost::beast::http;

// No payload and no Content-Length: a 304.
struct NoBody {};
// A stored image or preview, [first, first + length) of it. `reader` stays empty for HEAD,
// which never opens the blob.
struct BlobBody {
    std::unique_ptr<BlobReader> reader;
    std::uint64_t length = 0;
};
// A file of the releases folder, opened.
struct FileBody {
    http::file_body::value_type file;
};

struct Reply {
    http::response_header<> head;
    std::variant<std::string, NoBody, BlobBody, FileBody> body;
    // False: the connection closes after this reply whatever the client asked.
    bool keep = true;
};

// What every reply carries, pages or not: a text reply (the upload's answer, the notice, an
// error) is HTML or plain text a browser may be sent to as well. The images and the releases set
// a stricter policy of their own after these.
void SecurityHeaders(http::response_header<>& h);

// A text reply: its type, then the security fields.
Reply TextReply(http::status status, std::string contentType, std::string body);
// The same, never stored by a cache: an HTML page and a plain-text answer.
Reply PageReply(http::status status, std::string html);
Reply PlainReply(http::status status, std::string text, bool keep = true);
// The JSON API's answer: never stored, and a 401 names the scheme it wants.
Reply JsonReply(int status, std::string body);

}  // namespace tivolen::server
