// One request and its reply: the one writer of replies (HEAD form, keep-alive, metrics, access
// log), the request's reads, and the request's view of the site (base address, https).
#include "server/http/exchange.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "server/http/helpers.h"
#include "server/http/image_route.h"
#include "server/http/server.h"

namespace tivolen::server {

namespace {

// After SIGTERM a reply still owed (an upload stored after the grace) gets this long to leave.
constexpr auto kShutdownWriteTimeout = std::chrono::seconds(5);
// A release is large and may go to a slow link.
constexpr auto kFileWriteTimeout = std::chrono::minutes(10);

// Held while a finished line is written and flushed, so lines from exchanges on different threads
// do not mix.
std::mutex logMutex;

// Whether the client asked to keep the connection: HTTP/1.1 unless "close", HTTP/1.0 only with
// "keep-alive" (as Tivolen's upload sends it).
bool KeepAlive(const http::request_header<>& h) {
    // token_list splits the Connection field at its commas and compares without regard to case, so
    // "Keep-Alive, TE" still matches. A missing field gives an empty list, and then the version
    // alone decides.
    http::token_list tokens(h[http::field::connection]);
    if (h.version() >= 11) return !tokens.exists("close");
    return tokens.exists("keep-alive");
}

// The head of a reply without its body: HEAD's answer (with the length GET would send) and a
// 304 (with none).
asio::awaitable<error_code> WriteHeadOnly(Stream& stream, http::response_header<> fields, bool keep,
                                          std::optional<std::uint64_t> length) {
    http::response<http::empty_body> head{std::move(fields)};
    head.keep_alive(keep);
    // With no length given, no Content-Length is set at all, which is not the same as announcing
    // 0; a 304 relies on this.
    if (length) head.content_length(*length);
    http::response_serializer<http::empty_body> sr{head};
    sr.split(true);
    error_code ec;
    co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

// A whole reply of a body Beast writes itself (text, a file).
template <class Body>
asio::awaitable<error_code> WriteWhole(Stream& stream, http::response_header<> fields, bool keep,
                                       typename Body::value_type body) {
    http::response<Body> res{std::move(fields), std::move(body)};
    res.keep_alive(keep);
    // Sets Content-Length from the body's size, so the client can tell where this reply ends on a
    // connection that stays open.
    res.prepare_payload();
    error_code ec;
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

}  // namespace

// Builds the form of a request target that log() prints. "/i/abcdefgh?pk=secret99" becomes
// "/i/abcd...?pk=secr...": the id and the value of pk or csrf keep four characters, while other
// paths are cut at 200 characters and other query pairs at 100.
std::string RedactTarget(std::string_view target) {
    // The dots appear only when something was cut: "abcd" stays "abcd", "abcde" becomes "abcd...".
    auto cut = [](std::string_view s) { return std::string(s.substr(0, 4)) + (s.size() > 4 ? "..." : ""); };
    const std::size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string out;
    // A deletion address's secret never reaches the log: "/d/" keeps four characters of the id.
    if ((path.starts_with("/i/") || path.starts_with("/t/") || path.starts_with("/d/")) && path.size() > 3) {
        out = std::string(path.substr(0, 3)) + cut(path.substr(3));
    } else if (constexpr std::string_view kApiImage = "/api/v1/images/"; path.starts_with(kApiImage)) {
        out = std::string(kApiImage) + cut(path.substr(kApiImage.size()));
    } else {
        out = std::string(path.substr(0, 200));
    }
    if (q != std::string_view::npos) {
        out += '?';
        bool firstPair = true;
        for (const QueryPair& p : QueryPairs(target.substr(q + 1))) {
            if (!firstPair) out += '&';
            firstPair = false;
            if (p.hasValue && (p.name == "pk" || p.name == "csrf"))
                out += std::string(p.name) + "=" + cut(p.value);
            else
                out += std::string(p.text.substr(0, 100));
        }
    }
    // The log line puts the target between double quotes and ends at a newline, so a quote or
    // control character here would break up the record. This runs last to cover the path and the
    // query alike.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"') c = '?';
    return out;
}

asio::awaitable<error_code> ReadRequest(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                                        bool headOnly, std::uint64_t headLimit) {
    // An eager parser goes on into the body once the head is complete; without it, parsing stops
    // at the head and the body's first bytes stay in the buffer for a later call.
    parser.eager(!headOnly);
    for (;;) {
        // Tested before any read: when the buffer already holds the rest of the message, waiting
        // on the socket could stall for bytes the client has no reason to send.
        if (headOnly ? parser.is_header_done() : parser.is_done()) co_return error_code{};
        if (buffer.size() > 0) {
            error_code ec;
            const auto data = buffer.data();
            const std::size_t used = ParseStep(
                parser, std::string_view(static_cast<const char*>(data.data()), data.size()), headLimit, ec);
            // Consumed before the error is looked at, because even a step that ends in an error
            // such as need_buffer may have taken bytes, and they must not be parsed twice.
            buffer.consume(used);
            // need_more only means the buffered bytes stop mid-element, so the loop reads on.
            // Other errors go to the caller, including need_buffer, which readPiece() takes as a
            // full piece.
            if (ec && ec != http::error::need_more) co_return ec;
            if (!ec && used > 0) continue;
        }
        error_code ec;
        const std::size_t n = co_await stream.async_read_some(buffer.prepare(kPiece),
                                                              asio::redirect_error(asio::use_awaitable, ec));
        buffer.commit(n);
        if (ec == asio::error::eof) {
            // A connection closed before the first byte of a request is an ordinary end. Once some
            // bytes have come, put_eof() decides whether the message was complete or was cut
            // short.
            if (!parser.got_some()) co_return error_code(http::error::end_of_stream);
            error_code end;
            parser.put_eof(end);
            co_return end;
        }
        if (ec) co_return ec;
    }
}

// Looks for errors of Beast's HTTP category, then leaves out those that mean the stream ended or
// the parser wants more input or room. Socket errors and timeouts belong to other categories, so
// they give false.
bool FramingError(const error_code& ec) {
    return ec.category() == error_code(http::error::bad_value).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message &&
           ec != http::error::need_more && ec != http::error::need_buffer;
}

// request_ refers to the message inside the parser, so the parser must outlive this object, and
// later changes to the message show through request_. clientText_ is made from client_, which
// works because client_ is declared before it.
Exchange::Exchange(ServerState& state, Stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                   const IpAddress& peer, SteadyClock::time_point start)
    : state_(state),
      stream_(stream),
      buffer_(buffer),
      parser_(&parser),
      request_(parser.get()),
      peer_(peer),
      client_(ClientAddress(peer, Sv(parser.get()["X-Forwarded-For"]), state.trusted)),
      clientText_(client_.text()),
      start_(start) {}

// parser_ stays null here, so takeTarget(), readPiece() and readSmallBody() must not be called on
// such an exchange. `head` is held by reference and must outlive it.
Exchange::Exchange(ServerState& state, Stream& stream, beast::flat_buffer& buffer,
                   const http::request_header<>& head, std::string client)
    : state_(state),
      stream_(stream),
      buffer_(buffer),
      request_(head),
      clientText_(std::move(client)),
      start_(SteadyClock::now()) {}

asio::awaitable<bool> Exchange::send(Reply reply) {
    const bool keep = reply.keep && KeepAlive(request_);
    const int status = static_cast<int>(reply.head.result_int());
    // Set before the write helpers call keep_alive(), because Beast words the Connection field by
    // version: a kept HTTP/1.0 connection needs an explicit "keep-alive", a kept HTTP/1.1 one
    // needs nothing.
    reply.head.version(request_.version());
    const auto textTimeout = state_.stopping.load() ? kShutdownWriteTimeout : kWriteTimeout;
    error_code ec;
    // WriteBlob reports success as a bool while the other writers return an error code; the two
    // results are joined after the branches.
    bool written = true;
    std::uint64_t bytes = 0;
    if (auto* text = std::get_if<std::string>(&reply.body)) {
        stream_.expires_after(textTimeout);
        bytes = text->size();
        if (head())
            ec = co_await WriteHeadOnly(stream_, std::move(reply.head), keep, bytes);
        else
            ec = co_await WriteWhole<http::string_body>(stream_, std::move(reply.head), keep,
                                                        std::move(*text));
    } else if (std::holds_alternative<NoBody>(reply.body)) {
        stream_.expires_after(textTimeout);
        ec = co_await WriteHeadOnly(stream_, std::move(reply.head), keep, std::nullopt);
    } else if (auto* blob = std::get_if<BlobBody>(&reply.body)) {
        stream_.expires_after(kWriteTimeout);
        bytes = blob->length;
        if (head())
            ec = co_await WriteHeadOnly(stream_, std::move(reply.head), keep, bytes);
        else
            written = co_await WriteBlob(stream_, std::move(reply.head), keep, *blob);
    } else {
        auto& file = std::get<FileBody>(reply.body).file;
        stream_.expires_after(kFileWriteTimeout);
        // Read before the file is moved into the writer, since the size is still needed for the
        // log.
        bytes = file.size();
        if (head())
            ec = co_await WriteHeadOnly(stream_, std::move(reply.head), keep, bytes);
        else
            ec = co_await WriteWhole<http::file_body>(stream_, std::move(reply.head), keep, std::move(file));
    }
    written = written && !ec;
    // Counted even when the write failed, with the status that was meant to go out. The duration
    // runs from start_, so it includes the time spent writing.
    state_.warehouse.metrics().observe(
        route_, std::chrono::duration<double>(SteadyClock::now() - start_).count(), status);
    log(status, head() ? 0 : bytes);
    replyLost_ = !written;
    co_return written&& keep;
}

void Exchange::log(int status, std::uint64_t bytes) const {
    if (!config().accessLog) return;
    const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start_).count();
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // The _r form fills the caller's own tm, where plain gmtime would share one buffer between
    // threads.
    gmtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    char line[512];
    std::snprintf(line, sizeof line, "%s %s \"%s %s HTTP/%u.%u\" %d %llu %.1fms\n", stamp,
                  clientText_.c_str(), std::string(request_.method_string()).substr(0, 16).c_str(),
                  RedactTarget(Sv(request_.target())).c_str(), request_.version() / 10,
                  request_.version() % 10, status, static_cast<unsigned long long>(bytes), ms);
    std::lock_guard lock(logMutex);
    std::fputs(line, stdout);
    std::fflush(stdout);
}

asio::awaitable<void> Exchange::drainAndClose() {
    error_code ec;
    // Closing only the sending side tells the client that the reply is complete while its
    // remaining body can still be received and thrown away.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    std::vector<char> sink(kPiece);
    std::uint64_t drained = buffer_.size();
    const auto until = SteadyClock::now() + std::chrono::seconds(5);
    // Three bounds keep a client from holding the connection: 256 MiB including what was already
    // buffered, five seconds overall, and two seconds for each read. The client's own close ends
    // the loop through ec.
    while (!ec && drained < (256ull << 20) && SteadyClock::now() < until) {
        stream_.expires_after(std::chrono::seconds(2));
        const std::size_t n = co_await stream_.async_read_some(asio::buffer(sink),
                                                               asio::redirect_error(asio::use_awaitable, ec));
        drained += n;
    }
    stream_.socket().close(ec);
}

// Written directly rather than through send(), because this interim answer is not the reply and
// must not be counted or logged as one.
asio::awaitable<bool> Exchange::sendContinue() {
    http::response<http::empty_body> cont{http::status::continue_, request_.version()};
    stream_.expires_after(kWriteTimeout);
    error_code ec;
    co_await http::async_write(stream_, cont, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

asio::awaitable<error_code> Exchange::readPiece(std::vector<char>& piece, SteadyClock::time_point until,
                                                std::size_t& got) {
    // The parser writes straight into `piece`, lowering body.size by what it stores. With 65536
    // bytes offered and 15536 left over, `got` is 50000.
    auto& body = parser_->get().body();
    body.data = piece.data();
    body.size = piece.size();
    // An absolute deadline, so however many socket reads the piece takes, they share the same
    // limit.
    stream_.expires_at(until);
    error_code ec = co_await ReadRequest(stream_, buffer_, *parser_, false, config().maxHeaderBytes);
    // A full piece is the normal result for a long body, not a failure; the caller goes on until
    // the parser is done.
    if (ec == http::error::need_buffer) ec = {};
    got = piece.size() - body.size;
    co_return ec;
}

asio::awaitable<void> Exchange::refuseFraming(const error_code& ec) {
    http::request_header<> head;
    // The request may have failed before its version was read, so whatever is not HTTP/1.0 is
    // answered as 1.1. The method stays unknown in this fresh head, so send() writes the text as
    // well.
    head.version(request_.version() == 10 ? 10 : 11);
    Exchange bare(state_, stream_, buffer_, head, clientText_);
    if (ec == http::error::header_limit)
        co_await bare.send(
            PlainReply(http::status::request_header_fields_too_large, "request head too large\n", false));
    else
        co_await bare.send(PlainReply(http::status::bad_request, "bad request\n", false));
}

asio::awaitable<Exchange::BodyRead> Exchange::readSmallBody(std::size_t limit, bool expectContinue) {
    if (parser_->is_done()) co_return BodyRead::Done;
    // A declared length over the limit is refused before a byte of the body is read.
    if (const auto length = parser_->content_length(); length && *length > limit)
        co_return BodyRead::TooLarge;
    // Asked for only after the declared length has passed, so an oversized body is never invited.
    // HTTP/1.0 has no interim replies.
    if (expectContinue && request_.version() >= 11) {
        const bool sent = co_await sendContinue();
        if (!sent) co_return BodyRead::Ended;
    }
    // One byte over the cap: a read comes back as soon as the body passes it.
    std::vector<char> piece(limit + 1);
    while (!parser_->is_done()) {
        std::size_t n = 0;
        const error_code ec =
            co_await readPiece(piece, SteadyClock::now() + std::chrono::seconds(config().stallTimeout), n);
        if (ec) {
            // Only a malformed body gets an answer here; after a timeout or a lost connection
            // nothing is sent.
            if (FramingError(ec)) co_await refuseFraming(ec);
            co_return BodyRead::Ended;
        }
        // Catches bodies that declared no length, such as chunked ones. With a limit of 4096, a
        // body of 4096 bytes passes and the 4097th refuses it.
        if (body_.size() + n > limit) co_return BodyRead::TooLarge;
        body_.append(piece.data(), n);
    }
    co_return BodyRead::Done;
}

void Exchange::takeTarget() {
    auto& req = parser_->get();
    if (auto origin = AbsoluteTarget(Sv(req.target()))) {
        req.set(http::field::host, origin->authority);
        req.target(origin->target);
    }
    const std::string target(req.target());
    const std::size_t q = target.find('?');
    path_ = target.substr(0, q);
    query_ = q == std::string::npos ? std::string() : target.substr(q + 1);
}

Reply Exchange::notFound() const {
    return PageReply(http::status::not_found, state_.warehouse.notFoundPage());
}

std::string Exchange::baseUrl() const {
    std::string base = config().publicUrl;
    if (!base.empty()) {
        while (!base.empty() && base.back() == '/') base.pop_back();
        // Returned without trailing slashes, so a path that starts with "/" can be appended
        // directly.
        return base;
    }
    const std::string host(request_[http::field::host]);
    // Host is the client's text and would be repeated in links, so one that SafeHost() turns down
    // is replaced by the loopback address.
    return "http://" + (SafeHost(host) ? host : std::string("127.0.0.1"));
}

std::string Exchange::hostPort() const {
    std::string base = baseUrl();
    const std::size_t scheme = base.find("://");
    if (scheme != std::string::npos) base.erase(0, scheme + 3);
    const std::size_t slash = base.find('/');
    if (slash != std::string::npos) base.erase(slash);
    if (base.ends_with(":80")) base.resize(base.size() - 3);
    return base;
}

bool Exchange::servedOverHttps() const {
    if (!config().publicUrl.empty()) return config().publicUrl.starts_with("https://");
    // Tests the directly connected peer, not client_, which may come from a forwarded header. From
    // other peers X-Forwarded-Proto is ignored, as anyone can send it.
    if (!state_.trusted.contains(peer_)) return false;
    std::string_view proto = Sv(request_["X-Forwarded-Proto"]);
    // A chain of proxies lists one protocol each; the last is the one nearest to us.
    if (const std::size_t comma = proto.rfind(','); comma != std::string_view::npos)
        proto.remove_prefix(comma + 1);
    while (!proto.empty() && proto.front() == ' ') proto.remove_prefix(1);
    while (!proto.empty() && proto.back() == ' ') proto.remove_suffix(1);
    // For "http, https" the text left is "https", so the answer is true. A missing header leaves
    // an empty string and gives false.
    return beast::iequals(beast::string_view(proto.data(), proto.size()), "https");
}

}  // namespace tivolen::server
