#pragma once
// Base of every window of the program: keeps `this` in the window, hands each message to the
// subclass, and makes sure no exception ever crosses into Windows: a failure that leaves a
// handler is shown in the application's error box instead. It also owns what every window
// does alike: its resolution, scaling by it, following a change of screen, and being centred
// the first time it appears.
#include <windows.h>

#include <string>

namespace tivolen::win {

// The application's error box: the text, captioned with the program's title.
void ShowErrorBox(HWND owner, const std::wstring& text);
// A plain message box with only an OK button, captioned with the program's title.
void ShowMessage(HWND owner, const std::wstring& text);
std::wstring AppTitle();

// A failure that reached a window's boundary (a handler, a browser event): shown in the error
// box, unless a box for an earlier failure is still open. A handler that fails on every tick
// of a timer would otherwise open a new box inside each box's own message loop; those are
// dropped and only counted.
void ReportFailure(HWND owner, const std::wstring& text);
// How many failures were dropped that way since the program started.
unsigned FailuresNotShown();

// The program's own icon at the system's large-icon size, shared (never destroyed), or null
// in a program without it (the test programs).
HICON SharedAppIcon();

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

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    HWND hwnd_ = nullptr;
    bool centred_ = false;
};

}  // namespace tivolen::win
