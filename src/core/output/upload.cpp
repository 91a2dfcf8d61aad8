#include "core/output/upload.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/error.h"
#include "core/net/http_request.h"
#include "core/net/percent_encoding.h"
#include "core/online/endpoints.h"
#include "core/online/text_between.h"

namespace tivolen::output {

namespace {

// Writes the last `width` decimal digits of value. Each field is cut to its width, so an odd
// clock value can never change the boundary's length and with it the content length.
void AppendDigits(std::string& out, int value, int width) {
    unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
    char digits[3];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    out.append(digits, static_cast<std::size_t>(width));
}

}  // namespace

std::string MultipartBoundary(const LocalTime& now) {
    std::string boundary = "--------";
    AppendDigits(boundary, now.month, 2);
    AppendDigits(boundary, now.day, 2);
    AppendDigits(boundary, now.year, 2);
    AppendDigits(boundary, now.hour, 2);
    AppendDigits(boundary, now.minute, 2);
    AppendDigits(boundary, now.second, 2);
    AppendDigits(boundary, now.millisecond, 3);
    return boundary;
}

std::uint64_t MultipartBody::length() const {
    const std::uint64_t frame = std::uint64_t{head.size()} + tail.size();
    if (fileSize > std::numeric_limits<std::uint64_t>::max() - frame)
        throw Error("파일이 너무 커서 보낼 수 없습니다: " + std::to_string(fileSize) + "바이트");
    return frame + fileSize;
}

std::string UploadFileName(std::string_view path) {
    const std::size_t slash = path.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

MultipartBody MakeMultipartBody(const LocalTime& now, std::string_view ansiFileName, std::uint64_t fileSize) {
    if (ansiFileName.find_first_of(std::string_view("\"\r\n\0", 4)) != std::string_view::npos)
        throw Error("이 파일 이름은 양식으로 보낼 수 없습니다: " + std::string(ansiFileName));
    MultipartBody body;
    body.boundary = MultipartBoundary(now);
    body.fileSize = fileSize;
    body.head.reserve(160 + ansiFileName.size());
    body.head.append("--").append(body.boundary).append("\r\n");
    body.head.append("Content-Disposition: form-data; name=\"")
        .append(kUploadFieldName)
        .append("\"; filename=\"")
        .append(ansiFileName)
        .append("\"\r\n");
    body.head.append("Content-Type: ").append(kUploadPartContentType).append("\r\n");
    body.head.append("Content-Transfer-Encoding: binary\r\n");
    body.head.append("\r\n");
    body.tail.append("\r\n--").append(body.boundary).append("--\r\n");
    body.length();  // refuses a size the length can't carry
    return body;
}

std::string UploadRequestHead(const net::BaseAddress& uploadHost, const MultipartBody& body,
                              std::string_view cookieHeader) {
    const std::string contentType = "multipart/form-data; boundary=" + body.boundary;
    const std::string contentLength = std::to_string(body.length());
    const std::string host = net::HostHeaderValue(uploadHost);
    return net::RequestHead("POST", online::kUploadPath, "1.0",
                            {{"Connection", "keep-alive"},
                             {"Content-Type", contentType},
                             {"Content-Length", contentLength},
                             {"Host", host},
                             {"Accept", online::kAcceptValue},
                             {"User-Agent", kUploadUserAgent},
                             {cookieHeader.empty() ? "" : "Cookie", cookieHeader}});
}

std::size_t MultipartSource::read(char* buffer, std::size_t capacity) {
    while (piece_ < 3 && capacity > 0) {
        if (piece_ == 1) {
            const std::size_t n = file_.read(buffer, capacity);
            if (n > body_.fileSize - fileRead_) throw Error("보내는 도중에 파일이 커졌습니다.");
            fileRead_ += n;
            if (n > 0) return n;
            if (fileRead_ != body_.fileSize) throw Error("보내는 도중에 파일이 작아졌습니다.");
            piece_ = 2;
            continue;
        }
        const std::string& text = piece_ == 0 ? body_.head : body_.tail;
        const std::size_t n = std::min(capacity, text.size() - offset_);
        std::memcpy(buffer, text.data() + offset_, n);
        offset_ += n;
        if (offset_ == text.size()) {
            ++piece_;
            offset_ = 0;
        }
        if (n > 0) return n;
    }
    return 0;
}

std::string PostUpload(net::Stream& stream, const net::BaseAddress& uploadHost, const MultipartBody& body,
                       net::BodySource& file, net::CookieJar& cookies, std::int64_t nowUnixSeconds,
                       net::ProgressSink* progress, const net::ReplyLimits& limits,
                       std::string* deleteAddress) {
    const std::string head =
        UploadRequestHead(uploadHost, body, cookies.cookieHeader(uploadHost.host, nowUnixSeconds));
    MultipartSource source(body, file);
    net::Reply reply = net::Exchange(stream, head, &source, progress, limits);
    cookies.storeFrom(uploadHost.host, reply, nowUnixSeconds);
    if (deleteAddress) *deleteAddress = DeleteAddressOf(reply);
    // A refusal in the service's own words is shown as such whatever its status: a server
    // that turns a file down (too large, over quota) often says so with a 4xx, and often
    // before the body is all sent.
    if (!reply.isSuccess() && !online::TextBetween(reply.body, kUploadErrMarker, kUploadFieldEnd).empty())
        return std::move(reply.body);
    return net::RequireSuccess(std::move(reply));
}

std::string DeleteAddressOf(const net::Reply& reply) {
    if (!reply.isSuccess()) return {};
    const std::optional<std::string> value = reply.find(kDeleteAddressHeader);
    if (!value || value->size() > kMaxDeleteAddressBytes) return {};
    if (!value->starts_with("http://") && !value->starts_with("https://")) return {};
    for (const char c : *value)
        if (c <= ' ' || c >= 0x7f) return {};
    return *value;
}

std::string GuardedUploadReply(const std::function<std::string()>& post) {
    // Every failure of the post, whatever its kind, becomes the one text the user is shown.
    try {
        return post();
    } catch (...) {
        return kUploadFailureText;
    }
}

std::string KeptFileMessage(std::string_view message, std::string_view filePath) {
    std::string out(message);
    out.append("\n\n").append(kKeptFileText).append("\n").append(filePath);
    return out;
}

std::string_view PlainKey(std::string_view key) {
    return key.substr(0, key.find(kClaimSeparator));
}

UploadFinish PlanUploadFinish(bool posted, std::string_view uploadReply, const net::BaseAddress& viewerHost,
                              std::string_view filePath) {
    UploadFinish finish;
    if (!posted) return finish;
    const std::string key = online::TextBetween(uploadReply, kUploadOkMarker, kUploadFieldEnd);
    std::string message = online::TextBetween(uploadReply, kUploadErrMarker, kUploadFieldEnd);
    if (message.empty() && key.size() > kMaxViewerKeyBytes)
        message = online::TextBetween(kUploadFailureText, kUploadErrMarker, kUploadFieldEnd);
    if (!message.empty()) {
        finish.action = UploadFinish::Action::ShowMessage;
        finish.message = KeptFileMessage(message, filePath);
    } else {
        finish.action = UploadFinish::Action::OpenViewer;
        finish.viewerAddress = online::ViewerAddress(viewerHost, net::PercentEncode(key));
        finish.shareAddress = online::ViewerAddress(viewerHost, net::PercentEncode(PlainKey(key)));
        finish.deleteFile = !key.empty();
    }
    return finish;
}

void ShownProgress::begin(std::uint64_t total) {
    total_ = total;
    last_ = 0;
    shown_ = false;
}

std::uint64_t ShownProgress::position(std::uint64_t count) const {
    if (total_ == 0) return 0;
    count = std::min(count, total_);
    // count * steps / total without overflow for any total.
    if (total_ <= std::numeric_limits<std::uint64_t>::max() / steps_) return count * steps_ / total_;
    return count / (total_ / steps_ + 1);
}

bool ShownProgress::moves(std::uint64_t count) {
    if (total_ == 0) return false;
    const std::uint64_t at = position(count);
    if (shown_ && at == last_) return false;
    shown_ = true;
    last_ = at;
    return true;
}

}  // namespace tivolen::output
