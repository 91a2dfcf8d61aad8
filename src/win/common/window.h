#pragma once
// Base of every window of the program: keeps `this` in the window, hands each message to the
// subclass, and makes sure no exception ever crosses into Windows (Guarded, below, which every
// other call from Windows into the program goes through as well). It also owns what every
// window does alike: its resolution, scaling by it, following a change of screen, and being
// centred the first time it appears.
#include <windows.h>

#include <string>
#include <utility>

namespace tivolen::win {

// What is done with a failure that reached the boundary: the program shows it in its error box
// (win/app sets that up for the program's run). Until a reporter is set, as in the test
// programs, the failure is written to the failure sink (core/failure.h) and nothing is shown.
using FailureReporter = void (*)(HWND owner, const std::wstring& text);
// Sets the reporter (null: the failure sink) and returns the one it replaces.
FailureReporter SetFailureReporter(FailureReporter reporter) noexcept;

// Only inside a catch block: hands the failure being handled to the reporter with its text, or
// "Unknown error" for one that has none. When even that cannot be reported (no memory for the
// text), the failure sink still hears of it. Never throws.
void ReportCurrentFailure(HWND owner) noexcept;

// The one boundary for every call Windows makes into the program: window and subclass
// procedures, COM methods, enumeration callbacks. Runs `body`; a failure that leaves it is
// reported (`owner`: the window that was called, which an error box belongs to) and `onFailure`
// is what Windows gets instead of the body's result.
template <class Result, class Body>
Result Guarded(HWND owner, Result onFailure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        ReportCurrentFailure(owner);
        return onFailure;
    }
}

// The same for a call that returns nothing to Windows.
template <class Body>
void Guarded(HWND owner, Body&& body) noexcept {
    Guarded(owner, 0, [&] {
        std::forward<Body>(body)();
        return 0;
    });
}

class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window();

    HWND hwnd() const { return hwnd_; }
    // The window's dots per inch; 96 while there is no window.
    int dpi() const;
    // A length laid out at 96 dots per inch, at the window's resolution (rounded to nearest).
    int scaled(int pixels) const;

protected:
    // Registers a window class whose procedure dispatches to Window::handleMessage. Registering
    // a class that already exists is not a failure; anything else throws.
    static void registerWindowClass(const wchar_t* className, UINT style, HICON icon, HCURSOR cursor,
                                    HBRUSH background);
    // Creates the window; throws with the system's text when it cannot be created.
    void create(const wchar_t* className, const std::wstring& title, DWORD style, DWORD exStyle, int x, int y,
                int width, int height, HWND parent);
    virtual LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT defaultHandling(UINT message, WPARAM wParam, LPARAM lParam) {
        return ::DefWindowProcW(hwnd_, message, wParam, lParam);
    }

    // For WM_DPICHANGED: takes the place and size the system suggests, which keep the window
    // on the screen it was moved to. A window that sizes itself for the new resolution does so
    // afterwards, from that place.
    void moveToSuggestedRect(LPARAM lParam);
    // Centres the window on the screen, keeping its size, the first time it is called; later
    // calls leave it where the user or a change of screen put it.
    void centreOnFirstShow();
    // A modal form's loop: the thread's other visible windows are disabled, the window is shown
    // (centred the first time) with `focus` focused and its text selected, and messages run,
    // dialog keys included, until `running` turns false or the program quits (the quit is posted
    // again for the outer loop). The others are enabled again before hiding, so activation goes
    // back to the window it came from.
    void runModal(HWND focus, const bool& running);
    // Paints the whole window again at the next WM_PAINT, without erasing it first (the
    // owner-drawn windows paint every pixel).
    void invalidate() const { ::InvalidateRect(hwnd_, nullptr, FALSE); }
    // Asks for one WM_MOUSELEAVE when the pointer next leaves the window.
    void trackMouseLeave() const {
        TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, hwnd_, 0};
        ::TrackMouseEvent(&tme);
    }
    // Starts the timer `id` (every `intervalMs`), or stops it.
    void runTimer(UINT_PTR id, UINT intervalMs, bool running) const {
        if (running)
            ::SetTimer(hwnd_, id, intervalMs, nullptr);
        else
            ::KillTimer(hwnd_, id);
    }

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    HWND hwnd_ = nullptr;
    bool centred_ = false;
};

}  // namespace tivolen::win
