#include "win/output/printer.h"

#include <winspool.h>

#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/failure.h"
#include "win/common/error.h"
#include "win/common/text.h"
#include "win/image/captured_images.h"
#include "win/image/dib.h"

namespace tivolen::win {

std::wstring DefaultPrinterName() {
    DWORD size = 0;
    ::GetDefaultPrinterW(nullptr, &size);
    if (size == 0) return {};
    std::wstring name(size, L'\0');
    if (!::GetDefaultPrinterW(name.data(), &size)) return {};
    name.resize(std::wcslen(name.c_str()));
    return name;
}

void StretchDrawBitmap(HDC target, HBITMAP image, const EdgeRect& dest) {
    const int width = dest.right - dest.left;
    const int height = dest.bottom - dest.top;
    if (width <= 0 || height <= 0) return;  // a printer coarser than the screen: an empty page
    const image::PixelBuffer pixels = Rgb24FromBitmap(image);
    if (pixels.empty()) return;

    std::vector<std::uint8_t> bottomUp(pixels.sizeBytes());
    for (int y = 0; y < pixels.height(); ++y)
        std::memcpy(bottomUp.data() + static_cast<std::size_t>(pixels.height() - 1 - y) * pixels.stride(),
                    pixels.row(y), pixels.stride());
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = pixels.width();
    info.bmiHeader.biHeight = pixels.height();
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = static_cast<DWORD>(bottomUp.size());

    // Whole multiples of each pixel; blending neighbours would only blur the capture.
    ::SetStretchBltMode(target, COLORONCOLOR);
    ::SetLastError(0);
    const int lines = ::StretchDIBits(target, dest.left, dest.top, width, height, 0, 0, pixels.width(),
                                      pixels.height(), bottomUp.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    if (lines <= 0) ThrowSystemResourceError();  // 0, or GDI_ERROR read as an int
}

Win32Printer::~Win32Printer() {
    if (dc_) ::AbortDoc(dc_.get());
}

void Win32Printer::beginDoc() {
    if (dc_) {
        // A job left open by an earlier failure is abandoned, never mixed into this one.
        ::AbortDoc(dc_.get());
        dc_.reset();
    }
    const std::wstring name = DefaultPrinterName();
    if (name.empty()) throw Error(kNoDefaultPrinterMessage);
    MemoryDc dc(::CreateDCW(L"WINSPOOL", name.c_str(), nullptr, nullptr));
    if (!dc) {
        const DWORD code = ::GetLastError();
        ThrowWin32Error(code, "Cannot open the printer \"" + Narrow(name) + "\"");
    }

    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    // No document name means an empty one, not none: Wine's spooler fails a job whose name is
    // a null pointer ("Invalid handle") when it hands it on to CUPS.
    doc.lpszDocName = L"";
    if (::StartDocW(dc.get(), &doc) <= 0) ThrowLastError("Cannot start the print job");
    // A job that was started but got no page is abandoned; the error is read before that.
    ScopeExit abandon([&dc] { ::AbortDoc(dc.get()); });
    if (::StartPage(dc.get()) <= 0) ThrowLastError("Cannot start the print job");
    abandon.dismiss();
    dc_ = std::move(dc);
}

HDC Win32Printer::printing() {
    if (!dc_) throw Error(kNotPrintingMessage);
    return dc_.get();
}

capture::PrinterResolution Win32Printer::printerResolution() {
    const HDC dc = printing();
    return {::GetDeviceCaps(dc, LOGPIXELSX), ::GetDeviceCaps(dc, LOGPIXELSY)};
}

int Win32Printer::screenPixelsPerInch() {
    if (window_) {
        if (const UINT dpi = ::GetDpiForWindow(window_); dpi > 0) return static_cast<int>(dpi);
    }
    if (WindowDc screen(nullptr); screen) {
        if (const int dpi = ::GetDeviceCaps(screen.get(), LOGPIXELSY); dpi > 0) return dpi;
    }
    return 96;
}

void Win32Printer::stretchDraw(capture::ImageHandle image, const EdgeRect& dest) {
    StretchDrawBitmap(printing(), BitmapOf(image), dest);
}

void Win32Printer::endDoc() {
    MemoryDc dc = std::move(dc_);
    if (!dc) throw Error(kNotPrintingMessage);
    // The document is ended even when the page can't be: the job must not stay open.
    const bool pageEnded = ::EndPage(dc.get()) > 0;
    const DWORD pageCode = pageEnded ? 0 : ::GetLastError();
    const bool docEnded = ::EndDoc(dc.get()) > 0;
    const DWORD docCode = docEnded ? 0 : ::GetLastError();
    if (!pageEnded) ThrowWin32Error(pageCode, "The page could not be printed");
    if (!docEnded) ThrowWin32Error(docCode, "The print job could not be finished");
}

}  // namespace tivolen::win
