#pragma once
// The editors and pinned pictures of the running program: the capture command's editor (every
// image capture while "캡쳐 후 편집" is checked), "/edit FILE", and the windows they open, each
// with its own picture, as many at once as the user likes.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/capture/capture_command.h"
#include "core/image/pixel_buffer.h"
#include "win/common/window.h"
#include "win/edit/gdi_text.h"

namespace tivolen::win {

class EditorHost final : public Window, public capture::CaptureEditor {
public:
    static constexpr const wchar_t* kClassName = L"TEditHost";
    // deliver: CaptureCommand::DeliverImage, the editors' "완료".
    using Deliver = std::function<bool(int mode, capture::ImageHandle image)>;

    explicit EditorHost(Deliver deliver);
    ~EditorHost() override;

    // A copy of the capture in a new editor, on the monitor the capture came from.
    void openEditor(int mode, capture::ImageHandle image) override;
    // A file in a new editor on the monitor under the pointer; a file that can't be read gets the
    // error box naming it, and nothing opens.
    void openFile(const std::wstring& path);
    void openPicture(image::PixelBuffer picture, int mode, HMONITOR monitor, std::wstring name);
    std::size_t windowCount() const { return windows_.size(); }
    // When the program ends: every editor and pinned picture goes at once, unasked, while the
    // message loop still runs (a window left for the program's very end takes Wine seconds).
    void closeAll();

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // A window that has gone is deleted from the message loop, never from inside its own call.
    void windowClosed();
    void openPending();

    // Captures taken by openEditor whose windows the next message makes.
    struct Pending {
        image::PixelBuffer picture;
        int mode = 0;
        HMONITOR monitor = nullptr;
    };

    Deliver deliver_;
    GdiTextRasterizer text_;
    std::vector<std::unique_ptr<Window>> windows_;
    std::vector<Pending> pending_;
};

}  // namespace tivolen::win
