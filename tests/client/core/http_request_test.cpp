// The bytes of both requests exactly as they leave the program.
#include "core/net/http_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/error.h"
#include "core/online/endpoints.h"
#include "core/online/notice.h"
#include "core/output/upload.h"
#include "net_test_support.h"

using namespace tivolen;

namespace {

// 13 December 2009, 14:25:30.123: the digit groups 12 13 09 14 25 30 123.
constexpr output::LocalTime kThirteenthDecember{2009, 12, 13, 14, 25, 30, 123};
constexpr const char* kFileName = "T-001.png";  // 9 bytes
const std::string kPng("\x89PNG\r\n\x1a\n", 8);

TEST(HttpRequest, NoticeGetIsExactlyThreeHeadersInOrder) {
    EXPECT_EQ(online::NoticeRequest({"www.quernwick.example", 80}),
              "GET /tivolen.php?VER=2.15 HTTP/1.1\r\n"
              "Host: www.quernwick.example\r\n"
              "Accept: text/html, */*\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1;)\r\n"
              "\r\n");
    // A port other than 80 is named in Host, and only then.
    EXPECT_EQ(online::NoticeRequest({"127.0.0.1", 8080}),
              "GET /tivolen.php?VER=2.15 HTTP/1.1\r\n"
              "Host: 127.0.0.1:8080\r\n"
              "Accept: text/html, */*\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1;)\r\n"
              "\r\n");
}

TEST(HttpRequest, UploadPostHeadAndBodyAreExact) {
    const output::MultipartBody body = output::MakeMultipartBody(kThirteenthDecember, kFileName, kPng.size());
    EXPECT_EQ(body.boundary, "--------121309142530123");
    EXPECT_EQ(body.length(), 178u + 9u + 8u);

    // Without cookies, then with the jar's header, which goes last, where the post lists it.
    EXPECT_EQ(output::UploadRequestHead({"img.quernwick.example", 80}, body, ""),
              "POST /upload2.php HTTP/1.0\r\n"
              "Connection: keep-alive\r\n"
              "Content-Type: multipart/form-data; boundary=--------121309142530123\r\n"
              "Content-Length: 195\r\n"
              "Host: img.quernwick.example\r\n"
              "Accept: text/html, */*\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1)\r\n"
              "\r\n");
    EXPECT_EQ(output::UploadRequestHead({"127.0.0.1", 8081}, body, "sid=42; lang=ko"),
              "POST /upload2.php HTTP/1.0\r\n"
              "Connection: keep-alive\r\n"
              "Content-Type: multipart/form-data; boundary=--------121309142530123\r\n"
              "Content-Length: 195\r\n"
              "Host: 127.0.0.1:8081\r\n"
              "Accept: text/html, */*\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1)\r\n"
              "Cookie: sid=42; lang=ko\r\n"
              "\r\n");

    nettest::StringSource file(kPng);
    output::MultipartSource source(body, file);
    std::string streamed;
    char buffer[5];  // small reads cross every piece boundary
    while (const std::size_t n = source.read(buffer, sizeof buffer)) streamed.append(buffer, n);
    EXPECT_EQ(streamed,
              "----------121309142530123\r\n"
              "Content-Disposition: form-data; name=\"userfile\"; filename=\"T-001.png\"\r\n"
              "Content-Type: image\r\n"
              "Content-Transfer-Encoding: binary\r\n"
              "\r\n" +
                  kPng +
                  "\r\n"
                  "----------121309142530123--\r\n");
    EXPECT_EQ(streamed.size(), body.length());
}

struct LengthCase {
    std::string path;  // ANSI bytes as the platform layer hands them over
    std::uint64_t fileSize;
};

class MultipartLength : public ::testing::TestWithParam<LengthCase> {};

// Line by line: 27, 62 + path, 21, 35, 2, file, 2, 29 bytes; in all 178 + path + file.
TEST_P(MultipartLength, IsTheGivenFormulaLineByLine) {
    const auto& c = GetParam();
    const output::MultipartBody body = output::MakeMultipartBody(kThirteenthDecember, c.path, c.fileSize);
    EXPECT_EQ(body.length(), output::kMultipartFixedBytes + c.path.size() + c.fileSize);

    std::vector<std::size_t> lines;
    std::string_view head = body.head;
    for (std::size_t end; (end = head.find("\r\n")) != std::string_view::npos; head.remove_prefix(end + 2))
        lines.push_back(end + 2);
    EXPECT_TRUE(head.empty());
    EXPECT_EQ(lines, (std::vector<std::size_t>{27, 62 + c.path.size(), 21, 35, 2}));
    EXPECT_EQ(body.tail.size(), 2u + 29u);
    const std::string head1 = output::UploadRequestHead({"h", 80}, body, "");
    EXPECT_NE(head1.find("Content-Length: " + std::to_string(178 + c.path.size() + c.fileSize) + "\r\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Multipart, MultipartLength,
    ::testing::Values(LengthCase{"a.png", 0}, LengthCase{"C:\\T-001.png", 1},
                      // "C:\캡처\T-001.png" in code page 949: two bytes per Korean syllable.
                      LengthCase{"C:\\\xC4\xB8\xC3\xB3\\T-001.png", 123456},
                      LengthCase{"D:\\Very long folder name with spaces\\sub\\T-20240115-507094.png",
                                 3u << 30},
                      LengthCase{std::string(260, 'x'), 65536}));

// Sizes at the end of 64 bits: the largest that fits stands, anything above is refused rather
// than declared as a wrapped, tiny Content-Length.
struct WrapCase {
    const char* name;
    std::int64_t overTheLargest;  // the file size less the largest one whose length still fits
    bool refused;
};

class MultipartLengthAtTheTop : public ::testing::TestWithParam<WrapCase> {};

TEST_P(MultipartLengthAtTheTop, NeverWraps) {
    const WrapCase& c = GetParam();
    const std::uint64_t frame = output::MakeMultipartBody(kThirteenthDecember, "a.png", 0).length();
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t fileSize = top - frame + static_cast<std::uint64_t>(c.overTheLargest);
    if (c.refused) {
        EXPECT_THROW(output::MakeMultipartBody(kThirteenthDecember, "a.png", fileSize), Error);
        output::MultipartBody body = output::MakeMultipartBody(kThirteenthDecember, "a.png", 0);
        body.fileSize = fileSize;
        EXPECT_THROW(body.length(), Error);
        EXPECT_THROW(output::UploadRequestHead({"h", 80}, body, ""), Error);
    } else {
        const output::MultipartBody body = output::MakeMultipartBody(kThirteenthDecember, "a.png", fileSize);
        const std::uint64_t length = top + static_cast<std::uint64_t>(c.overTheLargest);
        EXPECT_EQ(body.length(), length);
        EXPECT_NE(output::UploadRequestHead({"h", 80}, body, "")
                      .find("Content-Length: " + std::to_string(length) + "\r\n"),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Multipart, MultipartLengthAtTheTop,
    ::testing::Values(WrapCase{"LargestThatFits", 0, false}, WrapCase{"OneBelowTheLargest", -1, false},
                      WrapCase{"OneTooMany", 1, true}, WrapCase{"WouldWrapToOne", 2, true},
                      // 2^64 - 1 bytes: the frame's 178 and more past the top
                      WrapCase{"AllOnes", 183, true}),
    [](const ::testing::TestParamInfo<WrapCase>& p) { return std::string(p.param.name); });

struct BoundaryCase {
    output::LocalTime time;
    const char* boundary;
};

class MultipartBoundaryDigits : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(MultipartBoundaryDigits, AreMonthDayYearHourMinuteSecondMillisecond) {
    EXPECT_EQ(output::MultipartBoundary(GetParam().time), GetParam().boundary);
}

INSTANTIATE_TEST_SUITE_P(
    Multipart, MultipartBoundaryDigits,
    ::testing::Values(BoundaryCase{{2009, 12, 13, 14, 25, 30, 123}, "--------121309142530123"},
                      BoundaryCase{{2024, 1, 5, 0, 0, 0, 7}, "--------010524000000007"},
                      BoundaryCase{{2100, 2, 28, 23, 59, 59, 999}, "--------022800235959999"}));

TEST(HttpRequest, RefusesBytesThatWouldSplitTheRequest) {
    EXPECT_THROW(net::RequestHead("GET", "/", "1.1", {{"X", "a\r\nInjected: 1"}}), Error);
    EXPECT_THROW(net::RequestHead("GET", "/ HTTP/1.0\r\n", "1.1", {}), Error);
    EXPECT_THROW(net::RequestHead("GET", "/a b", "1.1", {}), Error);
    EXPECT_THROW(net::RequestHead("GET", "/", "1.1", {{"Bad Name", "v"}}), Error);
    // A quote or a line break in the file name would end the part header early.
    EXPECT_THROW(output::MakeMultipartBody(kThirteenthDecember, "C:\\a\"b.png", 1), Error);
    EXPECT_THROW(output::MakeMultipartBody(kThirteenthDecember, "C:\\a\r\nb.png", 1), Error);
    EXPECT_THROW(output::MakeMultipartBody(kThirteenthDecember, std::string("C:\\a\0b", 6), 1), Error);
}

}  // namespace
