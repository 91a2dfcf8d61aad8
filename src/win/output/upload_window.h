#pragma once
// TImgBoxFrm "이미지 박스로 저장중입니다.": the image-warehouse upload. The capture command hands it
// a PNG file; 500 ms later a worker thread posts the file while the progress bar follows, and
// when the worker has ended the user-interface thread deletes the file, shows the service's
// message or opens the uploaded image's page, ends the capture and hides the window.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/app/settings.h"
#include "core/capture/capture_command.h"
#include "core/net/host.h"
#include "win/common/window.h"

namespace tivolen::win {

// Messages from the worker to the window.
inline constexpr UINT kMsgUploadWorkBegin = WM_APP + 1;  // lParam: the total of this direction
inline constexpr UINT kMsgUploadWork = WM_APP + 2;       // lParam: bytes moved so far
inline constexpr UINT kMsgUploadFinished = WM_APP + 3;   // lParam owns the worker's outcome

class UploadBoxWindow final : public Window, public capture::UploadWindow {
public:
    static constexpr const wchar_t* kClassName = L"TImgBoxFrm";

    // finishCapture: the capture command's FinishCapture, run on the user-interface thread when
    // an upload has ended, successfully or not. settings: where the endpoint hosts are read.
    UploadBoxWindow(app::SettingsStore& settings, std::function<void()> finishCapture);
    ~UploadBoxWindow() override;

    // capture::UploadWindow, in the order the capture command calls them.
    void setFilePath(const std::string& path) override;
    void enableSendTimer(int intervalMs) override;
    void show() override;

    HWND progressBar() const { return progressBar_; }
    // True from the worker's start until its outcome has been handled.
    bool sending() const { return sending_; }
    // The last reply (or the failure text) as the finishing step read it; UTF-8.
    const std::string& uploadReply() const { return uploadReply_; }

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    struct Outcome;
    struct Session;

    void FormCreate();
    void Timer_SendTimer();
    // The worker's body; it sees only what it is given, never the window's members.
    static std::unique_ptr<Outcome> Thread_SendExecute(HWND window, const std::wstring& path,
                                                       const net::HostPort& uploadHost, Session& session);
    void Thread_SendFinishAll(std::unique_ptr<Outcome> outcome);
    void IdHTTPWorkBegin(std::uint64_t total);
    void IdHTTPWork(std::uint64_t count);

    app::SettingsStore& settings_;
    std::function<void()> finishCapture_;
    // Outlives any worker that still holds it: the cookies of the service for the program's life.
    std::shared_ptr<Session> session_;
    HWND progressBar_ = nullptr;
    std::string hint_;         // the PNG's full path, UTF-8
    std::string uploadReply_;  // UploadReply: kept from one upload to the next
    net::HostPort viewer_;
    bool sending_ = false;
    bool shownBefore_ = false;
    // The bar's range is an int; totals beyond it are shifted down by this many bits.
    unsigned progressShift_ = 0;
};

}  // namespace tivolen::win
