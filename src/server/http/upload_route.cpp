// The upload's streaming path: admission, the "userfile" part into a spool file, the check and
// the store on the storage threads, and the answer (Tivolen's "[OK:...]" or the API's JSON).
#include "server/http/upload_route.h"

#include <fcntl.h>

#include <cstdio>

#include "core/failure.h"
#include "server/common/fd_io.h"
#include "server/common/owners.h"
#include "server/http/multipart.h"
#include "server/warehouse/api.h"
#include "server/warehouse/expiry.h"
#include "server/warehouse/keys.h"
#include "server/warehouse/tokens.h"

namespace tivolen::server {

namespace {

// The JSON API's answer to an upload.
Reply ApiAnswer(const UploadResult& result, const std::string& base, const Config& config) {
    if (result.outcome == UploadOutcome::Ok) return JsonReply(201, ApiUploadReply(result, base));
    Reply res = JsonReply(ApiStatus(result.outcome), ApiError(UploadMessage(result.outcome, config)));
    if (result.outcome == UploadOutcome::RateLimited) res.head.set(http::field::retry_after, "60");
    return res;
}

// `api`: the JSON API's upload, answered with a status and JSON instead of Tivolen's 200 and
// "[OK:...]"; everything between is the same path.
asio::awaitable<bool> Upload(Exchange& ex, bool api) {
    auto& parser = ex.parser();
    auto& req = parser.get();
    ServerState& state = ex.state();
    Warehouse& warehouse = ex.warehouse();
    const Config& config = ex.config();
    const IpAddress& client = ex.client();
    const bool cp949 = config.codePage == "CP949" || config.codePage == "cp949";
    const std::string contentType = "text/html; charset=" + (cp949 ? std::string("EUC-KR") : config.codePage);

    // Gives back on the way out whatever of the day's quota the upload held and did not store.
    QuotaHold quota;
    auto answer = [&](UploadResult result, bool bodyRead) -> asio::awaitable<bool> {
        // Before the reply and the drain that may follow it: the others count without it.
        quota.release();
        warehouse.metrics().countUpload(result.outcome,
                                        result.outcome == UploadOutcome::Ok ? result.bytes : 0);
        Reply res = api ? ApiAnswer(result, ex.baseUrl(), config)
                        : TextReply(http::status::ok, contentType, warehouse.replyText(result));
        res.head.set(http::field::cache_control, "no-store");
        // Beside the unchanged body, which older clients read alone: the right to delete, which
        // this client keeps for its user.
        if (result.outcome == UploadOutcome::Ok && !result.deleteSecret.empty())
            res.head.set("X-Tivolen-Delete-Url",
                         ex.baseUrl() + Warehouse::DeletePath(result.id, result.deleteSecret));
        res.keep = bodyRead;
        const bool keep = co_await ex.send(std::move(res));
        if (ex.replyLost() && result.outcome == UploadOutcome::Ok) {
            // Nobody holds its key: kept, it could only be a duplicate of the uploader's retry.
            co_await state.onStorage([&] {
                IgnoreFailure("an upload whose reply was lost stays stored; the admin can delete it",
                              [&] { warehouse.deleteImage(result.id); });
            });
            std::fprintf(stderr, "tivolen-warehouse: the reply to an upload could not be sent; removed it\n");
        }
        if (!bodyRead) co_await ex.drainAndClose();
        co_return keep&& bodyRead;
    };
    auto reject = [&](UploadOutcome o, bool bodyRead) {
        UploadResult r;
        r.outcome = o;
        return answer(r, bodyRead);
    };

    if (state.stopping.load()) co_return co_await reject(UploadOutcome::ShuttingDown, false);
    std::optional<UploadToken> token;
    if (const auto bearer = BearerToken(Sv(req[http::field::authorization]))) {
        // A store that cannot say whether the token is good refuses for the store, not the token.
        bool storeFailed = false;
        try {
            token = FindUploadToken(warehouse.meta(), *bearer, warehouse.now());
        } catch (const StorageError&) {
            storeFailed = true;
        }
        if (storeFailed) co_return co_await reject(UploadOutcome::Storage, false);
        if (!token) co_return co_await reject(warehouse.refuseToken(client), false);
    }
    std::optional<std::uint64_t> length;
    if (auto cl = parser.content_length()) length = *cl;
    if (auto refused = warehouse.admit(client, length, quota, token ? &*token : nullptr))
        co_return co_await reject(*refused, false);
    const auto boundary = MultipartBoundaryOf(Sv(req[http::field::content_type]));
    if (!boundary) co_return co_await reject(UploadOutcome::Malformed, false);

    if (beast::iequals(req[http::field::expect], "100-continue")) {
        const bool sent = co_await ex.sendContinue();
        if (!sent) co_return false;
    }

    // The spool file: the "userfile" part streams into it; it is removed whatever happens
    // unless the store took it.
    const UniquePath spool(warehouse.blobs().spoolFolder() / ("up-" + RandomToken() + ".part"));
    UniqueFd file(::open(spool.get().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
    if (!file) co_return co_await reject(UploadOutcome::Storage, false);
    bool writeFailed = false;
    const std::uint64_t maxFile = warehouse.maxUploadBytes();
    MultipartReader reader(*boundary, [&](std::string_view data) {
        if (writeFailed || reader.fileBytes() > maxFile) return;
        if (!WriteAll(file.get(), data)) writeFailed = true;
    });
    if (api) {
        reader.acceptAnyFileField();
        reader.keepField("expires");
    }

    std::vector<char> piece(kPiece);
    std::uint64_t total = 0;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(config.bodyTimeout);
    const auto stall = std::chrono::seconds(config.stallTimeout);
    while (!parser.is_done()) {
        std::size_t n = 0;
        const error_code ec = co_await ex.readPiece(piece, std::min(SteadyClock::now() + stall, deadline), n);
        if (ec) {
            // Cut off (time limit, broken connection, bad framing): nothing is stored.
            warehouse.metrics().countUpload(UploadOutcome::Aborted, 0);
            if (FramingError(ec))
                co_await ex.refuseFraming(ec);
            else
                ex.log(0, 0);
            co_return false;
        }
        total += n;
        if (total > maxFile + 64 * 1024) co_return co_await reject(UploadOutcome::TooLarge, false);
        // A body of unknown length stops where the quota held for it ends.
        if (quota.active() && total > quota.bytes())
            co_return co_await reject(UploadOutcome::OverQuota, false);
        if (reader.feed(std::string_view(piece.data(), n)) == MultipartReader::State::Failed)
            co_return co_await reject(UploadOutcome::Malformed, false);
    }
    reader.finish();
    if (reader.state() != MultipartReader::State::Done)
        co_return co_await reject(UploadOutcome::Malformed, true);
    if (!reader.sawFile()) co_return co_await reject(UploadOutcome::NoFile, true);
    if (reader.fileBytes() > maxFile) co_return co_await reject(UploadOutcome::TooLarge, true);
    if (writeFailed) co_return co_await reject(UploadOutcome::Storage, true);
    std::optional<std::int64_t> keepSeconds;
    if (api) {
        const auto expires = reader.field("expires");
        if (expires) keepSeconds = ParseExpiry(*expires);
        if (reader.ambiguousFile() || reader.fieldTooLong() || (expires && !keepSeconds))
            co_return co_await reject(UploadOutcome::Malformed, true);
    }
    file.reset();
    // Counted before the grace is looked at: either the grace's end sees this upload and waits
    // for its reply, or the upload sees the grace over and stores nothing.
    ++state.storing;
    ScopeExit stored([&state] { state.storingEnded(); });
    if (state.graceOver.load()) co_return co_await reject(UploadOutcome::ShuttingDown, true);
    UploadResult result;
    co_await state.onStorage([&] {
        result = warehouse.acceptUpload(spool.get(), reader.fileName(), client, &quota, keepSeconds,
                                        token ? &*token : nullptr);
    });
    co_return co_await answer(result, true);
}

}  // namespace

asio::awaitable<bool> ServeUpload(Exchange& ex) {
    co_return co_await Upload(ex, false);
}

asio::awaitable<bool> ServeApiUpload(Exchange& ex) {
    co_return co_await Upload(ex, true);
}

}  // namespace tivolen::server
