#pragma once
// Base of every window of the program: keeps `this` in the window, hands each message to the
// subclass, and makes sure no exception ever crosses into Windows: a failure that leaves a
// handler is shown in the application's error box instead.
#include <windows.h>

#include <string>

namespace tivolen::win {

// The application's error box: the text, captioned with the program's title.
void ShowErrorBox(HWND owner, const std::wstring& text);
// A plain message box with only an OK button, captioned with the program's title.
void ShowMessage(HWND owner, const std::wstring& text);
std::wstring AppTitle();

class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window();

    HWND hwnd() const { return hwnd_; }

protected:
    // Registers a window class whose procedure dispatches to Window::handleMessage.
    static void RegisterWindowClass(const wchar_t* className, UINT style, HICON icon, HCURSOR cursor,
                                    HBRUSH background);
    void create(const wchar_t* className, const std::wstring& title, DWORD style, DWORD exStyle, int x, int y,
                int width, int height, HWND parent);
    virtual LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT defaultHandling(UINT message, WPARAM wParam, LPARAM lParam) {
        return ::DefWindowProcW(hwnd_, message, wParam, lParam);
    }

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    HWND hwnd_ = nullptr;
};

}  // namespace tivolen::win
