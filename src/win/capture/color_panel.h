#pragma once
// Panel_Color: the colour picker of capture mode 4 inside the main window. A swatch and a
// six-digit label follow the pixel under the pointer every 10 ms; the list below collects the
// colours of hot-key presses, newest first, each drawn with a swatch of its own, and its popup
// menu copies or deletes the selected one. The texts and looks are the core's
// (core/capture/color_picker.h).
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/capture/capture_command.h"
#include "core/capture/color_picker.h"
#include "win/common/handle.h"
#include "win/common/window.h"

namespace tivolen::win {

// The colour value of the screen pixel under the pointer (0xFFFFFFFF when the pixel can't be
// read); nothing when the pointer position can't be read.
std::optional<COLORREF> PixelUnderCursor();

class ColorPanelWindow : public Window, public capture::ColorPanel {
public:
    static constexpr const wchar_t* kClassName = L"TivolenColorPanel";
    static constexpr UINT_PTR kTimerColor = 1;  // Timer_Color
    static constexpr UINT kColorIntervalMs = 10;
    static constexpr int kIdShape = 201;  // Shape_Color
    static constexpr int kIdLabel = 202;  // Label_Color
    static constexpr int kIdList = 203;   // ListBox_Color
    static constexpr UINT kIdColorCopy = 210;
    static constexpr UINT kIdColorDelete = 211;

    // A hidden child of `parent` at (0, 0); the parent places and sizes it (the main window's
    // layout gives it Panel_Color's rectangle) and the children follow its screen's dots per
    // inch. `clipboard` receives the copied texts; without one the panel copies on its own,
    // with the top-level window as the clipboard's owner.
    explicit ColorPanelWindow(HWND parent, capture::Clipboard* clipboard = nullptr);
    ~ColorPanelWindow() override;

    // capture::ColorPanel, for the hot-key press in mode 4.
    std::string labelColorText() override;
    void insertColorAtTop(const std::string& text) override;

    // Timer_Color, 10 ms, off until mode 4 is chosen.
    void enableColorTimer(bool enabled);
    bool colorTimerEnabled() const { return timerEnabled_; }
    void Timer_ColorTimer();
    // PopupMenu2's items; both do nothing without a selection.
    void Color_CopyClick();
    void Color_DeleteClick();

    HWND shapeWindow() const { return shape_; }
    HWND labelWindow() const { return label_; }
    HWND listWindow() const { return list_; }
    HMENU popupMenu() const { return menu_.get(); }
    COLORREF shapeColor() const { return shapeColor_; }
    std::vector<std::string> entries() const;

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void layout();
    void ListBox_ColorDrawItem(const DRAWITEMSTRUCT& item);
    void drawShape(const DRAWITEMSTRUCT& item) const;
    void showPopupMenu(POINT at);

    capture::Clipboard* clipboard_;
    std::unique_ptr<capture::Clipboard> ownClipboard_;
    HWND shape_ = nullptr;
    HWND label_ = nullptr;
    HWND list_ = nullptr;
    MenuHandle menu_;
    FontHandle font_;
    int fontDpi_ = 0;
    COLORREF shapeColor_ = capture::kWhite;
    bool timerEnabled_ = false;
};

}  // namespace tivolen::win
