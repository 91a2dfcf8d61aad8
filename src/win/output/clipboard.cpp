#include "win/output/clipboard.h"

#include <cstring>

#include "core/error.h"
#include "core/io/byte_sink.h"
#include "core/output/clipboard_image.h"
#include "core/output/png_writer.h"
#include "win/common/handle.h"
#include "win/common/text.h"
#include "win/image/captured_images.h"
#include "win/image/dib.h"

namespace tivolen::win {

namespace {

// Only the user-interface thread uses the clipboard, and an opening belongs to the thread that
// made it, so the nesting state is the thread's.
thread_local int openCount = 0;
thread_local bool emptied = false;

// Movable shared memory holding the bytes, for SetClipboardData.
GlobalMemory GlobalBytes(const void* data, std::size_t size) {
    GlobalMemory memory(::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size));
    if (!memory) ThrowSystemResourceError();
    {
        const GlobalLockGuard<void> bytes(memory.get());
        if (!bytes.get()) ThrowSystemResourceError();
        std::memcpy(bytes.get(), data, size);
    }
    return memory;
}

}  // namespace

ClipboardOpening::ClipboardOpening(HWND owner) {
    if (openCount == 0) {
        // Another program often holds the clipboard for a moment (a clipboard manager reading
        // what was just copied, a program that polls it): a copy made then still lands. Only a
        // clipboard held for longer than a quarter of a second is an error.
        bool opened = ::OpenClipboard(owner);
        for (int i = 0; !opened && i < 10; ++i) {
            ::Sleep(25);
            opened = ::OpenClipboard(owner);
        }
        if (!opened) throw Error(kCannotOpenClipboardMessage);
        emptied = false;
    }
    ++openCount;
}

ClipboardOpening::~ClipboardOpening() {
    if (--openCount == 0) ::CloseClipboard();
}

void ClipboardOpening::emptyOnce() {
    if (emptied) return;
    ::EmptyClipboard();
    emptied = true;
}

void ClipboardOpening::place(UINT format, HANDLE data) {
    emptyOnce();
    ::SetLastError(0);
    if (!::SetClipboardData(format, data)) ThrowSystemResourceError();
}

void CopyImageToClipboard(HBITMAP image, HWND owner) {
    const BitmapInfo info = DescribeBitmap(image);
    if (info.width <= 0 || info.height <= 0) {
        ClipboardOpening clipboard(owner);
        clipboard.emptyOnce();  // nothing to place, but the old contents are still replaced
        return;
    }

    // The lossless forms are made before the clipboard is opened: other programs wait for it
    // while it is open, and compressing a large screen takes a moment.
    const image::PixelBuffer pixels = PixelBufferFromBitmap(image);
    io::VectorSink png;
    output::WritePng(pixels, png);
    const std::vector<std::uint8_t> dibV5 = output::MakeDibV5(pixels);
    GlobalMemory pngMemory = GlobalBytes(png.bytes.data(), png.bytes.size());
    GlobalMemory dibV5Memory = GlobalBytes(dibV5.data(), dibV5.size());
    const UINT pngFormat = ::RegisterClipboardFormatW(Widen(output::kClipboardPngFormatName).c_str());
    if (!pngFormat) ThrowSystemResourceError();

    // The clipboard gets its own bitmap: the capture's is released as soon as this returns.
    WindowDc screen(nullptr);
    if (!screen) ThrowSystemResourceError();
    ::SetLastError(0);
    BitmapHandle copy(::CreateCompatibleBitmap(screen.get(), info.width, info.height));
    if (!copy) ThrowSystemResourceError();
    {
        MemoryDc source(::CreateCompatibleDC(screen.get()));
        MemoryDc target(::CreateCompatibleDC(screen.get()));
        if (!source || !target) ThrowSystemResourceError();
        SelectGuard selectSource(source.get(), image);
        SelectGuard selectTarget(target.get(), copy.get());
        ::SetLastError(0);
        if (!::BitBlt(target.get(), 0, 0, info.width, info.height, source.get(), 0, 0, SRCCOPY))
            ThrowSystemResourceError();
    }  // a bitmap still selected into a DC can't be handed over

    // All three under one opening, so a reader never sees one format without the others.
    ClipboardOpening clipboard(owner);
    clipboard.place(CF_BITMAP, copy.get());
    copy.release();
    clipboard.place(pngFormat, pngMemory.get());
    pngMemory.release();
    clipboard.place(CF_DIBV5, dibV5Memory.get());
    dibV5Memory.release();
}

void CopyTextToClipboard(const std::string& ansiBytes, HWND owner) {
    ClipboardOpening clipboard(owner);
    GlobalMemory memory = GlobalBytes(ansiBytes.c_str(), ansiBytes.size() + 1);
    clipboard.place(CF_TEXT, memory.get());
    memory.release();
}

void Win32Clipboard::copyImageToClipboard(capture::ImageHandle image) {
    CopyImageToClipboard(BitmapOf(image), owner_);
}

void Win32Clipboard::copyTextToClipboard(const std::string& text) {
    CopyTextToClipboard(ToAnsi(Widen(text)), owner_);
}

}  // namespace tivolen::win
