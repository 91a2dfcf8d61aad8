#pragma once
// The image-warehouse upload: the multipart body and the POST that carries it, the reply's
// "[OK:key]" / "[ERR:message]" fields, and what the finishing step does with them. The
// platform layer supplies the socket, the file and the window; every byte and every decision
// is made here.
//
// Text: the file name inside the body goes out in the system's ANSI code page, so callers pass
// it already converted (the name only, never the folders); the reply body comes back as raw
// bytes, which the caller converts before it becomes UploadReply (which, like all text in the
// core, is UTF-8).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/net/cookie_jar.h"
#include "core/net/exchange.h"
#include "core/net/host.h"
#include "core/output/file_naming.h"

namespace tivolen::output {

inline constexpr const char* kUploadUserAgent = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1)";
inline constexpr const char* kUploadFieldName = "userfile";
// Not a full media type: the service expects exactly this.
inline constexpr const char* kUploadPartContentType = "image";
// What UploadReply holds when the post failed; the user sees it without "[ERR:" and "]".
inline constexpr const char* kUploadFailureText = "[ERR:티볼렌가 업데이트 되었거나 인터넷 연결이 안됩니다.]";
inline constexpr const char* kUploadOkMarker = "[OK:";
inline constexpr const char* kUploadErrMarker = "[ERR:";
inline constexpr const char* kUploadFieldEnd = "]";
// Bytes of the body that do not depend on the path or the file.
inline constexpr std::uint64_t kMultipartFixedBytes = 178;
inline constexpr unsigned kUploadSendDelayMs = 500;
inline constexpr unsigned kUploadReadTimeoutMs = 5000;

// "--------" and fifteen digits of the local time: month, day, two-digit year, hour, minute,
// second (two digits each) and milliseconds (three): "--------121309142530123".
std::string MultipartBoundary(const LocalTime& now);

// The body in three pieces so that the file itself can be streamed between them.
struct MultipartBody {
    std::string boundary;
    std::string head;  // boundary line, part headers and the empty line
    std::string tail;  // line end after the file, closing boundary line
    std::uint64_t fileSize = 0;
    // 178 + name length + file size. No real file comes near 2^64 bytes, but the declared
    // length must never wrap around to a small number: such a size throws tivolen::Error.
    std::uint64_t length() const;
};

// The name the form gives for a file: its last path component, after the last '\\' or '/'.
// Only this goes out: the folders above it name the user's account and the peer has no use for
// them. Works on UTF-8, where neither separator byte can be part of a longer character (in a
// double-byte ANSI code page it can, so convert afterwards).
std::string UploadFileName(std::string_view path);

// The one-field form: name "userfile", filename = the file's own name (UploadFileName) in ANSI
// bytes, type "image", binary transfer encoding. Throws tivolen::Error for a name holding '"',
// CR, LF or NUL, which no Windows file name can and which would break the part's framing, and
// for a file size whose body length would not fit 64 bits.
MultipartBody MakeMultipartBody(const LocalTime& now, std::string_view ansiFileName, std::uint64_t fileSize);

// The POST head as it goes out (HTTP/1.0): Connection, Content-Type, Content-Length, Host,
// Accept, User-Agent and, only when cookieHeader is not empty, Cookie as the last header.
std::string UploadRequestHead(const net::BaseAddress& uploadHost, const MultipartBody& body,
                              std::string_view cookieHeader);

// The body's bytes: head, the file's bytes from `file`, tail. `file` must deliver exactly
// body.fileSize bytes; a file that changed size meanwhile fails the exchange.
class MultipartSource final : public net::BodySource {
public:
    MultipartSource(const MultipartBody& body, net::BodySource& file) : body_(body), file_(file) {}
    std::uint64_t length() const override { return body_.length(); }
    std::size_t read(char* buffer, std::size_t capacity) override;

private:
    const MultipartBody& body_;
    net::BodySource& file_;
    int piece_ = 0;  // 0 head, 1 file, 2 tail, 3 done
    std::size_t offset_ = 0;
    std::uint64_t fileRead_ = 0;
};

// The post itself: sends the cookies held for the upload host, stores those the reply sets
// (whatever its status), and returns the body of a 2xx reply as raw bytes, or of any reply whose
// body holds a non-empty "[ERR:" field (the service's refusal, possibly sent before the whole
// body was). Anything else throws tivolen::Error. The stream serves this one exchange; although the head says
// keep-alive, the next upload opens a new connection (the old one is closed first), so the
// caller may close it as soon as this returns.
// deleteAddress, when given, receives DeleteAddressOf the reply (empty when it has none).
std::string PostUpload(net::Stream& stream, const net::BaseAddress& uploadHost, const MultipartBody& body,
                       net::BodySource& file, net::CookieJar& cookies, std::int64_t nowUnixSeconds,
                       net::ProgressSink* progress = nullptr, const net::ReplyLimits& limits = {},
                       std::string* deleteAddress = nullptr);

// The header with which the warehouse hands over the right to delete an accepted upload.
inline constexpr const char* kDeleteAddressHeader = "X-Tivolen-Delete-Url";
inline constexpr std::size_t kMaxDeleteAddressBytes = 2048;
// The deletion address of a 2xx reply: the header's value when it is an http:// or https://
// address of printable ASCII without spaces, at most kMaxDeleteAddressBytes long; else empty
// (a warehouse that sends none, or anything else, gives no delete right for that image).
std::string DeleteAddressOf(const net::Reply& reply);

// The worker's guarded step: what `post` returns (the converted reply body), or
// kUploadFailureText when it throws anything at all.
std::string GuardedUploadReply(const std::function<std::string()>& post);

// The finishing step's decisions, on the user-interface thread after the worker.
struct UploadFinish {
    enum class Action { ShowMessage, OpenViewer, Nothing };
    // Only an upload the warehouse confirmed with a key lets the capture go: until then the
    // file in the save folder is the only copy of it.
    bool deleteFile = false;
    Action action = Action::Nothing;
    std::string message;        // for ShowMessage: what the user reads, with where the file was kept
    std::string viewerAddress;  // for OpenViewer: the viewer address with the key, percent-encoded
    // For OpenViewer: the address to hand to others (the copied link, the history): the viewer
    // address without the owner's one-time claim. Whoever opens the claim first becomes the
    // image's owner, so only the program's own opening of the viewer may carry it.
    std::string shareAddress;
};

// Between the image's key and the owner's one-time claim in an "[OK:" key ("ID~CLAIM").
inline constexpr char kClaimSeparator = '~';
// The key without its claim part: everything before the first kClaimSeparator.
std::string_view PlainKey(std::string_view key);

// The longest "[OK:" key the viewer address takes. Keys are short names; anything longer is not
// a key of the warehouse, and an address built on it could be refused or cut by the browser.
inline constexpr std::size_t kMaxViewerKeyBytes = 256;
// Added under the message of a failed upload, before the file's path.
inline constexpr const char* kKeptFileText = "캡쳐한 그림은 지우지 않고 여기에 남겨 두었습니다:";

// The message of a failed upload: `message`, an empty line, kKeptFileText and the path.
std::string KeptFileMessage(std::string_view message, std::string_view filePath);

// posted: the worker got as far as the post (the file could be opened). When it did not, the
// file is left alone and nothing is shown or opened here (the worker already reported the
// error, naming the file) and UploadReply, which still holds an earlier upload's reply, is not
// read. Otherwise a non-empty "[ERR:" field wins over "[OK:" and is shown with where the file
// was kept (KeptFileMessage). With no message the viewer opens with the key percent-encoded,
// even an empty one (shareAddress: the same without the claim part); a key longer than
// kMaxViewerKeyBytes opens nothing and shows the failure text instead. The file (filePath, UTF-8) is deleted
// only when the viewer opens on a non-empty key.
UploadFinish PlanUploadFinish(bool posted, std::string_view uploadReply, const net::BaseAddress& viewerHost,
                              std::string_view filePath);

// Which progress counts are worth a message to the window: only those that move the bar's shown
// position, one of `steps` (the bar's width in pixels). Sending reports every piece written, far
// more often than a bar can show, and each report is a message in the window's queue.
class ShownProgress {
public:
    explicit ShownProgress(std::uint64_t steps) : steps_(steps == 0 ? 1 : steps) {}
    // A new direction with its total (0: unknown, nothing to show until the next begin).
    void begin(std::uint64_t total);
    // True when `count` shows at another position than the last count that returned true since
    // begin; the first count after begin always does.
    bool moves(std::uint64_t count);

private:
    std::uint64_t position(std::uint64_t count) const;
    std::uint64_t steps_;
    std::uint64_t total_ = 0;
    std::uint64_t last_ = 0;
    bool shown_ = false;
};

}  // namespace tivolen::output
