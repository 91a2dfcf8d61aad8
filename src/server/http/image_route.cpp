// The raw image and its preview: what they answer, and the sendfile that takes a stored file to
// the socket.
#include "server/http/image_route.h"

#include <sys/sendfile.h>

#include <cstdio>

#include "core/failure.h"
#include "server/http/helpers.h"
#include "server/warehouse/text.h"

namespace tivolen::server {

namespace {

constexpr std::size_t kImagePiece = 256 * 1024;

// Sends [offset, offset + length) of a file on the connection with sendfile, waiting for the
// socket to take more whenever it is full; false when the client or the file broke off or the
// client stopped reading for the write time limit.
asio::awaitable<bool> SendFile(Stream& stream, int fd, std::uint64_t offset, std::uint64_t length) {
    tcp::socket& socket = stream.socket();
    error_code ec;
    if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
    if (ec) co_return false;
    off_t at = static_cast<off_t>(offset);
    std::uint64_t left = length;
    // Made only when the socket is full: most images leave in one call.
    std::optional<asio::steady_timer> limit;
    while (left > 0) {
        const ssize_t n = ::sendfile(socket.native_handle(), fd, &at,
                                     static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30)));
        if (n > 0) {
            left -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) co_return false;
        // The timer's handler may run after the wait ended (both are on the connection's
        // one-thread loop, so never at the same time): it acts only while `waiting` is set.
        auto waiting = std::make_shared<bool>(true);
        auto expired = std::make_shared<bool>(false);
        if (!limit) limit.emplace(socket.get_executor());
        limit->expires_after(kWriteTimeout);
        limit->async_wait([&socket, waiting, expired](error_code e) {
            if (e || !*waiting) return;
            *expired = true;
            error_code ignored;
            socket.cancel(ignored);
        });
        co_await socket.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
        *waiting = false;
        limit->cancel();
        if (ec || *expired) co_return false;
    }
    co_return true;
}

// Waits for the preview's turn and makes it when it is this request's to make. Waiting costs
// the loop nothing: a request for a preview being made waits for that job's result, and one over
// its address's or the server's share waits for a turn. nullopt: the preview is there to serve.
asio::awaitable<std::optional<Reply>> AwaitPreview(Exchange& ex, const ImageRecord& row) {
    Warehouse& warehouse = ex.warehouse();
    const std::string& client = ex.clientText();
    using Step = Warehouse::PreviewStep;
    Step step = warehouse.previewStep(row, client);
    const auto until = SteadyClock::now() + std::chrono::seconds(10);
    while ((step == Step::ImageBusy || step == Step::AddressBusy || step == Step::AllBusy) &&
           SteadyClock::now() < until && !ex.state().stopping.load()) {
        asio::steady_timer pause(ex.stream().get_executor(), std::chrono::milliseconds(25));
        error_code ignored;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if (!warehouse.previewStillBusy(row, client)) step = warehouse.previewStep(row, client);
    }
    bool ready = step == Step::Ready;
    if (step == Step::Make)
        co_await ex.state().onStorage([&] { ready = warehouse.makePreview(row, client); });
    if (step == Step::AddressBusy || step == Step::AllBusy || step == Step::ImageBusy) {
        Reply busy = TextReply(
            step == Step::AddressBusy ? http::status::too_many_requests : http::status::service_unavailable,
            "text/plain; charset=utf-8", "preview busy, try again\n");
        busy.head.set(http::field::retry_after, "5");
        busy.head.set(http::field::cache_control, "no-store");
        co_return busy;
    }
    if (!ready) co_return ex.notFound();
    co_return std::nullopt;
}

asio::awaitable<Reply> ImageReply(Exchange& ex, const std::string& id, bool preview) {
    Warehouse& warehouse = ex.warehouse();
    const auto& req = ex.request();
    const auto row = warehouse.meta().findImage(id);
    const std::string blob = row ? (preview ? row->thumbName : row->blobName) : std::string();
    if (!row || row->deleted || blob.empty()) co_return ex.notFound();
    if (row->expired(warehouse.now())) co_return PageReply(http::status::gone, warehouse.expiredPage(*row));
    const std::string etag = "\"" + id + (preview ? "-t" : "") + "\"";
    if (preview) {
        std::optional<Reply> notYet = co_await AwaitPreview(ex, *row);
        if (notYet) co_return std::move(*notYet);
    }
    const auto size = warehouse.blobs().size(blob);
    if (!size) co_return ex.notFound();
    // A file cut short (or grown) behind the server's back is not the image its row describes.
    if (!preview && *size != row->size) {
        std::fprintf(stderr, "tivolen-warehouse: %s is %llu bytes but was stored with %llu: not served\n",
                     blob.c_str(), static_cast<unsigned long long>(*size),
                     static_cast<unsigned long long>(row->size));
        std::fflush(stderr);
        co_return PlainReply(http::status::internal_server_error, "stored image damaged\n");
    }

    auto common = [&](http::response_header<>& h) {
        h.set(http::field::etag, etag);
        // An image that expires is kept in caches no longer than it is served.
        h.set(http::field::cache_control,
              row->expiresAt == 0 ? std::string("public, max-age=31536000, immutable")
                                  : "public, max-age=" + std::to_string(std::max<std::int64_t>(
                                                             0, row->expiresAt - warehouse.now())));
        h.set(http::field::last_modified, HttpDate(row->uploadedAt));
        h.set(http::field::accept_ranges, "bytes");
        SecurityHeaders(h);
        h.set("Content-Security-Policy", "default-src 'none'; sandbox");
    };
    const std::string inm(req[http::field::if_none_match]);
    if (!inm.empty() && (inm.find(etag) != std::string::npos || inm == "*")) {
        Reply notModified;
        notModified.head.result(http::status::not_modified);
        common(notModified.head);
        notModified.body = NoBody{};
        co_return notModified;
    }

    bool unsatisfiable = false;
    std::optional<ByteRange> range;
    const std::string ifRange(req[http::field::if_range]);
    if (req.count(http::field::range) && (ifRange.empty() || ifRange == etag))
        range = ParseRange(Sv(req[http::field::range]), *size, unsatisfiable);
    if (unsatisfiable) {
        Reply refused = TextReply(http::status::range_not_satisfiable, "text/plain; charset=utf-8", "");
        common(refused.head);
        refused.head.set(http::field::content_range, "bytes */" + std::to_string(*size));
        co_return refused;
    }
    const std::uint64_t first = range ? range->first : 0;
    const std::uint64_t length = range ? range->length : *size;

    Reply res;
    res.head.result(range ? http::status::partial_content : http::status::ok);
    res.head.set(http::field::content_type, "image/png");
    common(res.head);
    if (range)
        res.head.set(http::field::content_range, "bytes " + std::to_string(first) + "-" +
                                                     std::to_string(first + length - 1) + "/" +
                                                     std::to_string(*size));
    if (!preview && FormValue(ex.query(), "download"))
        res.head.set(http::field::content_disposition,
                     ContentDisposition(DownloadFileName(row->originalName, row->id)));
    BlobBody body;
    body.length = length;
    // HEAD never opens the blob.
    if (!ex.head()) {
        body.reader = warehouse.blobs().open(blob, first, length);
        if (!body.reader) co_return ex.notFound();
    }
    res.body = std::move(body);
    co_return res;
}

}  // namespace

asio::awaitable<Reply> RawImage(Exchange& ex) {
    co_return co_await ImageReply(ex, *IdInPath(ex.path(), "/i/", ".png"), false);
}

asio::awaitable<Reply> PreviewImage(Exchange& ex) {
    co_return co_await ImageReply(ex, *IdInPath(ex.path(), "/t/", ".png"), true);
}

asio::awaitable<bool> WriteBlob(Stream& stream, http::response_header<> fields, bool keep, BlobBody& blob) {
    http::response<http::buffer_body> res{std::move(fields)};
    res.keep_alive(keep);
    res.content_length(blob.length);
    res.body().data = nullptr;
    res.body().more = true;
    http::response_serializer<http::buffer_body> sr{res};
    BlobReader& reader = *blob.reader;
    error_code ec;
    // The head goes out on its own, not corked into the body's first segment: corking holds the
    // body's segments back and hands their sending to the client's ACKs, which cost more CPU per
    // image than the head's one small packet (measured against nginx, which does the same by
    // default).
    co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    if (reader.fileDescriptor() >= 0) {
        // A local file: the kernel copies it to the socket (no read into a buffer and write).
        // Not `!ec && co_await ...`: GCC 12 mishandles temporaries of a co_await that is
        // evaluated only on one side of a condition.
        bool sent = false;
        if (!ec)
            sent = co_await SendFile(stream, reader.fileDescriptor(), reader.filePosition(), blob.length);
        co_return sent;
    }
    // Large pieces: a screenshot goes out in a few writes rather than a dozen.
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(blob.length, kImagePiece)));
    std::uint64_t left = blob.length;
    while (!ec && left > 0) {
        std::size_t n = 0;
        IgnoreFailure("a blob that breaks off ends its reply short; the client sees the cut",
                      [&] { n = reader.read(piece.data(), piece.size()); });
        if (n == 0) co_return false;  // the blob broke off: the reply cannot be completed
        left -= n;
        res.body().data = piece.data();
        res.body().size = n;
        res.body().more = left > 0;
        stream.expires_after(kWriteTimeout);
        co_await http::async_write(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::need_buffer) ec = {};
    }
    if (!ec && !sr.is_done()) {
        res.body().data = nullptr;
        res.body().size = 0;
        res.body().more = false;
        co_await http::async_write(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return !ec;
}

}  // namespace tivolen::server
