// The real tivolen-warehouse program over HTTP on 127.0.0.1: every endpoint, every rejection,
// the client's own request bytes, the owner's claim and delete, hostile clients, restarts and
// kills at awkward moments.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <set>

#include "core/net/host.h"
#include "core/output/upload.h"
#include "server/harness.h"
#include "server/warehouse/keys.h"
#include "server/warehouse/png_check.h"
#include "server/warehouse/text.h"

namespace {

using namespace tivolen::testing;
using tivolen::server::FromUtf8;
using tivolen::server::IsToken;
using tivolen::server::kIdLength;

// A file source for the project's own multipart writer.
struct StringSource final : tivolen::net::BodySource {
    std::string bytes;
    // Count of bytes already handed out. It moves forward only, so a source can be read through
    // once.
    std::size_t at = 0;
    explicit StringSource(std::string b) : bytes(std::move(b)) {}
    std::uint64_t length() const override { return bytes.size(); }
    // Copies the smaller of the buffer's room and what is left, so at cannot pass the size and the
    // subtraction cannot wrap. Once everything is handed out it returns 0.
    std::size_t read(char* buffer, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return n;
    }
};

// The upload exactly as Tivolen sends it: head and body from the client's own request code.
std::string ClientUploadBytes(std::uint16_t port, const std::string& png,
                              const std::string& ansiName = "T-001.png", std::string_view cookie = {}) {
    tivolen::output::LocalTime now;
    now.year = 2026;
    now.month = 12;
    now.day = 14;
    now.hour = 21;
    const auto body = tivolen::output::MakeMultipartBody(now, ansiName, png.size());
    // The head and the source below are built from the same body description, so the boundary and
    // length announced in the head belong to the bytes that follow.
    std::string bytes = tivolen::output::UploadRequestHead({"127.0.0.1", port}, body, cookie);
    StringSource file(png);
    tivolen::output::MultipartSource source(body, file);
    // The body is drained in pieces of up to 4096 bytes until a read gives 0, with the PNG bytes
    // drawn from file along the way.
    char buf[4096];
    while (std::size_t n = source.read(buf, sizeof buf)) bytes.append(buf, n);
    return bytes;
}

// Returns the whole key, which is the id, a '~' and the claim. Tests cut it at '~' or at kIdLength
// when they need the id alone, and take an empty result as the sign that the upload was refused.
std::string KeyOf(const std::string& reply) {
    return Between(reply, "[OK:", "]");
}

// Upload replies are compared byte for byte, so expected texts written here in UTF-8 have to be
// converted first.
std::string Cp949(const std::string& utf8) {
    return FromUtf8(utf8, "CP949");
}

std::string Sha256(const std::string& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    // Two digits for each byte and one final NUL. Each snprintf writes three bytes, and the next
    // pair overwrites the terminator of the one before, so the last NUL lands on the final
    // element.
    char hex[2 * SHA256_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

// The fixture carries no data of its own. Each test starts a WarehouseProcess with the options it
// needs, and the tests that count files, images or metrics rely on that process beginning with an
// empty store.
class Warehouse : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so libcurl is set up before a handle is made
    // and before a test starts threads.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

TEST_F(Warehouse, ClientRequestBytesStoreTheImageAndKeepTheConnection) {
    WarehouseProcess server;
    const std::string png = MakePng(200, 120);
    RawClient client(server.port());
    ASSERT_TRUE(client.send(ClientUploadBytes(server.port(), png)));
    const std::string reply = client.readReply();
    // rfind with position 0 can match at the start only, which makes this a test for a prefix.
    ASSERT_EQ(reply.rfind("HTTP/1.0 200", 0), 0u) << reply;
    // HTTP/1.0 with "Connection: keep-alive" is answered in kind.
    EXPECT_NE(reply.find("Connection: keep-alive"), std::string::npos) << reply;
    const std::string key = KeyOf(reply);
    // Only the id may go into paths and page addresses. The claim after '~' has the same length,
    // hence the size of 2 * kIdLength + 1 checked below.
    const std::string id = key.substr(0, key.find('~'));
    ASSERT_TRUE(IsToken(id)) << reply;
    ASSERT_EQ(key.size(), 2 * kIdLength + 1);

    // The same connection serves the next request.
    ASSERT_TRUE(client.send("GET /i/" + id + ".png HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    const std::string raw = client.readReply();
    // The head ends at the first blank line. Adding 4 steps over its two CR LF pairs and leaves
    // the image bytes, which must equal the upload exactly.
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), png);

    Http http;
    const Reply viewer = http.get(server.url("/?pk=" + id));
    EXPECT_EQ(viewer.status, 200);
    EXPECT_NE(viewer.body.find("T-001.png"), std::string::npos);
    EXPECT_NE(viewer.body.find("200 × 120"), std::string::npos);
}

TEST_F(Warehouse, OrdinaryClientsUploadToo) {
    WarehouseProcess server;
    Http http;
    const std::string png = MakePng(33, 17, 5);
    // Covers a body whose length is declared in the head and one sent in chunks, where the total
    // is known only at the end.
    for (bool chunked : {false, true}) {
        const Reply r = http.upload(server.url("/upload2.php"), png, "userfile", "캡쳐 1.png", chunked);
        EXPECT_EQ(r.status, 200);
        const std::string key = KeyOf(r.body);
        ASSERT_FALSE(key.empty()) << r.body;
        const std::string id = key.substr(0, key.find('~'));
        EXPECT_EQ(http.get(server.url("/i/" + id + ".png")).body, png);
        // curl sends the name in UTF-8: shown as it was.
        EXPECT_NE(http.get(server.url("/?pk=" + id)).body.find("캡쳐 1.png"), std::string::npos);
    }
}

// The id does not follow from the content alone: equal bytes stored twice get two ids, so each
// upload can be owned and deleted separately.
TEST_F(Warehouse, SameFileTwiceGivesTwoKeys) {
    WarehouseProcess server;
    Http http;
    const std::string png = MakePng(10, 10);
    const std::string a = KeyOf(http.upload(server.url("/upload2.php"), png).body);
    const std::string b = KeyOf(http.upload(server.url("/upload2.php"), png).body);
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a.substr(0, kIdLength), b.substr(0, kIdLength));
}

TEST_F(Warehouse, RejectionsAnswerInKoreanCp949AndStoreNothing) {
    WarehouseProcess server({"--max-pixels", "1000000"});
    Http http;
    const std::string png = MakePng(40, 30);
    struct C {
        const char* name;
        std::string bytes;
        std::string field;
        std::string message;
    };
    // The limit is 1,000,000 pixels. 1200 × 1000 is 1,200,000 and 20000 × 20000 is 400,000,000, so
    // both are refused for their size. 500 × 500 is 250,000, which passes that check and leaves
    // the short image data as the reason for refusal.
    const std::vector<C> cases = {
        {"no userfile part", png, "picture", "업로드할 파일(userfile)이 없습니다."},
        {"not a PNG", "GIF89a not really", "userfile", "올바른 PNG 이미지가 아닙니다."},
        {"truncated PNG", png.substr(0, png.size() - 30), "userfile", "올바른 PNG 이미지가 아닙니다."},
        {"too many pixels", MakePng(1200, 1000), "userfile",
         "이미지의 픽셀 수가 너무 많습니다. (최대 1,000,000 픽셀)"},
        {"pixel bomb", BombPng(20000, 20000, 1), "userfile",
         "이미지의 픽셀 수가 너무 많습니다. (최대 1,000,000 픽셀)"},
        {"image data cut short", BombPng(500, 500, 20), "userfile", "올바른 PNG 이미지가 아닙니다."},
    };
    for (const C& c : cases) {
        const Reply r = http.upload(server.url("/upload2.php"), c.bytes, c.field);
        // A refused upload still answers 200. The outcome is told by the body, "[ERR:...]" here
        // against "[OK:...]" for a stored image.
        EXPECT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(r.body, Cp949("[ERR:" + c.message + "]")) << c.name;
        EXPECT_NE(r.header("content-type").find("EUC-KR"), std::string::npos);
    }
    // A form whose body ends before its closing boundary (the declared length is honest).
    const std::string full = ClientUploadBytes(server.port(), png);
    const std::string body = full.substr(full.find("\r\n\r\n") + 4);
    // Dropping 40 bytes takes away the end of the closing boundary. As Content-Length states the
    // shortened size, the server has received all it was promised and must judge the form instead
    // of waiting for more.
    const std::string cut = body.substr(0, body.size() - 40);
    RawClient raw(server.port());
    raw.send("POST /upload2.php HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" +
             Between(full, "boundary=", "\r\n") + "\r\nContent-Length: " + std::to_string(cut.size()) +
             "\r\n\r\n" + cut);
    // The request is HTTP/1.0 without keep-alive, so the server closes after its reply and that
    // ends the read.
    EXPECT_NE(raw.readUntilClosed().find(Cp949("[ERR:업로드 요청이 올바르지 않습니다.]")), std::string::npos);

    EXPECT_TRUE(server.files("images").empty());
    // Polled rather than checked once, since the temporary file may go a moment after the reply
    // has arrived.
    EXPECT_TRUE(WaitFor([&] { return server.files("spool").empty(); }));
}

TEST_F(Warehouse, TooLargeIsRefusedFromContentLengthAlone) {
    WarehouseProcess server({"--max-upload-mb", "1"});
    RawClient client(server.port());
    // Only the head: the reply must come without a byte of the body.
    ASSERT_TRUE(
        client.send("POST /upload2.php HTTP/1.0\r\nConnection: keep-alive\r\n"
                    "Content-Type: multipart/form-data; boundary=xyz\r\nContent-Length: 1073741824\r\n\r\n"));
    // The head announces 1 GiB against a limit of 1 MB. With no body sent, a server that waited
    // for data before deciding would let these five seconds run out.
    const std::string reply = client.readReply(5s);
    EXPECT_NE(reply.find(Cp949("[ERR:파일이 너무 큽니다. (최대 1 MB)]")), std::string::npos) << reply;

    // A chunked body that grows past the limit is cut off with the same message.
    Http http;
    // 3 << 20 is 3 MiB, and a chunked request announces no total, so the limit has to be applied
    // while the bytes arrive. The content is no PNG either, yet the size message is the one
    // expected.
    const Reply r =
        http.upload(server.url("/upload2.php"), std::string(3 << 20, 'x'), "userfile", "a.png", true);
    EXPECT_EQ(r.body, Cp949("[ERR:파일이 너무 큽니다. (최대 1 MB)]"));
    EXPECT_TRUE(WaitFor([&] { return server.files("spool").empty(); }));
}

// The three uploads come from one address in quick succession. With a limit of 2 the third is
// refused although its image is valid, and the message asks the sender to wait.
TEST_F(Warehouse, RateLimitPerAddress) {
    WarehouseProcess server({"--rate-limit", "2"});
    Http http;
    const std::string png = MakePng(8, 8);
    EXPECT_FALSE(KeyOf(http.upload(server.url("/upload2.php"), png).body).empty());
    EXPECT_FALSE(KeyOf(http.upload(server.url("/upload2.php"), png).body).empty());
    EXPECT_EQ(http.upload(server.url("/upload2.php"), png).body,
              Cp949("[ERR:업로드가 너무 잦습니다. 잠시 후 다시 올려 주세요.]"));
}

TEST_F(Warehouse, DailyQuotaPerAddress) {
    WarehouseProcess server({"--daily-quota-mb", "1"});
    Http http;
    const std::string big = MakeNoisyPng(400, 300);  // about 360 KB
    // Six files of more than 300,000 bytes come to over 1,800,000, well past the quota of 1 MB. An
    // image that compressed better might never reach the quota in six rounds, and the last reply
    // would then be a success.
    ASSERT_GT(big.size(), 300000u);
    int ok = 0;
    std::string last;
    for (int i = 0; i < 6; ++i) {
        last = http.upload(server.url("/upload2.php"), big).body;
        if (!KeyOf(last).empty()) ++ok;
    }
    // How many uploads fit is left open: at least one must be stored, and the sixth must be
    // refused with the quota message.
    EXPECT_GE(ok, 1);
    EXPECT_LT(ok, 6);
    EXPECT_EQ(last, Cp949("[ERR:오늘 올릴 수 있는 용량을 모두 썼습니다.]"));
}

TEST_F(Warehouse, UploadAllowAndTrustedProxies) {
    const std::string png = MakePng(8, 8);
    {
        WarehouseProcess server({"--upload-allow", "10.1.0.0/16"});
        Http http;
        EXPECT_EQ(http.upload(server.url("/upload2.php"), png).body,
                  Cp949("[ERR:이 주소에서는 업로드할 수 없습니다.]"));
        // A forwarded address counts only from a trusted proxy.
        EXPECT_EQ(http.upload(server.url("/upload2.php"), png, "userfile", "a.png", false,
                              {"X-Forwarded-For: 10.1.2.3"})
                      .body,
                  Cp949("[ERR:이 주소에서는 업로드할 수 없습니다.]"));
        // Viewing needs the key only.
        EXPECT_EQ(http.get(server.url("/")).status, 200);
    }
    {
        WarehouseProcess server({"--upload-allow", "10.1.0.0/16", "--trusted-proxies", "127.0.0.1/32"});
        Http http;
        EXPECT_FALSE(KeyOf(http.upload(server.url("/upload2.php"), png, "userfile", "a.png", false,
                                       {"X-Forwarded-For: 10.1.2.3"})
                               .body)
                         .empty());
        EXPECT_EQ(http.upload(server.url("/upload2.php"), png, "userfile", "a.png", false,
                              {"X-Forwarded-For: 8.8.8.8"})
                      .body,
                  Cp949("[ERR:이 주소에서는 업로드할 수 없습니다.]"));
        // The forwarded address is also what is recorded with the image. The tool reads the store
        // here while the server is still running.
        EXPECT_NE(server.tool("list").find("10.1.2.3"), std::string::npos);
    }
}

TEST_F(Warehouse, RawImageCachingRangesAndHead) {
    WarehouseProcess server;
    Http http;
    const std::string png = MakePng(50, 40);
    const std::string id = KeyOf(http.upload(server.url("/upload2.php"), png).body).substr(0, kIdLength);
    const std::string url = server.url("/i/" + id + ".png");

    const Reply full = http.get(url);
    EXPECT_EQ(full.status, 200);
    EXPECT_EQ(full.body, png);
    EXPECT_EQ(full.header("content-type"), "image/png");
    EXPECT_EQ(full.header("content-length"), std::to_string(png.size()));
    EXPECT_EQ(full.header("cache-control"), "public, max-age=31536000, immutable");
    const std::string etag = full.header("etag");
    ASSERT_EQ(etag.front(), '"');

    // The last argument asks for HEAD. The reply must announce the same length as GET does and yet
    // carry no body.
    const Reply head = http.get(url, {}, true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), std::to_string(png.size()));
    EXPECT_TRUE(head.body.empty());

    // The tag goes back exactly as it was received, quotes included. A match answers 304, and a
    // different tag gets the image again with 200.
    EXPECT_EQ(http.get(url, {"If-None-Match: " + etag}).status, 304);
    EXPECT_EQ(http.get(url, {"If-None-Match: \"other\""}).status, 200);

    struct R {
        std::string range;
        long status;
        std::string body;
        // Empty for the rows that answer with the whole file, where no Content-Range is expected.
        std::string contentRange;
    };
    // Positions count from 0 and include both ends, so "0-7" is 8 bytes, and "-12" begins at size
    // - 12. A start equal to the size is one past the last byte and gives 416 with just the total.
    // A reversed or a multiple range is ignored, and the whole file comes with 200.
    const std::string n = std::to_string(png.size());
    for (const R& r : std::vector<R>{
             {"bytes=0-7", 206, png.substr(0, 8), "bytes 0-7/" + n},
             {"bytes=10-", 206, png.substr(10), "bytes 10-" + std::to_string(png.size() - 1) + "/" + n},
             {"bytes=-12", 206, png.substr(png.size() - 12),
              "bytes " + std::to_string(png.size() - 12) + "-" + std::to_string(png.size() - 1) + "/" + n},
             {"bytes=" + n + "-", 416, "", "bytes */" + n},
             {"bytes=5-2", 200, png, ""},
             {"bytes=0-1,4-5", 200, png, ""},
         }) {
        const Reply got = http.get(url, {"Range: " + r.range});
        EXPECT_EQ(got.status, r.status) << r.range;
        // The empty body in the 416 row is a placeholder, so it is not compared with what the
        // server sends.
        if (r.status != 416) {
            EXPECT_EQ(got.body, r.body) << r.range;
        }
        EXPECT_EQ(got.header("content-range"), r.contentRange) << r.range;
    }
    // The query alone turns the same address into a download with a file name.
    const Reply download = http.get(url + "?download=1");
    EXPECT_NE(download.header("content-disposition").find("attachment; filename=\"capture.png\""),
              std::string::npos);
}

TEST_F(Warehouse, ViewerPageAndItsPreview) {
    // The links in the page must use this address and not the one the test connects to; the
    // data-link and og:image pieces below check it.
    WarehouseProcess server({"--public-url", "http://img.test.example"});
    Http http;
    const std::string png = MakePng(2500, 6000);  // a tall page capture
    const std::string id =
        KeyOf(http.upload(server.url("/upload2.php"), png, "userfile", "page.png").body).substr(0, kIdLength);
    const Reply page = http.get(server.url("/?pk=" + id));
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(page.header("referrer-policy"), "no-referrer");
    EXPECT_NE(page.header("content-security-policy").find("default-src 'none'"), std::string::npos);
    for (const std::string& piece :
         {std::string("링크 복사"), std::string("2500 × 6000"), std::string("page.png"),
          "data-link=\"http://img.test.example/?pk=" + id + "\"",
          "<meta property=\"og:image\" content=\"http://img.test.example/t/" + id + ".png\">",
          std::string("twitter:card"), std::string("download=\"page.png\"")})
        EXPECT_NE(page.body.find(piece), std::string::npos) << piece;
    // No inline script or style for the policy to forbid; no delete button for a stranger.
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    EXPECT_EQ(page.body.find("style="), std::string::npos);
    EXPECT_EQ(page.body.find("삭제"), std::string::npos);

    const Reply preview = http.get(server.url("/t/" + id + ".png"));
    ASSERT_EQ(preview.status, 200);
    // Scaled whole to a height of 1200, a 2500 × 6000 image would be 500 wide. The expected 1200 ×
    // 1200 shows that a tall capture gets a square preview, not merely a smaller copy.
    const auto check = tivolen::server::CheckPngBytes(preview.body, {}, false);
    EXPECT_EQ(check.width, 1200u);
    EXPECT_EQ(check.height, 1200u);
    // With no inline script or style in the page, its behaviour and looks depend on these two
    // files being served.
    EXPECT_EQ(http.get(server.url("/static/viewer.js")).status, 200);
    EXPECT_EQ(http.get(server.url("/static/viewer.css")).status, 200);
}

TEST_F(Warehouse, UnknownKeysAndPathTricksGive404) {
    WarehouseProcess server;
    Http http;
    const std::string png = MakePng(8, 8);
    // One real image is stored first, so the 404s below cannot come from an empty store.
    ASSERT_FALSE(KeyOf(http.upload(server.url("/upload2.php"), png).body).empty());
    // The targets mix a well-formed but unknown id, paths that climb out of the folder both
    // plainly and percent-encoded, a NUL, a key of 5000 characters and an empty key.
    for (const std::string& target :
         {std::string("/?pk=AAAAAAAAAAAAAAAAAAAAAA"), std::string("/?pk=../../etc/passwd"),
          std::string("/?pk=..%2F..%2Fwarehouse.db"), std::string("/?pk=%00"),
          std::string("/?pk=") + std::string(5000, 'A'), std::string("/i/../warehouse.db"),
          std::string("/i/..%2Fwarehouse.db.png"), std::string("/i/AAAAAAAAAAAAAAAAAAAAAA.png"),
          std::string("/t/%2e%2e.png"), std::string("/images/"), std::string("/releases/../warehouse.db"),
          std::string("/?pk=")}) {
        const Reply r = http.get(server.url(target));
        EXPECT_EQ(r.status, 404) << target;
        // An SQLite database file begins with that word, so finding it would mean that
        // warehouse.db itself had been sent.
        EXPECT_EQ(r.body.find("SQLite"), std::string::npos) << target;
        // The same text is expected for each target, so the reply does not tell a malformed key
        // from an unknown one.
        EXPECT_NE(r.body.find("이미지를 찾을 수 없습니다"), std::string::npos) << target;
    }
}

// Follows one image from upload through claim to deletion with two browsers. The owner's Http
// object must be the same one throughout, because it holds the cookie that the viewer page and the
// delete form depend on.
TEST_F(Warehouse, OwnerClaimsOnceAndDeletes) {
    WarehouseProcess server;
    Http owner;
    const std::string png = MakePng(30, 30);
    const std::string key = KeyOf(owner.upload(server.url("/upload2.php"), png).body);
    const std::string id = key.substr(0, kIdLength);

    // The first visit with the claim sets the owner cookie and moves to the plain address.
    const Reply first = owner.get(server.url("/?pk=" + key));
    EXPECT_EQ(first.status, 303);
    EXPECT_EQ(first.header("location"), "/?pk=" + id);
    // HttpOnly keeps the cookie from scripts, and SameSite=Strict keeps browsers from sending it
    // with requests that start on another site.
    const std::string cookie = first.header("set-cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

    // The claim works once: a second browser using the same owner link gets no cookie.
    Http stranger;
    const Reply again = stranger.get(server.url("/?pk=" + key));
    // A claim already used is still redirected to the plain address, so the visitor reaches the
    // image but receives no ownership.
    EXPECT_EQ(again.status, 303);
    EXPECT_EQ(again.header("set-cookie"), "");
    const Reply strangerPage = stranger.get(server.url("/?pk=" + id));
    EXPECT_EQ(strangerPage.body.find("삭제"), std::string::npos);

    const Reply page = owner.get(server.url("/?pk=" + id));
    ASSERT_NE(page.body.find(">삭제</button>"), std::string::npos);
    // The token is read from the owner's own page, since the delete form has to send it back along
    // with the key.
    const std::string csrf = Between(page.body, "name=\"csrf\" value=\"", "\"");
    ASSERT_FALSE(csrf.empty());

    // A second upload claimed in the same browser keeps the one cookie and is owned as well.
    const std::string key2 = KeyOf(owner.upload(server.url("/upload2.php"), MakePng(9, 9)).body);
    const std::string id2 = key2.substr(0, kIdLength);
    // The whole header is compared, so the second claim must repeat the same cookie value. A new
    // value would replace the first in the browser and lose the first image.
    EXPECT_EQ(owner.get(server.url("/?pk=" + key2)).header("set-cookie"), cookie);
    EXPECT_NE(owner.get(server.url("/?pk=" + id2)).body.find(">삭제</button>"), std::string::npos);
    // Its token does not delete the first image.
    const std::string csrf2 =
        Between(owner.get(server.url("/?pk=" + id2)).body, "name=\"csrf\" value=\"", "\"");
    // The cookie is right and the token is genuine, but it was issued for id2. The 403 shows that
    // a token is tied to one image.
    EXPECT_EQ(owner.postForm(server.url("/delete"), "pk=" + id + "&csrf=" + csrf2).status, 403);

    // Without the token, or without the cookie, nothing is deleted.
    EXPECT_EQ(owner.postForm(server.url("/delete"), "pk=" + id + "&csrf=wrong").status, 403);
    // Here the token is the right one, but this browser has no owner cookie.
    EXPECT_EQ(stranger.postForm(server.url("/delete"), "pk=" + id + "&csrf=" + csrf).status, 403);
    // Confirms that the refused attempts left the image in place; otherwise the 404s after the
    // real deletion would prove nothing.
    EXPECT_EQ(owner.get(server.url("/i/" + id + ".png")).status, 200);

    const Reply deleted = owner.postForm(server.url("/delete"), "pk=" + id + "&csrf=" + csrf);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_NE(deleted.body.find("삭제했습니다"), std::string::npos);
    // The page, the image and its preview must all be gone, while the second image of the same
    // owner stays.
    EXPECT_EQ(owner.get(server.url("/?pk=" + id)).status, 404);
    EXPECT_EQ(owner.get(server.url("/i/" + id + ".png")).status, 404);
    EXPECT_EQ(owner.get(server.url("/t/" + id + ".png")).status, 404);
    EXPECT_EQ(owner.get(server.url("/i/" + id2 + ".png")).status, 200);
    // Looks for the id anywhere in a name, so files derived from the image are covered along with
    // the image.
    for (const std::string& name : server.files("images"))
        EXPECT_EQ(name.find(id), std::string::npos) << name;
    // The log holds neither the claim nor the cookie.
    const std::string log = server.log();
    // Skipping the id and the '~' leaves the claim. The check after it looks for the id.
    EXPECT_EQ(log.find(key.substr(kIdLength + 1)), std::string::npos);
    EXPECT_EQ(log.find(id), std::string::npos);
}

TEST_F(Warehouse, ClaimExpires) {
    WarehouseProcess server({"--claim-minutes", "0"});
    Http owner;
    const std::string key = KeyOf(owner.upload(server.url("/upload2.php"), MakePng(8, 8)).body);
    // Zero minutes: the claim runs out when the second of the upload has passed.
    const std::time_t uploaded = std::time(nullptr);
    // std::time counts whole seconds, and uploaded is read after the reply, so it is not earlier
    // than the second of the upload. The wait lasts about a second at most, well inside the 3 s
    // allowed.
    ASSERT_TRUE(WaitFor([&] { return std::time(nullptr) > uploaded; }, 3s));
    const Reply r = owner.get(server.url("/?pk=" + key));
    // An expired claim behaves like a used one: the redirect still comes, without a cookie.
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("set-cookie"), "");
}

TEST_F(Warehouse, NoticeTable) {
    WarehouseProcess server(
        {"--latest-version", "2.16", "--download-url", "http://dl.example/tivolen-2.16-setup.exe"});
    Http http;
    struct C {
        std::string query;
        std::string body;
    };
    // Version parts are compared as numbers: 2.9 is older than 2.16 and gets the notice, although
    // it would sort after it as text, while 2.100 is newer and gets none. An equal, unreadable or
    // missing version also gets an empty body.
    for (const C& c : std::vector<C>{{"?VER=2.15", "<url>http://dl.example/tivolen-2.16-setup.exe</url>"},
                                     {"?VER=2.9", "<url>http://dl.example/tivolen-2.16-setup.exe</url>"},
                                     {"?VER=2.16", ""},
                                     {"?VER=2.100", ""},
                                     {"?VER=abc", ""},
                                     {"", ""}}) {
        const Reply r = http.get(server.url("/tivolen.php" + c.query));
        EXPECT_EQ(r.status, 200) << c.query;
        EXPECT_EQ(r.body, c.body) << c.query;
    }
    // Without a configured latest version there is nothing to offer, so even 1.0 gets an empty
    // reply.
    WarehouseProcess unset;
    EXPECT_EQ(http.get(unset.url("/tivolen.php?VER=1.0")).body, "");
}

TEST_F(Warehouse, HomepageOffersReleasesWithTheirSums) {
    const std::string releases = TempFolder("releases");
    const std::string installer = "MZ installer bytes";
    WriteFile(releases + "/tivolen-2.15-setup.exe", installer);
    WriteFile(releases + "/tivolen-2.15-win64.zip", "PK zip bytes");
    // A file in the folder whose name does not fit the release pattern is neither listed on the
    // page nor served when asked for by name.
    WriteFile(releases + "/notes.txt", "not offered");
    WarehouseProcess server({"--releases", releases});
    Http http;
    // The home page must offer the same content when a client adds its version to the address.
    for (const char* target : {"/", "/?VER=2.15"}) {
        const Reply home = http.get(server.url(target));
        EXPECT_EQ(home.status, 200);
        EXPECT_NE(home.body.find("tivolen-2.15-setup.exe"), std::string::npos);
        EXPECT_NE(home.body.find(Sha256(installer)), std::string::npos);
        EXPECT_NE(home.body.find(Sha256("PK zip bytes")), std::string::npos);
        EXPECT_EQ(home.body.find("notes.txt"), std::string::npos);
        // These are arguments of the Windows reg command. They must name the host and port of this
        // very server, so the port is taken from the running process.
        EXPECT_NE(home.body.find("/v UPLOADHOST /t REG_SZ /d 127.0.0.1:" + std::to_string(server.port())),
                  std::string::npos);
    }
    EXPECT_EQ(http.get(server.url("/releases/tivolen-2.15-setup.exe")).body, installer);
    EXPECT_EQ(http.get(server.url("/releases/notes.txt")).status, 404);
}

TEST_F(Warehouse, HealthAndMetrics) {
    WarehouseProcess server;
    Http http;
    EXPECT_EQ(http.get(server.url("/healthz")).status, 200);
    http.upload(server.url("/upload2.php"), MakePng(8, 8));
    // Not a PNG, so it raises the not_png counter and leaves the number of stored images at 1.
    http.upload(server.url("/upload2.php"), "nope");
    const std::string m = http.get(server.url("/metrics")).body;
    // The newline belongs to the search: without it, "1" would also match 10 or 17.
    EXPECT_NE(m.find("tivolen_warehouse_uploads_total{outcome=\"ok\"} 1\n"), std::string::npos) << m;
    EXPECT_NE(m.find("tivolen_warehouse_uploads_total{outcome=\"not_png\"} 1\n"), std::string::npos);
    EXPECT_NE(m.find("tivolen_warehouse_storage_images 1\n"), std::string::npos);
    // Histogram buckets are cumulative, and +Inf takes in each observation, so the stored and the
    // refused upload together make 2.
    EXPECT_NE(m.find("tivolen_warehouse_request_duration_seconds_bucket{route=\"upload\",le=\"+Inf\"} 2"),
              std::string::npos);

    // Storage that cannot be written: unhealthy.
    std::filesystem::permissions(server.data() + "/spool",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Root may write regardless of the permission bits, so the 503 can be expected from an
    // ordinary user only.
    if (::geteuid() != 0) {
        EXPECT_EQ(http.get(server.url("/healthz")).status, 503);
    }
    // Gives the folder its write permission back so that its contents can be removed again after
    // the test.
    std::filesystem::permissions(server.data() + "/spool", std::filesystem::perms::owner_all);
}

TEST_F(Warehouse, RestartKeepsEveryImage) {
    WarehouseProcess server;
    Http http;
    std::vector<std::pair<std::string, std::string>> stored;
    for (int i = 0; i < 5; ++i) {
        // Width and seed change with i, so the five images differ and a mix-up between ids would
        // show.
        const std::string png = MakePng(20 + i, 10, i);
        stored.emplace_back(KeyOf(http.upload(server.url("/upload2.php"), png).body).substr(0, kIdLength),
                            png);
    }
    // SIGTERM must end the server in an orderly way with exit code 0. kill returns the wait
    // status, from which WEXITSTATUS takes the code.
    EXPECT_EQ(WEXITSTATUS(server.kill(SIGTERM)), 0);
    server.start();
    for (const auto& [id, png] : stored) EXPECT_EQ(http.get(server.url("/i/" + id + ".png")).body, png);
}

TEST_F(Warehouse, KilledAtAnyPointLeavesWholeImagesOrNothing) {
    const std::string png = MakePng(300, 200);
    WarehouseProcess server;
    Http http;
    const std::string keep = KeyOf(http.upload(server.url("/upload2.php"), png).body).substr(0, kIdLength);
    const std::string request = ClientUploadBytes(server.port(), png);
    // Offset of the first body byte. Half of it falls inside the head, and adding half the PNG
    // size falls inside the image data.
    const std::size_t headEnd = request.find("\r\n\r\n") + 4;

    // Mid-head, mid-body, and whole body sent with no wait for the reply.
    for (std::size_t cut : {headEnd / 2, headEnd + png.size() / 2, request.size()}) {
        {
            RawClient client(server.port());
            client.send(std::string_view(request).substr(0, cut));
            // Gives the upload up to 300 ms to reach the spool folder. The result is ignored,
            // because a request cut inside its head need not create a file there. The complete
            // request is not waited for, so the kill can hit at whatever stage it has reached.
            if (cut < request.size()) WaitFor([&] { return !server.files("spool").empty(); }, 300ms);
            // SIGKILL cannot be caught, so the server gets no chance to tidy up; whatever it
            // leaves behind must be handled by the next start.
            server.kill(SIGKILL);
        }
        server.start();
        EXPECT_TRUE(server.files("spool").empty());
        // Every file has a row and every row a whole file.
        const std::string list = server.tool("list");
        // File names begin with the id, and so do the rows of the list, which lets the two be
        // matched in both directions.
        for (const std::string& name : server.files("images"))
            EXPECT_NE(list.find(name.substr(0, kIdLength)), std::string::npos) << name;
        std::istringstream rows(list);
        std::string line;
        while (std::getline(rows, line)) {
            const std::string id = line.substr(0, kIdLength);
            // Each upload in this test sends the same PNG, so every listed row can be compared
            // with it, including one stored just before the kill.
            EXPECT_EQ(http.get(server.url("/i/" + id + ".png")).body, png) << id;
        }
    }

    // Killed after the files were written but before the row: the files go at the next start.
    server.kill(SIGKILL);
    server.start({{"TIVOLEN_WAREHOUSE_TEST_CRASH", "before-row"}});
    {
        RawClient client(server.port());
        client.send(request);
        client.readUntilClosed(5s);
    }
    // The server ends by itself at the chosen point, so its exit is waited for instead of being
    // brought about by kill.
    EXPECT_TRUE(WaitFor([&] { return !server.running(); }));
    EXPECT_FALSE(server.files("images").empty());
    server.start();
    for (const std::string& name : server.files("images")) EXPECT_EQ(name.substr(0, kIdLength), keep) << name;
    // Clearing away files without a row must leave the image that has one untouched.
    EXPECT_EQ(http.get(server.url("/i/" + keep + ".png")).body, png);
}

TEST_F(Warehouse, SlowAndStalledClientsAreCutOff) {
    // The whole test has to fit these limits: 2 s for a head, 2 s without progress and 4 s for a
    // body.
    WarehouseProcess server({"--header-timeout", "2", "--stall-timeout", "2", "--body-timeout", "4"});
    const auto start = std::chrono::steady_clock::now();
    // A head trickled a byte at a time never completes.
    RawClient slowHead(server.port());
    // Written by the test and read by the trickling thread, hence atomic.
    std::atomic<bool> stop{false};
    // More than 1,000 bytes at 200 ms each would take over 200 s. Bytes keep coming far more often
    // than every 2 s, so a limit on pauses would not catch this client; the time allowed for the
    // head as a whole must.
    std::thread trickle([&] {
        const std::string head = "POST /upload2.php HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(1000, 'a');
        for (char c : head) {
            // The loop ends when the test sets stop or when sending fails because the server has
            // closed the connection.
            if (stop || !slowHead.send(std::string(1, c))) return;
            std::this_thread::sleep_for(200ms);
        }
    });
    // A body that stops half-way.
    RawClient stalled(server.port());
    const std::string png = MakePng(200, 200);
    const std::string request = ClientUploadBytes(server.port(), png);
    stalled.send(std::string_view(request).substr(0, request.size() / 2));
    stalled.readUntilClosed(8s);
    // EXPECT and not ASSERT: an early return here would destroy a thread that is still joinable,
    // which calls std::terminate.
    EXPECT_TRUE(stalled.closed());
    slowHead.readUntilClosed(8s);
    EXPECT_TRUE(slowHead.closed());
    stop = true;
    // The thread uses slowHead and stop by reference, so it must be finished before they go out of
    // scope.
    trickle.join();
    // Both clients run side by side, so their time limits overlap rather than add up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 9s);
    EXPECT_TRUE(WaitFor([&] { return server.files("spool").empty(); }));
    EXPECT_TRUE(server.files("images").empty());
}

TEST_F(Warehouse, OversizedHeadsAndConnectionFloods) {
    WarehouseProcess server({"--max-connections-per-address", "4"});
    {
        // Kept in its own block so that this connection is closed before the four below are held.
        RawClient big(server.port());
        big.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n");
        const std::string reply = big.readUntilClosed(5s);
        EXPECT_TRUE(big.closed());
        // 431 is the status for request header fields that are too large. The head carries a field
        // of 100,000 characters, and the connection must be closed after the reply.
        EXPECT_EQ(reply.rfind("HTTP/1.1 431", 0), 0u) << reply.substr(0, 100);
    }
    // Owning the clients here keeps their connections open until clear, and four of them use up
    // the limit.
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<RawClient>(server.port()));
    Http http;
    // Give the server a moment to count them, then the fifth is turned away.
    ASSERT_TRUE(WaitFor([&] {
        // Each attempt opens a new extra connection, which counts as turned away when the server
        // closes it within 300 ms. If it stays open, it is dropped at the end of the attempt and
        // another is tried.
        RawClient extra(server.port());
        extra.readUntilClosed(300ms);
        return extra.closed();
    }));
    held.clear();
    EXPECT_TRUE(WaitFor([&] {
        // The server may need a moment to notice that the held connections are gone. Until then a
        // request can fail with an exception, which counts as a reason to try again.
        try {
            return http.get(server.url("/healthz")).status == 200;
        } catch (const std::exception&) {
            return false;
        }
    }));
}

TEST_F(Warehouse, SigtermFinishesTheUploadInFlight) {
    WarehouseProcess server;
    const std::string png = MakePng(400, 300);
    const std::string request = ClientUploadBytes(server.port(), png);
    RawClient client(server.port());
    client.send(std::string_view(request).substr(0, request.size() / 2));
    // Sends nothing at all. An open connection without a request must not hold up the shutdown and
    // has to be closed by it.
    RawClient idle(server.port());
    // The signal must find the upload under way. Without this wait it could arrive before the
    // server had read the first half, and the test would show nothing about uploads in flight.
    ASSERT_TRUE(WaitFor([&] { return !server.files("spool").empty(); }));
    // kill waits for the server to exit, and the server waits for the upload, so it runs in a
    // thread of its own while this one sends the rest.
    std::thread term([&] { server.kill(SIGTERM, 15s); });
    // It stops accepting at once...
    EXPECT_TRUE(WaitFor([&] {
        // Constructing a RawClient throws once the port refuses connections, which is the sign
        // waited for here.
        try {
            RawClient late(server.port());
            return false;
        } catch (const std::exception&) {
            return true;
        }
    }));
    // ...and still takes the rest of the upload in flight.
    client.send(std::string_view(request).substr(request.size() / 2));
    const std::string reply = client.readReply();
    // After the join the server has had its time to exit, so its state and its files can be
    // examined.
    term.join();
    EXPECT_FALSE(KeyOf(reply).empty()) << reply;
    idle.readUntilClosed(2s);
    EXPECT_TRUE(idle.closed());
    EXPECT_FALSE(server.running());
    EXPECT_EQ(server.files("images").size(), 1u);
}

TEST_F(Warehouse, CommandLineTools) {
    WarehouseProcess server;
    Http http;
    const std::string a = KeyOf(http.upload(server.url("/upload2.php"), MakePng(8, 8, 1)).body);
    const std::string b = KeyOf(http.upload(server.url("/upload2.php"), MakePng(8, 8, 2)).body);
    // From here on the server is stopped, and the tools work on the stored data by themselves.
    server.kill(SIGTERM);
    const std::string list = server.tool("list");
    EXPECT_NE(list.find(a.substr(0, kIdLength)), std::string::npos);
    EXPECT_NE(list.find(b.substr(0, kIdLength)), std::string::npos);
    EXPECT_NE(server.tool("stats").find("images 2\n"), std::string::npos);
    // Starts at -1 so that an exit code that was not filled in cannot pass for 0.
    int rc = -1;
    server.tool("delete " + a, &rc);  // the owner link works as well as the plain key
    EXPECT_EQ(rc, 0);
    // The image is already gone, so the same command now reports failure with 1.
    server.tool("delete " + a, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(server.tool("list").find(a.substr(0, kIdLength)), std::string::npos);
    // One of the two images was deleted above. The remaining one is fresh, so an age of 1 spares
    // it and an age of 0 removes it, which gives "purged 0" and then "purged 1".
    EXPECT_NE(server.tool("purge --older-than 1").find("purged 0"), std::string::npos);
    EXPECT_NE(server.tool("purge --older-than 0").find("purged 1"), std::string::npos);
    // Purging must remove the files as well as the entries in the list.
    EXPECT_TRUE(server.files("images").empty());
    EXPECT_NE(server.tool("--help").find("--port-file"), std::string::npos);
}

}  // namespace
