// Load generator for the warehouse benchmarks (bench/warehouse-bench.sh): many clients at once
// on raw sockets, timing each request.
//   warehouse_load png FILE [WIDTH HEIGHT]            a synthetic desktop screenshot as PNG
//   warehouse_load upload PORT FILE CLIENTS TOTAL     uploads as Tivolen sends them, one connection each
//   warehouse_load api-upload PORT FILE CLIENTS TOTAL TOKEN   uploads to /api/v1/upload as curl -F
//                                                     sends them with the token, one connection each
//   warehouse_load get PORT PATH CLIENTS SECONDS      keep-alive GETs of one path
//   warehouse_load mixed PORT FILE PATH UPLOADERS GETTERS SECONDS
//                                                     both at once: do uploads stall the GETs?
// Prints one line per kind of request: requests, seconds, requests/s, p50 and p99 in ms, failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/io/byte_sink.h"
#include "core/net/exchange.h"
#include "core/output/png_writer.h"
#include "core/output/upload.h"
#include "desktop_frame.h"

namespace {

using Clock = std::chrono::steady_clock;

// Opens a blocking connection to this machine's loopback address. Returns -1 when the connection
// is refused, with the socket already closed; otherwise the caller owns the descriptor and must
// close it.
int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Turns off the delay that gathers small segments, which would otherwise add waiting time to
    // the measured latencies.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// send may accept only part of the data, so the view is shortened by what was taken until nothing
// is left. MSG_NOSIGNAL makes a closed peer an ordinary false here instead of a SIGPIPE that would
// end the whole process.
bool SendAll(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads one reply with Content-Length; true for a 200. The body is kept only when `body` is
// given: the GET benchmark counts its bytes and drops them, so that the client costs little
// beside the servers it measures on the same cores.
bool ReadReply(int fd, std::string& buffer, std::string* body) {
    char tmp[65536];
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buffer.append(tmp, static_cast<std::size_t>(n));
    }
    std::string head = buffer.substr(0, headEnd);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t cl = head.find("content-length:");
    if (cl == std::string::npos) return false;
    std::size_t left = std::stoul(head.substr(cl + 15));
    buffer.erase(0, headEnd + 4);
    if (body) body->clear();
    for (;;) {
        const std::size_t take = std::min(left, buffer.size());
        if (body) body->append(buffer, 0, take);
        buffer.erase(0, take);
        left -= take;
        if (left == 0) break;
        // Straight into the body (or nowhere) rather than through `buffer`.
        const ssize_t n = ::recv(fd, tmp, std::min(sizeof tmp, left), 0);
        if (n <= 0) return false;
        if (body) body->append(tmp, static_cast<std::size_t>(n));
        left -= static_cast<std::size_t>(n);
        if (left == 0) break;
    }
    // Any success: the JSON API answers a stored upload with 201 Created.
    return head.rfind("http/1.1 2", 0) == 0 || head.rfind("http/1.0 2", 0) == 0;
}

// One client's figures. Each thread fills its own, so recording a time needs no lock.
struct Result {
    std::vector<double> ms;
    int failures = 0;
};

// Call only after the client threads are joined, since it reads their results without a lock. The
// request count is the number of recorded times, so whether a failed request is in it depends on
// the mode that filled them.
void Report(const char* what, int clients, std::vector<Result>& results, double seconds) {
    std::vector<double> all;
    int failures = 0;
    for (auto& r : results) {
        all.insert(all.end(), r.ms.begin(), r.ms.end());
        failures += r.failures;
    }
    std::sort(all.begin(), all.end());
    auto pct = [&](double p) {
        // Index into the sorted times, rounded down: with 5 times, p50 takes index 2, the third
        // smallest, and p99 takes 4.95 as index 4, the largest. The cap keeps the index within the
        // list.
        return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))];
    };
    std::printf("%s clients=%d requests=%zu seconds=%.2f rate=%.1f/s p50=%.1fms p99=%.1fms failures=%d\n",
                what, clients, all.size(), seconds, static_cast<double>(all.size()) / seconds, pct(0.50),
                pct(0.99), failures);
}

// Serves a string piece by piece. It refers to the string without copying, so the string must
// outlive it, and it can be read through only once because the position never goes back. At the
// end read returns 0.
struct StringSource final : tivolen::net::BodySource {
    const std::string& bytes;
    std::size_t at = 0;
    explicit StringSource(const std::string& b) : bytes(b) {}
    std::uint64_t length() const override { return bytes.size(); }
    std::size_t read(char* buffer, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return n;
    }
};

// The client's own upload bytes for FILE, made once.
std::string UploadRequest(int port, const std::string& file) {
    std::ostringstream s;
    s << std::ifstream(file, std::ios::binary).rdbuf();
    const std::string png = s.str();
    const auto body = tivolen::output::MakeMultipartBody({}, "T-001.png", png.size());
    std::string request =
        tivolen::output::UploadRequestHead({"127.0.0.1", static_cast<std::uint16_t>(port)}, body, "");
    StringSource source(png);
    tivolen::output::MultipartSource multipart(body, source);
    char buf[65536];
    while (std::size_t n = multipart.read(buf, sizeof buf)) request.append(buf, n);
    return request;
}

// The same file as curl -F sends it to /api/v1/upload with a token, made once.
std::string ApiUploadRequest(int port, const std::string& file, const std::string& token) {
    std::ostringstream s;
    s << std::ifstream(file, std::ios::binary).rdbuf();
    const std::string png = s.str();
    const std::string boundary = "------------------------bench0123456789";
    const std::string before = "--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"shot.png\"\r\n"
                               "Content-Type: image/png\r\n\r\n";
    const std::string after = "\r\n--" + boundary + "--\r\n";
    return "POST /api/v1/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\nAuthorization: Bearer " + token +
           "\r\nConnection: close\r\nContent-Length: " +
           std::to_string(before.size() + png.size() + after.size()) +
           "\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n\r\n" + before + png + after;
}

// One client's uploads, each on a connection of its own as Tivolen sends them, while `more()`.
// `accepted`: what the answer holds when the upload was stored (Tivolen's "[OK:", the API's
// addresses).
template <class More>
void Uploads(int port, const std::string& request, Result& r, More more, const char* accepted = "[OK:") {
    while (more()) {
        const auto t0 = Clock::now();
        const int fd = Connect(port);
        std::string buffer, reply;
        const bool ok = fd >= 0 && SendAll(fd, request) && ReadReply(fd, buffer, &reply) &&
                        reply.find(accepted) != std::string::npos;
        if (fd >= 0) ::close(fd);
        if (!ok) ++r.failures;
        r.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
}

// One client's kept-alive GETs of `path` until `until`.
void Gets(int port, const std::string& path, Result& r, Clock::time_point until) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    int fd = Connect(port);
    std::string buffer;
    while (Clock::now() < until) {
        const auto t0 = Clock::now();
        if (fd < 0 || !SendAll(fd, request) || !ReadReply(fd, buffer, nullptr)) {
            ++r.failures;
            if (fd >= 0) ::close(fd);
            fd = Connect(port);
            buffer.clear();
            continue;
        }
        r.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    if (fd >= 0) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() >= 2 && a[0] == "png") {
        const int w = a.size() >= 4 ? std::stoi(a[2]) : 1920;
        const int h = a.size() >= 4 ? std::stoi(a[3]) : 1080;
        tivolen::io::VectorSink sink;
        tivolen::output::WritePng(tivolen::bench::MakeDesktopFrame(w, h), sink);
        std::ofstream(a[1], std::ios::binary)
            .write(reinterpret_cast<const char*>(sink.bytes.data()),
                   static_cast<std::streamsize>(sink.bytes.size()));
        return 0;
    }
    const bool api = a.size() == 6 && a[0] == "api-upload";
    if ((a.size() == 5 && a[0] == "upload") || api) {
        const int port = std::stoi(a[1]);
        const std::string request = api ? ApiUploadRequest(port, a[2], a[5]) : UploadRequest(port, a[2]);
        const int clients = std::stoi(a[3]);
        const int total = std::stoi(a[4]);
        // Tivolen's answer is a 200 with "[OK:...]"; the API's a 201 with the addresses.
        const char* accepted = api ? "\"deletion_url\"" : "[OK:";
        std::atomic<int> next{0};
        std::vector<Result> results(static_cast<std::size_t>(clients));
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                Uploads(
                    port, request, results[static_cast<std::size_t>(c)], [&] { return next++ < total; },
                    accepted);
            });
        for (auto& t : threads) t.join();
        Report(api ? "api-upload" : "upload", clients, results,
               std::chrono::duration<double>(Clock::now() - start).count());
        return 0;
    }
    if (a.size() == 5 && a[0] == "get") {
        const int port = std::stoi(a[1]);
        const int clients = std::stoi(a[3]);
        const auto until = Clock::now() + std::chrono::seconds(std::stoi(a[4]));
        std::vector<Result> results(static_cast<std::size_t>(clients));
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] { Gets(port, a[2], results[static_cast<std::size_t>(c)], until); });
        for (auto& t : threads) t.join();
        Report("get", clients, results, std::chrono::duration<double>(Clock::now() - start).count());
        return 0;
    }
    if (a.size() == 7 && a[0] == "mixed") {
        // GETs while uploads run: an upload's commit or check must not hold the GETs up.
        const int port = std::stoi(a[1]);
        const std::string request = UploadRequest(port, a[2]);
        const int uploaders = std::stoi(a[4]);
        const int getters = std::stoi(a[5]);
        const auto until = Clock::now() + std::chrono::seconds(std::stoi(a[6]));
        std::vector<Result> uploads(static_cast<std::size_t>(uploaders));
        std::vector<Result> gets(static_cast<std::size_t>(getters));
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < uploaders; ++c)
            threads.emplace_back([&, c] {
                Uploads(port, request, uploads[static_cast<std::size_t>(c)],
                        [&] { return Clock::now() < until; });
            });
        for (int c = 0; c < getters; ++c)
            threads.emplace_back([&, c] { Gets(port, a[3], gets[static_cast<std::size_t>(c)], until); });
        for (auto& t : threads) t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        Report("mixed-upload", uploaders, uploads, seconds);
        Report("mixed-get", getters, gets, seconds);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: warehouse_load png FILE [W H] | upload PORT FILE CLIENTS TOTAL | get PORT PATH "
                 "CLIENTS SECONDS | mixed PORT FILE PATH UPLOADERS GETTERS SECONDS\n");
    return 2;
}
