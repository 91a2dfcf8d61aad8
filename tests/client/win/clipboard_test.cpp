// The clipboard sinks against the system clipboard. Its contents are checked while this
// process still runs: they vanish with the last GUI process under Wine.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "support/wic.h"
#include "win/image/captured_images.h"
#include "win/output/clipboard.h"

using namespace tivolen;

namespace {

// Copies text and images through the clipboard code and reads them back with plain system calls,
// so writer and reader share no code. Images carry a computed pattern that each reading is
// compared with pixel by pixel. The fixture's hidden window is the owner for both copying and
// reading. Two tests let a second thread hold the clipboard through a window of its own, with an
// atomic stage telling both sides when it is held and, in one, when to let go.
HWND MakeOwner() {
    return ::CreateWindowExW(0, L"STATIC", L"clipboard owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

// Gives each pixel a colour from its position as 0x00RRGGBB: red follows x, green follows y and
// blue follows both, so shifted, flipped or swapped images show up. For x 1 and y 2 that is 42, 31
// and 9, or 0x2A1F09.
DWORD PatternAt(int x, int y) {
    return static_cast<DWORD>((x * 37 + 5) & 0xFF) << 16 | static_cast<DWORD>((y * 11 + 9) & 0xFF) << 8 |
           static_cast<DWORD>((x + y) * 3 & 0xFF);
}

// The bitmap's pixels as 32-bit 0x00RRGGBB, top row first.
std::vector<DWORD> Pixels32(HBITMAP bitmap, int width, int height) {
    std::vector<DWORD> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    // A negative height asks for the top row first, so that pixel x, y sits at y * width + x.
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    const HDC screen = ::GetDC(nullptr);
    const int rows =
        ::GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &bi, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, screen);
    EXPECT_EQ(rows, height);
    // The top byte of a 32-bit pixel in this format is unused and may hold anything, so it is
    // cleared before comparing.
    for (DWORD& p : pixels) p &= 0x00FFFFFF;
    return pixels;
}

// A captured image in the screen's format holding the pattern.
capture::ImageHandle PatternImage(win::BitmapImages& images, int width, int height) {
    // The caller has to give the handle back with releaseImage. Sizing comes first, as the pixels
    // are written into the bitmap that the image then has.
    const capture::ImageHandle image = images.createImage();
    win::SizeImage(image, width, height);
    std::vector<DWORD> pixels;
    // Rows are appended from the top, matching the negative height below.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back(PatternAt(x, y));
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    const HDC screen = ::GetDC(nullptr);
    EXPECT_EQ(::SetDIBits(screen, win::BitmapOf(image), 0, static_cast<UINT>(height), pixels.data(), &bi,
                          DIB_RGB_COLORS),
              height);
    ::ReleaseDC(nullptr, screen);
    return image;
}

// Returns the whole memory block rather than stopping at the first zero, so the terminator and any
// surplus bytes are visible to the test. It gives nothing when there is no text.
std::vector<char> ClipboardTextBytes(HWND owner) {
    std::vector<char> bytes;
    if (!::OpenClipboard(owner)) {
        ADD_FAILURE() << "cannot open the clipboard to read it";
        return bytes;
    }
    if (const HANDLE data = ::GetClipboardData(CF_TEXT)) {
        const char* p = static_cast<const char*>(::GlobalLock(data));
        // The block belongs to the clipboard, so its bytes are copied before closing and the
        // handle is never freed here.
        bytes.assign(p, p + ::GlobalSize(data));
        ::GlobalUnlock(data);
    }
    ::CloseClipboard();
    return bytes;
}

class Clipboard : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(owner_, nullptr); }
    void TearDown() override { ::DestroyWindow(owner_); }
    // Created with the fixture object, so SetUp can stop a test whose window could not be made.
    HWND owner_ = MakeOwner();
};

}  // namespace

TEST_F(Clipboard, ColourTextIsSixLettersAndOneZeroByte) {
    win::Win32Clipboard clipboard(owner_);
    clipboard.copyTextToClipboard("FFFFFF");
    EXPECT_EQ(ClipboardTextBytes(owner_), (std::vector<char>{'F', 'F', 'F', 'F', 'F', 'F', '\0'}));
}

TEST_F(Clipboard, ImageCopyHasTheSamePixelsAndOutlivesTheCapture) {
    win::BitmapImages images;
    const capture::ImageHandle image = PatternImage(images, 37, 23);
    const HBITMAP original = win::BitmapOf(image);
    win::Win32Clipboard clipboard(owner_);
    clipboard.copyImageToClipboard(image);
    images.releaseImage(image);  // the capture's bitmap is gone; the clipboard keeps its own

    ASSERT_TRUE(::OpenClipboard(owner_));
    // This handle belongs to the clipboard. It is read before the clipboard is closed and not
    // deleted.
    const auto copy = static_cast<HBITMAP>(::GetClipboardData(CF_BITMAP));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, original);
    BITMAP bm{};
    ASSERT_TRUE(::GetObjectW(copy, sizeof bm, &bm));
    EXPECT_EQ(bm.bmWidth, 37);
    EXPECT_EQ(bm.bmHeight, 23);
    const HDC screen = ::GetDC(nullptr);
    // The colour depth must equal the screen's, which the 32-bit pattern data alone would not
    // show.
    EXPECT_EQ(bm.bmBitsPixel, ::GetDeviceCaps(screen, BITSPIXEL)) << "a bitmap in the screen's format";
    ::ReleaseDC(nullptr, screen);
    const std::vector<DWORD> pixels = Pixels32(copy, 37, 23);
    ::CloseClipboard();
    int bad = 0;
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) bad += pixels[static_cast<std::size_t>(y * 37 + x)] != PatternAt(x, y);
    EXPECT_EQ(bad, 0);
}

TEST_F(Clipboard, ImageGoesAsBitmapPngAndDibV5TogetherEachWithThePixels) {
    // WIC decodes the PNG; any apartment serves it.
    const bool comHere = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    win::BitmapImages images;
    const capture::ImageHandle image = PatternImage(images, 37, 23);
    // Places text first so that the image copy has something to clear away.
    win::CopyTextToClipboard("old", owner_);
    win::Win32Clipboard(owner_).copyImageToClipboard(image);
    images.releaseImage(image);

    auto mismatches = [](const tivolen::testing::Decoded& d) {
        int bad = 0;
        for (unsigned y = 0; y < d.height; ++y)
            for (unsigned x = 0; x < d.width; ++x) {
                const image::Rgb c = d.at(x, y);
                const DWORD want = PatternAt(static_cast<int>(x), static_cast<int>(y));
                bad += c.r != (want >> 16 & 0xFF) || c.g != (want >> 8 & 0xFF) || c.b != (want & 0xFF);
            }
        return bad;
    };
    // Registering a known name again returns the same number, so this finds the format the copy
    // used.
    const UINT png = ::RegisterClipboardFormatW(L"PNG");
    ASSERT_TRUE(::OpenClipboard(owner_));
    EXPECT_EQ(::GetClipboardData(CF_TEXT), nullptr) << "the old text was replaced";
    std::vector<UINT> placed;
    // Enumeration starts at 0 and ends at 0. Windows also lists formats it can convert to, so the
    // check looks for the three wanted formats instead of an exact list.
    for (UINT f = ::EnumClipboardFormats(0); f; f = ::EnumClipboardFormats(f)) placed.push_back(f);
    for (UINT f : {UINT{CF_BITMAP}, png, UINT{CF_DIBV5}})
        EXPECT_NE(std::find(placed.begin(), placed.end(), f), placed.end()) << "format " << f << " missing";

    // Both blocks are decoded while the clipboard is still open, since their handles belong to it.
    tivolen::testing::Decoded fromPng, fromDib;
    if (const HANDLE h = ::GetClipboardData(png)) {
        const void* bytes = ::GlobalLock(h);
        fromPng = tivolen::testing::DecodeWithWic(bytes, ::GlobalSize(h));
        ::GlobalUnlock(h);
    }
    if (const HANDLE h = ::GetClipboardData(CF_DIBV5)) {
        const void* block = ::GlobalLock(h);
        fromDib = tivolen::testing::DecodeDibV5(block, ::GlobalSize(h));
        ::GlobalUnlock(h);
    }
    const auto bitmap = static_cast<HBITMAP>(::GetClipboardData(CF_BITMAP));
    ASSERT_NE(bitmap, nullptr);
    const std::vector<DWORD> fromBitmap = Pixels32(bitmap, 37, 23);
    ::CloseClipboard();
    if (comHere) ::CoUninitialize();

    ASSERT_TRUE(fromPng.ok()) << "the PNG does not decode";
    EXPECT_EQ(fromPng.width, 37u);
    EXPECT_EQ(fromPng.height, 23u);
    EXPECT_EQ(mismatches(fromPng), 0);
    ASSERT_TRUE(fromDib.ok()) << "the DIBV5 does not decode";
    EXPECT_EQ(fromDib.width, 37u);
    EXPECT_EQ(fromDib.height, 23u);
    EXPECT_EQ(mismatches(fromDib), 0);
    int bad = 0;
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            bad += fromBitmap[static_cast<std::size_t>(y * 37 + x)] != PatternAt(x, y);
    EXPECT_EQ(bad, 0);
}

TEST_F(Clipboard, ImageThenTextLeavesOnlyTheText) {
    win::BitmapImages images;
    const capture::ImageHandle image = PatternImage(images, 8, 8);
    win::CopyImageToClipboard(win::BitmapOf(image), owner_);
    images.releaseImage(image);
    EXPECT_TRUE(::IsClipboardFormatAvailable(CF_BITMAP));

    win::CopyTextToClipboard("00FF7A", owner_);
    // A separate text copy empties the clipboard first. The device-independent form, which the
    // system derives from the bitmap, disappears with it.
    EXPECT_FALSE(::IsClipboardFormatAvailable(CF_BITMAP));
    EXPECT_FALSE(::IsClipboardFormatAvailable(CF_DIB));
    EXPECT_EQ(ClipboardTextBytes(owner_), (std::vector<char>{'0', '0', 'F', 'F', '7', 'A', '\0'}));
}

TEST_F(Clipboard, NestedOpeningsEmptyOnceAndKeepEveryFormat) {
    win::BitmapImages images;
    const capture::ImageHandle image = PatternImage(images, 4, 4);
    win::CopyTextToClipboard("old", owner_);
    {
        // While this opening lives, the two copies join it instead of emptying the clipboard
        // again. Otherwise the text copy would wipe out the bitmap, as it does when made on its
        // own.
        win::ClipboardOpening outer(owner_);
        win::CopyImageToClipboard(win::BitmapOf(image), owner_);
        win::CopyTextToClipboard("ABCDEF", owner_);
    }
    images.releaseImage(image);
    EXPECT_TRUE(::IsClipboardFormatAvailable(CF_BITMAP));
    EXPECT_EQ(ClipboardTextBytes(owner_), (std::vector<char>{'A', 'B', 'C', 'D', 'E', 'F', '\0'}));
}

TEST_F(Clipboard, HeldByAnotherThreadGivesCannotOpenClipboard) {
    // 0 means not tried yet, 1 held, -1 could not open, and 2 tells the holder to let go.
    std::atomic<int> stage{0};
    std::thread holder([&] {
        const HWND other = MakeOwner();
        stage = ::OpenClipboard(other) ? 1 : -1;
        // Bounded, so a test that fails before releasing it cannot hang the run.
        for (int i = 0; stage == 1 && i < 2000; ++i) ::Sleep(5);
        ::CloseClipboard();
        ::DestroyWindow(other);
    });
    // Waits at most about 10 seconds, 2000 times 5 ms, for the holder to report.
    for (int i = 0; stage == 0 && i < 2000; ++i) ::Sleep(5);
    const int opened = stage;
    // The thread has to be joined before the assertion can leave the test, because destroying a
    // joinable thread ends the program. Setting 2 also releases a holder that succeeded late.
    if (opened != 1) {
        stage = 2;
        holder.join();
    }
    ASSERT_EQ(opened, 1) << "the other thread could not open the clipboard";

    std::string message;
    // Caught here so that the holder is always released and joined before the message is judged.
    // The copy must give up while the clipboard is still held.
    try {
        win::CopyTextToClipboard("FFFFFF", owner_);
    } catch (const Error& e) {
        message = e.what();
    }
    stage = 2;
    holder.join();
    EXPECT_EQ(message, "Cannot open clipboard");

    // The failed opening left no count behind: the next copy opens and closes normally.
    win::CopyTextToClipboard("123456", owner_);
    EXPECT_EQ(ClipboardTextBytes(owner_), (std::vector<char>{'1', '2', '3', '4', '5', '6', '\0'}));
}

TEST_F(Clipboard, HeldForAMomentByAnotherProgramTheCopyStillLands) {
    std::atomic<int> stage{0};
    std::thread holder([&] {
        const HWND other = MakeOwner();
        stage = ::OpenClipboard(other) ? 1 : -1;
        // As a clipboard manager does on each change: open, read, close.
        ::Sleep(100);
        ::CloseClipboard();
        ::DestroyWindow(other);
    });
    for (int i = 0; stage == 0 && i < 2000; ++i) ::Sleep(5);
    // Joined early for the same reason as above. On success the thread keeps running so that the
    // copy overlaps its 100 ms hold.
    if (stage != 1) holder.join();
    ASSERT_EQ(stage, 1) << "the other thread could not open the clipboard";

    std::string message;
    try {
        win::CopyTextToClipboard("C0FFEE", owner_);
    } catch (const Error& e) {
        message = e.what();
    }
    holder.join();
    // No Error was caught, so the copy must have waited out the short hold instead of failing at
    // its first attempt.
    EXPECT_EQ(message, "");
    EXPECT_EQ(ClipboardTextBytes(owner_), (std::vector<char>{'C', '0', 'F', 'F', 'E', 'E', '\0'}));
}
