// The selection window of capture mode 6: the window-order snapshot it outlines windows from, the
// piece it cuts from the frozen picture, and the frozen picture shown darkened over the screen.
#include <windows.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/capture_windows.h"
#include "win/capture/selection_window.h"
#include "win/image/captured_images.h"

using namespace tivolen;
using namespace capture_test;

namespace {

COLORREF PatternAt(int x, int y) {
    return RGB((x * 7) & 0xFF, (y * 5) & 0xFF, (x + 3 * y) & 0xFF);
}

// An image of the program's own kind (the screen's format) holding PatternAt.
struct PatternImage {
    win::BitmapImages images;
    capture::ImageHandle image;
    PatternImage(int width, int height) : image(images.createImage()) {
        win::SizeImage(image, width, height);
        HDC dc = ::CreateCompatibleDC(nullptr);
        HGDIOBJ old = ::SelectObject(dc, win::BitmapOf(image));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) ::SetPixel(dc, x, y, PatternAt(x, y));
        ::SelectObject(dc, old);
        ::DeleteDC(dc);
    }
    ~PatternImage() { images.releaseImage(image); }
};

std::vector<COLORREF> Pixels(HBITMAP bitmap, int width, int height) {
    std::vector<std::uint32_t> bgra(static_cast<std::size_t>(width) * height);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC screen = ::GetDC(nullptr);
    ::GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), bgra.data(), &bi, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, screen);
    std::vector<COLORREF> out;
    for (std::uint32_t p : bgra) out.push_back(RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
    return out;
}

HWND MakeWindow(DWORD style, HWND parent, int x, int y, int w, int h) {
    return ::CreateWindowExW(0, L"STATIC", L"", style, x, y, w, h, parent, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

TEST(SelectionWindow, CutCopiesThePartPixelForPixel) {
    PatternImage source(64, 48);
    win::BitmapImages images;
    const capture::ImageHandle piece = images.createImage();
    win::SelectionWindow window;
    window.cut(source.image, Rect{10, 7, 20, 15}, piece);
    EXPECT_EQ(images.imageSize(piece), (Size{20, 15}));
    const std::vector<COLORREF> got = Pixels(win::BitmapOf(piece), 20, 15);
    int bad = 0;
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 20; ++x)
            bad += got[static_cast<std::size_t>(y) * 20 + x] != PatternAt(10 + x, 7 + y);
    EXPECT_EQ(bad, 0);
    images.releaseImage(piece);
}

TEST(SelectionWindow, TheSnapshotListsShownWindowsWithTheirChildrenAndNotHiddenOnes) {
    HWND shown = MakeWindow(WS_POPUP | WS_VISIBLE, nullptr, 131, 97, 211, 143);
    HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, shown, 13, 11, 57, 23);
    HWND hiddenChild = MakeWindow(WS_CHILD, shown, 70, 40, 31, 17);
    HWND hidden = MakeWindow(WS_POPUP, nullptr, 377, 233, 91, 61);
    Pump();
    const capture::WindowSnapshot snapshot = win::SnapshotWindows();
    int parent = -1;
    for (int i = 0; i < static_cast<int>(snapshot.size()); ++i)
        if (snapshot[i].rect == Rect{131, 97, 211, 143} && snapshot[i].parent == -1) parent = i;
    ASSERT_GE(parent, 0);
    bool childListed = false, hiddenChildListed = false, hiddenListed = false;
    for (const capture::SnapshotWindow& w : snapshot) {
        if (w.rect == Rect{144, 108, 57, 23}) childListed = w.parent == parent && w.visible;
        if (w.rect == Rect{201, 137, 31, 17}) hiddenChildListed = w.visible;
        if (w.rect == Rect{377, 233, 91, 61}) hiddenListed = true;
    }
    EXPECT_TRUE(childListed);
    EXPECT_FALSE(hiddenChildListed) << "listed, if at all, as hidden";
    EXPECT_FALSE(hiddenListed);
    EXPECT_EQ(capture::WindowAt(snapshot, {150, 115}, true), (Rect{144, 108, 57, 23}));
    EXPECT_EQ(capture::WindowAt(snapshot, {150, 115}, false), (Rect{131, 97, 211, 143}));
    ::DestroyWindow(hidden);
    ::DestroyWindow(hiddenChild);
    ::DestroyWindow(child);
    ::DestroyWindow(shown);
}

TEST(SelectionWindow, ShowsTheFrozenPictureDarkenedOverTheScreenAndEscAnswersNothing) {
    const int w = ::GetSystemMetrics(SM_CXVIRTUALSCREEN), h = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    win::BitmapImages images;
    const capture::ImageHandle frozen = images.createImage();
    win::SizeImage(frozen, w, h);
    {
        HDC dc = ::CreateCompatibleDC(nullptr);
        HGDIOBJ old = ::SelectObject(dc, win::BitmapOf(frozen));
        HBRUSH brush = ::CreateSolidBrush(RGB(200, 100, 50));
        const RECT all{0, 0, w, h};
        ::FillRect(dc, &all, brush);
        ::DeleteObject(brush);
        ::SelectObject(dc, old);
        ::DeleteDC(dc);
    }
    ASSERT_TRUE(MovePointer(20, 20));
    win::SelectionWindow window;
    int answers = 0;
    std::optional<Rect> answer{Rect{1, 1, 1, 1}};
    window.choose(frozen, [&](std::optional<Rect> r) {
        ++answers;
        answer = r;
    });
    EXPECT_TRUE(window.selecting());
    RECT r{};
    ::GetWindowRect(window.hwnd(), &r);
    EXPECT_EQ(r.right - r.left, w);
    EXPECT_EQ(r.bottom - r.top, h);
    EXPECT_TRUE(WaitForPixel(w / 2 + 3, h / 2 + 5, RGB(100, 50, 25))) << "half as bright outside a selection";
    ::SendMessageW(window.hwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_FALSE(::IsWindowVisible(window.hwnd()));
    EXPECT_FALSE(window.selecting());
    ::SendMessageW(window.hwnd(), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(answers, 1) << "answered once";

    // A monitor that comes or goes while selecting cancels: the picture no longer fits.
    window.choose(frozen, [&](std::optional<Rect> chosen) {
        ++answers;
        answer = chosen;
    });
    ::SendMessageW(window.hwnd(), WM_KEYDOWN, VK_RIGHT, 0);
    ::SendMessageW(window.hwnd(), WM_DISPLAYCHANGE, 32, MAKELPARAM(w, h));
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_FALSE(::IsWindowVisible(window.hwnd()));
    images.releaseImage(frozen);
}
