#include "win/edit/editor_host.h"

#include <algorithm>
#include <utility>

#include "core/capture/capture_command.h"
#include "core/error.h"
#include "win/app/app_ui.h"
#include "win/common/text.h"
#include "win/edit/editor_window.h"
#include "win/edit/image_file.h"
#include "win/edit/pin_window.h"
#include "win/image/captured_images.h"
#include "win/image/dib.h"

namespace tivolen::win {

namespace {

constexpr UINT kMsgPurge = WM_APP + 1;
constexpr UINT kMsgOpenPending = WM_APP + 2;

HMONITOR MonitorOfCapture(int mode) {
    // The foreground window for its own capture; the pointer for the rest: the region frame,
    // the control and the screen the user was looking at are where the pointer is.
    if (mode == capture::kModeActiveWindow)
        if (HWND w = ::GetForegroundWindow()) return ::MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY);
    POINT p{};
    ::GetCursorPos(&p);
    return ::MonitorFromPoint(p, MONITOR_DEFAULTTOPRIMARY);
}

std::wstring FileName(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

EditorHost::EditorHost(Deliver deliver) : deliver_(std::move(deliver)) {
    registerWindowClass(kClassName, 0, nullptr, nullptr, nullptr);
    create(kClassName, L"", 0, 0, 0, 0, 0, 0, HWND_MESSAGE);
}

EditorHost::~EditorHost() {
    // Their closing must not post to a host that is going.
    windows_.clear();
}

void EditorHost::openEditor(int mode, capture::ImageHandle image) {
    // The window is made once the command has released its bitmap: made here, the bitmap, the
    // editor's copy and the window's surface would all be held at once, a 4K capture's peak.
    pending_.push_back({PixelBufferFromBitmap(BitmapOf(image)), mode, MonitorOfCapture(mode)});
    if (!hwnd() || !::PostMessageW(hwnd(), kMsgOpenPending, 0, 0)) openPending();
}

void EditorHost::openPending() {
    std::vector<Pending> waiting = std::exchange(pending_, {});
    for (Pending& p : waiting) openPicture(std::move(p.picture), p.mode, p.monitor, L"");
}

void EditorHost::openFile(const std::wstring& path) {
    image::PixelBuffer picture;
    try {
        picture = DecodeImageFile(path);
    } catch (const Error& e) {
        ShowErrorBox(nullptr, Widen(e.what()));
        return;
    }
    POINT p{};
    ::GetCursorPos(&p);
    openPicture(std::move(picture), capture::kModeFullScreen, ::MonitorFromPoint(p, MONITOR_DEFAULTTOPRIMARY),
                FileName(path));
}

void EditorHost::openPicture(image::PixelBuffer picture, int mode, HMONITOR monitor, std::wstring name) {
    EditorServices services;
    services.deliver = deliver_;
    services.pin = [this](const image::PixelBuffer& finished, POINT at) {
        windows_.push_back(std::make_unique<PinWindow>(finished, at, [this] { windowClosed(); }));
    };
    services.closed = [this] { windowClosed(); };
    windows_.push_back(std::make_unique<EditorWindow>(std::move(picture), mode, monitor, std::move(name),
                                                      text_, std::move(services)));
}

void EditorHost::closeAll() {
    for (const std::unique_ptr<Window>& w : windows_)
        if (w->hwnd()) ::DestroyWindow(w->hwnd());
    windows_.clear();
    pending_.clear();
}

void EditorHost::windowClosed() {
    if (hwnd()) ::PostMessageW(hwnd(), kMsgPurge, 0, 0);
}

LRESULT EditorHost::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kMsgOpenPending) {
        openPending();
        return 0;
    }
    if (message == kMsgPurge) {
        std::erase_if(windows_, [](const std::unique_ptr<Window>& w) { return w->hwnd() == nullptr; });
        return 0;
    }
    return defaultHandling(message, wParam, lParam);
}

}  // namespace tivolen::win
