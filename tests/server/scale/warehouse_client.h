#pragma once
// A client that speaks to a warehouse as Tivolen does: the upload request built by the
// program's own code (HTTP/1.0, the multipart body byte for byte), the reply read as the
// program reads it, with its 5-second read time-out. Plain sockets, no test framework, so the
// load benchmark uses it too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>

#include "core/image/pixel_buffer.h"
#include "core/io/byte_sink.h"
#include "core/online/text_between.h"
#include "core/output/png_writer.h"
#include "core/output/upload.h"

namespace tivolen::testing {

// A screenshot-like PNG: flat panels and a band of detail, with `seed` drawn into the corner
// so that every image differs.
inline std::string MakePng(int width, int height, std::uint64_t seed) {
    image::PixelBuffer p(width, height, 32);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = p.row(y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = row + x * 4;
            const bool panel = y < 40 || x < 200;
            const bool text = !panel && (y / 14) % 3 == 1 && ((x * 7 + y * 3) % 11) < 4 && (x / 300) % 2 == 0;
            px[0] = panel ? 0xf0 : text ? 0x20 : 0xff;
            px[1] = panel ? 0xe0 : text ? 0x20 : 0xff;
            px[2] = panel ? 0xd0 : text ? 0x20 : 0xff;
            px[3] = 0;
        }
    }
    for (int i = 0; i < 64 && i < width; ++i) {
        std::uint8_t* px = p.row(0) + i * 4;
        px[0] = static_cast<std::uint8_t>(seed >> (i % 8 * 8));
        px[1] = static_cast<std::uint8_t>(i);
        px[2] = static_cast<std::uint8_t>(seed >> 56);
    }
    io::VectorSink sink;
    output::WritePng(p, sink);
    return std::string(sink.bytes.begin(), sink.bytes.end());
}

struct HttpReply {
    int status = 0;  // 0: no reply (connection refused, cut or timed out)
    std::string head;
    std::string body;
    std::string header(const std::string& name) const {
        std::regex re("\r\n" + name + ":[ \t]*([^\r\n]*)", std::regex::icase);
        std::smatch m;
        return std::regex_search(head, m, re) ? m[1].str() : std::string{};
    }
};

// One connection: sends `request` (paused by `midway` after `pauseAt` bytes when given), reads
// the whole reply until the peer closes, with a 5-second read time-out as the program's.
inline HttpReply Exchange(std::uint16_t port, const std::string& request, std::size_t pauseAt = 0,
                          const std::function<void()>& midway = {}) {
    HttpReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return reply;
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return reply;
    }
    auto sendAll = [&](const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
            if (k <= 0) return false;
            p += k;
            n -= static_cast<std::size_t>(k);
        }
        return true;
    };
    bool sent;
    if (midway && pauseAt < request.size()) {
        sent = sendAll(request.data(), pauseAt);
        midway();
        sent = sent && sendAll(request.data() + pauseAt, request.size() - pauseAt);
    } else {
        sent = sendAll(request.data(), request.size());
    }
    // Until the declared length has come (the program's request asks for keep-alive, so the
    // peer may leave the connection open), else until the peer closes.
    std::string in;
    char buf[65536];
    for (;;) {
        const std::size_t end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::smatch m;
            const std::string head = in.substr(0, end + 2);
            if (std::regex_search(head, m,
                                  std::regex("\r\ncontent-length:[ \t]*([0-9]+)", std::regex::icase)) &&
                in.size() >= end + 4 + std::stoull(m[1].str()))
                break;
        }
        const ssize_t k = ::recv(fd, buf, sizeof buf, 0);
        if (k <= 0) break;
        in.append(buf, static_cast<std::size_t>(k));
    }
    ::close(fd);
    (void)sent;
    const std::size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos || !in.starts_with("HTTP/1.")) return reply;
    reply.status = std::atoi(in.c_str() + 9);
    reply.head = in.substr(0, end + 2);
    reply.body = in.substr(end + 4);
    return reply;
}

// The upload request exactly as the program sends it.
inline std::string UploadRequest(std::uint16_t port, const std::string& png,
                                 const std::string& fileName = "T-001.png") {
    output::LocalTime now;
    now.year = 2026;
    now.month = 12;
    now.day = 14;
    const output::MultipartBody body = output::MakeMultipartBody(now, fileName, png.size());
    net::BaseAddress host{"127.0.0.1", port};
    return output::UploadRequestHead(host, body, "") + body.head + png + body.tail;
}

// What the program's UploadReply would hold after this upload: the reply body when the status
// is 2xx, else the failure text.
inline std::string Upload(std::uint16_t port, const std::string& png, std::size_t pauseAt = 0,
                          const std::function<void()>& midway = {}) {
    const HttpReply r = Exchange(port, UploadRequest(port, png), pauseAt, midway);
    if (r.status < 200 || r.status > 299) return output::kUploadFailureText;
    return r.body;
}

inline std::string KeyOf(const std::string& reply) {
    if (!online::TextBetween(reply, output::kUploadErrMarker, output::kUploadFieldEnd).empty()) return {};
    return online::TextBetween(reply, output::kUploadOkMarker, output::kUploadFieldEnd);
}
inline std::string IdOf(const std::string& key) {
    return key.substr(0, key.find('~'));
}

inline HttpReply Get(std::uint16_t port, const std::string& target, const std::string& cookie = {}) {
    std::string req = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!cookie.empty()) req += "Cookie: " + cookie + "\r\n";
    return Exchange(port, req + "\r\n");
}

inline HttpReply PostForm(std::uint16_t port, const std::string& target, const std::string& form,
                          const std::string& cookie) {
    std::string req = "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                      std::to_string(form.size()) + "\r\n";
    if (!cookie.empty()) req += "Cookie: " + cookie + "\r\n";
    return Exchange(port, req + "\r\n" + form);
}

}  // namespace tivolen::testing
