#include "win/output/upload_window.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <exception>
#include <mutex>
#include <utility>

#include "core/error.h"
#include "core/failure.h"
#include "core/net/cookie_jar.h"
#include "core/online/endpoints.h"
#include "core/output/upload.h"
#include "win/app/app_ui.h"
#include "win/common/error.h"
#include "win/common/handle.h"
#include "win/common/text.h"
#include "win/net/socket_stream.h"
#include "win/online/launcher.h"

namespace tivolen::win {

namespace {

constexpr UINT_PTR kTimerSend = 1;
// The upload's look at its worker's slot when the announcing message was lost.
constexpr UINT_PTR kTimerWatch = 2;
// A caption and a single fixed border, but no title-bar buttons, so there is no close box.
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION;
constexpr DWORD kExStyle = WS_EX_TOPMOST;
constexpr int kClientWidth = 400, kClientHeight = 34;
constexpr int kBarLeft = 8, kBarTop = 8, kBarWidth = 385, kBarHeight = 17;

// The file being posted, read piece by piece as the socket takes it.
class FileSource final : public net::BodySource {
public:
    FileSource(HANDLE file, std::uint64_t size) : file_(file), size_(size) {}
    std::uint64_t length() const override { return size_; }
    std::size_t read(char* buffer, std::size_t capacity) override {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(capacity, std::size_t{1} << 20));
        if (!::ReadFile(file_, buffer, want, &got, nullptr))
            throw Error(Narrow(SystemErrorText(::GetLastError())));
        return got;
    }

private:
    HANDLE file_;
    std::uint64_t size_;
};

// The bar belongs to the user-interface thread, so the worker only posts what it would set, and
// only when the bar would show it (one message per pixel of the bar at most).
class PostedProgress final : public net::ProgressSink {
public:
    PostedProgress(HWND window, std::uint64_t barPixels) : window_(window), shown_(barPixels) {}
    void workBegin(net::WorkMode, std::uint64_t total) override {
        shown_.begin(total);
        ::PostMessageW(window_, kMsgUploadWorkBegin, 0, static_cast<LPARAM>(total));
    }
    void work(net::WorkMode, std::uint64_t count) override {
        if (shown_.moves(count)) ::PostMessageW(window_, kMsgUploadWork, 0, static_cast<LPARAM>(count));
    }

private:
    HWND window_;
    output::ShownProgress shown_;
};

output::LocalTime LocalNow() {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

}  // namespace

// The service's cookies for the program's life. A worker still running when the window goes
// away keeps them alive until it ends. Uploads never overlap; the lock makes the hand-over
// from one worker to the next explicit all the same.
struct UploadBoxWindow::Session {
    std::mutex mutex;
    net::CookieJar cookies;
};

UploadBoxWindow::UploadBoxWindow(app::SettingsStore& settings, std::function<void()> finishCapture,
                                 std::chrono::milliseconds deadline)
    : settings_(settings),
      finishCapture_(std::move(finishCapture)),
      deadline_(deadline),
      session_(std::make_shared<Session>()) {
    registerWindowClass(kClassName, 0, nullptr, nullptr, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    create(kClassName, Widen("이미지 박스로 저장중입니다."), kStyle, kExStyle, CW_USEDEFAULT, CW_USEDEFAULT,
           kClientWidth, kClientHeight, nullptr);
    FormCreate();
}

UploadBoxWindow::~UploadBoxWindow() = default;

void UploadBoxWindow::FormCreate() {
    RECT r{0, 0, scaled(kClientWidth), scaled(kClientHeight)};
    ::AdjustWindowRectExForDpi(&r, kStyle, FALSE, kExStyle, static_cast<UINT>(dpi()));
    ::SetWindowPos(hwnd(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    progressBar_ = ::CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, scaled(kBarLeft),
                                     scaled(kBarTop), scaled(kBarWidth), scaled(kBarHeight), hwnd(), nullptr,
                                     ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(progressBar_, PBM_SETRANGE32, 0, 0);
}

void UploadBoxWindow::setFilePath(const std::string& path) {
    hint_ = path;
}

void UploadBoxWindow::enableSendTimer(int intervalMs) {
    sendPending_ = true;
    ::SetTimer(hwnd(), kTimerSend, static_cast<UINT>(std::max(intervalMs, 0)), nullptr);
}

void UploadBoxWindow::show() {
    centreOnFirstShow();
    ::ShowWindow(hwnd(), SW_SHOW);
}

void UploadBoxWindow::Timer_SendTimer() {
    ::KillTimer(hwnd(), kTimerSend);
    // One upload at a time: a second start while a worker runs is ignored.
    if (sending_ || worker_.running()) return;
    sendPending_ = false;
    const online::Endpoints endpoints = online::LoadEndpoints(settings_);
    viewer_ = endpoints.viewer;
    ::SendMessageW(progressBar_, PBM_SETPOS, 0, 0);

    RECT bar{};
    ::GetClientRect(progressBar_, &bar);
    const auto barPixels = static_cast<std::uint64_t>(std::max<LONG>(bar.right - bar.left, 1));

    sending_ = true;
    try {
        // Everything the worker uses is copied into it or shared with it.
        worker_.start(
            hwnd(), kMsgUploadFinished, deadline_,
            [window = hwnd(), path = Widen(hint_), uploadHost = endpoints.upload, session = session_,
             barPixels](const StopToken& token) {
                return Thread_SendExecute(window, path, uploadHost, *session, token, barPixels);
            },
            kTimerWatch);
    } catch (const std::exception& e) {
        // No worker could be started: end the capture as if the file could not be sent.
        Outcome failed;
        failed.openError = e.what();
        Thread_SendFinishAll(failed);
    }
}

UploadBoxWindow::Outcome UploadBoxWindow::Thread_SendExecute(HWND window, const std::wstring& path,
                                                             const net::BaseAddress& uploadHost,
                                                             Session& session, const StopToken& token,
                                                             std::uint64_t barPixels) {
    Outcome outcome;
    try {
        // Read-only, with writing by others denied, and held open until the post is over.
        // Deleting stays allowed: the file is the user's, who may remove it meanwhile.
        FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        LARGE_INTEGER size{};
        if (!file || !::GetFileSizeEx(file.get(), &size))
            throw Error("파일을 열 수 없습니다: " + Narrow(path) + " (" +
                        Narrow(SystemErrorText(::GetLastError())) + ")");
        // The service reads the file name in the system's code page.
        const output::MultipartBody body =
            output::MakeMultipartBody(LocalNow(), ToAnsi(Widen(output::UploadFileName(Narrow(path)))),
                                      static_cast<std::uint64_t>(size.QuadPart));
        FileSource source(file.get(), body.fileSize);
        PostedProgress progress(window, barPixels);
        outcome.posted = true;
        outcome.reply = output::GuardedUploadReply([&] {
            std::lock_guard<std::mutex> lock(session.mutex);
            const std::unique_ptr<net::Stream> stream = OpenStream(uploadHost, kUploadTimeouts, &token);
            const std::string raw = output::PostUpload(*stream, uploadHost, body, source, session.cookies,
                                                       static_cast<std::int64_t>(std::time(nullptr)),
                                                       &progress, {}, &outcome.deleteAddress);
            // The service writes its pages in the system's code page; the core holds UTF-8.
            return Narrow(FromAnsi(raw));
        });
    } catch (const std::exception& e) {
        outcome.posted = false;
        outcome.openError = e.what();
    }
    return outcome;
}

void UploadBoxWindow::IdHTTPWorkBegin(std::uint64_t total) {
    progressShift_ = 0;
    while ((total >> progressShift_) > static_cast<std::uint64_t>(INT_MAX)) ++progressShift_;
    ::SendMessageW(progressBar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(total >> progressShift_));
}

void UploadBoxWindow::IdHTTPWork(std::uint64_t count) {
    ::SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(count >> progressShift_), 0);
}

void UploadBoxWindow::Thread_SendFinishAll(const Outcome& outcome) {
    // Whatever happens below, the capture ends and the window goes away, or no capture could
    // ever start again.
    struct Finally {
        UploadBoxWindow& w;
        ~Finally() {
            w.sending_ = false;
            if (w.finishCapture_) w.finishCapture_();
            ::ShowWindow(w.hwnd(), SW_HIDE);
        }
    } finally{*this};

    const bool posted = outcome.posted;
    if (!posted) {
        // The worker's own error report; the file is left where it is. A worker that could not
        // even say why (out of memory) hands over an empty outcome.
        ShowErrorBox(hwnd(), Widen(!outcome.openError.empty() ? outcome.openError : "Out of memory"));
    } else {
        uploadReply_ = outcome.reply;
    }
    const output::UploadFinish plan = output::PlanUploadFinish(posted, uploadReply_, viewer_, hint_);
    if (plan.deleteFile) ::DeleteFileW(Widen(hint_).c_str());
    switch (plan.action) {
        case output::UploadFinish::Action::ShowMessage:
            ShowMessage(hwnd(), Widen(plan.message));
            break;
        case output::UploadFinish::Action::OpenViewer:
            IgnoreFailure("the upload itself succeeded; a browser that does not start changes nothing",
                          [&] { OpenInBrowser(plan.viewerAddress); });
            // Others get the address without the owner's claim (see UploadFinish).
            announceUploaded({hint_, plan.shareAddress, posted ? outcome.deleteAddress : std::string()});
            break;
        case output::UploadFinish::Action::Nothing:
            break;
    }
}

// The one place that hears of a successful upload, kept apart from the finishing itself: what
// follows (the link's copy, a notice) is the main window's and never decides the finishing.
void UploadBoxWindow::announceUploaded(const UploadedImage& uploaded) {
    if (!uploaded_) return;
    IgnoreFailure("the upload has succeeded; a notice about it is not worth an error",
                  [&] { uploaded_(uploaded); });
}

void UploadBoxWindow::abandonUpload(std::chrono::steady_clock::time_point until) {
    ::KillTimer(hwnd(), kTimerSend);
    sendPending_ = false;
    // The file stays where it is: the warehouse has not confirmed it, so it is the only copy.
    worker_.abandon(until);
}

void UploadBoxWindow::cancelBeforeSending() {
    ::KillTimer(hwnd(), kTimerSend);
    sendPending_ = false;
    // No worker is started: the upload ends here as a cancelled one, like a network failure.
    Outcome cancelled;
    cancelled.posted = true;
    cancelled.reply = output::kUploadFailureText;
    Thread_SendFinishAll(cancelled);
}

LRESULT UploadBoxWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam == kTimerSend) {
                Timer_SendTimer();
            } else if (wParam == kTimerWatch) {
                if (std::optional<Outcome> outcome = worker_.take()) Thread_SendFinishAll(*outcome);
            }
            return 0;
        case kMsgUploadWorkBegin:
            IdHTTPWorkBegin(static_cast<std::uint64_t>(lParam));
            return 0;
        case kMsgUploadWork:
            IdHTTPWork(static_cast<std::uint64_t>(lParam));
            return 0;
        case kMsgUploadFinished:
            // Anyone can post this message; only a result our own worker left counts.
            if (std::optional<Outcome> outcome = worker_.take()) Thread_SendFinishAll(*outcome);
            return 0;
        case WM_KEYDOWN:
            // The window has no close box; Esc is the way out of an upload that takes too long.
            // It ends like any network failure, through the worker's own finish; before the
            // worker has started, it is kept from starting at all.
            if (wParam == VK_ESCAPE) {
                if (worker_.running())
                    worker_.requestStop();
                else if (sendPending_)
                    cancelBeforeSending();
            }
            return 0;
        case WM_CLOSE:
            // Lives as long as the program: closing only hides it; a running upload goes on.
            ::ShowWindow(hwnd(), SW_HIDE);
            return 0;
        default:
            break;
    }
    return defaultHandling(message, wParam, lParam);
}

}  // namespace tivolen::win
