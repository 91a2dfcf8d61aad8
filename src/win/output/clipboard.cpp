#include "win/output/clipboard.h"

#include <cstring>

#include "core/error.h"
#include "win/image/captured_images.h"
#include "win/common/handle.h"
#include "win/common/text.h"
#include "win/image/dib.h"

namespace tivolen::win {

namespace {

// Only the user-interface thread uses the clipboard, and an opening belongs to the thread that
// made it, so the nesting state is the thread's.
thread_local int openCount = 0;
thread_local bool emptied = false;

struct GlobalTraits {
    using Type = HGLOBAL;
    static Type empty() { return nullptr; }
    static void close(Type h) { ::GlobalFree(h); }
};
using GlobalHandle = Handle<GlobalTraits>;

}  // namespace

ClipboardOpening::ClipboardOpening(HWND owner) {
    if (openCount == 0) {
        if (!::OpenClipboard(owner)) throw Error(kCannotOpenClipboardMessage);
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
    ClipboardOpening clipboard(owner);
    const BitmapInfo info = DescribeBitmap(image);
    if (info.width <= 0 || info.height <= 0) {
        clipboard.emptyOnce();  // nothing to place, but the old contents are still replaced
        return;
    }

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
    clipboard.place(CF_BITMAP, copy.get());
    copy.release();
}

void CopyTextToClipboard(const std::string& ansiBytes, HWND owner) {
    ClipboardOpening clipboard(owner);
    GlobalHandle memory(::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, ansiBytes.size() + 1));
    if (!memory) ThrowSystemResourceError();
    void* bytes = ::GlobalLock(memory.get());
    if (!bytes) ThrowSystemResourceError();
    std::memcpy(bytes, ansiBytes.data(), ansiBytes.size());
    static_cast<char*>(bytes)[ansiBytes.size()] = '\0';
    ::GlobalUnlock(memory.get());
    clipboard.place(CF_TEXT, memory.get());
    memory.release();
}

void Win32Clipboard::copyImageToClipboard(capture::ImageHandle image) { CopyImageToClipboard(BitmapOf(image), owner_); }

void Win32Clipboard::copyTextToClipboard(const std::string& text) { CopyTextToClipboard(ToAnsi(Widen(text)), owner_); }

}  // namespace tivolen::win
