#pragma once
// TImgBoxFrm "이미지 박스로 저장중입니다.": the image-warehouse upload. The capture command hands it
// a PNG file; 500 ms later a worker thread posts the file while the progress bar follows, and
// when the worker has ended the user-interface thread shows the service's message (saying where
// the file was kept) or opens the uploaded image's page and deletes the file, ends the capture
// and hides the window. The file goes only once the service has answered with a key for it.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/app/settings.h"
#include "core/capture/capture_command.h"
#include "core/net/host.h"
#include "win/common/window.h"
#include "win/common/worker.h"

namespace tivolen::win {

// Messages from the worker to the window.
inline constexpr UINT kMsgUploadWorkBegin = WM_APP + 1;  // lParam: the total of this direction
inline constexpr UINT kMsgUploadWork = WM_APP + 2;       // lParam: bytes moved so far
inline constexpr UINT kMsgUploadFinished = WM_APP + 3;   // no arguments: the outcome waits in the worker

// One upload, connection, request and reply together, fails after this long at the latest. Each
// wait has its own 5 s bound; this one stops a server that trickles a byte now and then from
// keeping the capture busy for ever.
inline constexpr std::chrono::milliseconds kUploadDeadline{60000};

// What the window tells of a successful upload.
struct UploadedImage {
    std::string filePath;       // the capture's PNG, UTF-8 (deleted by now)
    std::string shareAddress;   // the viewer address for others: no owner claim in it
    std::string deleteAddress;  // the warehouse's deletion address; empty when it sent none
};

class UploadBoxWindow final : public Window, public capture::UploadWindow {
public:
    static constexpr const wchar_t* kClassName = L"TImgBoxFrm";

    // finishCapture: the capture command's FinishCapture, run on the user-interface thread when
    // an upload has ended, successfully or not. settings: where the endpoint hosts are read.
    // deadline: the bound of one whole upload (kUploadDeadline but in tests).
    UploadBoxWindow(app::SettingsStore& settings, std::function<void()> finishCapture,
                    std::chrono::milliseconds deadline = kUploadDeadline);
    ~UploadBoxWindow() override;

    // capture::UploadWindow, in the order the capture command calls them.
    void setFilePath(const std::string& path) override;
    void enableSendTimer(int intervalMs) override;
    void show() override;

    // Run on the user-interface thread after an upload succeeded and its viewer address was
    // opened, with the address for others, which carries no claim (the main window's copy of
    // the link and its notice).
    // The deletion address is a secret: whoever holds it may delete the image.
    void onUploaded(std::function<void(const UploadedImage& uploaded)> hook) { uploaded_ = std::move(hook); }

    HWND progressBar() const { return progressBar_; }
    // True from the worker's start until its outcome has been handled.
    bool sending() const { return sending_; }
    // Leaving the program: stops an upload that has not ended and waits for its worker until
    // `until` at the latest. The capture's file stays where it is, complete. Nothing is shown
    // and the capture is not finished: the program is ending.
    void abandonUpload(std::chrono::steady_clock::time_point until);
    // The last reply (or the failure text) as the finishing step read it; UTF-8.
    const std::string& uploadReply() const { return uploadReply_; }

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // What the worker hands back to the user-interface thread.
    struct Outcome {
        bool posted = false;        // the file was opened and the post attempted
        std::string reply;          // this upload's UploadReply (UTF-8), when posted
        std::string deleteAddress;  // from the reply's header, when it had one
        std::string openError;      // why nothing was sent, when not posted
    };
    struct Session;

    void FormCreate();
    void Timer_SendTimer();
    // The worker's body; it sees only what it is given, never the window's members.
    static Outcome Thread_SendExecute(HWND window, const std::wstring& path,
                                      const net::BaseAddress& uploadHost, Session& session,
                                      const StopToken& token, std::uint64_t barPixels);
    // Esc while the send timer still runs: the worker never starts.
    void cancelBeforeSending();
    void Thread_SendFinishAll(const Outcome& outcome);
    void announceUploaded(const UploadedImage& uploaded);
    void IdHTTPWorkBegin(std::uint64_t total);
    void IdHTTPWork(std::uint64_t count);

    app::SettingsStore& settings_;
    std::function<void()> finishCapture_;
    std::function<void(const UploadedImage&)> uploaded_;
    std::chrono::milliseconds deadline_;
    // Outlives any worker that still holds it: the cookies of the service for the program's life.
    std::shared_ptr<Session> session_;
    HWND progressBar_ = nullptr;
    std::string hint_;         // the PNG's full path, UTF-8
    std::string uploadReply_;  // UploadReply: kept from one upload to the next
    net::BaseAddress viewer_;
    bool sending_ = false;
    bool sendPending_ = false;  // the send timer runs: the file waits to be sent
    Worker<Outcome> worker_;
    // The bar's range is an int; totals beyond it are shifted down by this many bits.
    unsigned progressShift_ = 0;
};

}  // namespace tivolen::win
