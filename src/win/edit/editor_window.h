#pragma once
// TEditorFrm: the capture editor. A tool bar of Korean buttons over a scrollable view of the
// picture (TEditCanvas) in which the core's editor is driven by the pointer and the keys; the
// view repaints only what each edit damaged, flattening just the pixels it paints.
#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "core/capture/capture_command.h"
#include "core/edit/editor.h"
#include "core/image/pixel_buffer.h"
#include "win/common/handle.h"
#include "win/common/window.h"
#include "win/edit/gdi_text.h"

namespace tivolen::win {

inline constexpr const wchar_t* kDiscardQuestion = L"편집한 내용을 버릴까요?";
inline constexpr const wchar_t* kDeliveryBusyText =
    L"다른 캡쳐를 보내고 있습니다. 그 일이 끝난 뒤에 다시 완료를 눌러 주세요.";

// Control identifiers of the editor's tool bar, in the order the buttons stand. The end-to-end
// tests find the buttons by them.
enum EditorControlId : int {
    kEditorCanvas = 2000,
    kEditorToolFirst = 2001,   // 12 tools, in the order of edit::Tool
    kEditorColorFirst = 2020,  // the 8 colours of edit::kPaletteColors
    kEditorMoreColors = 2028,  // "다른 색…"
    kEditorWidthFirst = 2030,  // 3 line widths
    kEditorSizeFirst = 2040,   // 3 text sizes
    kEditorDone = 2050,        // "완료"
    kEditorCopy = 2051,        // "복사"
    kEditorPin = 2052,         // "화면에 고정"
};
inline constexpr int kEditorToolCount = 12;

// What an editor needs of the program.
struct EditorServices {
    // The finished picture to the target chosen in the main window, by the capture's rules
    // (CaptureCommand::DeliverImage); false, with nothing done, while a capture is under way.
    std::function<bool(int mode, capture::ImageHandle image)> deliver;
    // "화면에 고정": the picture (32 bits) in a pinned window with its top-left corner at `at`.
    std::function<void(const image::PixelBuffer& picture, POINT at)> pin;
    // After the window has gone; its owner may delete it then (not from inside this call).
    std::function<void()> closed;
};

class EditorCanvas;

class EditorWindow : public Window {
public:
    static constexpr const wchar_t* kClassName = L"TEditorFrm";

    // picture: the capture or the file, in any depth. mode: the capture mode it came from (for
    // the words after delivery). monitor: where it opens. name: the file's name, empty for a
    // capture. text must outlive the window.
    EditorWindow(image::PixelBuffer picture, int mode, HMONITOR monitor, std::wstring name,
                 const GdiTextRasterizer& text, EditorServices services);
    ~EditorWindow() override;

    const edit::Editor& editor() const;

    // The tool bar's and the keys' commands.
    void Done();         // "완료" (Enter, Ctrl+S)
    void Copy();         // "복사" (Ctrl+C without a selection)
    void Pin();          // "화면에 고정"
    void askClose();     // Esc and the close box: asks first when something was changed
    void syncToolBar();  // the checked tool, colour, width, size and the zoom in the title

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void createToolBar();
    void applyFont();
    // Places the tool bar's rows and the view below them; the view's top.
    int layout();
    void onCommand(int id, int code);
    void chooseOtherColor();
    void drawSwatch(const DRAWITEMSTRUCT& item);
    image::PixelBuffer finished();

    int mode_;
    std::wstring name_;
    EditorServices services_;
    std::unique_ptr<EditorCanvas> canvas_;
    std::array<HWND, kEditorToolCount> tools_{};
    std::array<HWND, 8> swatches_{};
    std::array<HWND, 3> widths_{};
    std::array<HWND, 3> sizes_{};
    HWND moreColors_ = nullptr;
    HWND done_ = nullptr;
    HWND copy_ = nullptr;
    HWND pin_ = nullptr;
    HWND tooltip_ = nullptr;
    FontHandle font_;
    bool delivered_ = false;
    std::array<COLORREF, 16> customColors_{};
};

}  // namespace tivolen::win
