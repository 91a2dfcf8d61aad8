// The S3 blob store: signed requests through pooled curl handles, ranged reads, and the bucket
// listing (the address and the keys are read in settings.cpp).
#include "server/storage/s3/s3_store.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "server/storage/digest.h"
#include "server/storage/s3/xml.h"

namespace tivolen::server {

namespace {

constexpr std::uint64_t kReadChunk = 4u << 20;  // one ranged GET of a reader
// Tivolen gives up on a reply after 5 s of silence; a store that does not answer must turn
// into "[ERR:...]" before that, so every wait here is well inside it.
constexpr long kConnectTimeoutMs = 2000;
constexpr long kSmallRequestTimeoutMs = 4000;
// A transfer slower than this for that long is cut: a hung store must not hold an upload
// past its deadline, however large the image.
constexpr long kLowSpeedBytes = 16 * 1024;
constexpr long kLowSpeedSeconds = 2;

// The request path of the object that holds blob `name`; a name the server would never make is
// refused before it can become a key.
std::string ObjectPath(const S3Location& where, std::string_view name) {
    if (!BlobStore::ValidName(name)) throw StorageError("invalid blob name");
    return "/" + where.prefix + std::string(name);
}

struct CurlInit {
    CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

struct S3BlobStore::Request {
    const char* method = "GET";
    std::string path;                             // after the bucket: "" (the bucket) or "/" + object key
    std::string query;                            // already encoded, without '?'
    std::string_view body;                        // for PUT of bytes
    const std::filesystem::path* file = nullptr;  // for PUT of a file
    std::string bodyHash;                         // sha256 hex of the body
    std::string range;                            // "a-b" for a ranged GET
    long timeoutMs = kSmallRequestTimeoutMs;
};

struct S3BlobStore::Response {
    long status = 0;
    std::string body;
    std::optional<std::uint64_t> contentLength;
    std::string error;  // transport failure, empty when an answer came
};

namespace {

struct UploadSource {
    std::string_view bytes;
    UniqueFile file;
};

size_t readBody(char* buffer, size_t size, size_t count, void* user) {
    auto* src = static_cast<UploadSource*>(user);
    const size_t want = size * count;
    if (src->file) {
        const size_t n = std::fread(buffer, 1, want, src->file.get());
        if (n == 0 && std::ferror(src->file.get())) return CURL_READFUNC_ABORT;
        return n;
    }
    const size_t n = std::min(want, src->bytes.size());
    std::memcpy(buffer, src->bytes.data(), n);
    src->bytes.remove_prefix(n);
    return n;
}

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

size_t readHeader(char* data, size_t size, size_t count, void* user) {
    auto* response = static_cast<S3BlobStore::Response*>(user);
    std::string_view line(data, size * count);
    constexpr std::string_view kLength = "content-length:";
    if (line.size() > kLength.size()) {
        std::string name(line.substr(0, kLength.size()));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == kLength)
            response->contentLength =
                std::strtoull(std::string(line.substr(kLength.size())).c_str(), nullptr, 10);
    }
    return size * count;
}

// A kept-alive connection the store closed meanwhile fails at once and is worth one more try
// on a new one, as is a passing 5xx; a store that does not answer in time is not asked twice.
bool retryable(const S3BlobStore::Response& r, CURLcode rc) {
    if (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING) return true;
    return rc == CURLE_OK && (r.status == 500 || r.status == 502 || r.status == 503 || r.status == 504);
}

std::string describe(const S3BlobStore::Response& r) {
    if (!r.error.empty()) return "object store unreachable: " + r.error;
    std::size_t from = 0;
    const auto code = XmlElement(r.body, "Code", from);
    return "object store answered " + std::to_string(r.status) + (code ? " " + *code : std::string{});
}

// A header line added to the list the owner holds; a line curl has no memory for is left out,
// as curl itself would.
void Append(UniqueCurlList& list, const std::string& line) {
    if (curl_slist* longer = curl_slist_append(list.get(), line.c_str())) {
        (void)list.release();  // the same list, or the first item of a new one
        list.reset(longer);
    }
}

UniqueCurl NewHandle() {
    UniqueCurl h(curl_easy_init());
    if (!h) throw StorageError("out of memory");
    return h;
}

}  // namespace

S3BlobStore::S3BlobStore(S3Location where, S3Credentials keys, std::filesystem::path spool)
    : where_(std::move(where)),
      keys_(std::move(keys)),
      spool_(std::move(spool)),
      handles_({.open = NewHandle, .maxOpen = 0, .maxIdle = 32}) {
    static CurlInit init;
    std::error_code ec;
    std::filesystem::create_directories(spool_, ec);
    if (ec) throw StorageError("cannot make the spool folder: " + ec.message());
    for (const auto& entry : std::filesystem::directory_iterator(spool_, ec))
        std::filesystem::remove_all(entry.path(), ec);

    Request head;
    head.method = "HEAD";
    Response r = perform(head);
    if (r.status == 404) {
        Request create;
        create.method = "PUT";
        std::string config;
        // AWS wants the region named for any bucket outside us-east-1; other stores take the
        // bare request.
        if (where_.endpoint.find(".amazonaws.com") != std::string::npos && where_.region != "us-east-1")
            config =
                "<CreateBucketConfiguration "
                "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><LocationConstraint>" +
                where_.region + "</LocationConstraint></CreateBucketConfiguration>";
        create.body = config;
        create.bodyHash = Sha256Hex(config);
        r = perform(create);
        if (r.status == 409) r.status = 200;  // another instance made it a moment ago
    }
    if (r.status < 200 || r.status > 299) throw StorageError("bucket " + where_.bucket + ": " + describe(r));
}

S3BlobStore::Response S3BlobStore::perform(const Request& request) {
    const std::string url = where_.endpoint + "/" + where_.bucket + request.path +
                            (request.query.empty() ? "" : "?" + request.query);
    const std::string sigv4 = "aws:amz:" + where_.region + ":s3";
    const std::string userpwd = keys_.accessKey + ":" + keys_.secretKey;
    const std::string emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    Response response;
    // Every request here is idempotent (a PUT of the same bytes, a GET, a DELETE), so one that
    // met a broken connection or a passing 5xx is tried once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        response = Response{};
        auto lease = handles_.take();
        CURL* h = lease->get();
        curl_easy_reset(h);
        UniqueCurlList headers;
        // Debian 12's libcurl signs but does not add the payload hash; S3 and the gateway
        // refuse a signature without it. Curl then signs this header too.
        Append(headers, "x-amz-content-sha256: " + (request.bodyHash.empty() ? emptyHash : request.bodyHash));
        if (!keys_.sessionToken.empty()) Append(headers, "x-amz-security-token: " + keys_.sessionToken);
        UploadSource source;
        source.bytes = request.body;
        const bool isPut = std::strcmp(request.method, "PUT") == 0;
        if (request.file) {
            source.file.reset(std::fopen(request.file->c_str(), "rb"));
            if (!source.file) throw StorageError("cannot read the spooled upload");
        }
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_AWS_SIGV4, sigv4.c_str());
        curl_easy_setopt(h, CURLOPT_USERPWD, userpwd.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeoutMs);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, readHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &response);
        if (isPut) {
            curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(h, CURLOPT_READFUNCTION, readBody);
            curl_easy_setopt(h, CURLOPT_READDATA, &source);
            curl_off_t length = static_cast<curl_off_t>(request.body.size());
            if (request.file) {
                std::error_code ec;
                length = static_cast<curl_off_t>(std::filesystem::file_size(*request.file, ec));
            }
            curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, length);
        } else if (std::strcmp(request.method, "HEAD") == 0) {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else if (std::strcmp(request.method, "GET") != 0) {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method);
        }
        if (!request.range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, request.range.c_str());
        const CURLcode rc = curl_easy_perform(h);
        if (rc != CURLE_OK) {
            response.error = curl_easy_strerror(rc);
        } else {
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
        }
        // A handle whose exchange failed may hold a connection in any state: it goes, and the
        // next request makes a new one. One that succeeded keeps its connection for the next.
        if (rc != CURLE_OK) lease.broken();
        if (!retryable(response, rc)) break;
    }
    return response;
}

void S3BlobStore::putFile(std::string_view name, const std::filesystem::path& file) {
    Request r;
    r.method = "PUT";
    r.path = ObjectPath(where_, name);
    r.file = &file;
    r.bodyHash = Sha256FileHex(file);
    // Long enough for the largest image at the low-speed floor; the floor itself cuts a hung
    // store after a few seconds.
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    r.timeoutMs = kSmallRequestTimeoutMs + static_cast<long>((ec ? 0 : bytes) / 1024);
    const Response response = perform(r);
    if (response.status < 200 || response.status > 299) throw StorageError(describe(response));
}

void S3BlobStore::putBytes(std::string_view name, std::string_view bytes) {
    Request r;
    r.method = "PUT";
    r.path = ObjectPath(where_, name);
    r.body = bytes;
    r.bodyHash = Sha256Hex(bytes);
    const Response response = perform(r);
    if (response.status < 200 || response.status > 299) throw StorageError(describe(response));
}

std::optional<std::uint64_t> S3BlobStore::size(std::string_view name) {
    Request r;
    r.method = "HEAD";
    r.path = ObjectPath(where_, name);
    const Response response = perform(r);
    if (response.status == 404) return std::nullopt;
    if (response.status != 200 || !response.contentLength) throw StorageError(describe(response));
    return response.contentLength;
}

namespace {

// Delivers a blob's range by ranged GETs of a few MiB each, so a large image never sits in
// memory whole.
class S3Reader : public BlobReader {
public:
    S3Reader(S3BlobStore& store, std::string path, std::uint64_t offset, std::uint64_t length,
             std::string first)
        : store_(store),
          path_(std::move(path)),
          next_(offset + first.size()),
          end_(offset + length),
          length_(length),
          buffer_(std::move(first)) {}

    std::uint64_t length() const override { return length_; }

    std::size_t read(char* out, std::size_t capacity) override {
        if (used_ == buffer_.size()) {
            if (next_ >= end_) return 0;
            buffer_ = S3Reader::fetch(store_, path_, next_, std::min(kReadChunk, end_ - next_));
            used_ = 0;
            if (buffer_.empty()) throw StorageError("object store: the object ended early");
            next_ += buffer_.size();
        }
        const std::size_t n = std::min(capacity, buffer_.size() - used_);
        std::memcpy(out, buffer_.data() + used_, n);
        used_ += n;
        return n;
    }

    // Bytes [from, from + count) of the object; nullopt when it does not exist.
    static std::string fetch(S3BlobStore& store, const std::string& path, std::uint64_t from,
                             std::uint64_t count, bool* missing = nullptr) {
        S3BlobStore::Request r;
        r.path = path;
        r.range = std::to_string(from) + "-" + std::to_string(from + count - 1);
        S3BlobStore::Response response = store.perform(r);
        if (response.status == 404 && missing) {
            *missing = true;
            return {};
        }
        if (response.status != 206 && response.status != 200) throw StorageError(describe(response));
        if (response.status == 200 && from == 0 && response.body.size() > count) response.body.resize(count);
        if (response.status == 200 && from != 0) throw StorageError("object store ignored the byte range");
        return std::move(response.body);
    }

private:
    S3BlobStore& store_;
    std::string path_;
    std::uint64_t next_, end_, length_;
    std::string buffer_;
    std::size_t used_ = 0;
};

}  // namespace

std::unique_ptr<BlobReader> S3BlobStore::open(std::string_view name, std::uint64_t offset,
                                              std::uint64_t length) {
    const std::string path = ObjectPath(where_, name);
    if (length == 0) {
        if (!size(name)) return nullptr;
        return std::make_unique<S3Reader>(*this, path, offset, 0, std::string{});
    }
    bool missing = false;
    std::string first = S3Reader::fetch(*this, path, offset, std::min(kReadChunk, length), &missing);
    if (missing) return nullptr;
    return std::make_unique<S3Reader>(*this, path, offset, length, std::move(first));
}

bool S3BlobStore::remove(std::string_view name) {
    const bool existed = size(name).has_value();
    Request r;
    r.method = "DELETE";
    r.path = ObjectPath(where_, name);
    const Response response = perform(r);
    if (response.status != 204 && response.status != 200 && response.status != 404)
        throw StorageError(describe(response));
    return existed;
}

std::vector<BlobInfo> S3BlobStore::list() {
    std::vector<BlobInfo> out;
    std::string token;
    for (;;) {
        // Query parameters in sorted order, each escaped: the signature covers the canonical
        // query, and this is the form the store rebuilds.
        Request r;
        const UniqueCurl h(curl_easy_init());
        auto escape = [&](const std::string& s) {
            char* e = curl_easy_escape(h.get(), s.c_str(), static_cast<int>(s.size()));
            std::string v = e ? e : "";
            curl_free(e);
            return v;
        };
        if (!token.empty()) r.query = "continuation-token=" + escape(token) + "&";
        r.query += "list-type=2";
        if (!where_.prefix.empty()) r.query += "&prefix=" + escape(where_.prefix);
        const Response response = perform(r);
        if (response.status != 200) throw StorageError(describe(response));
        std::size_t from = 0;
        for (;;) {
            const std::size_t start = response.body.find("<Contents>", from);
            if (start == std::string::npos) break;
            const std::size_t end = response.body.find("</Contents>", start);
            if (end == std::string::npos) break;
            const std::string_view item(response.body.data() + start, end - start);
            std::size_t at = 0;
            BlobInfo info;
            const auto key = XmlElement(item, "Key", at);
            at = 0;
            const auto size = XmlElement(item, "Size", at);
            at = 0;
            const auto modified = XmlElement(item, "LastModified", at);
            from = end;
            if (!key || !key->starts_with(where_.prefix)) continue;
            info.name = key->substr(where_.prefix.size());
            if (!ValidName(info.name)) continue;  // not ours
            info.size = size ? std::strtoull(size->c_str(), nullptr, 10) : 0;
            info.modified = modified ? ParseIsoTime(*modified) : 0;
            out.push_back(std::move(info));
        }
        std::size_t at = 0;
        const auto truncated = XmlElement(response.body, "IsTruncated", at);
        at = 0;
        const auto next = XmlElement(response.body, "NextContinuationToken", at);
        if (!truncated || *truncated != "true" || !next || next->empty()) break;
        token = *next;
    }
    return out;
}

std::filesystem::path S3BlobStore::spoolFolder() {
    return spool_;
}

bool S3BlobStore::healthCheck(std::string& why) {
    try {
        // A name the server never gives an image, so the probe cannot collide with one.
        static const std::string probe = "healthz-probe";
        const std::string text = "ok " + std::to_string(std::time(nullptr));
        putBytes(probe, text);
        Request r;
        r.path = ObjectPath(where_, probe);
        const Response response = perform(r);
        if (response.status != 200) throw StorageError(describe(response));
        return true;
    } catch (const StorageError& e) {
        why = e.what();
        return false;
    }
}

}  // namespace tivolen::server
