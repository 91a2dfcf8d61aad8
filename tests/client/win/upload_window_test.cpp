// TImgBoxFrm built in this process, so the messages its worker posts to it can be watched on
// their way through the message loop.
#include <windows.h>
#include <gtest/gtest.h>

#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "core/app/main_layout.h"
#include "support/browser_windows.h"
#include "support/local_server.h"
#include "win/common/text.h"
#include "win/output/upload_window.h"

using namespace tivolen;
using namespace std::chrono_literals;
using tivolen::testing::LocalServer;
using tivolen::testing::ServerConnection;
using Clock = std::chrono::steady_clock;

namespace {

class MemorySettings : public app::SettingsStore {
public:
    std::map<std::string, std::string> values;
    std::string read(const std::string& name) override { return values.count(name) ? values[name] : ""; }
    void write(const std::string& name, const std::string& value) override { values[name] = value; }
};

struct Progress {
    UINT message;
    std::uint64_t value;
};

// A message box of this process, as the upload shows it on its own thread's modal loop.
struct BoxCloser {
    std::atomic<bool> stop{false};
    std::wstring caption, text;
    std::thread thread;
    BoxCloser() {
        thread = std::thread([this] {
            while (!stop) {
                HWND box = nullptr;
                for (HWND w = nullptr; (w = ::FindWindowExW(nullptr, w, L"#32770", nullptr)) != nullptr;) {
                    DWORD pid = 0;
                    ::GetWindowThreadProcessId(w, &pid);
                    if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(w)) box = w;
                }
                if (box) {
                    wchar_t buffer[1024] = {};
                    ::GetWindowTextW(box, buffer, 1024);
                    caption = buffer;
                    ::GetDlgItemTextW(box, 0xFFFF, buffer, 1024);
                    text = buffer;
                    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
                    return;
                }
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~BoxCloser() {
        stop = true;
        thread.join();
    }
};

// The image viewer the browser is sent to once the service has given the image's key.
LocalServer ImageViewer() {
    return LocalServer([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.send(tivolen::testing::HttpReply(200, "OK", "<html>image</html>"));
        c.close();
    });
}

const std::wstring kFailureText = L"티볼렌가 업데이트 되었거나 인터넷 연결이 안됩니다.";

// A failed upload's message: the reason, then where the capture was kept.
std::wstring KeptMessage(const std::wstring& reason, const std::filesystem::path& file) {
    return reason + L"\n\n캡쳐한 그림은 지우지 않고 여기에 남겨 두었습니다:\n" + file.wstring();
}

// The file is there and holds exactly what was written.
void ExpectIntact(const std::filesystem::path& file, std::size_t size) {
    ASSERT_TRUE(std::filesystem::exists(file)) << "the capture was deleted";
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), size);
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != static_cast<char>(i * 31)) FAIL() << "byte " << i << " changed";
}

class UploadWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 (L"tivolen-upload-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                  std::to_wstring(::GetTickCount()));
        std::filesystem::create_directories(folder);
        file = folder / L"T-001.png";
        window = std::make_unique<win::UploadBoxWindow>(settings, [this] { ++finished; });
    }
    void TearDown() override {
        window.reset();
        tivolen::testing::CloseBrowserWindows();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    void writeFile(std::size_t size) {
        std::ofstream out(file, std::ios::binary);
        for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 31));
    }
    // What the capture command does, then the message loop until the upload has ended.
    bool upload(std::chrono::milliseconds timeout = 20s) {
        window->setFilePath(win::Narrow(file.wstring()));
        window->enableSendTimer(500);
        window->show();
        started = Clock::now();
        const auto deadline = started + timeout;
        const int before = finished;
        while (finished == before && Clock::now() < deadline) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.hwnd == window->hwnd() &&
                    (msg.message == win::kMsgUploadWorkBegin || msg.message == win::kMsgUploadWork))
                    progress.push_back({msg.message, static_cast<std::uint64_t>(msg.lParam)});
                ::DispatchMessageW(&msg);
            }
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        return finished > before;
    }

    MemorySettings settings;
    std::filesystem::path folder, file;
    std::unique_ptr<win::UploadBoxWindow> window;
    int finished = 0;
    std::vector<Progress> progress;
    Clock::time_point started;
};

}  // namespace

TEST_F(UploadWindowTest, IsAHiddenTopmostCaptionWithoutButtonsAroundAProgressBar) {
    HWND w = window->hwnd();
    ASSERT_NE(w, nullptr);
    wchar_t text[128] = {};
    ::GetClassNameW(w, text, 128);
    EXPECT_EQ(std::wstring(text), L"TImgBoxFrm");
    ::GetWindowTextW(w, text, 128);
    EXPECT_EQ(std::wstring(text), L"이미지 박스로 저장중입니다.");
    EXPECT_FALSE(::IsWindowVisible(w));
    const LONG_PTR style = ::GetWindowLongPtrW(w, GWL_STYLE);
    const LONG_PTR exStyle = ::GetWindowLongPtrW(w, GWL_EXSTYLE);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_EQ(style & WS_SYSMENU, 0) << "no close box";
    EXPECT_EQ(style & WS_THICKFRAME, 0) << "fixed size";
    EXPECT_NE(exStyle & WS_EX_TOPMOST, 0);
    EXPECT_EQ(::GetWindow(w, GW_OWNER), nullptr);
    const int dpi = static_cast<int>(::GetDpiForWindow(w));
    RECT client{};
    ::GetClientRect(w, &client);
    EXPECT_EQ(client.right, tivolen::ScaleForDpi(400, dpi));
    EXPECT_EQ(client.bottom, tivolen::ScaleForDpi(34, dpi));

    HWND bar = window->progressBar();
    ::GetClassNameW(bar, text, 128);
    EXPECT_EQ(std::wstring(text), PROGRESS_CLASSW);
    RECT r{};
    ::GetWindowRect(bar, &r);
    ::MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, tivolen::ScaleForDpi(8, dpi));
    EXPECT_EQ(r.top, tivolen::ScaleForDpi(8, dpi));
    EXPECT_EQ(r.right - r.left, tivolen::ScaleForDpi(385, dpi));
    EXPECT_EQ(r.bottom - r.top, tivolen::ScaleForDpi(17, dpi));

    window->show();
    EXPECT_TRUE(::IsWindowVisible(w));
    RECT placed{};
    ::GetWindowRect(w, &placed);
    EXPECT_LE(std::abs((placed.left + placed.right) / 2 - ::GetSystemMetrics(SM_CXSCREEN) / 2), 1)
        << "centred";
    ::SendMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(w)) << "closing only hides it";
    EXPECT_FALSE(::IsWindowVisible(w));
}

TEST_F(UploadWindowTest, ProgressFollowsTheBodyThenTheReplyAndTheViewerOpensWithTheKey) {
    const std::string reply = "<html>[OK:k1]</html>";
    LocalServer service([&](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.sendInPieces(tivolen::testing::HttpReply(200, "OK", reply), 9, 5ms);
        c.close();
    });
    LocalServer viewer = ImageViewer();
    settings.values["UPLOADHOST"] = service.hostPort();
    settings.values["VIEWERHOST"] = viewer.hostPort();
    constexpr std::size_t kFileSize = 300000;
    writeFile(kFileSize);

    ASSERT_TRUE(upload());
    ASSERT_EQ(service.requestCount(), 1u);
    const auto sentAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(service.requests()[0].at - started);
    EXPECT_GE(sentAfter.count(), 450) << "the send timer waits 500 ms";
    EXPECT_FALSE(window->sending());
    EXPECT_FALSE(::IsWindowVisible(window->hwnd()));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(window->uploadReply(), reply);

    // The file's own name goes out, never the folders above it.
    const std::uint64_t bodyLength = 178 + std::string("T-001.png").size() + kFileSize;
    EXPECT_EQ(service.requests()[0].body().size(), bodyLength);
    EXPECT_NE(service.requests()[0].body().find("; filename=\"T-001.png\"\r\n"), std::string::npos);
    // WorkBegin with the body's length, Work counts rising to it; then WorkBegin with the
    // reply's declared length, Work counts rising to that.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().message, win::kMsgUploadWorkBegin);
    EXPECT_EQ(progress.front().value, bodyLength);
    std::size_t i = 1;
    std::uint64_t last = 0;
    for (; i < progress.size() && progress[i].message == win::kMsgUploadWork; ++i) {
        EXPECT_GE(progress[i].value, last);
        last = progress[i].value;
    }
    EXPECT_EQ(last, bodyLength);
    // About 20 pieces of 16 KiB went out, but only counts that move the bar were posted: at
    // most one per pixel, and here far fewer than one per piece.
    RECT bar{};
    ::GetClientRect(window->progressBar(), &bar);
    EXPECT_LE(i - 1, static_cast<std::size_t>(bar.right) + 1);
    for (std::size_t j = 2; j < i; ++j)
        EXPECT_NE(progress[j].value * static_cast<std::uint64_t>(bar.right) / bodyLength,
                  progress[j - 1].value * static_cast<std::uint64_t>(bar.right) / bodyLength)
            << "a count that does not move the bar was posted";
    ASSERT_LT(i, progress.size());
    EXPECT_EQ(progress[i].message, win::kMsgUploadWorkBegin);
    EXPECT_EQ(progress[i].value, reply.size());
    EXPECT_EQ(progress.back().message, win::kMsgUploadWork);
    EXPECT_EQ(progress.back().value, reply.size());
    EXPECT_EQ(::SendMessageW(window->progressBar(), PBM_GETRANGE, FALSE, 0),
              static_cast<LRESULT>(reply.size()));
    EXPECT_EQ(::SendMessageW(window->progressBar(), PBM_GETPOS, 0, 0), static_cast<LRESULT>(reply.size()));

    // Under Wine the browser fetches the page it was opened on.
    ASSERT_TRUE(viewer.waitForRequests(1, 20s));
    EXPECT_EQ(viewer.requests()[0].requestLine(), "GET /?pk=k1 HTTP/1.1");
}

TEST_F(UploadWindowTest, RefusedConnectionShowsTheFailureTextAndStillEndsTheCapture) {
    settings.values["UPLOADHOST"] = "127.0.0.1:" + std::to_string(tivolen::testing::ClosedPort());
    writeFile(1000);
    BoxCloser box;
    ASSERT_TRUE(upload());
    box.stop = true;
    box.thread.join();
    box.thread = std::thread([] {});
    EXPECT_EQ(box.caption, L"티볼렌");
    EXPECT_EQ(box.text, KeptMessage(kFailureText, file));
    ExpectIntact(file, 1000);
    EXPECT_FALSE(::IsWindowVisible(window->hwnd()));
    EXPECT_TRUE(tivolen::testing::BrowserWindows().empty());
}

TEST_F(UploadWindowTest, FileThatCannotBeOpenedIsNeitherSentNorDeleted) {
    LocalServer service([](ServerConnection& c) { c.readRequest(); });
    settings.values["UPLOADHOST"] = service.hostPort();
    writeFile(1000);
    // Another program holds the file without sharing it.
    HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    BoxCloser box;
    ASSERT_TRUE(upload());
    box.stop = true;
    box.thread.join();
    box.thread = std::thread([] {});
    ::CloseHandle(held);
    const std::wstring expected = L"파일을 열 수 없습니다: " + file.wstring() + L" (";
    EXPECT_EQ(box.text.substr(0, expected.size()), expected);
    EXPECT_GT(box.text.size(), expected.size()) << "with the system's reason";
    EXPECT_EQ(service.connectionCount(), 0);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(::IsWindowVisible(window->hwnd()));
}

namespace {

// One byte of a reply head every 300 ms: each wait is served, the reply never completes.
void TrickleReply(const LocalServer& server, ServerConnection& c) {
    if (!c.readRequest()) return;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    for (std::size_t i = 0; !server.stopping(); ++i) {
        if (!c.send(std::string_view(head).substr(i % head.size(), 1))) return;
        c.stall(300ms);
    }
}

}  // namespace

TEST_F(UploadWindowTest, DeadlineEndsAnUploadThatTricklesLikeAnyNetworkFailure) {
    LocalServer service([&service](ServerConnection& c) { TrickleReply(service, c); });
    settings.values["UPLOADHOST"] = service.hostPort();
    window = std::make_unique<win::UploadBoxWindow>(
        settings, [this] { ++finished; }, 2000ms);
    writeFile(1000);
    BoxCloser box;
    ASSERT_TRUE(upload());
    const auto took = Clock::now() - started;
    box.stop = true;
    box.thread.join();
    box.thread = std::thread([] {});
    // 500 ms of the send timer, then the 2 s of the upload.
    EXPECT_GE(took, 2400ms);
    EXPECT_LT(took, 5000ms);
    EXPECT_EQ(box.text, KeptMessage(kFailureText, file));
    EXPECT_EQ(window->uploadReply(), "[ERR:티볼렌가 업데이트 되었거나 인터넷 연결이 안됩니다.]");
    ExpectIntact(file, 1000);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(window->sending());
    EXPECT_FALSE(::IsWindowVisible(window->hwnd()));
}

TEST_F(UploadWindowTest, AbandonedUploadKeepsItsFileShowsNothingAndDoesNotFinish) {
    LocalServer service([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.stall();
    });
    settings.values["UPLOADHOST"] = service.hostPort();
    writeFile(1000);
    window->setFilePath(win::Narrow(file.wstring()));
    window->enableSendTimer(0);
    window->show();
    // Until the request has arrived the worker is running; the loop keeps the timer going.
    const auto deadline = Clock::now() + 10s;
    while (service.requestCount() == 0 && Clock::now() < deadline) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    ASSERT_EQ(service.requestCount(), 1u);
    const auto asked = Clock::now();
    window->abandonUpload(asked + 2s);
    EXPECT_LT(Clock::now() - asked, 1s);
    ExpectIntact(file, 1000);
    // What the worker might still post finds nothing: no box, no finish. (A box would be
    // modal inside the dispatch; the closer ends it and keeps its text.)
    BoxCloser box;
    ::PostMessageW(window->hwnd(), win::kMsgUploadFinished, 0, 0);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    box.stop = true;
    box.thread.join();
    box.thread = std::thread([] {});
    EXPECT_EQ(box.text, L"") << "a box was shown";
    EXPECT_EQ(finished, 0);
}

TEST_F(UploadWindowTest, FileWaitingForTheSendTimerIsKeptWhenAbandoned) {
    writeFile(1000);
    window->setFilePath(win::Narrow(file.wstring()));
    window->enableSendTimer(500);
    window->show();
    window->abandonUpload(Clock::now() + 2s);
    ExpectIntact(file, 1000);
}

TEST_F(UploadWindowTest, EscDuringTheSendDelayKeepsTheWorkerFromStarting) {
    LocalServer service([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.send(tivolen::testing::HttpReply(200, "OK", "[OK:k1]"));
    });
    settings.values["UPLOADHOST"] = service.hostPort();
    writeFile(1000);
    BoxCloser box;
    window->setFilePath(win::Narrow(file.wstring()));
    window->enableSendTimer(500);
    window->show();
    // The key the window gets while the 500 ms run; the timer has not fired yet.
    ::PostMessageW(window->hwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
    const auto deadline = Clock::now() + 10s;
    while (finished == 0 && Clock::now() < deadline) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    ASSERT_EQ(finished, 1);
    box.stop = true;
    box.thread.join();
    box.thread = std::thread([] {});
    EXPECT_EQ(box.text, KeptMessage(kFailureText, file));
    EXPECT_FALSE(window->sending());
    EXPECT_FALSE(::IsWindowVisible(window->hwnd()));
    // The timer's time passes and nothing is sent.
    for (const auto until = Clock::now() + 1500ms; Clock::now() < until;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    EXPECT_EQ(service.connectionCount(), 0) << "the worker started after Esc";
    EXPECT_EQ(finished, 1);
    ExpectIntact(file, 1000);
}

TEST_F(UploadWindowTest, ServiceMessageKeepsTheFileAndAKeyTooLongForTheViewerIsRefused) {
    const std::string longKey(257, 'k');
    std::atomic<int> uploads{0};
    LocalServer service([&](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.send(
            tivolen::testing::HttpReply(200, "OK", ++uploads == 1 ? "[ERR:quota]" : "[OK:" + longKey + "]"));
    });
    LocalServer viewer = ImageViewer();
    settings.values["UPLOADHOST"] = service.hostPort();
    settings.values["VIEWERHOST"] = viewer.hostPort();
    writeFile(1000);
    for (const std::wstring& reason : {std::wstring(L"quota"), kFailureText}) {
        BoxCloser box;
        ASSERT_TRUE(upload());
        box.stop = true;
        box.thread.join();
        box.thread = std::thread([] {});
        EXPECT_EQ(box.text, KeptMessage(reason, file));
        ExpectIntact(file, 1000);
    }
    EXPECT_EQ(service.requestCount(), 2u);
    EXPECT_EQ(viewer.connectionCount(), 0);
    EXPECT_TRUE(tivolen::testing::BrowserWindows().empty());
}

TEST_F(UploadWindowTest, ViewerKeyIsPercentEncodedAndTheConfirmedFileDeleted) {
    LocalServer service([](ServerConnection& c) {
        if (!c.readRequest()) return;
        c.send(tivolen::testing::HttpReply(200, "OK", "[OK:a b&c#d/e]"));
    });
    LocalServer viewer = ImageViewer();
    settings.values["UPLOADHOST"] = service.hostPort();
    settings.values["VIEWERHOST"] = viewer.hostPort();
    writeFile(1000);
    ASSERT_TRUE(upload());
    EXPECT_FALSE(std::filesystem::exists(file)) << "the service confirmed it with a key";
    ASSERT_TRUE(viewer.waitForRequests(1, 20s));
    EXPECT_EQ(viewer.requests()[0].requestLine(), "GET /?pk=a%20b%26c%23d%2Fe HTTP/1.1");
}

TEST_F(UploadWindowTest, ASecondStartWhileTheWorkerRunsIsIgnored) {
    // The service holds the first post open until the second start has been handled.
    std::atomic<bool> answer{false};
    LocalServer service([&](ServerConnection& c) {
        if (!c.readRequest()) return;
        for (const auto until = Clock::now() + 20s; !answer && Clock::now() < until;)
            std::this_thread::sleep_for(10ms);
        c.send(tivolen::testing::HttpReply(200, "OK", "<html>[OK:k1]</html>"));
        c.close();
    });
    LocalServer viewer = ImageViewer();
    settings.values["UPLOADHOST"] = service.hostPort();
    settings.values["VIEWERHOST"] = viewer.hostPort();
    writeFile(5000);
    window->setFilePath(win::Narrow(file.wstring()));
    window->enableSendTimer(0);
    window->show();
    auto pumpUntil = [&](const std::function<bool(const MSG*)>& done) {
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::DispatchMessageW(&msg);
                if (done(&msg)) return true;
            }
            if (done(nullptr)) return true;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        return false;
    };
    ASSERT_TRUE(pumpUntil([&](const MSG*) { return service.requestCount() == 1; }));
    ASSERT_TRUE(window->sending());
    // The second start: its timer message has been handled once it went through the loop.
    window->enableSendTimer(0);
    ASSERT_TRUE(
        pumpUntil([&](const MSG* m) { return m && m->hwnd == window->hwnd() && m->message == WM_TIMER; }));
    EXPECT_EQ(finished, 0);
    answer = true;
    ASSERT_TRUE(pumpUntil([&](const MSG*) { return finished == 1; }));

    // A later upload of another file is the next thing the service receives: a worker started
    // by the ignored start would have posted the first file again before it.
    file = folder / L"T-002.png";
    writeFile(7000);
    ASSERT_TRUE(upload());
    EXPECT_EQ(finished, 2);
    ASSERT_EQ(service.requestCount(), 2u);
    EXPECT_NE(service.requests()[1].body().find("T-002.png"), std::string::npos);
    EXPECT_EQ(service.requests()[1].body().find("T-001.png"), std::string::npos);
}
