// The program's online side end to end: the real tivolen.exe talks to servers on 127.0.0.1 in
// this test process, whose addresses are set as the endpoint hosts before it starts.
//
// What "a browser opened the address" means here: OpenInBrowser starts Internet Explorer
// through its automation server. Under Wine that is iexplore.exe, which shows a window of the
// class "IEFrame" and, although it has no HTML engine to show the page with, does send the GET
// for the address. So a local server standing in for the address's host sees the browser's
// request, byte for byte the path the program gave it: that is the observable used, with the
// IEFrame window as a second one.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "client/e2e/online_fixture.h"
#include "support/browser_windows.h"
#include "support/harness.h"
#include "support/input.h"
#include "support/local_server.h"
#include "support/wic.h"

using namespace e2e;
using namespace tivolen::testing;
using Clock = std::chrono::steady_clock;

namespace {

const std::wstring kFailureText = L"티볼렌가 업데이트 되었거나 인터넷 연결이 안됩니다.";

std::string Narrow(const std::wstring& text, UINT codePage = CP_UTF8) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

long long Ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// A failed upload's message: the reason, then where the capture was kept.
std::wstring KeptMessage(const std::wstring& reason, const std::filesystem::path& png) {
    return reason + L"\n\n캡쳐한 그림은 지우지 않고 여기에 남겨 두었습니다:\n" + png.wstring();
}

// The capture is still in the save folder, complete: a PNG of the whole screen.
void ExpectCaptureKept(const std::filesystem::path& png) {
    ASSERT_TRUE(std::filesystem::exists(png)) << "the capture was deleted";
    const tivolen::testing::Decoded d = tivolen::testing::DecodeWithWic(png);
    EXPECT_TRUE(d.ok()) << "the kept file is not a whole PNG";
    EXPECT_EQ(d.width, static_cast<unsigned>(::GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_EQ(d.height, static_cast<unsigned>(::GetSystemMetrics(SM_CYSCREEN)));
}

// Blocks an upload's file from being opened, as another program could.
struct HeldFile {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~HeldFile() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

// An upload service whose first reply waits until the test lets it go, and a viewer that
// answers every request: an upload held in flight for as long as a test needs it.
class HeldUpload {
public:
    HeldUpload(std::string firstReply, std::string nextReply)
        : firstReply_(std::move(firstReply)), nextReply_(std::move(nextReply)) {}
    // A test that stops early does not leave the service waiting.
    ~HeldUpload() { letGo(); }
    HeldUpload(const HeldUpload&) = delete;
    HeldUpload& operator=(const HeldUpload&) = delete;

    void letGo() { release_ = true; }
    LocalServer& service() { return service_; }
    LocalServer& viewer() { return viewer_; }

private:
    std::atomic<bool> release_{false};
    std::atomic<int> uploads_{0};
    std::string firstReply_, nextReply_;
    LocalServer service_{[this](ServerConnection& c) {
        if (!c.readRequest()) return;
        if (++uploads_ == 1) {
            for (int i = 0; i < 1500 && !release_; ++i) std::this_thread::sleep_for(20ms);
            c.send(firstReply_);
        } else {
            c.send(nextReply_);
        }
    }};
    LocalServer viewer_{[](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.send(HttpReply(200, "OK", "<html>image</html>"));
    }};
};

// Sends one byte every 4 s, each within the 5 s a single wait allows, until the server stops.
void Trickle(const LocalServer& server, ServerConnection& c) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    for (std::size_t i = 0; !server.stopping(); ++i) {
        if (!c.send(std::string_view(reply).substr(i % reply.size(), 1))) return;
        c.stall(4s);
    }
}

// An upload service that trickles its first reply until it stops, and answers every later
// upload with the service message "second".
class TricklingUpload {
public:
    LocalServer& service() { return service_; }

private:
    std::atomic<int> uploads_{0};
    LocalServer service_{[this](ServerConnection& c) {
        if (!c.readRequest()) return;
        if (++uploads_ == 1)
            Trickle(service_, c);
        else
            c.send(HttpReply(200, "OK", "[ERR:second]"));
    }};
};

// Posted messages of one thread are handled in order: once a menu command posted after them has
// stored its setting, everything posted before it has been handled too.
void WaitUntilHandled(HWND main, const std::wstring& mouseSetting) {
    ::PostMessageW(main, WM_COMMAND, 100, 0);
    ASSERT_TRUE(WaitFor(
        [&] { return ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"MOUSECHK") == mouseSetting; }));
}

class Online : public OnlineFixture {
protected:
    // The program's message box, once it shows, says `text`; then it is closed.
    void expectMessageAndClose(const Program& p, const std::wstring& text) {
        HWND box = WaitForMessageBox(p.processId());
        ASSERT_NE(box, nullptr) << "no message " << Narrow(text);
        EXPECT_EQ(MessageBoxText(box), text);
        closeBox(box);
    }
    // Starts the program with `upload` as its service and viewer and presses the key. Returns the
    // upload window once the upload is in flight; nullptr, with a failure, when it is not.
    HWND startHeldUpload(Program& p, HeldUpload& upload, HWND& main) {
        HWND window = nullptr;
        EXPECT_TRUE(startUploading(p, upload.service(), upload.viewer().hostPortW(), &main))
            << "no upload arrived";
        if (upload.service().requestCount() == 1) window = uploadWindow(p);
        return window;
    }
    void closeBox(HWND box) {
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(WaitFor([&] { return !::IsWindow(box); }));
    }
    HWND uploadWindow(const Program& p) {
        const auto windows = FindWindows(L"TImgBoxFrm", p.processId());
        return windows.empty() ? nullptr : windows.front();
    }
    // The target "이미지창고" with the given service and viewer hosts, no sounds.
    void presetUpload(const std::wstring& uploadHost, const std::wstring& viewerHost) {
        preset(L"SAVETO", L"5");
        preset(L"SNDCHK", L"0");
        preset(L"UPLOADHOST", uploadHost);
        preset(L"VIEWERHOST", viewerHost);
    }
    // Starts the program uploading to `service` and presses the key; true once the upload is in
    // flight (the service has its request).
    bool startUploading(Program& p, LocalServer& service, const std::wstring& viewerHost,
                        HWND* main = nullptr) {
        presetUpload(service.hostPortW(), viewerHost);
        HWND w = StartProgram(p);
        if (main) *main = w;
        input::Key(VK_SNAPSHOT);
        return service.waitForRequests(1, 20s);
    }
};

// ---- the notice -----------------------------------------------------------------------------

TEST_F(Online, NoticeRequestArrivesByteForByteThreeSecondsAfterStart) {
    LocalServer report([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.send(HttpReply(200, "OK", "<html>nothing new</html>"));
    });
    preset(L"REPORTHOST", report.hostPortW());
    Program p;
    const auto started = Clock::now();
    StartProgram(p);
    ASSERT_TRUE(report.waitForRequests(1, 20s));
    const ReceivedRequest request = report.requests()[0];
    EXPECT_EQ(request.bytes,
              "GET /tivolen.php?VER=2.15 HTTP/1.1\r\n"
              "Host: 127.0.0.1:" +
                  std::to_string(report.port()) +
                  "\r\n"
                  "Accept: text/html, */*\r\n"
                  "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1;)\r\n"
                  "\r\n");
    const long long after = Ms(request.at - started);
    EXPECT_GE(after, 2900) << "the timer runs 3000 ms after the main window is created";
    EXPECT_LT(after, 9000);
    // Once per start.
    ExpectNothingFor(
        3s, [&] { return report.connectionCount() > 1; }, "a second notice request");
    EXPECT_EQ(report.connectionCount(), 1);
    EXPECT_TRUE(BrowserWindows().empty());
}

TEST_F(Online, NoticeAddressOpensInABrowserWindow) {
    LocalServer page([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.send(HttpReply(200, "OK", "<html>news</html>"));
    });
    const std::string address = "http://" + page.hostPort() + "/notice?id=7";
    LocalServer report([&](ServerConnection& c) {
        if (!c.readRequest()) return;
        // Markers in capitals and in mixed case; only the first element counts.
        c.send(HttpReply(200, "OK",
                         "<html><URL>" + address + "</uRL><url>http://127.0.0.1:1/second</url></html>"));
    });
    preset(L"REPORTHOST", report.hostPortW());
    Program p;
    HWND main = StartProgram(p);
    ASSERT_TRUE(report.waitForRequests(1, 20s));
    ASSERT_TRUE(page.waitForRequests(1, 30s)) << "the browser never asked for " << address;
    EXPECT_EQ(page.requests()[0].requestLine(), "GET /notice?id=7 HTTP/1.1");
    EXPECT_FALSE(BrowserWindows().empty());
    EXPECT_EQ(VisibleMessageBox(p.processId()), nullptr);
    EXPECT_TRUE(::IsWindow(main));
}

struct NoNoticeCase {
    const char* name;
    int status;
    const char* body;  // "{PAGE}" stands for the page server's host:port
};

class OnlineNoNotice : public Online, public ::testing::WithParamInterface<NoNoticeCase> {};

TEST_P(OnlineNoNotice, OpensNothing) {
    LocalServer page([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.send(HttpReply(200, "OK", "<html>news</html>"));
    });
    const NoNoticeCase c = GetParam();
    const std::string body = ReplaceAll(c.body, "{PAGE}", page.hostPort());
    LocalServer report([&](ServerConnection& connection) {
        if (!connection.readRequest()) return;
        connection.send(HttpReply(c.status, c.status == 200 ? "OK" : "Other", body,
                                  c.status == 302 ? "Location: http://" + page.hostPort() + "/\r\n" : ""));
    });
    preset(L"REPORTHOST", report.hostPortW());
    Program p;
    StartProgram(p);
    ASSERT_TRUE(report.waitForRequests(1, 20s));
    // A browser that did start would have asked for its page well within this time (about a
    // second under Wine, see NoticeAddressOpensInABrowserWindow).
    ExpectNothingFor(
        4s,
        [&] {
            return page.connectionCount() > 0 || !BrowserWindows().empty() ||
                   VisibleMessageBox(p.processId()) != nullptr;
        },
        "a browser or a message opened");
    EXPECT_EQ(page.connectionCount(), 0);
    EXPECT_TRUE(BrowserWindows().empty());
    EXPECT_EQ(VisibleMessageBox(p.processId()), nullptr);
    EXPECT_TRUE(p.running());
}

INSTANTIATE_TEST_SUITE_P(
    Online, OnlineNoNotice,
    ::testing::Values(NoNoticeCase{"NoMarkers", 200, "<html>see http://{PAGE}/x for news</html>"},
                      NoNoticeCase{"FileAddress", 200, "<url>file:///C:/windows/win.ini</url>"},
                      NoNoticeCase{"ScriptAddress", 200, "<url>javascript:location='http://{PAGE}/x'</url>"},
                      NoNoticeCase{"EmptyBetweenMarkers", 200, "<url></url>"},
                      NoNoticeCase{"EndMarkerFirst", 200, "</url>http://{PAGE}/x<url>"},
                      NoNoticeCase{"Redirect", 302, "<url>http://{PAGE}/x</url>"},
                      NoNoticeCase{"ServerError", 500, "<url>http://{PAGE}/x</url>"}),
    [](const ::testing::TestParamInfo<NoNoticeCase>& c) { return std::string(c.param.name); });

TEST_F(Online, WindowsAndHotKeyKeepWorkingWhileTheReportServerStalls) {
    LocalServer report([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.stall();  // never answers, never closes
    });
    preset(L"REPORTHOST", report.hostPortW());
    Program p;
    HWND main = StartProgram(p);
    ASSERT_TRUE(report.waitForRequests(1, 20s));
    for (int i = 0; i < 10; ++i) {
        DWORD_PTR answer = 0;
        const auto asked = Clock::now();
        EXPECT_NE(::SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer), 0);
        EXPECT_LT(Ms(Clock::now() - asked), 500);
        std::this_thread::sleep_for(150ms);
    }
    // A capture in the middle of the check.
    input::Key(VK_SNAPSHOT);
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(p.folder() / L"T-001.png"); }));
    // Leaving does not wait for the request either.
    const auto stopping = Clock::now();
    p.stop();
    EXPECT_EQ(p.exitCode(), std::optional<DWORD>(0)) << "ended by itself, not terminated";
    EXPECT_LT(Ms(Clock::now() - stopping), 3000);
}

// ---- the upload -----------------------------------------------------------------------------

// Checks one upload request byte for byte: the head with the boundary it announced, and the
// body built around the PNG file it carried. Returns the PNG's bytes.
std::string ExpectExactUpload(const ReceivedRequest& r, std::uint16_t port, const std::filesystem::path& file,
                              const std::string& cookieLine) {
    const std::string head = r.head();
    const std::string body = r.body();
    const std::string marker = "boundary=";
    const std::size_t at = head.find(marker);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no boundary in " << head;
        return {};
    }
    const std::string boundary = head.substr(at + marker.size(), head.find("\r\n", at) - at - marker.size());
    // Eight hyphens and the local time as month, day, year, hour, minute, second, milliseconds.
    EXPECT_EQ(boundary.size(), 23u);
    EXPECT_EQ(boundary.substr(0, 8), "--------");
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    char date[8];
    std::snprintf(date, sizeof date, "%02u%02u%02u", now.wMonth, now.wDay, now.wYear % 100);
    EXPECT_EQ(boundary.substr(8, 6), date);
    EXPECT_EQ(boundary.find_first_not_of("0123456789", 8), std::string::npos);

    EXPECT_EQ(head,
              "POST /upload2.php HTTP/1.0\r\n"
              "Connection: keep-alive\r\n"
              "Content-Type: multipart/form-data; boundary=" +
                  boundary +
                  "\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) +
                  "\r\n"
                  "Host: 127.0.0.1:" +
                  std::to_string(port) +
                  "\r\n"
                  "Accept: text/html, */*\r\n"
                  "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1)\r\n" +
                  cookieLine + "\r\n");

    // The file's own name in the system's code page; the folders (and the account they name)
    // stay on this machine.
    const std::string path = Narrow(file.filename().wstring(), CP_ACP);
    const std::string prefix = "--" + boundary +
                               "\r\n"
                               "Content-Disposition: form-data; name=\"userfile\"; filename=\"" +
                               path +
                               "\"\r\n"
                               "Content-Type: image\r\n"
                               "Content-Transfer-Encoding: binary\r\n"
                               "\r\n";
    const std::string suffix = "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(body.substr(0, prefix.size()), prefix);
    EXPECT_GE(body.size(), prefix.size() + suffix.size());
    if (body.size() < prefix.size() + suffix.size()) return {};
    EXPECT_EQ(body.substr(body.size() - suffix.size()), suffix);
    const std::string png = body.substr(prefix.size(), body.size() - prefix.size() - suffix.size());
    EXPECT_EQ(body.size(), 178 + path.size() + png.size());
    return png;
}

// The bytes decode as a PNG of the whole screen.
void ExpectScreenPng(const std::string& png) {
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const auto folder = MakeTempFolder(L"tivolen-png");
    const auto file = folder / L"upload.png";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
    }
    const tivolen::testing::Decoded d = tivolen::testing::DecodeWithWic(file);
    EXPECT_TRUE(d.ok());
    EXPECT_EQ(d.width, static_cast<unsigned>(::GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_EQ(d.height, static_cast<unsigned>(::GetSystemMetrics(SM_CYSCREEN)));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

TEST_F(Online, UploadOpensTheViewerDeletesTheFileAndSendsTheServiceCookieBack) {
    // The first reply waits until the test has pressed the key during the upload.
    HeldUpload upload(HttpReply(200, "OK", "<p>[OK:abc]</p>", "Set-Cookie: sid=s3cr3t; Path=/\r\n"),
                      HttpReply(200, "OK", "[OK:def]"));
    Program p;
    HWND main = nullptr;
    HWND box = startHeldUpload(p, upload, main);
    ASSERT_NE(box, nullptr);
    const auto png = p.folder() / L"T-001.png";
    EXPECT_TRUE(::IsWindowVisible(box));
    EXPECT_EQ(TextOf(box), L"이미지 박스로 저장중입니다.");
    EXPECT_TRUE(std::filesystem::exists(png));

    // Presses during the upload do nothing: no file, no second upload.
    input::Key(VK_SNAPSHOT);
    ::PostMessageW(main, WM_HOTKEY, 0, 0);
    ::PostMessageW(main, WM_HOTKEY, 0, 0);
    ASSERT_NO_FATAL_FAILURE(WaitUntilHandled(main, L"1"));
    ExpectNothingFor(
        1s,
        [&] {
            return std::filesystem::exists(p.folder() / L"T-002.png") ||
                   upload.service().connectionCount() > 1 ||
                   FindWindows(L"TImgBoxFrm", p.processId()).size() != 1;
        },
        "a second capture during the upload");
    EXPECT_FALSE(std::filesystem::exists(p.folder() / L"T-002.png"));
    EXPECT_EQ(upload.service().connectionCount(), 1);
    EXPECT_EQ(FindWindows(L"TImgBoxFrm", p.processId()).size(), 1u);

    upload.letGo();
    ASSERT_TRUE(upload.viewer().waitForRequests(1, 30s)) << "the viewer address was not opened";
    EXPECT_EQ(upload.viewer().requests()[0].requestLine(), "GET /?pk=abc HTTP/1.1");
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(png); })) << "the PNG is deleted";
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(box); }));
    EXPECT_EQ(VisibleMessageBox(p.processId()), nullptr);
    ExpectScreenPng(ExpectExactUpload(upload.service().requests()[0], upload.service().port(), png, ""));

    // The next press captures and uploads again, now with the cookie the service set.
    input::Key(VK_SNAPSHOT);
    ASSERT_TRUE(upload.service().waitForRequests(2, 20s));
    ExpectScreenPng(ExpectExactUpload(upload.service().requests()[1], upload.service().port(), png,
                                      "Cookie: sid=s3cr3t\r\n"));
    ASSERT_TRUE(upload.viewer().waitForRequests(2, 30s));
    EXPECT_EQ(upload.viewer().requests()[1].requestLine(), "GET /?pk=def HTTP/1.1");
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(png); }));
}

TEST_F(Online, ServiceMessageIsShownAndTheCaptureStaysBusyUntilItIsClosed) {
    LocalServer service([](ServerConnection& c) {
        if (!c.readRequest()) return;
        // An error field wins over an OK field.
        c.send(HttpReply(200, "OK", "[OK:abc] [ERR:quota]"));
    });
    LocalServer viewer([](ServerConnection& c) { c.readRequest(); });
    presetUpload(service.hostPortW(), viewer.hostPortW());
    Program p;
    StartProgram(p);
    input::Key(VK_SNAPSHOT);
    HWND box = WaitForMessageBox(p.processId());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(TextOf(box), L"티볼렌");
    EXPECT_EQ(MessageBoxText(box), KeptMessage(L"quota", p.folder() / L"T-001.png"));
    EXPECT_TRUE(::IsWindowVisible(uploadWindow(p))) << "the upload window stays until the box is closed";
    ExpectCaptureKept(p.folder() / L"T-001.png");

    // Still busy: a press captures nothing.
    input::Key(VK_SNAPSHOT);
    ExpectNothingFor(
        1500ms,
        [&] { return std::filesystem::exists(p.folder() / L"T-002.png") || service.connectionCount() > 1; },
        "a capture while the message is up");
    EXPECT_FALSE(std::filesystem::exists(p.folder() / L"T-002.png"));
    EXPECT_EQ(service.connectionCount(), 1);

    closeBox(box);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(uploadWindow(p)); }));
    // Now a press captures and uploads again.
    input::Key(VK_SNAPSHOT);
    ASSERT_TRUE(service.waitForRequests(2, 20s));
    expectMessageAndClose(p, KeptMessage(L"quota", p.folder() / L"T-002.png"));
    ExpectCaptureKept(p.folder() / L"T-001.png");
    ExpectCaptureKept(p.folder() / L"T-002.png");
    EXPECT_EQ(viewer.connectionCount(), 0);
    EXPECT_TRUE(BrowserWindows().empty());
}

enum class Failure { Refused, Silent, Redirect, ServerError };

struct FailureCase {
    const char* name;
    Failure failure;
};

class OnlineUploadFailure : public Online, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OnlineUploadFailure, ShowsTheFailureTextWithoutItsMarkers) {
    const Failure failure = GetParam().failure;
    LocalServer viewer([](ServerConnection& c) { c.readRequest(); });
    LocalServer service([&](ServerConnection& c) {
        if (!c.readRequest()) return;
        switch (failure) {
            case Failure::Silent:
                c.stall();
                break;
            case Failure::Redirect:
                c.send(HttpReply(302, "Found", "[OK:zzz]",
                                 "Location: http://" + viewer.hostPort() + "/?pk=zzz\r\n"));
                break;
            case Failure::ServerError:
                c.send(HttpReply(500, "Internal Server Error", "[OK:zzz]"));
                break;
            case Failure::Refused:
                break;
        }
    });
    const std::wstring uploadHost =
        failure == Failure::Refused ? L"127.0.0.1:" + std::to_wstring(ClosedPort()) : service.hostPortW();
    presetUpload(uploadHost, viewer.hostPortW());
    Program p;
    StartProgram(p);
    input::Key(VK_SNAPSHOT);
    HWND box = WaitForMessageBox(p.processId(), 30s);
    ASSERT_NE(box, nullptr);
    const auto shown = Clock::now();
    EXPECT_EQ(TextOf(box), L"티볼렌");
    EXPECT_EQ(MessageBoxText(box), KeptMessage(kFailureText, p.folder() / L"T-001.png"));
    if (failure == Failure::Silent) {
        ASSERT_EQ(service.requestCount(), 1u);
        const long long waited = Ms(shown - service.requests()[0].at);
        EXPECT_GE(waited, 4900) << "5000 ms without reply data";
        EXPECT_LT(waited, 12000);
    }
    ExpectCaptureKept(p.folder() / L"T-001.png");
    closeBox(box);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(uploadWindow(p)); }));
    EXPECT_EQ(viewer.connectionCount(), 0);
    EXPECT_TRUE(BrowserWindows().empty());
    // The capture has ended: the next press writes a file again.
    input::Key(VK_SNAPSHOT);
    EXPECT_TRUE(WaitFor([&] {
        return std::filesystem::exists(p.folder() / L"T-002.png") || VisibleMessageBox(p.processId());
    }));
    if (HWND next = WaitForMessageBox(p.processId(), 30s)) closeBox(next);
}

INSTANTIATE_TEST_SUITE_P(Online, OnlineUploadFailure,
                         ::testing::Values(FailureCase{"Refused", Failure::Refused},
                                           FailureCase{"NeverAnswers", Failure::Silent},
                                           FailureCase{"Redirect", Failure::Redirect},
                                           FailureCase{"ServerError", Failure::ServerError}),
                         [](const ::testing::TestParamInfo<FailureCase>& c) {
                             return std::string(c.param.name);
                         });

TEST_F(Online, FileThatCannotBeOpenedIsNotSentNorDeletedAndTheCaptureStillEnds) {
    LocalServer service([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.send(HttpReply(200, "OK", "[ERR:second]"));
    });
    presetUpload(service.hostPortW(), L"127.0.0.1:" + std::to_wstring(ClosedPort()));
    Program p;
    StartProgram(p);
    const auto png = p.folder() / L"T-001.png";
    input::Key(VK_SNAPSHOT);
    // The window shows once the file is written; the upload starts 500 ms later. Take the file
    // away in between, as a program that opens it without sharing would.
    ASSERT_TRUE(WaitFor([&] {
        HWND w = uploadWindow(p);
        return w && ::IsWindowVisible(w);
    }));
    HeldFile held;
    ASSERT_TRUE(WaitFor(
        [&] {
            held.h = ::CreateFileW(png.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            return held.h != INVALID_HANDLE_VALUE;
        },
        400ms));
    HWND box = WaitForMessageBox(p.processId());
    ASSERT_NE(box, nullptr);
    const std::wstring expected = L"파일을 열 수 없습니다: " + png.wstring() + L" (";
    EXPECT_EQ(MessageBoxText(box).substr(0, expected.size()), expected);
    closeBox(box);
    ::CloseHandle(held.h);
    held.h = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(uploadWindow(p)); }));
    EXPECT_EQ(service.connectionCount(), 0) << "nothing was sent";
    EXPECT_TRUE(std::filesystem::exists(png)) << "the file is left alone";

    // The capture ended: the next press writes the next file and uploads it.
    input::Key(VK_SNAPSHOT);
    ASSERT_TRUE(service.waitForRequests(1, 20s));
    expectMessageAndClose(p, KeptMessage(L"second", p.folder() / L"T-002.png"));
    ExpectCaptureKept(p.folder() / L"T-002.png");
    EXPECT_TRUE(std::filesystem::exists(png));
}

// ---- strangers, slow servers and leaving -------------------------------------------------------

// Posts to `w` what the program's own workers post, with arguments a stranger could choose.
void PostStrangeMessages(HWND w) {
    std::random_device random;
    const LPARAM pointerSized = static_cast<LPARAM>((static_cast<std::uint64_t>(random()) << 32) | random());
    for (UINT message : {WM_APP + 2, WM_APP + 3})
        for (LPARAM lParam : {LPARAM{0}, LPARAM{1}, static_cast<LPARAM>(0xDEADBEEF), pointerSized})
            ::PostMessageW(w, message, static_cast<WPARAM>(lParam), lParam);
}

TEST_F(Online, MessagesPostedByAnotherProcessNeitherCrashNorEndTheUploadInFlight) {
    HeldUpload upload(HttpReply(200, "OK", "[OK:abc]"), HttpReply(200, "OK", "[OK:def]"));
    Program p;
    HWND main = nullptr;
    HWND box = startHeldUpload(p, upload, main);
    ASSERT_NE(box, nullptr);
    const auto png = p.folder() / L"T-001.png";
    // They change nothing: the program goes on without a message, its upload window as it was.
    auto strangersChangeNothing = [&](bool uploading) {
        PostStrangeMessages(main);
        PostStrangeMessages(box);
        WaitUntilHandled(main, L"1");
        EXPECT_TRUE(p.running());
        EXPECT_EQ(VisibleMessageBox(p.processId()), nullptr);
        EXPECT_EQ(::IsWindowVisible(box) != FALSE, uploading);
    };
    strangersChangeNothing(true);
    EXPECT_TRUE(std::filesystem::exists(png));
    // The upload still holds the capture: a press now writes nothing.
    input::Key(VK_SNAPSHOT);
    WaitUntilHandled(main, L"0");
    EXPECT_FALSE(std::filesystem::exists(p.folder() / L"T-002.png"));
    EXPECT_EQ(upload.service().connectionCount(), 1);

    // The upload ends as its own: the viewer opens with its key and its file goes.
    upload.letGo();
    ASSERT_TRUE(upload.viewer().waitForRequests(1, 30s));
    EXPECT_EQ(upload.viewer().requests()[0].requestLine(), "GET /?pk=abc HTTP/1.1");
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(png); }));
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(box); }));

    // With nothing in flight they do nothing either, and the next press captures and uploads.
    strangersChangeNothing(false);
    input::Key(VK_SNAPSHOT);
    ASSERT_TRUE(upload.service().waitForRequests(2, 20s));
    ASSERT_TRUE(upload.viewer().waitForRequests(2, 30s));
    EXPECT_EQ(upload.viewer().requests()[1].requestLine(), "GET /?pk=def HTTP/1.1");
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(png); }));
}

TEST_F(Online, UploadToATricklingServerFailsAtItsDeadlineAndTheNextPressCaptures) {
    TricklingUpload upload;
    LocalServer& service = upload.service();
    Program p;
    ASSERT_TRUE(startUploading(p, service, L"127.0.0.1:" + std::to_wstring(ClosedPort())));
    HWND box = WaitForMessageBox(p.processId(), 75s);
    ASSERT_NE(box, nullptr);
    const long long waited = Ms(Clock::now() - service.requests()[0].at);
    EXPECT_EQ(MessageBoxText(box), KeptMessage(kFailureText, p.folder() / L"T-001.png"));
    EXPECT_GE(waited, 50000) << "not before the deadline of 60 s";
    EXPECT_LT(waited, 65000) << "within the deadline and one wait";
    ExpectCaptureKept(p.folder() / L"T-001.png");
    closeBox(box);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(uploadWindow(p)); }));
    // The capture has ended: the next press captures and uploads.
    input::Key(VK_SNAPSHOT);
    ASSERT_TRUE(service.waitForRequests(2, 20s));
    expectMessageAndClose(p, KeptMessage(L"second", p.folder() / L"T-002.png"));
}

TEST_F(Online, EscInTheUploadWindowCancelsTheUploadLikeANetworkFailure) {
    TricklingUpload upload;
    LocalServer& service = upload.service();
    Program p;
    ASSERT_TRUE(startUploading(p, service, L"127.0.0.1:" + std::to_wstring(ClosedPort())));
    HWND window = uploadWindow(p);
    ASSERT_NE(window, nullptr);
    // The way a person gets there: click the window, then Esc.
    ASSERT_TRUE(input::Click(input::CentreOf(window)));
    ASSERT_TRUE(WaitFor([&] { return ::GetForegroundWindow() == window; }));
    const auto pressed = Clock::now();
    input::Key(VK_ESCAPE);
    HWND box = WaitForMessageBox(p.processId(), 10s);
    ASSERT_NE(box, nullptr);
    EXPECT_LT(Ms(Clock::now() - pressed), 1000);
    EXPECT_EQ(MessageBoxText(box), KeptMessage(kFailureText, p.folder() / L"T-001.png"));
    ExpectCaptureKept(p.folder() / L"T-001.png");
    closeBox(box);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(window); }));
    input::Key(VK_SNAPSHOT);
    ASSERT_TRUE(service.waitForRequests(2, 20s));
    expectMessageAndClose(p, KeptMessage(L"second", p.folder() / L"T-002.png"));
}

enum class Leave { ExitCommand, SessionEnd };

struct LeaveCase {
    const char* name;
    Leave how;
    bool uploading;
};

class OnlineLeaving : public Online, public ::testing::WithParamInterface<LeaveCase> {};

// However the program is left, it ends by itself within 3 s and frees its hot key, and an upload
// cut short keeps its capture, complete.
TEST_P(OnlineLeaving, EndsByItselfFreesTheHotKeyAndKeepsTheCapture) {
    const LeaveCase c = GetParam();
    LocalServer service([](ServerConnection& connection) {
        if (!connection.readRequest()) return;
        connection.stall();
    });
    presetUpload(service.hostPortW(), L"127.0.0.1:" + std::to_wstring(ClosedPort()));
    Program p;
    HWND main = StartProgram(p);
    const auto png = p.folder() / L"T-001.png";
    if (c.uploading) {
        input::Key(VK_SNAPSHOT);
        ASSERT_TRUE(service.waitForRequests(1, 20s));
        ASSERT_TRUE(std::filesystem::exists(png));
    }

    auto leaving = Clock::now();
    if (c.how == Leave::ExitCommand) {
        ::PostMessageW(main, WM_COMMAND, 142, 0);
        HWND question = WaitForMessageBox(p.processId());
        ASSERT_NE(question, nullptr);
        leaving = Clock::now();
        ::PostMessageW(question, WM_COMMAND, IDYES, 0);
    } else {
        EXPECT_TRUE(EndSession(main)) << "logoff is not refused";
    }
    ASSERT_TRUE(p.waitForExit(5s));
    EXPECT_LT(Ms(Clock::now() - leaving), 3000);
    EXPECT_EQ(p.exitCode(), std::optional<DWORD>(0)) << "ended by itself, not terminated";
    if (c.uploading)
        ExpectCaptureKept(png);
    else
        EXPECT_FALSE(std::filesystem::exists(png));

    HWND holder =
        ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(::RegisterHotKey(holder, 7, 0, VK_SNAPSHOT)) << "the hot key is still held";
    ::UnregisterHotKey(holder, 7);
    ::DestroyWindow(holder);
}

INSTANTIATE_TEST_SUITE_P(
    Online, OnlineLeaving,
    ::testing::Values(LeaveCase{"ExitDuringAStalledUpload", Leave::ExitCommand, true},
                      LeaveCase{"SessionEndDuringAStalledUpload", Leave::SessionEnd, true},
                      LeaveCase{"SessionEndWhileIdle", Leave::SessionEnd, false}),
    [](const ::testing::TestParamInfo<LeaveCase>& c) { return std::string(c.param.name); });

}  // namespace

TEST_F(Online, LinkIsOnTheClipboardAfterAnUploadWhenChosen) {
    preset(L"COPYLINK", L"1");
    // A key with the owner's claim, as the warehouse gives it: the program's own browser opens the
    // claim, the copied link must not carry it, or whoever opens the pasted link first owns the
    // image.
    HeldUpload upload(HttpReply(200, "OK", "[OK:xyz789~Claim42]"),
                      HttpReply(200, "OK", "[OK:xyz789~Claim42]"));
    upload.letGo();
    if (::OpenClipboard(nullptr)) {
        ::EmptyClipboard();
        ::CloseClipboard();
    }
    Program p;
    ASSERT_TRUE(startUploading(p, upload.service(), upload.viewer().hostPortW())) << "no upload arrived";
    ASSERT_TRUE(upload.viewer().waitForRequests(1, 30s)) << "the viewer address was not opened";
    auto clipboardText = [] {
        std::string text;
        if (!::OpenClipboard(nullptr)) return std::string("<busy>");
        if (const HANDLE h = ::GetClipboardData(CF_TEXT)) {
            text = static_cast<const char*>(::GlobalLock(h));
            ::GlobalUnlock(h);
        }
        ::CloseClipboard();
        return text;
    };
    const std::string expected = "http://" + upload.viewer().hostPort() + "/?pk=xyz789";
    EXPECT_TRUE(WaitFor([&] { return clipboardText() == expected; })) << clipboardText();
    const std::vector<ReceivedRequest> opened = upload.viewer().requests();
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.front().requestLine(), "GET /?pk=xyz789~Claim42 HTTP/1.1");
}

// ---- the server dialog ------------------------------------------------------------------------

namespace {

// One local warehouse: the notice, the upload and the viewer on the same host, as "서버 설정..."
// sets them.
class Warehouse {
public:
    LocalServer& server() { return server_; }
    std::vector<std::string> requestLines() const {
        std::vector<std::string> lines;
        for (const ReceivedRequest& r : server_.requests()) lines.push_back(r.requestLine());
        return lines;
    }
    bool saw(const std::string& line) const {
        for (const std::string& l : requestLines())
            if (l == line) return true;
        return false;
    }

private:
    LocalServer server_{[](ServerConnection& c) {
        const std::optional<ReceivedRequest> r = c.readRequest();
        if (!r) return;
        const std::string line = r->requestLine();
        if (line.rfind("POST /upload2.php ", 0) == 0)
            c.send(HttpReply(200, "OK", "<p>[OK:w1]</p>"));
        else
            c.send(HttpReply(200, "OK", "<html>warehouse</html>"));
    }};
};

constexpr int kIdServer = 201, kIdSeparate = 202, kIdCheck = 210, kIdStatus = 211;

// The text of a control of another process, asked of the control itself (an edit field keeps its
// text where GetWindowText from outside does not look).
std::wstring ControlText(HWND w) {
    wchar_t text[512] = {};
    ::SendMessageW(w, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
    return text;
}

HWND FocusOfThreadOf(HWND w) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ::GetGUIThreadInfo(::GetWindowThreadProcessId(w, nullptr), &info);
    return info.hwndFocus;
}

}  // namespace

TEST_F(Online, ServerDialogSetsTheWarehouseThatTheNextUploadReaches) {
    Warehouse warehouse;
    preset(L"SNDCHK", L"0");
    Program p;
    HWND main = StartProgram(p);
    const std::wstring before =
        ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"REPORTHOST").value_or(L"");

    // "서버 설정..." is the item above the separator: from the last item, up three.
    auto openDialog = [&]() -> HWND {
        RECT client{};
        ::GetClientRect(main, &client);
        EXPECT_TRUE(input::RightClick(input::ClientPoint(main, client.right - 3, client.bottom / 2)));
        EXPECT_NE(WaitForMenu(p.processId()), nullptr);
        for (WORD k : {VK_UP, VK_UP, VK_UP, VK_RETURN}) input::Key(k);
        HWND dialog = nullptr;
        EXPECT_TRUE(WaitFor([&] {
            const auto found = FindWindows(L"TServerFrm", p.processId());
            dialog = found.empty() ? nullptr : found.front();
            return dialog && ::IsWindowVisible(dialog);
        })) << "no dialog";
        return dialog;
    };
    auto replaceText = [&](HWND field, const std::wstring& text) {
        ASSERT_TRUE(input::Click(input::CentreOf(field)));
        ASSERT_TRUE(WaitFor([&] { return FocusOfThreadOf(field) == field; }));
        input::Key(VK_HOME);
        input::Key(VK_END, {VK_SHIFT});
        input::Key(VK_DELETE);
        input::Type(text);
        ASSERT_TRUE(WaitFor([&] { return ControlText(field) == text; })) << Narrow(ControlText(field));
    };

    HWND dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(TextOf(dialog), L"서버 설정");
    HWND server = ::GetDlgItem(dialog, kIdServer);
    HWND separate = ::GetDlgItem(dialog, kIdSeparate);
    // Only the notice host is set (by the test), so the advanced part shows the four.
    EXPECT_EQ(::SendMessageW(separate, BM_GETCHECK, 0, 0), BST_CHECKED);
    ASSERT_TRUE(input::Click(input::CentreOf(separate)));
    ASSERT_TRUE(WaitFor([&] { return ::SendMessageW(separate, BM_GETCHECK, 0, 0) == BST_UNCHECKED; }));

    // A port out of range: the message names the field and the fault; nothing is stored.
    ASSERT_NO_FATAL_FAILURE(replaceText(server, L"https://127.0.0.1:99999"));
    input::Key(VK_RETURN);
    HWND box = WaitForMessageBox(p.processId());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(
        MessageBoxText(box),
        L"이미지창고 서버 주소: 포트 번호가 올바르지 않습니다. 1부터 65535까지의 숫자만 쓸 수 있습니다.");
    closeBox(box);
    // Esc closes the dialog and stores nothing.
    ASSERT_TRUE(WaitFor([&] { return ::GetForegroundWindow() == dialog; }));
    input::Key(VK_ESCAPE);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(dialog); }));
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"REPORTHOST").value_or(L""), before);
    EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"UPLOADHOST").has_value());

    // Again, as a person sets up the warehouse: the address, the connection test, OK.
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    server = ::GetDlgItem(dialog, kIdServer);
    separate = ::GetDlgItem(dialog, kIdSeparate);
    if (::SendMessageW(separate, BM_GETCHECK, 0, 0) == BST_CHECKED) {
        ASSERT_TRUE(input::Click(input::CentreOf(separate)));
    }
    const std::wstring address = L"http://" + warehouse.server().hostPortW();
    ASSERT_NO_FATAL_FAILURE(replaceText(server, address));
    ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(dialog, kIdCheck))));
    HWND status = ::GetDlgItem(dialog, kIdStatus);
    ASSERT_TRUE(WaitFor([&] { return ControlText(status) == L"서버가 응답했습니다."; }, 30s))
        << Narrow(ControlText(status));
    EXPECT_TRUE(warehouse.saw("GET /tivolen.php?VER=2.15 HTTP/1.1")) << "the test asks the notice address";
    EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"UPLOADHOST").has_value())
        << "the test stores nothing";
    ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(dialog, IDOK))));
    ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(dialog); }));
    for (const wchar_t* name : {L"UPLOADHOST", L"VIEWERHOST", L"REPORTHOST", L"HOMEHOST"})
        EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, name), warehouse.server().hostPortW())
            << Narrow(name);

    // The upload target, chosen in the main window, and a press: the capture goes there.
    ASSERT_TRUE(input::ChooseComboItem(::GetDlgItem(main, 1002), 5));
    input::Key(VK_SNAPSHOT);
    ASSERT_TRUE(WaitFor([&] { return warehouse.saw("GET /?pk=w1 HTTP/1.1"); }, 30s))
        << "the viewer was not opened";
    EXPECT_TRUE(warehouse.saw("POST /upload2.php HTTP/1.0"));
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(p.folder() / L"T-001.png"); }))
        << "a confirmed upload deletes its capture";
}

// A new user's first capture to a warehouse that is down, pressed right after the start: the
// notice check asks the same dead host 3 s after the start, while the upload still waits for its
// answer. The failure is shown all the same, for the very first upload of the run, and for a
// server that refuses as for one that never answers.
TEST_F(Online, TheFirstUploadToADeadWarehouseRightAfterTheStartShowsTheFailure) {
    for (const bool refuses : {true, false}) {
        LocalServer hung([](ServerConnection& c) { c.stall(); });
        const std::wstring host = refuses ? L"127.0.0.1:" + std::to_wstring(ClosedPort()) : hung.hostPortW();
        for (const wchar_t* name : {L"UPLOADHOST", L"VIEWERHOST", L"REPORTHOST", L"HOMEHOST"})
            preset(name, host);
        preset(L"SAVETO", L"5");
        preset(L"SNDCHK", L"0");
        Program p;
        StartProgram(p);
        input::Key(VK_SNAPSHOT);
        HWND box = WaitForMessageBox(p.processId(), 30s);
        ASSERT_NE(box, nullptr) << (refuses ? "refused" : "never answers");
        EXPECT_EQ(MessageBoxText(box), KeptMessage(kFailureText, p.folder() / L"T-001.png"));
        EXPECT_TRUE(::IsWindowVisible(box));
        closeBox(box);
        EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(uploadWindow(p)); }));
    }
}
