#pragma once
// The clipboard sinks: an image as CF_BITMAP, the registered "PNG" and CF_DIBV5 together, a text
// as CF_TEXT.
#include <windows.h>

#include <string>

#include "core/capture/capture_command.h"

namespace tivolen::win {

inline constexpr const char* kCannotOpenClipboardMessage = "Cannot open clipboard";

// One opening of the clipboard on the calling thread. Openings nest: only the outermost one
// calls OpenClipboard and CloseClipboard (also when a failure unwinds it), and the clipboard
// is emptied once per outermost opening, just before the first format is placed, so several
// formats placed under one opening stay together.
class ClipboardOpening {
public:
    // Raises "Cannot open clipboard" when another window holds it for longer than a moment.
    explicit ClipboardOpening(HWND owner);
    ClipboardOpening(const ClipboardOpening&) = delete;
    ClipboardOpening& operator=(const ClipboardOpening&) = delete;
    ~ClipboardOpening();

    // Empties the clipboard unless this outermost opening already did.
    void emptyOnce();
    // Places data in a format, emptying the clipboard first (once); from then on the clipboard owns it.
    // Raises the system's error text when it is refused, and then the data is still the caller's.
    void place(UINT format, HANDLE data);
};

// Replaces the clipboard's contents with the image in three formats, placed in one opening: a
// copy as CF_BITMAP (a new bitmap of the same size in the screen's format, filled by a block
// copy), the PNG writer's bytes as the registered format "PNG", and CF_DIBV5 (32 bits, opaque).
// The clipboard owns all three. An empty image (no bitmap, or a size of zero) just empties the
// clipboard.
void CopyImageToClipboard(HBITMAP image, HWND owner);

// Replaces the clipboard's contents with the bytes and one terminating zero byte as CF_TEXT, in
// movable shared memory. The bytes are copied as they are (text in the ANSI code page).
void CopyTextToClipboard(const std::string& ansiBytes, HWND owner);

// The capture command's clipboard, opened with `owner` (the main window) as its owner; without
// one the clipboard opens with no owner.
class Win32Clipboard final : public capture::Clipboard {
public:
    explicit Win32Clipboard(HWND owner = nullptr) : owner_(owner) {}

    void copyImageToClipboard(capture::ImageHandle image) override;
    // The core's UTF-8 text is placed in the ANSI code page, the way CF_TEXT readers expect it.
    void copyTextToClipboard(const std::string& text) override;

private:
    HWND owner_;
};

}  // namespace tivolen::win
