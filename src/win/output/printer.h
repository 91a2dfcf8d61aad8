#pragma once
// The printer target: one page on the default printer, the image drawn at an integer number of
// printer dots per screen pixel from the page's top-left corner.
#include <windows.h>

#include <string>

#include "core/capture/capture_command.h"
#include "win/common/handle.h"

namespace tivolen::win {

inline constexpr const char* kNoDefaultPrinterMessage =
    "기본 프린터가 지정되어 있지 않습니다. 프린터를 설치하거나 기본 프린터를 정해 주세요.";
inline constexpr const char* kNotPrintingMessage = "Printing not in progress";

// The default printer's name; empty when none is set.
std::wstring DefaultPrinterName();

// Draws the bitmap stretched into dest on a device context. Printer drivers often can't block
// copy from a screen bitmap, so the pixels travel as a device-independent bitmap (24 bits,
// bottom row first, the layout every driver accepts). An empty rectangle or image draws
// nothing.
void StretchDrawBitmap(HDC target, HBITMAP image, const EdgeRect& dest);

class Win32Printer final : public capture::Printer {
public:
    // The main window gives the screen's pixels per inch.
    explicit Win32Printer(HWND mainWindow = nullptr) : window_(mainWindow) {}
    Win32Printer(const Win32Printer&) = delete;
    Win32Printer& operator=(const Win32Printer&) = delete;
    // A job still open (its end was never reached) is abandoned rather than printed.
    ~Win32Printer() override;

    void beginDoc() override;
    capture::PrinterResolution printerResolution() override;
    // The main window's dots per inch; without a window the screen's logical resolution; 96
    // when neither answers.
    int screenPixelsPerInch() override;
    void stretchDraw(capture::ImageHandle image, const EdgeRect& dest) override;
    void endDoc() override;

private:
    HDC printing();

    HWND window_;
    MemoryDc dc_;  // the printer's DC while a job runs; DeleteDC closes it
};

}  // namespace tivolen::win
