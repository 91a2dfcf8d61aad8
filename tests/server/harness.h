#pragma once
// Runs the real tivolen-warehouse program for a test: a fresh data folder, --listen on
// 127.0.0.1:0 and --port-file to learn the port; plus the clients the tests talk to it with
// (libcurl for ordinary HTTP, a raw socket for the exact bytes and for hostile clients).
// Every wait is a bounded poll.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "core/image/pixel_buffer.h"
#include "core/io/byte_sink.h"
#include "core/output/png_writer.h"

namespace tivolen::testing {

using namespace std::chrono_literals;

// The last call after the deadline counts a condition that came true during the final sleep, and
// means a limit of zero still checks once. The condition runs many times, so it must be
// repeatable; its own running time is not bounded here.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// A file that is missing or cannot be opened gives an empty string, the same as an empty file.
inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A truecolour PNG from the project's own writer; `seed` varies the pixels.
inline std::string MakePng(int width, int height, int seed = 1) {
    image::PixelBuffer img(width, height, 24);
    // 24 bits a pixel make width * 3 bytes a row. The seed shifts every byte by 31: the first byte
    // is 31 for seed 1 and 62 for seed 2. Values are cut to 8 bits, so seeds 256 apart give the
    // same image.
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = img.row(y);
        for (int x = 0; x < width * 3; ++x)
            row[x] = static_cast<std::uint8_t>((x * 7 + y * 13 + seed * 31) & 0xff);
    }
    io::VectorSink sink;
    output::WritePng(img, sink);
    return std::string(sink.bytes.begin(), sink.bytes.end());
}

// Pixels from a small generator: deflate cannot shrink them, so the file is about 3 bytes a pixel.
inline std::string MakeNoisyPng(int width, int height, std::uint32_t seed = 1) {
    image::PixelBuffer img(width, height, 24);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = img.row(y);
        for (int x = 0; x < width * 3; ++x) {
            // A linear congruential step that wraps at 32 bits. The top byte is used because the
            // low bits of such a generator repeat after very short periods and would compress. The
            // same seed gives the same file.
            seed = seed * 1664525u + 1013904223u;
            row[x] = static_cast<std::uint8_t>(seed >> 24);
        }
    }
    io::VectorSink sink;
    output::WritePng(img, sink);
    return std::string(sink.bytes.begin(), sink.bytes.end());
}

inline std::string Chunk(const char* type, const std::string& data) {
    std::string c;
    // The PNG length field is big-endian and counts the data alone, without type or CRC. The CRC
    // below covers type and data, so the two are joined first. Chunk("IEND", "") is therefore 12
    // bytes: a zero length, four letters and the CRC.
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    c += static_cast<char>(n >> 24);
    c += static_cast<char>(n >> 16);
    c += static_cast<char>(n >> 8);
    c += static_cast<char>(n);
    std::string td = std::string(type) + data;
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(td.data()), static_cast<uInt>(td.size())));
    c += td;
    c += static_cast<char>(crc >> 24);
    c += static_cast<char>(crc >> 16);
    c += static_cast<char>(crc >> 8);
    c += static_cast<char>(crc);
    return c;
}

// A PNG that claims width x height grey pixels and holds `rows` rows of zeros.
// An 8-bit grey PNG whose image data inflates to `raw` (filter bytes included), so that tests
// can give the header and the data different ideas of the image.
inline std::string GreyPng(std::uint32_t width, std::uint32_t height, const std::string& raw,
                           bool interlaced = false) {
    std::string ihdr;
    // Both sizes go out as four bytes, highest first: 300 becomes 00 00 01 2c.
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) ihdr += static_cast<char>(v >> s);
    // The explicit length 4 keeps the zero bytes, at which a plain literal would end. They are bit
    // depth 8, colour type 0 (grey), compression 0 and filter 0; the interlace byte follows.
    ihdr += std::string("\x08\x00\x00\x00", 4) + (interlaced ? '\x01' : '\x00');
    // compressBound gives the worst-case size for the buffer; compress2 then overwrites len with
    // the real size, and the resize below cuts the unused tail so that IDAT holds nothing but the
    // stream.
    uLongf len = compressBound(static_cast<uLong>(raw.size()));
    std::string z(len, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    z.resize(len);
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", z) + Chunk("IEND", "");
}

// A header of width x height with only `rows` rows of data.
inline std::string BombPng(std::uint32_t width, std::uint32_t height, std::uint32_t rows) {
    // Each row is one filter byte plus one byte per grey pixel: width 1000 and rows 2 make 2002
    // zeros, however large a height the header claims.
    return GreyPng(width, height, std::string(static_cast<std::size_t>(rows) * (width + 1), '\0'));
}

// A zlib stream of `total` zero bytes, made quickly however long: one unit of zeros deflated
// with a full flush (so it refers to nothing before it) is repeated, the rest deflated the same
// way, then the stream is closed. The Adler-32 of n zeros is (n mod 65521) << 16 | 1.
inline std::string ZeroStream(std::uint64_t total, std::size_t unit) {
    // Deflate blocks of n zeros from a fresh stream, without its zlib header (78 DA).
    const auto blocks = [](std::size_t n) {
        const std::string zeros(n, '\0');
        z_stream z{};
        deflateInit(&z, 9);
        std::string block(deflateBound(&z, static_cast<uLong>(n)) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(n);
        z.next_out = reinterpret_cast<Bytef*>(block.data());
        z.avail_out = static_cast<uInt>(block.size());
        deflate(&z, Z_FULL_FLUSH);
        block.resize(block.size() - z.avail_out);
        deflateEnd(&z);
        return block.substr(2);
    };
    const std::string body = blocks(unit);
    std::string out("\x78\xda", 2);
    out.reserve(2 + body.size() * (total / unit + 1) + 8);
    for (std::uint64_t n = 0; n < total / unit; ++n) out += body;
    if (total % unit) out += blocks(static_cast<std::size_t>(total % unit));
    out += std::string("\x03\x00", 2);  // an empty final block with fixed codes
    const std::uint32_t adler = static_cast<std::uint32_t>((total % 65521) << 16 | 1);
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(adler >> s);
    return out;
}

inline std::string Ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                        std::uint8_t colorType) {
    std::string ihdr;
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) ihdr += static_cast<char>(v >> s);
    ihdr += static_cast<char>(depth);
    ihdr += static_cast<char>(colorType);
    ihdr += std::string(3, '\0');
    return Chunk("IHDR", ihdr);
}

inline const std::string& PngSignature() {
    static const std::string signature("\x89PNG\r\n\x1a\n", 8);
    return signature;
}

// A valid 16-bit RGBA image of zeros, its image data in IDAT chunks of 1 MiB: a 1200 x 250,000
// one is about 2.5 MB and 2.4 GB of rows, the shape of a preview bomb.
inline std::string TallZeroPng(std::uint32_t width, std::uint32_t height, const std::string& before = {},
                               const std::string& after = {}, bool interlaced = false) {
    const auto rowBytes = [](std::uint64_t w) { return 1 + 8 * w; };
    std::uint64_t total = rowBytes(width) * height;
    if (interlaced) {
        // Adam7's seven passes, each its own rows of its own width.
        static constexpr int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
        static constexpr int y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
        total = 0;
        for (int p = 0; p < 7; ++p) {
            const std::uint64_t w =
                width > static_cast<std::uint32_t>(x0[p]) ? (width - x0[p] + dx[p] - 1) / dx[p] : 0;
            const std::uint64_t h =
                height > static_cast<std::uint32_t>(y0[p]) ? (height - y0[p] + dy[p] - 1) / dy[p] : 0;
            if (w && h) total += h * rowBytes(w);
        }
    }
    const std::string z = ZeroStream(total, static_cast<std::size_t>(rowBytes(width)) * 100);
    std::string ihdr = Ihdr(width, height, 16, 6);
    if (interlaced) {
        ihdr[8 + 12] = '\1';
        ihdr = Chunk("IHDR", ihdr.substr(8, 13));
    }
    std::string png = PngSignature() + ihdr + before;
    for (std::size_t at = 0; at < z.size(); at += 1 << 20) png += Chunk("IDAT", z.substr(at, 1 << 20));
    return png + after + Chunk("IEND", "");
}

// zlib's compress2 at level 9.
inline std::string Zlib(const std::string& raw) {
    uLongf len = compressBound(static_cast<uLong>(raw.size()));
    std::string z(len, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    z.resize(len);
    return z;
}

// `n` copies of one letter, compressed.
inline std::string Deflated(std::size_t n, char letter = 'a') {
    return Zlib(std::string(n, letter));
}

// A 4 x 4 truecolour image with `before` between IHDR and IDAT and `after` between IDAT and IEND.
inline std::string SmallPngWith(const std::string& before, const std::string& after = {}) {
    return PngSignature() + Ihdr(4, 4, 8, 2) + before +
           Chunk("IDAT", Zlib(std::string(4 * (1 + 3 * 4), '\0'))) + after + Chunk("IEND", "");
}

// Compressed ancillary chunks whose text or profile inflates to `n` bytes.
inline std::string ZtxtChunk(std::size_t n) {
    return Chunk("zTXt", std::string("Comment\0\0", 9) + Deflated(n));
}
inline std::string ItxtChunk(std::size_t n) {
    return Chunk("iTXt", std::string("Comment\0\1\0ko\0\0", 14) + Deflated(n));
}
inline std::string IccpChunk(std::size_t n) {
    return Chunk("iCCP", std::string("Profile\0\0", 9) + Deflated(n, '\0'));
}

inline std::string TempFolder(const std::string& tag) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("tivolen-wh-" + tag + "-XXXXXX")).string();
    // mkdtemp creates the folder and replaces the X's in place, so pattern holds the real path
    // afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

class WarehouseProcess {
public:
    explicit WarehouseProcess(std::vector<std::string> extraArgs = {}, std::string data = {})
        : data_(data.empty() ? TempFolder("data") : data),
          ownsData_(data.empty()),
          extra_(std::move(extraArgs)) {
        start();
    }
    // A data folder the harness made goes with it (the store keeps room reserved in it); one the
    // test passed in is the test's.
    ~WarehouseProcess() {
        kill(SIGKILL);
        std::error_code ec;
        std::filesystem::remove(portFile_, ec);  // named through the folder: before it goes
        if (!ownsData_) return;
        std::filesystem::remove_all(data_, ec);
        std::filesystem::remove(data_ + ".log", ec);
    }

    void start(const std::map<std::string, std::string>& env = {}) {
        // The port file and the log sit beside the data folder, not in it, so they do not turn up
        // among the server's own files.
        portFile_ = data_ + "/../" + std::filesystem::path(data_).filename().string() + ".port";
        // A port file left by the previous run would end the wait below at once and give the old
        // port.
        std::filesystem::remove(portFile_);
        std::vector<std::string> args = {TIVOLEN_WAREHOUSE_BINARY,
                                         "serve",
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--data",
                                         data_,
                                         "--port-file",
                                         portFile_};
        args.insert(args.end(), extra_.begin(), extra_.end());
        const std::string log = data_ + ".log";
        pid_ = ::fork();
        if (pid_ == 0) {
            // O_APPEND keeps the output of earlier starts, so log() covers all runs on this data
            // folder.
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            // Set after the fork, so the variables reach this one server process only, not the
            // test or a later start().
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            // execv needs the closing null. It returns only on failure, and then _exit ends the
            // child without running the exit handlers it inherited from the test.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Watching running() as well as the file makes a server that dies at start fail right away
        // instead of after 20 seconds. The second check rejects one that wrote its port and then
        // ended.
        if (!WaitFor([&] { return std::filesystem::exists(portFile_) || !running(); }, 20s) || !running())
            throw std::runtime_error("tivolen-warehouse did not start: " + ReadFile(log));
        // Port 0 lets the system choose, so the number may change at every start; a URL built
        // before restart() must be built again.
        port_ = static_cast<std::uint16_t>(std::stoi(ReadFile(portFile_)));
    }

    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        // With WNOHANG the result is 0 while the child lives. Once it has ended, this call reaps
        // it, which works only once, so the status is stored here for kill() to return.
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            exitStatus_ = status;
            return false;
        }
        return true;
    }

    // Sends the signal and waits (bounded) for the process to end; returns its wait status.
    int kill(int sig, std::chrono::milliseconds limit = 20s) {
        // Already ended and reaped: the stored status is returned and no signal is sent.
        if (pid_ <= 0) return exitStatus_;
        ::kill(pid_, sig);
        WaitFor([&] { return !running(); }, limit);
        // Still alive after the limit, so it is forced down. The status then shows death by
        // SIGKILL, which tells a test that the first signal did not do its work in time.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &exitStatus_, 0);
            pid_ = -1;
        }
        return exitStatus_;
    }

    void restart(const std::map<std::string, std::string>& env = {}) {
        kill(SIGTERM);
        start(env);
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& data() const { return data_; }
    std::string log() const { return ReadFile(data_ + ".log"); }

    // Runs the same program's command-line tool on this data folder; returns its stdout.
    std::string tool(const std::string& args, int* exitCode = nullptr) const {
        // The line goes through the shell, so args may hold several words, and error output is
        // mixed into the returned text.
        const std::string cmd =
            std::string(TIVOLEN_WAREHOUSE_BINARY) + " " + args + " --data " + data_ + " 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        const int rc = ::pclose(p);
        // pclose returns a wait status, from which the exit code has to be extracted.
        if (exitCode) *exitCode = WEXITSTATUS(rc);
        return out;
    }

    std::vector<std::string> files(const std::string& sub) const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error_code a missing folder gives an empty list instead of an exception. The
        // order of the names is unspecified.
        for (const auto& e : std::filesystem::directory_iterator(data_ + "/" + sub, ec))
            names.push_back(e.path().filename().string());
        return names;
    }

private:
    std::string data_;
    bool ownsData_ = false;
    std::vector<std::string> extra_;
    std::string portFile_;
    pid_t pid_ = -1;
    // A raw wait status, to be read with WIFEXITED, WIFSIGNALED and the like, not an exit code.
    int exitStatus_ = 0;
    std::uint16_t port_ = 0;
};

struct Reply {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names, last value wins
    // The name must be given in lower case, as OnHeader stores it. An absent header and an empty
    // one look the same.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// One libcurl handle; cookies are kept in memory for its life (the cookie jar).
class Http {
public:
    Http() : curl_(curl_easy_init()) { curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, ""); }
    ~Http() { curl_easy_cleanup(curl_); }
    // A copy would clean up the same curl handle twice.
    Http(const Http&) = delete;
    Http& operator=(const Http&) = delete;

    Reply get(const std::string& url, const std::vector<std::string>& headers = {}, bool head = false) {
        reset();
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        if (head) curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
        return perform(headers);
    }

    Reply postForm(const std::string& url, const std::string& body) {
        reset();
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        // libcurl keeps this pointer without copying the text, so body must live until perform()
        // returns. Setting it also turns the request into a POST.
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
        return perform({});
    }

    // curl's -F: one file part (name, file name, bytes), optionally sent chunked.
    Reply upload(const std::string& url, const std::string& bytes, const std::string& field = "userfile",
                 const std::string& fileName = "capture.png", bool chunked = false,
                 const std::vector<std::string>& headers = {}) {
        reset();
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_mime* mime = curl_mime_init(curl_);
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, field.c_str());
        curl_mime_filename(part, fileName.c_str());
        curl_mime_type(part, "image/png");
        curl_mime_data(part, bytes.data(), bytes.size());
        curl_easy_setopt(curl_, CURLOPT_MIMEPOST, mime);
        std::vector<std::string> h = headers;
        // This header makes libcurl send the body in chunks, without a Content-Length.
        if (chunked) h.push_back("Transfer-Encoding: chunked");
        Reply r = perform(h);
        // The handle refers to the form during the transfer, so it can be freed only after
        // perform().
        curl_mime_free(mime);
        return r;
    }

    // Points a handle's body and headers at `r`: what every request of the tests reads back.
    static void CaptureReply(CURL* curl, Reply& r) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r);
    }

private:
    // The handle keeps its options between requests, so this undoes a HEAD, POST or form left by
    // the last one. Redirects are not followed, which lets a test see the 3xx reply and its
    // Location.
    void reset() {
        curl_easy_setopt(curl_, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    }

    // libcurl may deliver the body in several pieces, hence the append; returning any other count
    // would abort the transfer.
    static std::size_t OnBody(char* p, std::size_t size, std::size_t n, void* user) {
        static_cast<Reply*>(user)->body.append(p, size * n);
        return size * n;
    }
    static std::size_t OnHeader(char* p, std::size_t size, std::size_t n, void* user) {
        std::string line(p, size * n);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
            static_cast<Reply*>(user)->headers[name] = value;
        }
        return size * n;
    }

    Reply perform(const std::vector<std::string>& headers) {
        Reply r;
        curl_slist* list = nullptr;
        for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
        CaptureReply(curl_, r);
        const CURLcode rc = curl_easy_perform(curl_);
        curl_slist_free_all(list);
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
        if (rc != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(rc));
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.status);
        return r;
    }

    CURL* curl_;
};

// A plain TCP client for exact bytes and for clients that misbehave on purpose.
class RawClient {
public:
    // `source`: the loopback address to connect from (127.0.0.2, ...), for clients that must
    // count as different addresses; the system's choice when empty.
    explicit RawClient(std::uint16_t port, const std::string& source = {})
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (!source.empty()) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
                ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
                throw std::runtime_error("cannot bind " + source);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("connect failed");
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // False when the server has closed the connection (or reset it).
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the test. A partial send is normal, so the loop goes on with the
            // rest.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads until the peer closes or `limit` passes; returns what arrived.
    std::string readUntilClosed(std::chrono::milliseconds limit = 10s) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + limit;
        // Cleared first, so that closed() afterwards tells whether the peer ended the read or the
        // time limit did.
        closed_ = false;
        while (std::chrono::steady_clock::now() < end) {
            if (!receiveSome(out)) break;
        }
        return out;
    }

    // Reads one reply with a Content-Length body (or until close), bounded.
    std::string readReply(std::chrono::milliseconds limit = 10s) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const std::size_t headEnd = out.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                std::string head = out.substr(0, headEnd);
                for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                const std::size_t cl = head.find("content-length: ");
                if (cl != std::string::npos) {
                    // 16 is the length of "content-length: ". With headEnd at 100 and a length of
                    // 20 the reply is complete at 124 bytes; anything received beyond that is
                    // dropped.
                    const std::size_t len = std::stoul(head.substr(cl + 16));
                    if (out.size() >= headEnd + 4 + len) return out.substr(0, headEnd + 4 + len);
                }
            }
            if (!receiveSome(out)) break;
        }
        return out;
    }

    bool closed() const { return closed_; }

    // Closes with a reset (SO_LINGER 0) instead of an orderly end: the server's next write fails.
    void reset() {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd_);
        fd_ = -1;
    }

private:
    // Waits up to 50 ms for bytes and appends them; false once the peer has closed.
    bool receiveSome(std::string& out) {
        pollfd p{fd_, POLLIN, 0};
        // A quiet 50 ms returns true, meaning "still open", so the caller's loop can check its
        // deadline again.
        if (::poll(&p, 1, 50) <= 0) return true;
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // Zero is an orderly close and a negative result an error such as a reset; both count as
        // closed.
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        out.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    bool closed_ = false;
};

// Takes the first a and the first b after it: for "id=42;" with "id=" and ";", i is 0 and j is 5,
// which leaves 2 characters from position 3, "42". A missing marker gives an empty string, as does
// an empty field.
inline std::string Between(const std::string& s, const std::string& a, const std::string& b) {
    const std::size_t i = s.find(a);
    if (i == std::string::npos) return {};
    const std::size_t j = s.find(b, i + a.size());
    if (j == std::string::npos) return {};
    return s.substr(i + a.size(), j - i - a.size());
}

}  // namespace tivolen::testing
