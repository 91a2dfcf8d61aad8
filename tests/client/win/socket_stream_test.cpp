// The Winsock transport against servers on 127.0.0.1 in this process: the three ways a reply's
// end is found, large bodies both ways, and every bounded wait (refused, read, connect).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/error.h"
#include "core/net/exchange.h"
#include "core/online/notice.h"
#include "support/local_server.h"
#include "win/net/socket_stream.h"
#include "win/online/notice_check.h"

using namespace tivolen;
using namespace std::chrono_literals;
using tivolen::testing::LocalServer;
using tivolen::testing::ServerConnection;
using win::SocketStream;
using win::SocketTimeouts;
using win::StopToken;
using Clock = std::chrono::steady_clock;

namespace {

constexpr SocketTimeouts kQuick{3000, 3000};
const std::string kHead = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

net::BaseAddress Local(const LocalServer& server) {
    return {"127.0.0.1", server.port()};
}

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class PatternBody final : public net::BodySource {
public:
    explicit PatternBody(std::uint64_t length) : length_(length) {}
    std::uint64_t length() const override { return length_; }
    std::size_t read(char* buffer, std::size_t capacity) override {
        std::size_t n = 0;
        while (n < capacity && given_ < length_) buffer[n++] = static_cast<char>('a' + (given_++ % 26));
        return n;
    }

private:
    std::uint64_t length_;
    std::uint64_t given_ = 0;
};

}  // namespace

TEST(SocketStream, ContentLengthReplyEndsWithoutWaitingForTheConnectionToClose) {
    LocalServer server([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        c.stall();  // the connection stays open: the length alone must end the reply
    });
    const auto start = Clock::now();
    auto stream = SocketStream::open(Local(server), kQuick);
    const net::Reply reply = net::Exchange(*stream, kHead);
    EXPECT_LT(MillisecondsSince(start), 2500);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "hello");
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].bytes, kHead);
}

TEST(SocketStream, ChunkedReplyArrivingInSmallPiecesIsJoined) {
    LocalServer server([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.sendInPieces(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n world\r\n0\r\nA: "
            "b\r\n\r\n",
            7, 5ms);
        c.stall();
    });
    auto stream = SocketStream::open(Local(server), kQuick);
    const net::Reply reply = net::Exchange(*stream, kHead);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "hello world");
}

TEST(SocketStream, ReplyWithoutLengthRunsToTheEndOfTheConnection) {
    std::string body;
    for (int i = 0; i < 200000; ++i) body.push_back(static_cast<char>(i * 7));
    LocalServer server([&](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body);
        c.close();
    });
    auto stream = SocketStream::open(Local(server), kQuick);
    const net::Reply reply = net::Exchange(*stream, kHead);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, body);
}

TEST(SocketStream, LargeRequestBodyReachesTheServerWhole) {
    // Larger than the socket buffers, so sending has to wait for the server to read.
    constexpr std::uint64_t kLength = 6 * 1024 * 1024;
    LocalServer server([](ServerConnection& c) {
        if (!c.readRequest(30s)) return;
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        c.stall();
    });
    auto stream = SocketStream::open(Local(server), SocketTimeouts{3000, 10000});
    PatternBody body(kLength);
    const std::string head = "POST /u HTTP/1.0\r\nContent-Length: " + std::to_string(kLength) + "\r\n\r\n";
    const net::Reply reply = net::Exchange(*stream, head, &body);
    EXPECT_EQ(reply.body, "ok");
    ASSERT_EQ(server.requestCount(), 1u);
    const std::string received = server.requests()[0].body();
    ASSERT_EQ(received.size(), kLength);
    EXPECT_EQ(received.substr(0, 4), "abcd");
    EXPECT_EQ(received[kLength - 1], static_cast<char>('a' + (kLength - 1) % 26));
}

TEST(SocketStream, PeerClosingBeforeTheReplyIsAnError) {
    LocalServer server([](ServerConnection& c) {
        c.readRequest();
        c.close();
    });
    auto stream = SocketStream::open(Local(server), kQuick);
    EXPECT_THROW(net::Exchange(*stream, kHead), Error);
}

TEST(SocketStream, RefusedConnectionFailsAtOnce) {
    const std::uint16_t port = tivolen::testing::ClosedPort();
    const auto start = Clock::now();
    try {
        SocketStream::open({"127.0.0.1", port}, kQuick);
        FAIL() << "connected to a closed port";
    } catch (const Error& e) {
        EXPECT_STRNE(e.what(), "");
        EXPECT_STRNE(e.what(), "Connect timed out.");
    }
    EXPECT_LT(MillisecondsSince(start), 2500);
}

TEST(SocketStream, SilentServerEndsTheReadAfterTheReadTimeOut) {
    LocalServer server([](ServerConnection& c) {
        c.readRequest();
        c.stall();
    });
    auto stream = SocketStream::open(Local(server), SocketTimeouts{3000, 400});
    const auto start = Clock::now();
    try {
        net::Exchange(*stream, kHead);
        FAIL() << "a reply out of nothing";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), win::kReadTimeoutText);
    }
    const long long waited = MillisecondsSince(start);
    EXPECT_GE(waited, 350);
    EXPECT_LT(waited, 3000);
}

TEST(SocketStream, DataTrickleKeepsTheReadGoingPastTheTimeOut) {
    // The time-out bounds each wait for data, not the whole reply.
    LocalServer server([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.sendInPieces("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 6, 150ms);
        c.stall();
    });
    auto stream = SocketStream::open(Local(server), SocketTimeouts{3000, 400});
    const net::Reply reply = net::Exchange(*stream, kHead);
    EXPECT_EQ(reply.body, "0123456789");
}

TEST(SocketStream, HandshakeThatNeverCompletesEndsAfterTheConnectTimeOut) {
    // A listener that never accepts and has a full backlog: the system drops further
    // handshakes, as a host that does not answer would.
    tivolen::testing::StartWinsockForTests();
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int length = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    ::listen(listener, 0);
    const net::BaseAddress target{"127.0.0.1", ntohs(a.sin_port)};
    std::vector<std::unique_ptr<SocketStream>> held;
    bool timedOut = false;
    long long waited = 0;
    for (int attempt = 0; attempt < 16 && !timedOut; ++attempt) {
        const auto start = Clock::now();
        try {
            held.push_back(SocketStream::open(target, SocketTimeouts{500, 500}));
        } catch (const Error& e) {
            waited = MillisecondsSince(start);
            timedOut = std::string(e.what()) == "Connect timed out.";
            if (!timedOut) ADD_FAILURE() << e.what();
        }
    }
    ::closesocket(listener);
    if (!timedOut) GTEST_SKIP() << "this system completes every handshake to a full backlog";
    EXPECT_GE(waited, 450);
    EXPECT_LT(waited, 3000);
}

TEST(SocketStream, NoticeCheckOverTheSocketSendsItsRequestAndFindsTheAddress) {
    LocalServer server([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.send(tivolen::testing::HttpReply(200, "OK", "<html><URL>http://news.example/v2</Url></html>"));
        c.stall();
    });
    const net::BaseAddress host = Local(server);
    EXPECT_EQ(online::CheckNotice(win::SocketConnector(kQuick), host), "http://news.example/v2");
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].bytes,
              "GET /tivolen.php?VER=2.15 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/4.0 "
                  "(compatible; MSIE 8.0; Windows NT 5.1;)\r\n\r\n");
}

TEST(SocketStream, NoticeCheckGivesNothingForARefusedConnectionOrARedirect) {
    EXPECT_EQ(
        online::CheckNotice(win::SocketConnector(kQuick), {"127.0.0.1", tivolen::testing::ClosedPort()}), "");
    LocalServer server([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.send(tivolen::testing::HttpReply(302, "Found", "<url>http://news.example/</url>",
                                           "Location: http://news.example/\r\n"));
        c.stall();
    });
    EXPECT_EQ(online::CheckNotice(win::SocketConnector(kQuick), Local(server)), "");
}

namespace {

// The CPU time this thread has used so far, in milliseconds.
long long ThreadCpuMs() {
    FILETIME created, ended, kernel, user;
    ::GetThreadTimes(::GetCurrentThread(), &created, &ended, &kernel, &user);
    auto ms = [](const FILETIME& t) {
        return static_cast<long long>(
            (static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 10000);
    };
    return ms(kernel) + ms(user);
}

// A reply that never ends: one byte of its head every `pause`, each within the read time-out.
void TrickleReply(const LocalServer& server, ServerConnection& c, std::chrono::milliseconds pause) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    for (std::size_t i = 0; !server.stopping(); ++i) {
        if (!c.send(std::string_view(head).substr(i % head.size(), 1))) return;
        c.stall(pause);
    }
}

}  // namespace

TEST(SocketStream, UrgentDataNeitherWakesNorStretchesTheReadWait) {
    // The urgent byte comes in the middle of the wait. A wait that watched the exception set
    // would wake for it, find nothing to read and start a whole new wait (or, where the set
    // stays ready, spin until the time-out).
    LocalServer server([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.stall(600ms);
        ::send(c.socket(), "!", 1, MSG_OOB);
        c.stall();
    });
    auto stream = SocketStream::open(Local(server), SocketTimeouts{3000, 1000});
    stream->send(kHead);
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    const auto start = Clock::now();
    const long long cpuBefore = ThreadCpuMs();
    char buffer[16];
    try {
        stream->receive(buffer, sizeof buffer);
        FAIL() << "the urgent byte was read as data";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), win::kReadTimeoutText);
    }
    const long long waited = MillisecondsSince(start);
    EXPECT_GE(waited, 950);
    EXPECT_LT(waited, 1500) << "the urgent byte restarted the wait";
    EXPECT_LT(ThreadCpuMs() - cpuBefore, 300) << "the wait spun instead of sleeping";
}

TEST(SocketStream, TokenDeadlineEndsAnExchangeThatEachWaitWouldLetGoOn) {
    LocalServer server([&server](ServerConnection& c) {
        if (!c.readRequest()) return;
        TrickleReply(server, c, 150ms);
    });
    const StopToken token(Clock::now() + 1200ms);
    auto stream = SocketStream::open(Local(server), SocketTimeouts{3000, 400}, &token);
    try {
        net::Exchange(*stream, kHead);
        FAIL() << "a reply out of a trickle";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), win::kDeadlineText);
    }
    const long long late =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - token.deadline()).count();
    EXPECT_GE(late, 0);
    EXPECT_LT(late, 500);
}

TEST(SocketStream, StopRequestEndsAStalledReadAtOnce) {
    LocalServer server([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.stall();
    });
    StopToken token;
    auto stream = SocketStream::open(Local(server), SocketTimeouts{3000, 20000}, &token);
    stream->send(kHead);
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    Clock::time_point asked;
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        asked = Clock::now();
        token.requestStop();
    });
    char buffer[16];
    try {
        stream->receive(buffer, sizeof buffer);
        ADD_FAILURE() << "data out of a stalled server";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), win::kStoppedText);
    }
    const auto ended = Clock::now();
    stopper.join();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - asked).count(), 500);
}

TEST(SocketStream, NoticeCheckOnItsWorkerEndsEmptyAtItsDeadlineAgainstATrickle) {
    // Each byte comes well within the notice's 30 s read time-out; only the deadline ends it.
    LocalServer server([&server](ServerConnection& c) {
        if (!c.readRequest()) return;
        TrickleReply(server, c, 200ms);
    });
    HWND window =
        ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    constexpr UINT kDone = WM_APP + 3;
    win::NoticeWorker worker;
    const auto start = Clock::now();
    win::StartNoticeCheck(worker, window, kDone, Local(server), 1500ms);
    std::optional<std::string> address;
    while (!address && Clock::now() - start < 10s) {
        MSG msg;
        if (::PeekMessageW(&msg, window, kDone, kDone, PM_REMOVE))
            address = worker.take();
        else
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    const long long waited = MillisecondsSince(start);
    ::DestroyWindow(window);
    ASSERT_TRUE(address.has_value()) << "the check never ended";
    EXPECT_EQ(*address, "");
    EXPECT_GE(waited, 1450);
    EXPECT_LT(waited, 3000);
    EXPECT_EQ(server.requestCount(), 1u);
}

namespace {

// A name server that never answers: the look-up blocks until the test lets it go.
std::atomic<bool> g_releaseLookups{false};
std::atomic<int> g_hangingLookups{0};
int WSAAPI HangingLookup(const wchar_t*, const wchar_t*, const addrinfoW*, addrinfoW** found) {
    ++g_hangingLookups;
    while (!g_releaseLookups) std::this_thread::sleep_for(10ms);
    --g_hangingLookups;
    *found = nullptr;
    return WSAHOST_NOT_FOUND;
}

// Reports every piece's count; asks the token to stop once `stopAt` bytes are out.
struct StoppingProgress final : net::ProgressSink {
    StopToken& token;
    std::uint64_t stopAt;
    std::uint64_t stoppedAt = 0;
    std::uint64_t last = 0;
    StoppingProgress(StopToken& t, std::uint64_t at) : token(t), stopAt(at) {}
    void workBegin(net::WorkMode, std::uint64_t) override {}
    void work(net::WorkMode, std::uint64_t count) override {
        last = count;
        if (count >= stopAt && !token.stopRequested()) {
            stoppedAt = count;
            token.requestStop();
        }
    }
};

}  // namespace

// A look-up that hangs no longer holds the opener: a stop request and the token's deadline end
// the open at once, and the look-up is left to end on its own.
TEST(SocketStream, HangingNameLookUpEndsAtTheStopRequestAndAtTheDeadline) {
    g_releaseLookups = false;
    const win::NameLookup previous = win::SetNameLookupForTests(&HangingLookup);
    struct Restore {
        win::NameLookup previous;
        ~Restore() {
            g_releaseLookups = true;
            win::SetNameLookupForTests(previous);
        }
    } restore{previous};

    for (bool byStop : {true, false}) {
        StopToken token(byStop ? Clock::time_point::max() : Clock::now() + 600ms);
        std::thread stopper;
        if (byStop)
            stopper = std::thread([&] {
                std::this_thread::sleep_for(300ms);
                token.requestStop();
            });
        const auto start = Clock::now();
        try {
            SocketStream::open({"hangs.quernwick.example", 80}, SocketTimeouts{60000, 3000}, &token);
            ADD_FAILURE() << "a connection out of a look-up that never answered";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), byStop ? win::kStoppedText : win::kDeadlineText);
        }
        const long long took = MillisecondsSince(start);
        if (stopper.joinable()) stopper.join();
        EXPECT_GE(took, 250) << byStop;
        EXPECT_LT(took, 1500) << byStop;
    }
    EXPECT_GE(g_hangingLookups.load(), 1);  // still hanging, abandoned
}

// A cancelled upload stops sending at the next piece, even to a server that takes every byte
// at once (so no send ever has to wait).
TEST(SocketStream, StopRequestIsSeenBeforeTheNextPieceOfTheBody) {
    LocalServer server([](ServerConnection& c) { c.readRequest(30s); });
    StopToken token;
    auto stream = SocketStream::open(Local(server), SocketTimeouts{3000, 10000}, &token);
    PatternBody body(64 * 1024 * 1024);
    StoppingProgress progress(token, 256 * 1024);
    const std::string head =
        "POST /x HTTP/1.0\r\nContent-Length: " + std::to_string(body.length()) + "\r\n\r\n";
    try {
        net::Exchange(*stream, head, &body, &progress);
        ADD_FAILURE() << "the whole body went out";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), win::kStoppedText);
    }
    ASSERT_GT(progress.stoppedAt, 0u);
    EXPECT_EQ(progress.last, progress.stoppedAt);
}

// A server that refuses the request after its head and then reads no more: its answer is read
// while the body is still going out, and the refusal in its own words comes back.
TEST(SocketStream, AnswerBeforeTheBodyIsAllSentIsRead) {
    const std::string refusal = "[ERR:file too large]";
    LocalServer server([&](ServerConnection& c) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int got = ::recv(c.socket(), buffer, sizeof buffer, 0);
            if (got <= 0) return;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        c.send("HTTP/1.1 413 Payload Too Large\r\nContent-Length: " + std::to_string(refusal.size()) +
               "\r\n\r\n" + refusal);
        c.stall(20s);
    });
    auto stream = SocketStream::open(Local(server), SocketTimeouts{3000, 4000});
    PatternBody body(256 * 1024 * 1024);
    const std::string head =
        "POST /x HTTP/1.0\r\nContent-Length: " + std::to_string(body.length()) + "\r\n\r\n";
    const auto start = Clock::now();
    const net::Reply reply = net::Exchange(*stream, head, &body);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, refusal);
    EXPECT_LT(MillisecondsSince(start), 3500);  // not after a write time-out
}
