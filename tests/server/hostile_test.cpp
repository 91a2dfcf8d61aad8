// Hostile clients against the real program, mostly over raw sockets: framing that must neither
// take the server down nor smuggle a second request, methods and targets of every kind, bodies
// where none belongs, connection floods, /healthz asked by everyone, and SIGTERM while uploads
// are being stored.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include <zlib.h>

#include "server/harness.h"
#include "server/warehouse/keys.h"

namespace {

using namespace tivolen::testing;
using tivolen::server::kIdLength;

constexpr const char* kPageCsp =
    "default-src 'none'; img-src 'self'; style-src 'self'; script-src 'self'; form-action 'self'; "
    "base-uri 'none'; frame-ancestors 'none'";

std::string StatusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

// A header's value in a raw reply ("" when absent); names compared without case.
std::string HeaderOf(const std::string& reply, std::string name) {
    std::string head = reply.substr(0, reply.find("\r\n\r\n"));
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const std::size_t from = at + 4 + name.size();
    return head.substr(from, head.find("\r\n", from) - from);
}

std::size_t Count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

std::string KeyOf(const std::string& reply) {
    return Between(reply, "[OK:", "]");
}

// The server still answers a plain request on a new connection.
void ExpectServing(WarehouseProcess& server) {
    ASSERT_TRUE(server.running()) << server.log();
    RawClient c(server.port());
    c.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(StatusLine(c.readReply()), "HTTP/1.1 200 OK");
}

// A multipart upload by hand: head and body, so a test can send it in parts or not at all.
std::string UploadRequest(const std::string& png) {
    const std::string body =
        "--b0undary\r\nContent-Disposition: form-data; name=\"userfile\"; filename=\"a.png\"\r\n"
        "Content-Type: image/png\r\n\r\n" +
        png + "\r\n--b0undary--\r\n";
    return "POST /upload2.php HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A grey image of zeros, deflated as it is made: a few hundred KiB that take the upload check a
// good fraction of a second (it inflates every row), so that a test can act while it is stored.
std::string ZeroPng(std::uint32_t width, std::uint32_t height) {
    std::string ihdr;
    for (std::uint32_t v : {width, height})
        for (int sh = 24; sh >= 0; sh -= 8) ihdr += static_cast<char>(v >> sh);
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);
    z_stream z{};
    deflateInit(&z, 6);
    std::string row(width + 1, '\0'), out, chunk(1 << 16, '\0');
    for (std::uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(chunk.data());
            z.avail_out = static_cast<uInt>(chunk.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(chunk.data(), chunk.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", out) + Chunk("IEND", "");
}

// True once the spool holds a file of `size` bytes: the whole image has arrived and is being
// checked and stored.
bool Storing(const WarehouseProcess& server, std::size_t size) {
    for (const std::string& f : server.files("spool")) {
        std::error_code ec;
        if (std::filesystem::file_size(server.data() + "/spool/" + f, ec) == size) return true;
    }
    return false;
}

class Hostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// One field of 64 KiB in a chunked request's trailer made Beast throw inside the event loop,
// which ended the process. Trailers now count with the head against its limit.
TEST_F(Hostile, OversizedTrailersGet431AndTheServerGoesOn) {
    WarehouseProcess server;
    const std::string trailer = "0\r\nX-T: " + std::string(65534, 'a') + "\r\n\r\n";
    for (const std::string& head :
         {std::string("GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"),
          std::string("POST /delete HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\npk=\r\n"),
          std::string("POST /upload2.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                      "Content-Type: multipart/form-data; boundary=b\r\n\r\n5\r\n--b\r\n\r\n")}) {
        RawClient c(server.port());
        c.send(head + trailer);
        const std::string reply = c.readUntilClosed(5s);
        EXPECT_EQ(StatusLine(reply), "HTTP/1.1 431 Request Header Fields Too Large") << head;
        EXPECT_TRUE(c.closed()) << head;
        ExpectServing(server);
    }
    // A head as large as the largest limit allows, in one field: answered, never a crash.
    WarehouseProcess wide({"--max-header-bytes", "65535"});
    for (std::size_t field : {65400u, 65510u, 70000u}) {
        RawClient c(wide.port());
        c.send("GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(field, 'b') + "\r\n\r\n");
        const std::string status = StatusLine(c.readReply(5s));
        EXPECT_TRUE(status == "HTTP/1.1 200 OK" || status == "HTTP/1.1 431 Request Header Fields Too Large")
            << field << ": " << status;
        ExpectServing(wide);
    }
}

// A small trailer is allowed, but its fields never join the head: a cookie sent there after
// the head was checked must not make the sender an owner.
TEST_F(Hostile, TrailerFieldsAreNotMergedIntoTheHead) {
    WarehouseProcess server;
    Http owner;
    const std::string key = KeyOf(owner.upload(server.url("/upload2.php"), MakePng(20, 20)).body);
    const std::string id = key.substr(0, kIdLength);
    const std::string cookie =
        Between(owner.get(server.url("/?pk=" + key)).header("set-cookie"), "tvo=", ";");
    ASSERT_FALSE(cookie.empty());
    const std::string csrf =
        Between(owner.get(server.url("/?pk=" + id)).body, "name=\"csrf\" value=\"", "\"");
    ASSERT_FALSE(csrf.empty());
    const std::string form = "pk=" + id + "&csrf=" + csrf;
    char size[16];
    std::snprintf(size, sizeof size, "%zx", form.size());
    RawClient c(server.port());
    c.send("POST /delete HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) +
           "\r\n" + form + "\r\n0\r\nCookie: tvo=" + cookie + "\r\n\r\n" +
           "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string first = c.readReply();
    EXPECT_EQ(StatusLine(first), "HTTP/1.1 403 Forbidden");
    // The request after the trailer is served on the same connection.
    EXPECT_EQ(StatusLine(c.readReply()), "HTTP/1.1 200 OK");
    EXPECT_EQ(owner.get(server.url("/i/" + id + ".png")).status, 200);
}

// An empty chunked body and its trailer sent a byte at a time: Beast asserts on a last chunk
// resumed with under 5 bytes, which ended a build with assertions.
TEST_F(Hostile, AChunkedBodySentAByteAtATimeIsRead) {
    WarehouseProcess server;
    RawClient c(server.port());
    const std::string request =
        "POST /delete HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        "0\r\nX-Trailing: 1\r\n\r\n";
    const std::size_t bodyAt = request.find("\r\n\r\n") + 4;
    c.send(request.substr(0, bodyAt));
    for (std::size_t i = bodyAt; i < request.size(); ++i) {
        ASSERT_TRUE(c.send(request.substr(i, 1))) << i;
        // Each byte on its own segment, read on its own.
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(StatusLine(c.readReply()), "HTTP/1.1 403 Forbidden");
    ExpectServing(server);
}

// Codings other than a final "chunked" left the body to be read as the next request.
TEST_F(Hostile, TransferCodingsOtherThanChunkedAreRefusedNotSmuggled) {
    WarehouseProcess server;
    struct C {
        std::string head;
        std::string status;
    };
    const std::string smuggled = "0\r\n\r\nGET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::vector<C> cases = {
        {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
         "HTTP/1.1 501 Not Implemented"},
        {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 501 Not Implemented"},
        {"GET / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        // Both length headers, in both orders.
        {"POST /delete HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"POST /delete HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"POST /delete HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\nContent-Length: 5\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const C& c : cases) {
        RawClient client(server.port());
        client.send(c.head + smuggled);
        const std::string reply = client.readUntilClosed(5s);
        EXPECT_EQ(StatusLine(reply), c.status) << c.head;
        EXPECT_TRUE(client.closed()) << c.head;
        EXPECT_EQ(Count(reply, "HTTP/1."), 1u) << c.head << reply;
    }
    ExpectServing(server);
}

TEST_F(Hostile, MethodsTargetsHostAndExpect) {
    WarehouseProcess server;
    const std::string image = "/i/" + std::string(kIdLength, 'A') + ".png";
    struct C {
        std::string request;
        std::string status;
        std::string allow;
    };
    const std::vector<C> cases = {
        {"TRACE / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "GET, HEAD"},
        {"PUT " + image + " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
         "HTTP/1.1 405 Method Not Allowed", "GET, HEAD"},
        {"DELETE /upload2.php HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "POST"},
        {"GET /upload2.php HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "POST"},
        {"GET /delete HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "POST"},
        {"DELETE /d/" + std::string(kIdLength, 'A') + "/" + std::string(22, 'B') +
             " HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed", "GET, HEAD, POST"},
        {"OPTIONS /healthz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "GET, HEAD"},
        {"PATCH /tivolen.php HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "GET, HEAD"},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
         "GET, HEAD"},
        {"PUT /nothing/here HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
        {"FROB / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 501 Not Implemented", ""},
        {"PROPFIND /healthz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 501 Not Implemented", ""},
        {"GET http://img.example/healthz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", ""},
        {"GET HTTP://img.example:8080/tivolen.php?VER=1 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", ""},
        {"GET /healthz HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"GET /healthz HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.0 400 Bad Request", ""},
        {"GET /healthz HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", ""},
        {"GET /healthz HTTP/1.1\r\nHost: x\r\nExpect: something-else\r\n\r\n",
         "HTTP/1.1 417 Expectation Failed", ""},
    };
    for (const C& c : cases) {
        RawClient client(server.port());
        client.send(c.request);
        const std::string reply = client.readReply(5s);
        EXPECT_EQ(StatusLine(reply), c.status) << c.request;
        EXPECT_EQ(HeaderOf(reply, "Allow"), c.allow) << c.request;
    }
    // The absolute form's authority is the host the pages link to.
    Http http;
    RawClient home(server.port());
    home.send("GET http://img.example:8080/ HTTP/1.1\r\nHost: other\r\n\r\n");
    EXPECT_NE(home.readReply().find("img.example:8080"), std::string::npos);

    // 100-continue is answered where a small body is read, before the body is sent.
    RawClient form(server.port());
    form.send("POST /delete HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 7\r\n\r\n");
    const std::string interim = form.readReply(3s);
    EXPECT_EQ(StatusLine(interim), "HTTP/1.1 100 Continue");
    form.send("pk=abcd");
    const std::string final = form.readReply();
    EXPECT_NE(final.find("HTTP/1.1 403 Forbidden"), std::string::npos) << final;
}

// The upload's reply, the notice, errors: every text reply carries the pages' policy.
TEST_F(Hostile, EveryTextReplyCarriesThePagesHeaders) {
    WarehouseProcess server;
    Http http;
    std::vector<std::pair<std::string, Reply>> replies = {
        {"upload", http.upload(server.url("/upload2.php"), MakePng(8, 8))},
        {"upload refused", http.upload(server.url("/upload2.php"), "not a png")},
        {"notice", http.get(server.url("/tivolen.php?VER=1.0"))},
        {"healthz", http.get(server.url("/healthz"))},
        {"metrics", http.get(server.url("/metrics"))},
        {"404", http.get(server.url("/nothing"))},
        {"home", http.get(server.url("/"))},
    };
    for (const auto& [name, r] : replies) {
        EXPECT_EQ(r.header("content-security-policy"), kPageCsp) << name;
        EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << name;
    }
    for (const std::string& request :
         {std::string("TRACE / HTTP/1.1\r\nHost: x\r\n\r\n"), std::string("GET / HTTP/1.1\r\n\r\n"),
          std::string("GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(10000, 'a') + "\r\n\r\n")}) {
        RawClient c(server.port());
        c.send(request);
        const std::string reply = c.readUntilClosed(5s);
        EXPECT_EQ(HeaderOf(reply, "Content-Security-Policy"), kPageCsp) << StatusLine(reply);
        EXPECT_EQ(HeaderOf(reply, "X-Content-Type-Options"), "nosniff") << StatusLine(reply);
    }
}

// Routes other than the upload take a small form at most: a larger one is refused from its
// declared length before a byte of it is read, and a chunked one as soon as it passes the cap.
TEST_F(Hostile, LargeBodiesOffTheUploadAre413BeforeTheyAreRead) {
    WarehouseProcess server;
    for (const std::string& head :
         {std::string("POST /delete HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n"),
          std::string("GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 16385\r\n\r\n"),
          std::string("POST /delete HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                      "Content-Length: 100000\r\n\r\n")}) {
        RawClient c(server.port());
        c.send(head);  // and never the body
        const std::string reply = c.readReply(3s);
        EXPECT_EQ(StatusLine(reply), "HTTP/1.1 413 Payload Too Large") << head;
    }
    RawClient chunked(server.port());
    chunked.send("POST /delete HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string piece = "1000\r\n" + std::string(0x1000, 'p') + "\r\n";
    for (int i = 0; i < 5; ++i) chunked.send(piece);  // 20 KiB, no end
    EXPECT_EQ(StatusLine(chunked.readReply(3s)), "HTTP/1.1 413 Payload Too Large");
    // A form at the cap is read.
    RawClient atCap(server.port());
    atCap.send("POST /delete HTTP/1.1\r\nHost: x\r\nContent-Length: 16384\r\n\r\n" + std::string(16384, 'x'));
    EXPECT_EQ(StatusLine(atCap.readReply()), "HTTP/1.1 403 Forbidden");
}

// The upload's own limits cut a body off where it passes them, not at its end.
TEST_F(Hostile, UploadsAreCutAtTheirLimits) {
    WarehouseProcess server({"--max-upload-mb", "1"});
    RawClient chunked(server.port());
    chunked.send(
        "POST /upload2.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
        "Content-Type: multipart/form-data; boundary=b\r\n\r\n");
    std::string first =
        "--b\r\nContent-Disposition: form-data; name=\"userfile\"; filename=\"a.png\"\r\n\r\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", first.size());
    chunked.send(std::string(size) + "\r\n" + first + "\r\n");
    const std::string piece = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    for (int i = 0; i < 24; ++i) chunked.send(piece);  // 1.5 MiB, no last chunk
    const std::string tooLarge = chunked.readUntilClosed(5s);
    EXPECT_NE(tooLarge.find("[ERR:"), std::string::npos) << tooLarge.substr(0, 300);
    EXPECT_TRUE(chunked.closed());

    // Part headers that never end fail at once, not when the body's declared length is reached.
    RawClient endless(server.port());
    endless.send(
        "POST /upload2.php HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
        "Content-Length: 900000\r\n\r\n--b\r\nContent-Disposition: form-data; name=\"userfile\"\r\nX-Pad: " +
        std::string(100000, 'h'));
    const std::string malformed = endless.readReply(5s);
    EXPECT_EQ(StatusLine(malformed), "HTTP/1.1 200 OK");
    EXPECT_NE(malformed.find("[ERR:"), std::string::npos) << malformed;
    EXPECT_TRUE(WaitFor([&] { return server.files("spool").empty(); }));
}

TEST_F(Hostile, RangesPastTheEndAreClampedAndAnEmptySuffixIsUnsatisfiable) {
    WarehouseProcess server;
    Http http;
    const std::string png = MakePng(30, 20);
    const std::string id = KeyOf(http.upload(server.url("/upload2.php"), png).body).substr(0, kIdLength);
    const std::string n = std::to_string(png.size());
    struct R {
        std::string range;
        long status;
        std::string body;
        std::string contentRange;
    };
    for (const R& r : std::vector<R>{
             {"bytes=10-99999999", 206, png.substr(10),
              "bytes 10-" + std::to_string(png.size() - 1) + "/" + n},
             {"bytes=-99999999", 206, png, "bytes 0-" + std::to_string(png.size() - 1) + "/" + n},
             {"bytes=-0", 416, "", "bytes */" + n},
             {"bytes=0-0", 206, png.substr(0, 1), "bytes 0-0/" + n},
         }) {
        const Reply got = http.get(server.url("/i/" + id + ".png"), {"Range: " + r.range});
        EXPECT_EQ(got.status, r.status) << r.range;
        if (r.status == 206) {
            EXPECT_EQ(got.body, r.body) << r.range;
        }
        EXPECT_EQ(got.header("content-range"), r.contentRange) << r.range;
    }
}

// Slots held by idle kept-alive connections: the oldest makes room for a new client.
TEST_F(Hostile, TheOldestIdleConnectionMakesRoom) {
    WarehouseProcess server(
        {"--max-connections", "6", "--max-connections-per-address", "100", "--idle-timeout", "60"});
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 6; ++i) {
        held.push_back(std::make_unique<RawClient>(server.port()));
        held.back()->send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_EQ(StatusLine(held.back()->readReply()), "HTTP/1.1 200 OK") << i;
    }
    RawClient fresh(server.port());
    fresh.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(StatusLine(fresh.readReply()), "HTTP/1.1 200 OK");
    held.front()->readUntilClosed(3s);
    EXPECT_TRUE(held.front()->closed());
    // The newest of them is still kept.
    held.back()->send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(StatusLine(held.back()->readReply()), "HTTP/1.1 200 OK");
}

TEST_F(Hostile, IdleTimeShortensUnderPressure) {
    WarehouseProcess server({"--max-connections", "8", "--max-connections-per-address", "100",
                             "--idle-timeout", "60", "--header-timeout", "60"});
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 7; ++i) held.push_back(std::make_unique<RawClient>(server.port()));
    RawClient kept(server.port());
    kept.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(StatusLine(kept.readReply()), "HTTP/1.1 200 OK");
    // Eight of eight slots open: the kept-alive connection goes long before its 60 s.
    kept.readUntilClosed(15s);
    EXPECT_TRUE(kept.closed());
}

// Many addresses of one network share its cap; another network is not affected. A trusted
// proxy carries everyone's connections, so it has no per-address cap.
TEST_F(Hostile, ConnectionCapsPerNetworkAndNotForTrustedProxies) {
    {
        WarehouseProcess server({"--max-connections-per-network", "3"});
        std::vector<std::unique_ptr<RawClient>> held;
        for (const char* a : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
            held.push_back(std::make_unique<RawClient>(server.port(), a));
            held.back()->send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
            ASSERT_EQ(StatusLine(held.back()->readReply()), "HTTP/1.1 200 OK") << a;
        }
        RawClient sameNetwork(server.port(), "127.0.0.5");
        sameNetwork.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
        sameNetwork.readUntilClosed(3s);
        EXPECT_TRUE(sameNetwork.closed());
        RawClient otherNetwork(server.port(), "127.0.1.2");
        otherNetwork.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(StatusLine(otherNetwork.readReply()), "HTTP/1.1 200 OK");
    }
    {
        WarehouseProcess server({"--max-connections-per-address", "2", "--trusted-proxies", "127.0.0.1"});
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < 5; ++i) {
            held.push_back(std::make_unique<RawClient>(server.port()));
            held.back()->send("GET /healthz HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 10.0.0." +
                              std::to_string(i) + "\r\n\r\n");
            EXPECT_EQ(StatusLine(held.back()->readReply()), "HTTP/1.1 200 OK") << i;
        }
    }
}

int64_t HealthChecks(Http& http, WarehouseProcess& server) {
    const std::string m = http.get(server.url("/metrics")).body;
    const std::string v = Between(m, "\ntivolen_warehouse_health_checks_total ", "\n");
    return v.empty() ? -1 : std::stoll(v);
}

// /healthz from everyone at once: one check of the stores a second, shared by all callers.
TEST_F(Hostile, HealthChecksAreSharedAndLimitedToAdminNetworks) {
    WarehouseProcess server;
    Http http;
    const int64_t before = HealthChecks(http, server);
    ASSERT_GE(before, 0);
    std::atomic<int> ok{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([&] {
            RawClient c(server.port());
            for (int i = 0; i < 25; ++i) {
                c.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
                if (StatusLine(c.readReply()) == "HTTP/1.1 200 OK") ++ok;
            }
        });
    const auto started = std::chrono::steady_clock::now();
    for (auto& t : callers) t.join();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(ok.load(), 200);
    EXPECT_LE(HealthChecks(http, server) - before, seconds.count() + 2);
    // A new check once the answer is a second old.
    const int64_t after = HealthChecks(http, server);
    EXPECT_TRUE(WaitFor(
        [&] {
            http.get(server.url("/healthz"));
            return HealthChecks(http, server) > after;
        },
        5s));

    WarehouseProcess closed({"--admin-allow", "10.0.0.0/8"});
    EXPECT_EQ(http.get(closed.url("/healthz")).status, 403);
    EXPECT_EQ(http.get(closed.url("/metrics")).status, 403);
    EXPECT_EQ(http.get(closed.url("/")).status, 200);
    WarehouseProcess proxied({"--trusted-proxies", "127.0.0.1"});
    EXPECT_EQ(http.get(proxied.url("/healthz"), {"X-Forwarded-For: 8.8.8.8"}).status, 403);
    EXPECT_EQ(http.get(proxied.url("/metrics"), {"X-Forwarded-For: 8.8.8.8"}).status, 403);
    EXPECT_EQ(http.get(proxied.url("/healthz"), {"X-Forwarded-For: 192.168.1.20"}).status, 200);
}

// A failing store's text names files: the reply says which store fails, the log says why.
TEST_F(Hostile, HealthzNamesNoPaths) {
    WarehouseProcess server;
    Http http;
    const std::string spool = server.data() + "/spool";
    std::filesystem::remove_all(spool);
    WriteFile(spool, "not a folder");
    Reply r;
    ASSERT_TRUE(WaitFor(
        [&] {
            r = http.get(server.url("/healthz"));
            return r.status == 503;
        },
        5s));
    EXPECT_NE(r.body.find("images: failing"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find('/'), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find(server.data()), std::string::npos) << r.body;
    EXPECT_NE(server.log().find(spool), std::string::npos);
    std::filesystem::remove(spool);
    std::filesystem::create_directory(spool);
}

// SIGTERM while an upload is being stored: it is answered, even after the grace, or, when the
// answer cannot be sent, nothing of it stays.
TEST_F(Hostile, SigtermAnswersTheUploadBeingStored) {
    const std::string png = ZeroPng(17000, 17000);
    const std::string request = UploadRequest(png);
    WarehouseProcess server({"--shutdown-grace", "0"});
    RawClient client(server.port());
    client.send(request);
    ASSERT_TRUE(WaitFor([&] { return Storing(server, png.size()); }));
    std::thread term([&] { server.kill(SIGTERM, 30s); });
    const std::string reply = client.readReply(20s);
    term.join();
    server.start();
    const std::string key = KeyOf(reply);
    if (key.empty()) {
        // Refused for the shutdown: then nothing was stored.
        EXPECT_NE(reply.find("[ERR:"), std::string::npos) << "no reply: " << reply;
        EXPECT_TRUE(server.files("images").empty());
    } else {
        EXPECT_NE(server.tool("list").find(key.substr(0, kIdLength)), std::string::npos);
        Http http;
        EXPECT_EQ(http.get(server.url("/i/" + key.substr(0, kIdLength) + ".png")).body, png);
    }
}

TEST_F(Hostile, AnUploadWhoseReplyCannotBeSentIsRemoved) {
    const std::string png = ZeroPng(17000, 17000);
    WarehouseProcess server;
    {
        RawClient client(server.port());
        client.send(UploadRequest(png));
        ASSERT_TRUE(WaitFor([&] { return Storing(server, png.size()); }));
        client.reset();
    }
    EXPECT_TRUE(WaitFor([&] { return server.log().find("\"POST /upload2.php") != std::string::npos; }, 20s));
    EXPECT_TRUE(WaitFor([&] { return server.files("images").empty() && server.tool("list").empty(); }, 10s))
        << server.tool("list");
}

}  // namespace
