/*
 * Ties a window handle to a C++ object while both live. create() passes the object along as the
 * creation parameter, procedure() stores it in the window's user data at WM_NCCREATE, and later
 * messages reach the virtual handleMessage through Guarded. Whichever side goes first cuts the
 * link: the destructor clears the user data, WM_NCDESTROY clears hwnd_. create() relies on
 * registerWindowClass having run for the same class name. Failures end in one reporter shared by
 * the whole process, and runModal nests a second message loop over the same dispatch.
 */
#include "win/common/window.h"

#include <atomic>
#include <vector>

#include "core/failure.h"
#include "core/geometry.h"
#include "win/common/error.h"
#include "win/common/text.h"

namespace tivolen::win {

namespace {

std::atomic<FailureReporter> failureReporter{nullptr};

}  // namespace

FailureReporter SetFailureReporter(FailureReporter reporter) noexcept {
    return failureReporter.exchange(reporter);
}

void ReportCurrentFailure(HWND owner) noexcept {
    const char* text = CurrentFailureText();
    // Read once, so the check and both calls below use the same reporter even if another thread
    // replaces it meanwhile.
    const FailureReporter report = failureReporter.load();
    if (!report) {
        WriteFailure("reached a window's boundary in a program without an error box", text);
        return;
    }
    try {
        report(owner, Widen(text));
    } catch (...) {
        // No memory for the text, or the reporter failed itself: the bare words, as for a failure
        // that carries no text.
        IgnoreFailure("not even the words \"Unknown error\" could be reported",
                      [&] { report(owner, L"Unknown error"); });
    }
}

// The user data is cleared first because DestroyWindow sends messages synchronously, and by now
// the subclass part is gone: they must fall to DefWindowProcW, not to handleMessage.
Window::~Window() {
    if (hwnd_) {
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
}

int Window::dpi() const {
    const UINT d = hwnd_ ? ::GetDpiForWindow(hwnd_) : 0;
    return d ? static_cast<int>(d) : 96;
}

int Window::scaled(int pixels) const {
    return ScaleForDpi(pixels, dpi());
}

void Window::registerWindowClass(const wchar_t* className, UINT style, HICON icon, HCURSOR cursor,
                                 HBRUSH background) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = &Window::procedure;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hIcon = icon;
    wc.hIconSm = icon;
    wc.hCursor = cursor ? cursor : ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = background;
    wc.lpszClassName = className;
    // Every instance registers its class; the second and later registrations find it there.
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        ThrowLastErrorFor("Cannot register the window class");
}

void Window::create(const wchar_t* className, const std::wstring& title, DWORD style, DWORD exStyle, int x,
                    int y, int width, int height, HWND parent) {
    // hwnd_ is already set when this call returns, since procedure() stores it at WM_NCCREATE; the
    // returned handle only tells success.
    if (!::CreateWindowExW(exStyle, className, title.c_str(), style, x, y, width, height, parent, nullptr,
                           ::GetModuleHandleW(nullptr), this))
        ThrowLastErrorFor("Cannot create the window");
}

LRESULT Window::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return defaultHandling(message, wParam, lParam);
}

void Window::moveToSuggestedRect(LPARAM lParam) {
    const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
    ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::centreOnFirstShow() {
    // Without a window the first time is not used up, so a later call still centres.
    if (centred_ || !hwnd_) return;
    centred_ = true;
    RECT r{};
    ::GetWindowRect(hwnd_, &r);
    // A window 400 wide on a primary screen 1920 wide gets x = (1920 - 400) / 2 = 760.
    const int w = r.right - r.left, h = r.bottom - r.top;
    ::SetWindowPos(hwnd_, nullptr, (::GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                   (::GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

struct ThreadWindows {
    HWND except = nullptr;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectEnabled(HWND w, LPARAM param) {
    auto* list = reinterpret_cast<ThreadWindows*>(param);
    return Guarded(list->except, BOOL{FALSE}, [&] {
        // Windows that are already disabled are left out, so an inner modal loop does not enable,
        // when it ends, what an outer one disabled.
        if (w != list->except && ::IsWindowVisible(w) && ::IsWindowEnabled(w)) list->found.push_back(w);
        return TRUE;
    });
}

}  // namespace

void Window::runModal(HWND focus, const bool& running) {
    ThreadWindows others{hwnd_, {}};
    ::EnumThreadWindows(::GetCurrentThreadId(), &CollectEnabled, reinterpret_cast<LPARAM>(&others));
    for (HWND w : others.found) ::EnableWindow(w, FALSE);

    centreOnFirstShow();
    ::ShowWindow(hwnd_, SW_SHOW);
    ::SetForegroundWindow(hwnd_);
    ::SetFocus(focus);
    ::SendMessageW(focus, EM_SETSEL, 0, -1);

    MSG msg{};
    // `running` refers to the caller's own flag, which a handler clears during dispatch. It is
    // looked at only between messages, so clearing it from elsewhere needs a posted message to end
    // the wait in GetMessageW.
    while (running) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got == -1) break;
        if (!::IsDialogMessageW(hwnd_, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    // Handlers run by the loop may have destroyed some of these windows, hence the check.
    for (HWND w : others.found)
        if (::IsWindow(w)) ::EnableWindow(w, TRUE);
    ::ShowWindow(hwnd_, SW_HIDE);
}

LRESULT CALLBACK Window::procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* self = nullptr;
    if (message == WM_NCCREATE) {
        self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    // Messages that arrive before WM_NCCREATE, such as WM_GETMINMAXINFO, or after the link was cut
    // find no object.
    if (!self) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    // A handler that throws answers 0; at WM_NCCREATE that refuses the window, so create() throws
    // in turn.
    const LRESULT result =
        Guarded(hwnd, LRESULT{0}, [&] { return self->handleMessage(message, wParam, lParam); });
    // The window is gone whatever its handler did: the object must not keep a dead handle,
    // nor the handle point at an object that may be destroyed next.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
    }
    return result;
}

}  // namespace tivolen::win
