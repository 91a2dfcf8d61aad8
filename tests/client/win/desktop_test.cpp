// The grabber's system calls against real windows on the screen: a popup painted with a known
// picture at a known place, copied back through the adapters and compared pixel by pixel.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/capture/screen_grabber.h"
#include "support/capture_windows.h"
#include "win/capture/desktop.h"
#include "win/image/captured_images.h"
#include "win/image/dib.h"

using namespace tivolen;
using capture::ImageHandle;

namespace {

// Shows a borderless popup with a computed pattern at this place and size, then checks
// Win32DesktopOps and ScreenGrabber against it. The fixture waits until the pattern is visible on
// the screen before a test body starts. Images are created through BitmapImages, filled through
// the desktop adapter or the grabber, and read back as rows of colours to compare with PatternAt.
// Other tests compare window, monitor and cursor queries with what Windows itself reports.
constexpr int kLeft = 100, kTop = 120, kWidth = 64, kHeight = 48;

// Never black, so the cursor's black pixels stand out; every pixel differs from its neighbours.
COLORREF PatternAt(int x, int y) {
    // Within 64 by 48 no channel overflows: red ends at 50 + 3 * 63 = 239, green at 30 + 4 * 47 =
    // 218, blue at 63 * 4 + 1 = 253. Red starts at 50 and changes with each column, green with
    // each row, so a copy shifted by one pixel does not match.
    return RGB(50 + 3 * x, 30 + 4 * y, ((x ^ y) * 4 + 1) & 0xFF);
}

// A 32 x 32 monochrome cursor with its hot spot at (2, 3): an 8 x 8 square at its top-left
// corner, the upper half black, the lower half white; the rest transparent.
HCURSOR MakeTestCursor() {
    // One bit per pixel makes 4 bytes per row of 32. AND 1 with XOR 0 leaves the screen as it is,
    // AND 0 with XOR 0 gives black, and AND 0 with XOR 1 gives white.
    std::vector<BYTE> andMask(32 * 4, 0xFF), xorMask(32 * 4, 0x00);
    for (int y = 0; y < 8; ++y) {
        // The first byte of a row holds its eight leftmost pixels, so one byte per row is enough
        // for the square.
        andMask[static_cast<std::size_t>(y) * 4] = 0x00;
        if (y >= 4) xorMask[static_cast<std::size_t>(y) * 4] = 0xFF;
    }
    return ::CreateCursor(::GetModuleHandleW(nullptr), 2, 3, 32, 32, andMask.data(), xorMask.data());
}

HCURSOR TestCursor() {
    // Made once and kept for the whole run: the window class, the message handler and the cursor
    // test must all have the same handle, because the test compares handles.
    static const HCURSOR cursor = MakeTestCursor();
    return cursor;
}

LRESULT CALLBACK PatternProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            // Reports the background as erased, so nothing is painted before the pattern.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            const HDC dc = ::BeginPaint(w, &ps);
            std::vector<DWORD> pixels;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const COLORREF c = PatternAt(x, y);
                    // A 32-bit DIB pixel is 0x00RRGGBB, whereas a COLORREF has red in the low
                    // byte, so the channels are put together anew. PatternAt(0, 0) is RGB(50, 30,
                    // 1) and becomes 0x00321E01.
                    pixels.push_back(static_cast<DWORD>(GetRValue(c)) << 16 |
                                     static_cast<DWORD>(GetGValue(c)) << 8 | GetBValue(c));
                }
            BITMAPINFO bi{};
            bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            bi.bmiHeader.biWidth = kWidth;
            // A negative height means the top row comes first, the order in which the pixels were
            // pushed; a positive one would turn the picture upside down.
            bi.bmiHeader.biHeight = -kHeight;
            bi.bmiHeader.biPlanes = 1;
            bi.bmiHeader.biBitCount = 32;
            bi.bmiHeader.biCompression = BI_RGB;
            ::SetDIBitsToDevice(dc, 0, 0, kWidth, kHeight, 0, 0, 0, kHeight, pixels.data(), &bi,
                                DIB_RGB_COLORS);
            ::EndPaint(w, &ps);
            return 0;
        }
        case WM_SETCURSOR:
            ::SetCursor(TestCursor());
            // TRUE ends the processing of the message, so the default handling does not choose a
            // cursor afterwards.
            return TRUE;
        default:
            return ::DefWindowProcW(w, message, wParam, lParam);
    }
}

void Pump() {
    MSG msg;
    // Empties the queue and returns without waiting for further messages.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

using capture_test::MovePointer;
using capture_test::PumpUntil;

// Every pixel of the image, as 0x00RRGGBB, top row first.
std::vector<std::vector<COLORREF>> PixelsOf(ImageHandle image) {
    // Converting to 24-bit RGB first makes the comparison independent of the capture's own bit
    // depth.
    const image::PixelBuffer buffer = win::Rgb24FromBitmap(win::BitmapOf(image));
    std::vector<std::vector<COLORREF>> rows(static_cast<std::size_t>(buffer.height()));
    for (int y = 0; y < buffer.height(); ++y)
        for (int x = 0; x < buffer.width(); ++x) {
            const image::Rgb p = buffer.pixel(x, y);
            // RGB builds a COLORREF, the same form PatternAt returns, so the two can be compared
            // directly.
            rows[static_cast<std::size_t>(y)].push_back(RGB(p.r, p.g, p.b));
        }
    return rows;
}

// Counts the pixels of the image that differ from the pattern seen from (dx, dy) in the window.
int Mismatches(ImageHandle image, int dx, int dy, int* firstX = nullptr, int* firstY = nullptr) {
    const auto rows = PixelsOf(image);
    int bad = 0;
    // The counter is raised only for a differing pixel, as the && stops earlier otherwise. The
    // first such pixel finds it at 0 and stores its position, so firstX must come together with
    // firstY. An image without rows gives 0, which is why the callers check the size as well.
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            if (rows[y][x] != PatternAt(static_cast<int>(x) + dx, static_cast<int>(y) + dy) && bad++ == 0 &&
                firstX) {
                *firstX = static_cast<int>(x);
                *firstY = static_cast<int>(y);
            }
    return bad;
}

class DesktopOps : public ::testing::Test {
protected:
    void SetUp() override {
        // A class name can be registered only once per process, while SetUp runs before each test.
        static bool registered = false;
        if (!registered) {
            WNDCLASSW wc{};
            wc.lpfnWndProc = PatternProc;
            wc.hInstance = ::GetModuleHandleW(nullptr);
            wc.hCursor = TestCursor();
            wc.lpszClassName = L"TivolenDesktopTestPattern";
            ASSERT_TRUE(::RegisterClassW(&wc));
            registered = true;
        }
        window_ = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"TivolenDesktopTestPattern",
                                    L"pattern", WS_POPUP | WS_VISIBLE, kLeft, kTop, kWidth, kHeight, nullptr,
                                    nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window_, nullptr);
        ::SetForegroundWindow(window_);
        ::UpdateWindow(window_);
        // Wait until the X server shows the picture: mapping and painting are asynchronous.
        const HDC screen = ::GetDC(nullptr);
        // The last, first and middle pixels must all match, so a window that is only partly
        // painted does not end the wait.
        const bool shown = PumpUntil(
            [&] {
                return ::GetPixel(screen, kLeft + kWidth - 1, kTop + kHeight - 1) ==
                           PatternAt(kWidth - 1, kHeight - 1) &&
                       ::GetPixel(screen, kLeft, kTop) == PatternAt(0, 0) &&
                       ::GetPixel(screen, kLeft + kWidth / 2, kTop + kHeight / 2) ==
                           PatternAt(kWidth / 2, kHeight / 2);
            },
            10000);
        ::ReleaseDC(nullptr, screen);
        ASSERT_TRUE(shown) << "the pattern window never appeared on the screen";
    }
    void TearDown() override {
        // Handles from NewImage are released here, so a test that stops at a failed assertion
        // still gives them back.
        for (ImageHandle image : made_) images_.releaseImage(image);
        // TearDown runs even when SetUp failed, possibly before the window was created.
        if (window_) ::DestroyWindow(window_);
        Pump();
    }
    // Use this instead of createImage directly, as it records the handle for TearDown.
    ImageHandle NewImage() {
        made_.push_back(images_.createImage());
        return made_.back();
    }

    HWND window_ = nullptr;
    win::BitmapImages images_;
    std::vector<ImageHandle> made_;
    win::Win32DesktopOps ops_;
};

}  // namespace

TEST_F(DesktopOps, CopyFromScreenTakesExactlyTheRectangleAsked) {
    const ImageHandle image = NewImage();
    EXPECT_EQ(win::BitmapOf(image), nullptr) << "a new image has no bitmap until it is sized";
    ops_.sizeImage(image, 40, 30);
    const Size size = images_.imageSize(image);
    EXPECT_EQ(size.width, 40);
    EXPECT_EQ(size.height, 30);
    const HDC screen = ::GetDC(nullptr);
    EXPECT_EQ(win::DescribeBitmap(win::BitmapOf(image)).bitsPerPixel, ::GetDeviceCaps(screen, BITSPIXEL))
        << "captures are in the screen's format";
    ::ReleaseDC(nullptr, screen);

    ops_.copyFromScreen(image, kLeft + 7, kTop + 5);
    // Image pixel (0, 0) shows window pixel (7, 5). The 40 by 30 copy ends at window pixel (46,
    // 34), still inside the pattern.
    int x = -1, y = -1;
    EXPECT_EQ(Mismatches(image, 7, 5, &x, &y), 0) << "first wrong pixel at " << x << ", " << y;

    // Sizing again replaces the bitmap; a size of zero leaves none, an empty picture.
    ops_.sizeImage(image, 0, 30);
    EXPECT_EQ(win::BitmapOf(image), nullptr);
    // Copying into an image that has no bitmap must do nothing and leave its size at zero.
    ops_.copyFromScreen(image, 0, 0);
    EXPECT_EQ(images_.imageSize(image).width, 0);
}

TEST_F(DesktopOps, FillBlackPaintsExactlyThePartAsked) {
    const ImageHandle image = NewImage();
    ops_.sizeImage(image, kWidth, kHeight);
    ops_.copyFromScreen(image, kLeft, kTop);
    // The rectangle is left, top, width, height: columns 5 to 14 and rows 7 to 9. The pattern is
    // copied in first, so a fill that spills over changes known pixels.
    ops_.fillBlack(image, Rect{5, 7, 10, 3});
    const auto rows = PixelsOf(image);
    int bad = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = x >= 5 && x < 15 && y >= 7 && y < 10;
            // Each comparison adds 1 when the pixel is wrong.
            bad += rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] !=
                   (inside ? RGB(0, 0, 0) : PatternAt(x, y));
        }
    EXPECT_EQ(bad, 0);
}

TEST_F(DesktopOps, MonitorsAndVirtualScreenAsTheSystemReportsThem) {
    const std::vector<Rect> monitors = ops_.monitorRects();
    ASSERT_FALSE(monitors.empty());
    EXPECT_EQ(static_cast<int>(monitors.size()), ::GetSystemMetrics(SM_CMONITORS));
    const Rect primary{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    EXPECT_NE(std::find(monitors.begin(), monitors.end(), primary), monitors.end())
        << "the primary monitor is at 0, 0";
    // The virtual screen is the monitors' bounding box.
    int left = 0, top = 0, right = 0, bottom = 0;
    for (const Rect& m : monitors) {
        left = std::min(left, m.left);
        top = std::min(top, m.top);
        right = std::max(right, m.left + m.width);
        bottom = std::max(bottom, m.top + m.height);
    }
    // With monitors {0, 0, 1920, 1080} and {-1280, 0, 1280, 1024}, left is -1280 and right 1920,
    // so the result is {-1280, 0, 3200, 1080}.
    EXPECT_EQ(ops_.virtualScreen(), (Rect{left, top, right - left, bottom - top}));
}

TEST_F(DesktopOps, WindowQueriesAnswerForTheRealWindow) {
    const capture::WindowId id = win::ToWindowId(window_);
    // Holds because the fixture brought the window to the foreground.
    EXPECT_EQ(ops_.foregroundWindow(), id);
    EXPECT_EQ(ops_.windowRect(id), (Rect{kLeft, kTop, kWidth, kHeight}));
    EXPECT_EQ(ops_.windowRect(0), std::nullopt);
    EXPECT_EQ(ops_.windowFromPoint({kLeft + 10, kTop + 10}), id);
    EXPECT_TRUE(ops_.isWindow(id));
    EXPECT_FALSE(ops_.isWindow(0));
    // The fixture created the window on the test's own thread.
    EXPECT_EQ(ops_.windowThread(id), ops_.currentThread());
    EXPECT_EQ(ops_.primaryScreenSize(),
              (capture::ScreenPoint{::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)}));

    // The region frame is asked for on every grab, so a frame made later is still found.
    HWND frame = nullptr;
    // The lambda captures frame by reference, so the assignment below reaches the same ops object.
    // While it is null the answer is an empty rectangle.
    win::Win32DesktopOps withFrame([&] { return frame; });
    EXPECT_EQ(withFrame.regionFrameRect(), Rect{});
    frame = window_;
    EXPECT_EQ(withFrame.regionFrameRect(), (Rect{kLeft, kTop, kWidth, kHeight}));
}

TEST_F(DesktopOps, GrabberCopiesTheForegroundWindowTheWindowUnderThePointerAndTheScreen) {
    capture::ScreenGrabber grabber(ops_);

    const ImageHandle active = NewImage();
    // The first flag, off here, is the one the cursor test turns on; a drawn cursor would disturb
    // the comparison with the pattern.
    grabber.grabScreen(capture::kModeActiveWindow, false, false, active);
    EXPECT_EQ(images_.imageSize(active).width, kWidth);
    EXPECT_EQ(images_.imageSize(active).height, kHeight);
    EXPECT_EQ(Mismatches(active, 0, 0), 0);

    // This mode takes the window under the pointer, so the pointer has to be inside the pattern
    // before the grab.
    ASSERT_TRUE(MovePointer(kLeft + 30, kTop + 20));
    const ImageHandle control = NewImage();
    grabber.grabScreen(capture::kModeControl, false, false, control);
    EXPECT_EQ(images_.imageSize(control).width, kWidth);
    EXPECT_EQ(images_.imageSize(control).height, kHeight);
    EXPECT_EQ(Mismatches(control, 0, 0), 0);

    const ImageHandle full = NewImage();
    grabber.grabScreen(capture::kModeFullScreen, false, false, full);
    EXPECT_EQ(images_.imageSize(full).width, ::GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(images_.imageSize(full).height, ::GetSystemMetrics(SM_CYSCREEN));
    const auto rows = PixelsOf(full);
    int bad = 0;
    // The image starts at the primary screen's origin, so the pattern is found at (kLeft, kTop) in
    // it. What lies around the window is unknown and not compared.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            bad += rows[static_cast<std::size_t>(kTop + y)][static_cast<std::size_t>(kLeft + x)] !=
                   PatternAt(x, y);
    EXPECT_EQ(bad, 0);
}

TEST_F(DesktopOps, OwnCursorIsDrawnAtItsHotSpotAndClippedAtTheEdge) {
    // The pointer one pixel inside the window's corner: with the hot spot at (2, 3) the cursor's
    // top-left corner lands at (-1, -2) in the capture, so one column and two rows are cut off.
    ASSERT_TRUE(MovePointer(kLeft + 1, kTop + 1));
    // The window sets its cursor when the pointer's arrival reaches it; wait until the system
    // reports both the position and our cursor.
    const auto ours = static_cast<capture::CursorHandle>(reinterpret_cast<std::uintptr_t>(TestCursor()));
    // Kept outside the lambda so that the checks after the wait see the last snapshot taken.
    capture::CursorSnapshot snapshot{};
    EXPECT_TRUE(PumpUntil(
        [&] {
            ::SetCursor(TestCursor());
            snapshot = capture::GetCursorSnapshot(ops_);
            return snapshot.x == kLeft + 1 && snapshot.y == kTop + 1 && snapshot.cursor == ours;
        },
        10000));
    EXPECT_EQ(snapshot.x, kLeft + 1);
    EXPECT_EQ(snapshot.y, kTop + 1);
    ASSERT_EQ(snapshot.cursor, ours);
    EXPECT_EQ(ops_.cursorHotSpot(snapshot.cursor), (capture::ScreenPoint{2, 3}));

    const ImageHandle image = NewImage();
    // The pointer must stay where it is until this grab, as the expected picture is worked out
    // from its position.
    capture::ScreenGrabber(ops_).grabScreen(capture::kModeControl, true, false, image);
    const auto rows = PixelsOf(image);
    // Ends the test on a wrong height, since the loop below indexes the rows directly.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kHeight));
    int bad = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Cursor row r = y + 2, column c = x + 1; the square covers rows and columns 0..7.
            const int r = y + 2, c = x + 1;
            COLORREF expected = PatternAt(x, y);
            // Image pixel (0, 0) is cursor row 2, column 1, and so black; from y = 2 the row is 4
            // or more and the pixel white. Of the square, 7 columns and 6 rows remain visible;
            // beyond them the pattern must show through.
            if (c < 8 && r < 8) expected = r < 4 ? RGB(0, 0, 0) : RGB(255, 255, 255);
            if (rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] != expected) {
                // Only the first five wrong pixels are reported one by one; the total is checked
                // at the end.
                if (bad++ < 5) ADD_FAILURE() << "pixel " << x << ", " << y;
            }
        }
    EXPECT_EQ(bad, 0);
}
