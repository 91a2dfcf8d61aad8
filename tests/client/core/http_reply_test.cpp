// Replies as servers send them, well and badly formed, fed whole, byte by byte and split at
// every position: the outcome must not depend on how the bytes arrive.
#include "core/net/http_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "core/net/exchange.h"
#include "net_test_support.h"

using namespace tivolen;
using net::ParseState;

namespace {

struct ReplyCase {
    const char* name;
    std::string bytes;
    ParseState expect;
    int status = 0;
    std::string body;
    std::string errorPart;  // a piece of the error text
    bool exact = false;     // the reply ends exactly at the last byte and does not run to the close
    net::ReplyLimits limits = {};
};

ReplyCase Ok(const char* name, std::string bytes, int status, std::string body, bool exact) {
    return {name, std::move(bytes), ParseState::Complete, status, std::move(body), "", exact};
}

ReplyCase Bad(const char* name, std::string bytes, std::string errorPart, net::ReplyLimits limits = {}) {
    return {name, std::move(bytes), ParseState::Error, 0, "", std::move(errorPart), false, limits};
}

net::ReplyLimits Small() {
    net::ReplyLimits l;
    l.maxHeaderBytes = 64;
    l.maxHeaderLines = 4;
    l.maxChunkLineBytes = 8;
    l.maxBodyBytes = 10;
    return l;
}

const std::string kHead200 = "HTTP/1.1 200 OK\r\n";

const ReplyCase kCases[] = {
    // The three framings.
    Ok("ContentLength", kHead200 + "Content-Length: 6\r\nContent-Type: text/html\r\n\r\n[OK:a]", 200,
       "[OK:a]", true),
    Ok("Chunked",
       kHead200 + "Transfer-Encoding: chunked\r\n\r\n4\r\n[OK:\r\n3;name=\"x\"\r\nabc\r\n1 "
                  "\r\n]\r\n0\r\nX-Trailer: t\r\n\r\n",
       200, "[OK:abc]", true),
    Ok("UntilClose", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<URL>http://a/</url>", 200,
       "<URL>http://a/</url>", false),
    // Variations servers produce.
    Ok("ChunkedNamesAnyCaseUpperHex",
       kHead200 + "transfer-encoding: Chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n", 200, "0123456789", true),
    Ok("ChunkedOverridesLength",
       kHead200 + "Content-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", 200, "hi",
       true),
    Ok("BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", 200, "hi", true),
    Ok("NoReasonPhrase", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx", 200, "x", true),
    Ok("InterimContinueSkipped", "HTTP/1.1 100 Continue\r\n\r\n" + kHead200 + "Content-Length: 2\r\n\r\nok",
       200, "ok", true),
    Ok("NoContent", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", 204, "", true),
    Ok("ZeroLength", kHead200 + "Content-Length: 0\r\n\r\n", 200, "", true),
    Ok("RepeatedEqualLengths", kHead200 + "Content-Length: 2, 2\r\nContent-Length: 2\r\n\r\nhi", 200, "hi",
       true),
    Ok("FoldedHeader", kHead200 + "X-Long: a\r\n  b\r\nContent-Length: 1\r\n\r\nz", 200, "z", true),
    Ok("BytesAfterTheReplyIgnored", kHead200 + "Content-Length: 2\r\n\r\nhiHTTP/1.1 200 OK\r\n", 200, "hi",
       false),
    Ok("KoreanBodyBytesKept", kHead200 + "Content-Length: 4\r\n\r\n\xC7\xD1\xB1\xDB", 200, "\xC7\xD1\xB1\xDB",
       true),
    // Non-2xx replies parse completely; their failure is the caller's decision.
    Ok("ServerError", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\nerr", 500, "err", true),
    Ok("Redirect", "HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: 0\r\n\r\n", 302, "",
       true),

    // Truncated.
    Bad("Nothing", "", "응답 없이 연결을 끊었습니다"),
    Bad("TruncatedStatusLine", "HTTP/1.1 200 O", "응답 머리를 다 보내기 전에"),
    Bad("TruncatedHeaders", kHead200 + "Content-Le", "응답 머리를 다 보내기 전에"),
    Bad("TruncatedLengthBody", kHead200 + "Content-Length: 10\r\n\r\nabc", "본문 10바이트 가운데 3바이트만"),
    Bad("TruncatedChunk", kHead200 + "Transfer-Encoding: chunked\r\n\r\n5\r\nab", "chunked 본문 도중에"),
    Bad("TruncatedBeforeLastChunk", kHead200 + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n",
        "chunked 본문 도중에"),
    Bad("TruncatedInterim", "HTTP/1.1 100 Continue\r\n\r\n", "응답 머리를 다 보내기 전에"),
    // Malformed.
    Bad("NotHttp", "<html>hello</html>", "HTTP 상태 줄로 시작하지 않습니다"),
    Bad("LeadingBlankLine", "\r\nHTTP/1.1 200 OK\r\n\r\n", "HTTP 상태 줄로 시작하지 않습니다"),
    Bad("VersionTwo", "HTTP/2.0 200 OK\r\n\r\n", "HTTP 1.x가 아닙니다"),
    Bad("FourDigitStatus", "HTTP/1.1 2000 OK\r\n\r\n", "상태 줄이 잘못되었습니다"),
    Bad("ShortStatus", "HTTP/1.1 20 OK\r\n\r\n", "상태 줄이 잘못되었습니다"),
    Bad("StatusBelow100", "HTTP/1.1 099 Odd\r\n\r\n", "올바르지 않습니다"),
    Bad("HeaderWithoutColon", kHead200 + "Content-Length 5\r\n\r\nhello", "머리 줄이 잘못되었습니다"),
    Bad("SpaceBeforeColon", kHead200 + "Content-Length : 5\r\n\r\nhello", "머리 줄이 잘못되었습니다"),
    Bad("FoldWithoutHeader", kHead200 + " folded\r\n\r\n", "응답 머리가 잘못되었습니다"),
    Bad("BareCarriageReturn", kHead200 + "X: a\rb\r\n\r\n", "CR 문자가"),
    Bad("ControlBytesEscapedInTheText", kHead200 + std::string("X\0Y\r\n\r\n", 7),
        "머리 줄이 잘못되었습니다: X\\x00Y"),
    Bad("NulInValue", kHead200 + std::string("X: a\0b\r\n\r\n", 10), "머리 줄이 잘못되었습니다"),
    Bad("ConflictingLengths", kHead200 + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
        "서로 다릅니다"),
    Bad("NegativeLength", kHead200 + "Content-Length: -1\r\n\r\n", "숫자가 아닙니다"),
    Bad("HugeLengthDigits", kHead200 + "Content-Length: 99999999999999999999\r\n\r\n", "숫자가 아닙니다"),
    Bad("EmptyLength", kHead200 + "Content-Length: \r\n\r\n", "비어 있습니다"),
    Bad("GzipCoding", kHead200 + "Transfer-Encoding: gzip\r\n\r\nxx", "chunked가 아닌"),
    Bad("GzipThenChunked", kHead200 + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "chunked가 아닌"),
    Bad("BadChunkSize", kHead200 + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
        "조각 크기 줄이 잘못되었습니다"),
    Bad("ChunkSizeOverflow", kHead200 + "Transfer-Encoding: chunked\r\n\r\n1FFFFFFFFFFFFFFFF\r\n",
        "너무 큽니다"),
    Bad("ChunkLongerThanDeclared", kHead200 + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
        "밝힌 크기보다 깁니다"),
    Bad("BadTrailer", kHead200 + "Transfer-Encoding: chunked\r\n\r\n0\r\nno colon\r\n\r\n",
        "트레일러 줄이 잘못되었습니다"),
    Bad("SwitchingProtocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", "프로토콜 전환"),
    // Sizes a hostile server could inflate.
    Bad("HeaderBytesCap", kHead200 + "X: " + std::string(100, 'a') + "\r\n\r\n",
        "응답 머리가 허용된 크기보다", Small()),
    Bad("NotHttpBeyondTheCap", std::string(100, 'o'), "HTTP 상태 줄로 시작하지 않습니다", Small()),
    Bad("EndlessStatusLine", "HTTP/1.1 200 " + std::string(100, 'a'), "응답 머리가 허용된 크기보다", Small()),
    Bad("HeaderLinesCap", kHead200 + "A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", "머리 줄이 허용된 수보다",
        Small()),
    Bad("DeclaredLengthCap", kHead200 + "Content-Length: 11\r\n\r\n", "허용된 크기보다 큽니다", Small()),
    Bad("UntilCloseCap", "HTTP/1.0 200 OK\r\n\r\n" + std::string(11, 'x'), "허용된 크기보다 큽니다", Small()),
    Bad("ChunkedCap", kHead200 + "Transfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n5\r\n",
        "허용된 크기보다 큽니다", Small()),
    Bad("ChunkLineCap", kHead200 + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(10, 'e'),
        "chunk-size line", Small()),
    Bad("InterimRepliesShareTheCap",
        std::string("HTTP/1.1 100 Continue\r\n\r\n") + "HTTP/1.1 100 Continue\r\n\r\n" + kHead200,
        "응답 머리가 허용된 크기보다", Small()),
};

void ExpectOutcome(const ReplyCase& c, const net::ReplyParser& p, const std::string& how) {
    SCOPED_TRACE(how);
    ASSERT_EQ(p.state(), c.expect) << p.error();
    if (c.expect == ParseState::Complete) {
        EXPECT_EQ(p.reply().status, c.status);
        EXPECT_EQ(p.reply().body, c.body);
        EXPECT_TRUE(p.error().empty());
    } else {
        EXPECT_NE(p.error().find(c.errorPart), std::string::npos) << p.error();
    }
}

class HttpReplyCases : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HttpReplyCases, SameOutcomeHoweverTheBytesArrive) {
    const ReplyCase& c = GetParam();
    ExpectOutcome(c, net::ParseWholeReply(c.bytes, c.limits), "whole");

    net::ReplyParser oneByOne(c.limits);
    for (char ch : c.bytes) oneByOne.feed(std::string_view(&ch, 1));
    oneByOne.finish();
    ExpectOutcome(c, oneByOne, "byte by byte");

    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
        net::ReplyParser split(c.limits);
        split.feed(std::string_view(c.bytes).substr(0, cut));
        split.feed(std::string_view(c.bytes).substr(cut));
        split.finish();
        ExpectOutcome(c, split, "split at " + std::to_string(cut));
    }

    // A reply that is complete only with its last byte is a truncation at every shorter length.
    if (!c.exact) return;
    for (std::size_t n = 0; n < c.bytes.size(); ++n) {
        net::ReplyParser p(c.limits);
        EXPECT_EQ(p.feed(std::string_view(c.bytes).substr(0, n)), ParseState::NeedMore) << n;
        EXPECT_EQ(p.finish(), ParseState::Error) << n;
        EXPECT_NE(p.error().find("연결을 끊었습니다"), std::string::npos) << p.error();
    }
}

INSTANTIATE_TEST_SUITE_P(Http, HttpReplyCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(HttpReply, HeaderNamesAreFoundInAnyCase) {
    const auto p = net::ParseWholeReply(kHead200 +
                                        "set-cookie: a=1\r\nSET-COOKIE: b=2\r\nX-Fold: one\r\n\ttwo\r\n"
                                        "Content-Length:0\r\n\r\n");
    ASSERT_EQ(p.state(), ParseState::Complete);
    EXPECT_EQ(p.reply().findAll("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(p.reply().find("x-fold"), "one two");
    EXPECT_EQ(p.reply().find("content-length"), "0");
    EXPECT_FALSE(p.reply().find("Location").has_value());
}

struct LengthCase {
    std::vector<std::string> values;  // one entry per Content-Length header, as received
    std::uint64_t value;              // expected when `errorPart` is null
    const char* errorPart;
};

TEST(HttpReply, ContentLengthValuesAreReadStrictly) {
    const LengthCase cases[] = {
        {{"0"}, 0, nullptr},
        {{"6"}, 6, nullptr},
        {{"007"}, 7, nullptr},
        {{"9999999999999999999"}, 9999999999999999999ULL, nullptr},  // 19 digits: the widest kept
        {{"2, 2"}, 2, nullptr},
        {{"2,,2"}, 2, nullptr},
        {{"2", "2"}, 2, nullptr},
        {{" 5 \t"}, 5, nullptr},
        {{""}, 0, "비어 있습니다"},
        {{" , "}, 0, "비어 있습니다"},
        {{"4", ""}, 0, "비어 있습니다"},
        {{"-1"}, 0, "숫자가 아닙니다: -1"},
        {{"+1"}, 0, "숫자가 아닙니다: +1"},
        {{"1 2"}, 0, "숫자가 아닙니다: 1 2"},
        {{"0x10"}, 0, "숫자가 아닙니다: 0x10"},
        {{"12a"}, 0, "숫자가 아닙니다: 12a"},
        {{"10000000000000000000"}, 0, "숫자가 아닙니다"},  // 20 digits, even though it fits
        {{"99999999999999999999"}, 0, "숫자가 아닙니다"},  // would overflow 64 bits
        {{"5", "6"}, 0, "서로 다릅니다"},
        {{"5, 6"}, 0, "서로 다릅니다"},
        {{"5", "5, x"}, 0, "숫자가 아닙니다: x"},
    };
    for (const LengthCase& c : cases) {
        const std::string label = ::testing::PrintToString(c.values);
        const net::DeclaredLength got = net::ParseContentLength(c.values);
        if (c.errorPart) {
            EXPECT_NE(got.error.find(c.errorPart), std::string::npos) << label << ": " << got.error;
        } else {
            EXPECT_EQ(got.error, "") << label;
            EXPECT_EQ(got.value, c.value) << label;
        }
    }
}

struct SuccessCase {
    const char* name;
    int status;
    const char* location;
    const char* messagePart;  // nullptr: success
};

class HttpSuccess : public ::testing::TestWithParam<SuccessCase> {};

// Only 2xx is an answer; every redirect fails instead of being followed.
TEST_P(HttpSuccess, OnlyTwoHundredsCount) {
    const SuccessCase& c = GetParam();
    net::Reply reply;
    reply.status = c.status;
    reply.reason = "Reason";
    reply.body = "body";
    if (c.location) reply.headers.push_back({"Location", c.location});
    if (!c.messagePart) {
        EXPECT_EQ(net::RequireSuccess(reply), "body");
        return;
    }
    try {
        net::RequireSuccess(reply);
        FAIL() << "no error for " << c.status;
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Http, HttpSuccess,
    ::testing::Values(SuccessCase{"Ok", 200, nullptr, nullptr}, SuccessCase{"Created", 201, nullptr, nullptr},
                      SuccessCase{"Last2xx", 299, nullptr, nullptr},
                      SuccessCase{"Moved", 301, "http://x/",
                                  "HTTP 301 Reason(으)로 답했습니다. http://x/(으)로 옮겨 가라고 했지만 다른 "
                                  "주소로 따라가지 않습니다."},
                      SuccessCase{"Found", 302, "/y", "다른 주소로 따라가지 않습니다"},
                      SuccessCase{"NotModified", 304, nullptr, "다른 주소로 따라가지 않습니다"},
                      SuccessCase{"Unauthorized", 401, nullptr, "HTTP 401 Reason(으)로 답했습니다."},
                      SuccessCase{"ServerError", 500, nullptr, "HTTP 500 Reason(으)로 답했습니다."}),
    [](const ::testing::TestParamInfo<SuccessCase>& i) { return std::string(i.param.name); });

// Progress as the upload window shows it: the body's length while sending, then the reply's.
TEST(HttpExchange, ReportsBodyThenReplyProgress) {
    nettest::FakeStream stream(kHead200 + "Content-Length: 5\r\n\r\nhello", 20);
    nettest::StringSource body(std::string(40000, 'b'));
    nettest::RecordingProgress progress;
    const net::Reply reply = net::Exchange(stream, "HEAD\r\n\r\n", &body, &progress);
    EXPECT_EQ(reply.body, "hello");
    EXPECT_EQ(stream.sent, "HEAD\r\n\r\n" + std::string(40000, 'b'));

    using E = nettest::RecordingProgress::Event;
    constexpr auto W = net::WorkMode::Write;
    constexpr auto R = net::WorkMode::Read;
    // 40000 bytes go out in pieces of 16 KiB; the reply arrives 20 bytes at a time, so its
    // 38-byte head ends inside the second piece, which brings the first two body bytes.
    EXPECT_EQ(progress.events, (std::vector<E>{{true, W, 40000},
                                               {false, W, 16384},
                                               {false, W, 32768},
                                               {false, W, 40000},
                                               {true, R, 5},
                                               {false, R, 2},
                                               {false, R, 5}}));
    EXPECT_EQ(progress.maximum, 5u);
    EXPECT_EQ(progress.position, 5u);
}

TEST(HttpExchange, UndeclaredReplyLengthBeginsAtZero) {
    nettest::FakeStream stream("HTTP/1.0 200 OK\r\n\r\nabc");
    nettest::RecordingProgress progress;
    EXPECT_EQ(net::Exchange(stream, "GET\r\n\r\n", nullptr, &progress).body, "abc");
    using E = nettest::RecordingProgress::Event;
    EXPECT_EQ(progress.events,
              (std::vector<E>{{true, net::WorkMode::Read, 0}, {false, net::WorkMode::Read, 3}}));
}

TEST(HttpExchange, FailuresThrowWithTheirText) {
    nettest::FakeStream truncated(kHead200 + "Content-Length: 9\r\n\r\nab");
    EXPECT_THROW(net::Exchange(truncated, "x"), Error);

    nettest::FakeStream silent(kHead200);
    silent.timeoutAtEnd = true;
    EXPECT_THROW(net::Exchange(silent, "x"), Error);

    // A body that is not as long as announced would desynchronise the server.
    nettest::FakeStream s1(kHead200 + "Content-Length: 0\r\n\r\n");
    nettest::StringSource shorter("abc");
    shorter.announced = 4;
    EXPECT_THROW(net::Exchange(s1, "x", &shorter), Error);
    nettest::FakeStream s2(kHead200 + "Content-Length: 0\r\n\r\n");
    nettest::StringSource longer("abcde");
    longer.announced = 4;
    EXPECT_THROW(net::Exchange(s2, "x", &longer), Error);
}

}  // namespace
