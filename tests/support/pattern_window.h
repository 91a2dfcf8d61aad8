#pragma once
// A known picture on the screen: a topmost window of the test process whose every pixel is a
// function of its position, painted by a thread of its own so it stays fresh while the test
// waits.
#include <windows.h>

#include <thread>

#include "core/image/pixel_buffer.h"

namespace e2e {

class PatternWindow {
public:
    PatternWindow(int left, int top, int width, int height, bool popup = true);
    ~PatternWindow();
    PatternWindow(const PatternWindow&) = delete;
    PatternWindow& operator=(const PatternWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    RECT rect() const;
    // The colour of the window's pixel (x, y), relative to its top-left corner.
    static tivolen::image::Rgb Expected(int x, int y);
    // True once the screen shows the pattern at a few sample points.
    bool onScreen() const;

private:
    void threadMain(int left, int top, int width, int height, bool popup);
    std::thread thread_;
    HWND hwnd_ = nullptr;
    HANDLE ready_ = nullptr;
    DWORD threadId_ = 0;
};

}  // namespace e2e
