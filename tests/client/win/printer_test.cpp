// The printer target's drawing, on a bitmap standing in for the page, and its failures when the
// system has no default printer.
#include <windows.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/error.h"
#include "win/image/captured_images.h"
#include "win/output/printer.h"

using namespace tivolen;

namespace {

DWORD SourceColour(int x, int y) {
    return static_cast<DWORD>(0x102030 + x * 0x400000 + y * 0x000700);
}

}  // namespace

TEST(Printer, ImageIsStretchedByWholeDotsFromTheCorner) {
    constexpr int kSrcW = 3, kSrcH = 2, kPageW = 24, kPageH = 16;
    win::BitmapImages images;
    const capture::ImageHandle image = images.createImage();
    win::SizeImage(image, kSrcW, kSrcH);
    {
        std::vector<DWORD> pixels;
        for (int y = 0; y < kSrcH; ++y)
            for (int x = 0; x < kSrcW; ++x) pixels.push_back(SourceColour(x, y));
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), kSrcW, -kSrcH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        const HDC screen = ::GetDC(nullptr);
        ASSERT_EQ(::SetDIBits(screen, win::BitmapOf(image), 0, kSrcH, pixels.data(), &bi, DIB_RGB_COLORS),
                  kSrcH);
        ::ReleaseDC(nullptr, screen);
    }

    // The "page": a white 32-bit DIB section.
    BITMAPINFO pageInfo{};
    pageInfo.bmiHeader = {sizeof(BITMAPINFOHEADER), kPageW, -kPageH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const HBITMAP page = ::CreateDIBSection(nullptr, &pageInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(page, nullptr);
    auto* pagePixels = static_cast<DWORD*>(bits);
    std::fill(pagePixels, pagePixels + kPageW * kPageH, 0x00FFFFFF);
    const HDC dc = ::CreateCompatibleDC(nullptr);
    const HGDIOBJ old = ::SelectObject(dc, page);

    // Scale 4 across, 3 down, from (2, 1): what a 384 x 288 dpi printer makes of a 96 dpi screen,
    // shifted to show that the rectangle is honoured exactly.
    win::StretchDrawBitmap(dc, win::BitmapOf(image), {2, 1, 2 + kSrcW * 4, 1 + kSrcH * 3});
    win::StretchDrawBitmap(dc, win::BitmapOf(image), {20, 10, 20, 13});  // scale 0: nothing
    ::GdiFlush();
    int bad = 0;
    for (int y = 0; y < kPageH; ++y)
        for (int x = 0; x < kPageW; ++x) {
            DWORD expected = 0x00FFFFFF;
            if (x >= 2 && x < 2 + kSrcW * 4 && y >= 1 && y < 1 + kSrcH * 3)
                expected = SourceColour((x - 2) / 4, (y - 1) / 3);
            if ((pagePixels[y * kPageW + x] & 0x00FFFFFF) != expected && bad++ < 5)
                ADD_FAILURE() << "page pixel " << x << ", " << y;
        }
    EXPECT_EQ(bad, 0);

    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    ::DeleteObject(page);
    images.releaseImage(image);
}

TEST(Printer, WithoutADefaultPrinterTheJobFailsWithAClearMessage) {
    if (!win::DefaultPrinterName().empty()) GTEST_SKIP() << "this system has a default printer";
    win::Win32Printer printer;
    try {
        printer.beginDoc();
        ADD_FAILURE() << "a job began without a printer";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), win::kNoDefaultPrinterMessage);
    }
    EXPECT_THROW(printer.printerResolution(), Error);
    EXPECT_THROW(printer.endDoc(), Error);
}

TEST(Printer, ScreenResolutionComesFromTheMainWindow) {
    const HWND window = ::CreateWindowExW(0, L"STATIC", L"main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                          ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    win::Win32Printer printer(window);
    EXPECT_EQ(printer.screenPixelsPerInch(), static_cast<int>(::GetDpiForWindow(window)));
    ::DestroyWindow(window);
    const HDC screen = ::GetDC(nullptr);
    const int logical = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    EXPECT_EQ(win::Win32Printer().screenPixelsPerInch(), logical);
}

// A real job through the system's spooler. It needs a default printer whose output lands in a
// file the test can read; scripts that provide one name that file in TIVOLEN_TEST_PRINT_OUTPUT.
TEST(Printer, PrintsOnePageOnTheDefaultPrinter) {
    wchar_t output[MAX_PATH] = {};
    if (!::GetEnvironmentVariableW(L"TIVOLEN_TEST_PRINT_OUTPUT", output, MAX_PATH))
        GTEST_SKIP() << "no test printer (TIVOLEN_TEST_PRINT_OUTPUT)";
    ASSERT_FALSE(win::DefaultPrinterName().empty());
    ::DeleteFileW(output);

    win::BitmapImages images;
    const capture::ImageHandle image = images.createImage();
    win::SizeImage(image, 100, 50);
    win::Win32Printer printer;
    printer.beginDoc();
    const capture::PrinterResolution dpi = printer.printerResolution();
    EXPECT_GT(dpi.x, 0);
    EXPECT_GT(dpi.y, 0);
    printer.stretchDraw(image, {0, 0, 100 * (dpi.x / 96), 50 * (dpi.y / 96)});
    printer.endDoc();
    images.releaseImage(image);
    EXPECT_THROW(printer.endDoc(), Error) << "the job is over";

    // The spooler delivers in its own time, and may still be writing when the file appears:
    // wait for the document's trailer.
    std::string bytes;
    for (int i = 0; i < 300 && bytes.find("%%EOF") == std::string::npos; ++i) {
        ::Sleep(100);
        bytes.clear();
        const HANDLE file = ::CreateFileW(output, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
        ::CloseHandle(file);
    }
    ASSERT_FALSE(bytes.empty()) << "nothing arrived from the spooler";
    EXPECT_NE(bytes.find("%%EOF"), std::string::npos) << "the job never completed";
    // Wine's printer driver speaks PostScript: one page holding one 100 x 50 image, scaled by
    // whole printer dots per screen pixel.
    EXPECT_EQ(bytes.rfind("%!PS", 0), 0u) << bytes.substr(0, 40);
    EXPECT_NE(bytes.find("%%Pages: 1\n"), std::string::npos);
    EXPECT_NE(bytes.find("/Width 100\n"), std::string::npos);
    EXPECT_NE(bytes.find("/Height 50\n"), std::string::npos);
    const std::string scale =
        std::to_string(100 * (dpi.x / 96)) + " " + std::to_string(50 * (dpi.y / 96)) + " scale";
    EXPECT_NE(bytes.find(scale), std::string::npos) << scale;
}
