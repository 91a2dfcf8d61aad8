// The upload and the notice check, end to end over in-memory connections.
#include "core/output/upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/online/notice.h"
#include "net_test_support.h"

using namespace tivolen;
using output::UploadFinish;

namespace {

// A fixed time, so that a body built inside Upload() and one built again by the test for
// comparison come out equal.
constexpr output::LocalTime kTime{2009, 12, 13, 14, 25, 30, 123};
constexpr std::int64_t kNow = 1'700'000'000;
const net::BaseAddress kUploadHost{"img.quernwick.example", 80};
const net::BaseAddress kViewerHost{"img.quernwick.example", 80};
constexpr const char* kFileName = "T-001.png";
constexpr const char* kFilePath = "C:\\캡쳐\\T-001.png";
// Twelve bytes: 0x89, "PNG", CR, LF, 0x1A, LF and "IHDR". The length checks below add up to their
// totals with this 12.
const std::string kPng("\x89PNG\r\n\x1a\nIHDR", 12);

// Content-Length is counted in bytes from the body itself, so the reply is complete by
// construction. The extra headers go in front of it as they are: each one must end in its own
// CRLF, and none may be a second Content-Length.
std::string Reply200(std::string_view body, std::string_view extraHeaders = "") {
    return "HTTP/1.1 200 OK\r\n" + std::string(extraHeaders) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// One upload over a fresh connection, as the worker does it.
std::string Upload(nettest::FakeStream& stream, net::CookieJar& jar, const std::string& file = kPng,
                   nettest::RecordingProgress* progress = nullptr) {
    // The size announced here and the bytes the source delivers come from the same string and must
    // agree. The FileChangedSize case below shows that a difference of one byte fails the upload.
    const output::MultipartBody body = output::MakeMultipartBody(kTime, kFileName, file.size());
    nettest::StringSource source(file);
    return output::PostUpload(stream, kUploadHost, body, source, jar, kNow, progress);
}

// Follows one successful upload through the stream: the bytes sent, the reply returned, and the
// progress reported for both directions.
TEST(UploadPost, SendsHeadThenBodyAndReturnsTheReply) {
    nettest::FakeStream stream(Reply200("<p>[OK:abc]</p>"));
    net::CookieJar jar;
    nettest::RecordingProgress progress;
    EXPECT_EQ(Upload(stream, jar, kPng, &progress), "<p>[OK:abc]</p>");

    const output::MultipartBody body = output::MakeMultipartBody(kTime, kFileName, kPng.size());
    // The expected bytes are put together from the same parts the upload uses: request head,
    // multipart head, file, multipart tail. The empty last argument fits a fresh jar, which has no
    // cookies to send.
    EXPECT_EQ(stream.sent, output::UploadRequestHead(kUploadHost, body, "") + body.head + kPng + body.tail);
    // 9 is the length of "T-001.png" and 12 the size of kPng. The remaining 178 bytes are the
    // multipart text around them, so the total is 199. A change to that text has to change this
    // number too.
    EXPECT_EQ(body.length(), 178u + 9u + 12u);

    // The bar runs to the body's length while sending, then restarts with the reply's length.
    using E = nettest::RecordingProgress::Event;
    // At least four events: the start and the final count for sending, then the same pair for the
    // reply. ASSERT stops the test here, because front() and back() must not be called on an empty
    // vector.
    ASSERT_GE(progress.events.size(), 4u);
    EXPECT_EQ(progress.events.front(), (E{true, net::WorkMode::Write, body.length()}));
    // 15 is the length of "<p>[OK:abc]</p>": 3 + 8 + 4 bytes.
    EXPECT_EQ(progress.events.back(), (E{false, net::WorkMode::Read, 15}));
    // Looked up instead of indexed, because the number of counts reported between the two ends
    // depends on how the transfer is split into pieces.
    EXPECT_NE(std::find(progress.events.begin(), progress.events.end(),
                        E{false, net::WorkMode::Write, body.length()}),
              progress.events.end());
    EXPECT_NE(std::find(progress.events.begin(), progress.events.end(), E{true, net::WorkMode::Read, 15}),
              progress.events.end());
}

// Four uploads share one jar, and each step relies on what the earlier replies left in it, so
// their order matters. The jar goes from empty to PHPSESSID=s1 and seen=1, then seen=2 replaces
// seen=1, then PHPSESSID is removed and only seen=2 remains.
TEST(UploadPost, CookiesSetByTheServiceComeBackOnTheNextUpload) {
    net::CookieJar jar;  // lives as long as the program
    nettest::FakeStream first(
        Reply200("[OK:a]", "Set-Cookie: PHPSESSID=s1; path=/\r\nSet-Cookie: seen=1\r\n"));
    Upload(first, jar);
    // With an empty jar the header is left out altogether, not sent with an empty value.
    EXPECT_EQ(first.sent.find("Cookie:"), std::string::npos);

    nettest::FakeStream second(Reply200("[OK:b]", "Set-Cookie: seen=2\r\n"));
    Upload(second, jar);
    // Ends in a blank line, so the match also proves that Cookie is the last header, directly
    // after User-Agent, and that both cookies share one line in the order they were set.
    const std::string headEnd =
        "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1)\r\n"
        "Cookie: PHPSESSID=s1; seen=1\r\n\r\n";
    EXPECT_NE(second.sent.find(headEnd), std::string::npos) << second.sent;

    // A failed upload's reply still sets cookies; a cookie the service deletes is not sent.
    nettest::FakeStream third(
        "HTTP/1.1 500 Oops\r\nSet-Cookie: PHPSESSID=; Max-Age=0\r\nContent-Length: 0\r\n\r\n");
    // The 500 makes the upload throw, yet its Set-Cookie with Max-Age=0 must already have reached
    // the jar by then. The fourth upload depends on it.
    EXPECT_THROW(Upload(third, jar), Error);
    // This request went out before the deleting reply was read, so it still carries the session
    // cookie, now beside seen=2.
    EXPECT_NE(third.sent.find("Cookie: PHPSESSID=s1; seen=2\r\n\r\n"), std::string::npos);

    nettest::FakeStream fourth(Reply200("[OK:d]"));
    Upload(fourth, jar);
    EXPECT_NE(fourth.sent.find("Cookie: seen=2\r\n\r\n"), std::string::npos);
}

// The right to delete comes as a header beside the unchanged body; only a plain web address
// of a successful reply is kept, anything else gives no right.
TEST(UploadPost, KeepsTheDeletionAddressOfAnAcceptedUpload) {
    struct Case {
        std::string reply;
        // The address expected in the out-parameter; empty when the reply gives no usable one.
        std::string address;
    };
    const std::string good = "https://img.example/d/AbcAbcAbcAbcAbcAbcAbc1/SecSecSecSecSecSecSec1";
    const std::vector<Case> cases = {
        {Reply200("[OK:a~c]", "X-Tivolen-Delete-Url: " + good + "\r\n"), good},
        {Reply200("[OK:a~c]", "x-tivolen-delete-url:   http://h:8080/d/x/y  \r\n"), "http://h:8080/d/x/y"},
        {Reply200("[OK:a~c]"), ""},  // an older warehouse
        {Reply200("[OK:a~c]", "X-Tivolen-Delete-Url: javascript:alert(1)\r\n"), ""},
        {Reply200("[OK:a~c]", "X-Tivolen-Delete-Url: file:///C:/x\r\n"), ""},
        {Reply200("[OK:a~c]", "X-Tivolen-Delete-Url: http://h/d/a b\r\n"), ""},
        {Reply200("[OK:a~c]", "X-Tivolen-Delete-Url: http://h/\xED\x82\xA4\r\n"), ""},
        {Reply200("[OK:a~c]", "X-Tivolen-Delete-Url: http://h/" + std::string(2039, 'x') + "\r\n"),
         "http://h/" + std::string(2039, 'x')},  // 2048 bytes
        {Reply200("[OK:a~c]", "X-Tivolen-Delete-Url: http://h/" + std::string(2040, 'x') + "\r\n"), ""},
        {"HTTP/1.1 403 No\r\nX-Tivolen-Delete-Url: " + good + "\r\nContent-Length: 9\r\n\r\n[ERR:no!]", ""},
    };
    for (const Case& c : cases) {
        nettest::FakeStream stream(c.reply);
        net::CookieJar jar;
        const output::MultipartBody body = output::MakeMultipartBody(kTime, kFileName, kPng.size());
        nettest::StringSource source(kPng);
        // Starts with text on purpose: a reply without a usable address has to clear the string,
        // not leave it as it was. A caller reusing the variable would otherwise keep the address
        // of an earlier upload.
        std::string address = "left over";
        // None of these replies throws, not even the 403: its body has an [ERR:...] field, which
        // is returned as the service's answer.
        output::PostUpload(stream, kUploadHost, body, source, jar, kNow, nullptr, {}, &address);
        // The reply is cut to 120 characters in the failure output, since two rows are more than
        // 2000 bytes long.
        EXPECT_EQ(address, c.address) << c.reply.substr(0, 120);
    }
}

// Only the file's own name leaves the machine: the folders name the user's account.
TEST(UploadFileName, IsTheLastPathComponent) {
    struct Case {
        const char* path;
        const char* name;
    };
    // Backslash and slash both separate, also mixed in one path as in the D: row. A path without a
    // separator is already the name, and one that ends in a separator gives an empty name.
    for (const Case c :
         {Case{"C:\\Users\\kim\\Captures\\T-001.png", "T-001.png"},
          Case{"\\\\server\\share\\T-20240115-507094.png", "T-20240115-507094.png"},
          Case{"C:/Users/kim/T-002.gif", "T-002.gif"}, Case{"D:\\캡처/하위\\그림 1.png", "그림 1.png"},
          Case{"T-003.jpg", "T-003.jpg"}, Case{"C:\\folder\\", ""}}) {
        EXPECT_EQ(output::UploadFileName(c.path), c.name) << c.path;
    }

    // Joins the two steps the way an upload needs them: the full path is reduced first, and only
    // the result goes into the multipart head.
    const output::MultipartBody body =
        output::MakeMultipartBody(kTime, output::UploadFileName("C:\\Users\\kim\\T-001.png"), 12);
    EXPECT_NE(body.head.find("; filename=\"T-001.png\"\r\n"), std::string::npos) << body.head;
    EXPECT_EQ(body.head.find("kim"), std::string::npos);
    // The same sum as in the first test: the reduced name again has 9 bytes, so no part of the
    // folders has slipped into the body.
    EXPECT_EQ(body.length(), 178u + 9u + 12u);
}

// One way for the post to fail. With refused set no stream is created at all, so the other fields
// have no effect in that row.
struct FailureCase {
    const char* name;
    std::string reply;  // what the server sends before closing
    bool timeout;       // the server goes silent instead of closing
    bool refused;       // no connection at all
    bool fileChanged;   // the file is not the size it was measured at
};

class UploadFailures : public ::testing::TestWithParam<FailureCase> {};

// Every way the post can fail ends as the one failure text, shown without its markers.
TEST_P(UploadFailures, BecomeTheFailureText) {
    const FailureCase& c = GetParam();
    net::CookieJar jar;
    // The callback does everything that can throw, from connecting to reading the reply.
    // GuardedUploadReply turns the exception into the fixed failure text, so the code after it
    // handles a string in every case.
    const std::string reply = output::GuardedUploadReply([&]() -> std::string {
        if (c.refused) throw Error("Socket Error # 10061\r\nConnection refused.");
        nettest::FakeStream stream(c.reply);
        // Must be set before the post, since it decides what the stream does once the scripted
        // reply is used up.
        stream.timeoutAtEnd = c.timeout;
        // With fileChanged the body announces 13 bytes for a file that delivers 12. Content-Length
        // would then be wrong, so the post has to fail even though the server's reply is a good
        // one.
        const output::MultipartBody body =
            output::MakeMultipartBody(kTime, kFileName, kPng.size() + (c.fileChanged ? 1 : 0));
        nettest::StringSource file(kPng);
        return output::PostUpload(stream, kUploadHost, body, file, jar, kNow);
    });
    EXPECT_EQ(reply, output::kUploadFailureText);
    // The first argument is true although the upload failed: the attempt was made, and the failure
    // now arrives as a reply. False is for the case where nothing was posted, which shows no
    // message.
    const UploadFinish finish = output::PlanUploadFinish(true, reply, kViewerHost, kFilePath);
    EXPECT_FALSE(finish.deleteFile) << "the capture stays when the upload failed";
    EXPECT_EQ(finish.action, UploadFinish::Action::ShowMessage);
    EXPECT_EQ(finish.message,
              "티볼렌가 업데이트 되었거나 인터넷 연결이 안됩니다.\n\n"
              "캡쳐한 그림은 지우지 않고 여기에 남겨 두었습니다:\nC:\\캡쳐\\T-001.png");
}

// Several rows carry a key that must not be believed: the redirect has [OK:abc] under a 302, and
// Garbage has it without any HTTP status line. Truncated announces 50 bytes and delivers the 5 of
// "[OK:a". Accepting one of these would delete a capture that may not be stored.
INSTANTIATE_TEST_SUITE_P(
    Upload, UploadFailures,
    ::testing::Values(
        FailureCase{"Refused", "", false, true, false},
        FailureCase{"NoAnswerWithinTheReadTimeout", "", true, false, false},
        FailureCase{"ClosedWithoutReply", "", false, false, false},
        FailureCase{"Redirect", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 8\r\n\r\n[OK:abc]",
                    false, false, false},
        FailureCase{"ServerError", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", false,
                    false, false},
        FailureCase{"CredentialsRequested", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", false,
                    false, false},
        FailureCase{"Truncated", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n[OK:a", false, false, false},
        FailureCase{"Garbage", "<html>[OK:abc]</html>", false, false, false},
        FailureCase{"FileChangedSize", Reply200("[OK:a]"), false, false, true}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// A server that refuses a file before it has the whole body: its answer is read as soon as it
// is waiting, the rest of the body is not sent, and a refusal in the service's words is shown
// whatever the status. A failed send with no answer waiting stays a failure.
TEST(UploadPost, AnswerBeforeTheBodyEndsIsReadNotLost) {
    // A stream whose reply becomes available part way through sending. It counts the bytes already
    // sent, request head included, and can make later sends fail, either once the answer is there
    // or while none is.
    struct Answering : nettest::FakeStream {
        std::size_t answerAfter;  // the reply is waiting once this many bytes went out
        bool failSendAfterAnswer;
        bool failSendWithoutAnswer;
        Answering(std::string r, std::size_t after, bool failAfter, bool failWithout)
            : FakeStream(std::move(r)),
              answerAfter(after),
              failSendAfterAnswer(failAfter),
              failSendWithoutAnswer(failWithout) {}
        // Depends only on the bytes sent, so it stays true once the threshold is reached. SIZE_MAX
        // as the threshold means that no answer ever waits in this test.
        bool replyWaiting() override { return sent.size() >= answerAfter; }
        void send(std::string_view bytes) override {
            // The first send passes because sent is still empty; the connection breaks on the
            // second. The failure therefore comes in the middle of the request, not at its
            // beginning.
            if (failSendWithoutAnswer && !sent.empty()) throw Error("Connection reset by peer.");
            // A server that has answered may close its side, and further sends then fail. That
            // must not hide the answer which is already there to be read.
            if (failSendAfterAnswer && replyWaiting()) throw Error("Connection reset by peer.");
            FakeStream::send(bytes);
        }
    };
    // 204,800 bytes. The answer is due 20,000 bytes after the request head, so it arrives well
    // inside the file, with most of the body still to go.
    const std::string big(200 * 1024, 'p');  // many pieces
    const output::MultipartBody body = output::MakeMultipartBody(kTime, kFileName, big.size());
    const std::string head = output::UploadRequestHead(kUploadHost, body, "");
    // Content-Length counts UTF-8 bytes, not characters: 5 for "[ERR:", 6 for the first word, 1
    // for the space, 3 for the last syllable and 1 for the bracket make 16.
    const std::string refusal = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 16\r\n\r\n[ERR:너무 큼]";
    const std::string refusalNoField = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 9\r\n\r\ntoo large";

    // Both kinds of server must give the same result: one that still accepts bytes after
    // answering, and one whose connection fails from then on.
    for (bool failAfter : {false, true}) {
        Answering stream(refusal, head.size() + 20'000, failAfter, false);
        net::CookieJar jar;
        nettest::StringSource file(big);
        // The status is 413, yet the body comes back instead of an exception, because it contains
        // an [ERR:...] field. The block below sends the same status without the field and expects
        // the throw.
        EXPECT_EQ(output::PostUpload(stream, kUploadHost, body, file, jar, kNow), "[ERR:너무 큼]")
            << failAfter;
        // Sending stopped within a piece of the moment the answer was there.
        EXPECT_LT(stream.sent.size(), head.size() + 20'000 + net::kTransferPiece) << failAfter;
        // The service's own words reach the user, followed by the place of the kept file, not the
        // general failure text.
        EXPECT_EQ(output::PlanUploadFinish(true, "[ERR:너무 큼]", kViewerHost, kFilePath).message,
                  output::KeptFileMessage("너무 큼", kFilePath));
    }
    {
        Answering stream(refusalNoField, head.size() + 20'000, false, false);
        net::CookieJar jar;
        nettest::StringSource file(big);
        // "too large" has no field to show, so the early answer is treated like any other error
        // status and the caller ends up with the general failure text.
        EXPECT_THROW(output::PostUpload(stream, kUploadHost, body, file, jar, kNow), Error);
    }
    {
        // The threshold cannot be reached, so the failed send finds no answer waiting. The refusal
        // in the stream must not be picked up here.
        Answering stream(refusal, SIZE_MAX, false, true);
        net::CookieJar jar;
        nettest::StringSource file(big);
        // Caught by hand instead of with EXPECT_THROW, because the text matters: the error of the
        // send itself has to come through, not a later one from trying to read a reply.
        try {
            output::PostUpload(stream, kUploadHost, body, file, jar, kNow);
            ADD_FAILURE() << "a reset with no answer waiting must fail";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Connection reset by peer.");
        }
    }
}

// One reply and the complete plan expected from it. Deleting the file and opening the viewer are
// separate columns, because a reply without a key opens the viewer and still keeps the file.
struct FinishCase {
    const char* name;
    // False when the file could not be opened. The reply is then ignored, even if it holds a key.
    bool posted;
    std::string reply;
    bool deleteFile;
    UploadFinish::Action action;
    std::string message;  // without the lines about the kept file, which every message ends with
    std::string address;
    std::string share = {};  // the address handed to others, when it differs from `address`
};

class UploadFinishing : public ::testing::TestWithParam<FinishCase> {};

TEST_P(UploadFinishing, DeletesTheFileOnlyForAKeyAndSaysWhereItWasKept) {
    const FinishCase& c = GetParam();
    // Only a plan is returned: nothing is deleted, shown or opened here, so the decisions can be
    // compared field by field.
    const UploadFinish f = output::PlanUploadFinish(c.posted, c.reply, kViewerHost, kFilePath);
    EXPECT_EQ(f.deleteFile, c.deleteFile);
    EXPECT_EQ(f.action, c.action);
    // An empty expected message means exactly no text, without the lines about the kept file. With
    // a message those lines are required, so the user learns where the capture is.
    EXPECT_EQ(f.message,
              c.message.empty()
                  ? ""
                  : c.message + "\n\n캡쳐한 그림은 지우지 않고 여기에 남겨 두었습니다:\n" + kFilePath);
    EXPECT_EQ(f.viewerAddress, c.address);
    // In most rows both addresses are equal and share is left empty. It is filled only where the
    // key contains "~": the viewer gets the whole key, and the address to share ends before the
    // first "~".
    EXPECT_EQ(f.shareAddress, c.share.empty() ? c.address : c.share);
}

constexpr auto kShow = UploadFinish::Action::ShowMessage;
constexpr auto kOpen = UploadFinish::Action::OpenViewer;
const std::string kFailure = "티볼렌가 업데이트 되었거나 인터넷 연결이 안됩니다.";

// An error field with text wins over a key, while an empty [ERR:] counts as none. A key may have
// 256 bytes; with 257 the reply is shown as a failure and the file is kept, not cut to a shorter
// key that would name another image. The length is that of the raw key, before percent-encoding
// makes it longer.
INSTANTIATE_TEST_SUITE_P(
    Upload, UploadFinishing,
    ::testing::Values(
        FinishCase{"Key", true, "<html>[OK:abc]</html>", true, kOpen, "",
                   "http://img.quernwick.example/?pk=abc"},
        FinishCase{"Message", true, "[ERR:quota]", false, kShow, "quota", ""},
        FinishCase{"BothFieldsErrorWins", true, "[OK:abc][ERR:quota]", false, kShow, "quota", ""},
        // No key: the viewer opens as the service's page always did, but nothing confirmed the
        // image is stored, so the capture stays.
        FinishCase{"PlainTextEmptyKey", true, "thanks", false, kOpen, "",
                   "http://img.quernwick.example/?pk="},
        FinishCase{"EmptyKeyField", true, "[OK:]", false, kOpen, "", "http://img.quernwick.example/?pk="},
        FinishCase{"EmptyMessageOpensViewer", true, "[ERR:][OK:k]", true, kOpen, "",
                   "http://img.quernwick.example/?pk=k"},
        FinishCase{"FailureText", true, output::kUploadFailureText, false, kShow, kFailure, ""},
        // Every byte outside A-Z a-z 0-9 - . _ ~ is encoded, so a key cannot add a parameter,
        // cut the query or break the line.
        FinishCase{"KeyIsPercentEncoded", true, "[OK:a b&c=d#e/f?g%h\r\nX-i~j.k_l-m]", true, kOpen, "",
                   "http://img.quernwick.example/?pk=a%20b%26c%3Dd%23e%2Ff%3Fg%25h%0D%0AX-i~j.k_l-m",
                   "http://img.quernwick.example/?pk=a%20b%26c%3Dd%23e%2Ff%3Fg%25h%0D%0AX-i"},
        // The owner's claim opens in the program's own browser only: whoever opens it first
        // owns the image, so the address for others stops before it.
        FinishCase{"ClaimOnlyInTheOwnOpening", true, "[OK:Abc123~Secret9]", true, kOpen, "",
                   "http://img.quernwick.example/?pk=Abc123~Secret9",
                   "http://img.quernwick.example/?pk=Abc123"},
        FinishCase{"ClaimSeparatorAloneLeavesTheKey", true, "[OK:Abc123~]", true, kOpen, "",
                   "http://img.quernwick.example/?pk=Abc123~", "http://img.quernwick.example/?pk=Abc123"},
        FinishCase{"KeyBytesOfACharacterEachEncoded", true, "[OK:키]", true, kOpen, "",
                   "http://img.quernwick.example/?pk=%ED%82%A4"},
        FinishCase{"KeyOf256BytesOpens", true, "[OK:" + std::string(256, 'k') + "]", true, kOpen, "",
                   "http://img.quernwick.example/?pk=" + std::string(256, 'k')},
        FinishCase{"KeyOf257BytesIsRefused", true, "[OK:" + std::string(257, 'k') + "]", false, kShow,
                   kFailure, ""},
        // The file could not be opened: nothing was sent, the worker reported it, the file stays.
        FinishCase{"NotPosted", false, "[OK:from an earlier upload]", false, UploadFinish::Action::Nothing,
                   "", ""}),
    [](const ::testing::TestParamInfo<FinishCase>& i) { return std::string(i.param.name); });

// A bar of `steps` positions for `total` bytes, the counts reported during the transfer, and the
// ones among them that are worth a message to the window.
struct ShownCase {
    const char* name;
    std::uint64_t steps, total;
    std::vector<std::uint64_t> counts;
    std::vector<std::uint64_t> posted;  // the counts that move the bar
};

class UploadShownProgress : public ::testing::TestWithParam<ShownCase> {};

// moves() remembers the last position shown, so the counts have to be passed in order and each one
// asked about once. begin() comes first, as it sets the total the positions are worked out from.
TEST_P(UploadShownProgress, PostsOnlyCountsThatMoveTheBar) {
    const ShownCase& c = GetParam();
    output::ShownProgress shown(c.steps);
    shown.begin(c.total);
    std::vector<std::uint64_t> posted;
    for (std::uint64_t count : c.counts)
        if (shown.moves(count)) posted.push_back(count);
    EXPECT_EQ(posted, c.posted);
}

// The running counts of a transfer in equal pieces. The loop stops below the total and the total
// is added once, so an exact multiple does not repeat it: Pieces(20, 9) gives 9, 18, 20 and
// Pieces(18, 9) gives 9, 18. The piece must not be zero, or the loop would not end.
std::vector<std::uint64_t> Pieces(std::uint64_t total, std::uint64_t piece) {
    std::vector<std::uint64_t> counts;
    for (std::uint64_t c = piece; c < total; c += piece) counts.push_back(c);
    counts.push_back(total);
    return counts;
}

// In the first row 4 MiB on 4 positions make 1 MiB each: of 256 counts only the first and the four
// that reach a new position are posted. With 1000 bytes on 10 positions, 50 and 99 stay at
// position 0 and 100 moves on. The huge total guards the arithmetic: half of it times 1000 steps
// does not fit into 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Upload, UploadShownProgress,
    ::testing::Values(
        // 4 MB in 16 KiB pieces on a 4-pixel bar: one message per pixel, the end exactly.
        ShownCase{"ManyPiecesFewPixels",
                  4,
                  4u << 20,
                  Pieces(4u << 20, 16384),
                  {16384, 1u << 20, 2u << 20, 3u << 20, 4u << 20}},
        // A bar wider than the total: every count moves it.
        ShownCase{"FewBytesWideBar", 385, 20, {9, 18, 20}, {9, 18, 20}},
        ShownCase{"RepeatedCount", 385, 20, {9, 9, 9, 20, 20}, {9, 20}},
        ShownCase{"FirstCountAlwaysShows", 10, 1000, {0, 50, 99, 100}, {0, 100}},
        // Unknown total: the bar has no range to move in.
        ShownCase{"UnknownTotal", 385, 0, {5, 10}, {}},
        ShownCase{"CountPastTotalStaysAtTheEnd", 10, 100, {100, 150}, {100}},
        ShownCase{"HugeTotalDoesNotOverflow",
                  1000,
                  ~std::uint64_t{0},
                  {0, ~std::uint64_t{0} / 2, ~std::uint64_t{0} / 2 + 1},
                  {0, ~std::uint64_t{0} / 2}}),
    [](const ::testing::TestParamInfo<ShownCase>& i) { return std::string(i.param.name); });

// One object serves both directions of an upload. After 1000 of 1000 the bar is at its end;
// begin(20) has to forget both that position and the old total, so that 1 of 20 shows again.
TEST(UploadShownProgress, BeginStartsAgainForTheReply) {
    output::ShownProgress shown(100);
    shown.begin(1000);
    EXPECT_TRUE(shown.moves(1000));
    shown.begin(20);
    EXPECT_TRUE(shown.moves(1)) << "the first count of the reply";
    EXPECT_TRUE(shown.moves(20));
    EXPECT_FALSE(shown.moves(20));
}

// ---- the notice check ------------------------------------------------------------------------

struct NoticeCase {
    const char* name;
    std::string reply;  // empty: the connection fails
    std::string address;
};

class NoticeCheck : public ::testing::TestWithParam<NoticeCase> {};

// Runs the whole check over a scripted connection. A result is either an address fit to open or an
// empty string; a failed connection, an error status and an unusable address all end as the empty
// string, without an exception.
TEST_P(NoticeCheck, OpensOnlyAPlainWebAddress) {
    const NoticeCase& c = GetParam();
    const net::BaseAddress report{"127.0.0.1", 8001};
    // Declared outside the connector because the stream is handed over and destroyed inside
    // CheckNotice. What it sent has to be copied out to be compared afterwards.
    std::string sent;
    const online::Connect connect = [&](const net::BaseAddress& target) -> std::unique_ptr<net::Stream> {
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile
        // in a lambda that returns a stream.
        EXPECT_EQ(target, report);
        if (c.reply.empty()) throw Error("Socket Error # 10061");
        struct Recording : nettest::FakeStream {
            std::string* log;
            Recording(std::string r, std::string* l) : FakeStream(std::move(r), 7), log(l) {}
            // Runs when CheckNotice lets go of the stream, the last moment at which the sent bytes
            // still exist. The `sent` on the right is the stream's own member; the pointer leads
            // to the test's string.
            ~Recording() override { *log = sent; }
        };
        return std::make_unique<Recording>(c.reply, &sent);
    };
    EXPECT_EQ(online::CheckNotice(connect, report), c.address);
    if (!c.reply.empty()) {
        EXPECT_EQ(sent, online::NoticeRequest(report));
    }
}

// Chunked splits the start marker's address over chunks of 9, 12 and 6 bytes, so the search must
// run on the joined body. Truncated holds a complete address but promises 99 bytes, and an
// incomplete reply is not used. NotTrimmed shows that a leading space makes the address unusable;
// it is not removed.
INSTANTIATE_TEST_SUITE_P(
    Notice, NoticeCheck,
    ::testing::Values(
        NoticeCase{"UpperCaseMarkers", Reply200("news <URL>http://news.example/2.16</url> end"),
                   "http://news.example/2.16"},
        NoticeCase{"Https", Reply200("<url>HTTPS://a.example/?q=1#x</url>"), "HTTPS://a.example/?q=1#x"},
        NoticeCase{"Chunked",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                   "chunked\r\n\r\n9\r\n<url>http\r\nC\r\n://a.example\r\n6\r\n</url>\r\n0\r\n\r\n",
                   "http://a.example"},
        NoticeCase{"UntilClose", "HTTP/1.0 200 OK\r\n\r\n<url>http://a.example/</url>", "http://a.example/"},
        NoticeCase{"NoMarkers", Reply200("no news"), ""},
        NoticeCase{"EmptyBetween", Reply200("<url></url>"), ""},
        NoticeCase{"SpaceBetween", Reply200("<url> </url>"), ""},
        NoticeCase{"NotTrimmed", Reply200("<url> http://a.example/</url>"), ""},
        NoticeCase{"JavaScript", Reply200("<url>javascript:alert(1)</url>"), ""},
        NoticeCase{"File", Reply200("<url>file:///C:/Windows/notepad.exe</url>"), ""},
        NoticeCase{"ShellPath", Reply200("<url>C:\\Windows\\notepad.exe</url>"), ""},
        NoticeCase{"SchemeOnly", Reply200("<url>http://</url>"), ""},
        NoticeCase{"NoHost", Reply200("<url>http:///etc</url>"), ""},
        NoticeCase{"LineBreakInside", Reply200("<url>http://a.example/\r\nx</url>"), ""},
        NoticeCase{"SpaceInside", Reply200("<url>http://a.example/a b</url>"), ""},
        NoticeCase{"Redirect",
                   "HTTP/1.1 302 Found\r\nLocation: http://b/\r\nContent-Length: "
                   "24\r\n\r\n<url>http://a.example</url>",
                   ""},
        NoticeCase{"ServerError",
                   "HTTP/1.1 500 Oops\r\nContent-Length: 24\r\n\r\n<url>http://a.example</url>", ""},
        NoticeCase{"Truncated", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n<url>http://a.example</url>",
                   ""},
        NoticeCase{"ConnectionFails", "", ""}),
    [](const ::testing::TestParamInfo<NoticeCase>& i) { return std::string(i.param.name); });

// The connection test behind the server dialog: how far the same request got, in one of four
// outcomes, and whether the answer came over a checked TLS connection.
TEST(ConnectionCheck, SaysHowFarTheRequestGot) {
    using R = online::ConnectionCheck::Result;
    const net::BaseAddress plain{"127.0.0.1", 8001};
    const net::BaseAddress secure{"127.0.0.1", 4430, net::Scheme::Https};
    enum class Conn { Ok, Refused, BadCertificate };
    // secure tells whether the answer came over TLS, so it stays false for the refused certificate
    // although that host uses https, and true for a 404 over TLS. status is 0 when no HTTP status
    // line was received.
    const struct {
        const char* name;
        net::BaseAddress host;
        Conn conn;
        std::string reply;
        R result;
        bool secure;
        int status;
        std::string detail;
    } cases[] = {
        {"plain answer", plain, Conn::Ok, Reply200("no news"), R::Answered, false, 200, ""},
        {"tls answer", secure, Conn::Ok, Reply200("<url>https://a.example/</url>"), R::Answered, true, 200,
         ""},
        {"not found", secure, Conn::Ok, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         R::NoValidReply, true, 404, "서버가 HTTP 404 Not Found(으)로 답했습니다."},
        {"redirect", plain, Conn::Ok,
         "HTTP/1.1 302 Found\r\nLocation: http://b/\r\nContent-Length: 0\r\n\r\n", R::NoValidReply, false,
         302,
         "서버가 HTTP 302 Found(으)로 답했습니다. http://b/(으)로 옮겨 가라고 했지만 다른 주소로 따라가지 "
         "않습니다."},
        {"not http", plain, Conn::Ok, "SSH-2.0-OpenSSH\r\n", R::NoValidReply, false, 0, ""},
        {"closed at once", plain, Conn::Ok, "", R::NoValidReply, false, 0, ""},
        {"refused", plain, Conn::Refused, "", R::Unreachable, false, 0, "Socket Error # 10061"},
        {"bad certificate", secure, Conn::BadCertificate, "", R::CertificateRefused, false, 0,
         "untrusted root"},
    };
    for (const auto& c : cases) {
        std::string sent;
        const online::Connect connect = [&](const net::BaseAddress& target) -> std::unique_ptr<net::Stream> {
            EXPECT_EQ(target, c.host);
            if (c.conn == Conn::Refused) throw Error("Socket Error # 10061");
            // A type of its own lets the check report CertificateRefused, where the plain Error
            // above gives Unreachable. Both pass their text on as the detail.
            if (c.conn == Conn::BadCertificate) throw net::CertificateError("untrusted root");
            struct Recording : nettest::FakeStream {
                std::string* log;
                Recording(std::string r, std::string* l) : FakeStream(std::move(r), 7), log(l) {}
                ~Recording() override { *log = sent; }
            };
            return std::make_unique<Recording>(c.reply, &sent);
        };
        const online::ConnectionCheck got = online::CheckConnection(connect, c.host);
        EXPECT_EQ(got.result, c.result) << c.name;
        EXPECT_EQ(got.secure, c.secure) << c.name;
        EXPECT_EQ(got.status, c.status) << c.name;
        // An empty detail in a row means the text is not compared. For NoValidReply the check
        // further down still requires some text, so that the dialog has something to say.
        if (!c.detail.empty()) {
            EXPECT_EQ(got.detail, c.detail) << c.name;
        }
        if (c.result == R::NoValidReply) {
            EXPECT_FALSE(got.detail.empty()) << c.name;
        }
        // The same request as the notice check, or nothing at all when no connection was made.
        EXPECT_EQ(sent, c.conn == Conn::Ok ? online::NoticeRequest(c.host) : "") << c.name;
    }
}

}  // namespace
