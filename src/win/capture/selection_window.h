#pragma once
// The selection window of capture mode 6 ("영역선택"): a borderless, topmost window over the
// whole virtual screen that shows the picture frozen at the press, darkened outside the
// selection, with the crosshair, the window outline, the handles, the size label and the
// magnifier. It forwards input to the core's RegionSelector and repaints only the parts of the
// screen the selector's scene says have changed.
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

#include "core/capture/capture_command.h"
#include "core/capture/region_select.h"
#include "win/common/handle.h"
#include "win/common/window.h"

namespace tivolen::win {

// The windows on the screen now, each level in its z-order, for the outline under the pointer.
// Hidden top-level windows are left out; hidden and minimised ones never count anyway.
capture::WindowSnapshot SnapshotWindows();

class SelectionWindow final : public Window, public capture::RegionSelection {
public:
    static constexpr const wchar_t* kClassName = L"TSelectFrm";

    SelectionWindow();
    ~SelectionWindow() override;

    void choose(capture::ImageHandle frozen, std::function<void(std::optional<Rect>)> done) override;
    void cut(capture::ImageHandle source, const Rect& part, capture::ImageHandle target) override;

    bool selecting() const { return selector_ != nullptr; }
    // What the selector shows now (for the window's own tests).
    const capture::SelectionScene& scene() const { return scene_; }

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    capture::ScreenPoint toDesktop(LPARAM lParam) const;
    RECT toClient(const Rect& r) const;
    // After each input: the pointer moved by a key, the parts that changed invalidated, and the
    // end of the selection.
    void update();
    void finish();
    void prepareMetrics();
    void paint();
    void paintArea(HDC target, const RECT& area);
    void drawOverlays(HDC dc);
    void drawMagnifier(HDC dc, const Rect& box, capture::ScreenPoint at);
    void drawLabel(HDC dc, const Rect& box, const std::wstring& text);
    HCURSOR cursorFor(capture::ScreenPoint p) const;

    std::unique_ptr<capture::RegionSelector> selector_;
    std::function<void(std::optional<Rect>)> done_;
    capture::SceneMetrics metrics_;
    capture::SelectionScene scene_;
    std::optional<Rect> remembered_;  // the last delivered selection of this run
    Rect screen_;                     // the virtual screen at the press; client 0, 0 is its corner
    Size frozenSize_;
    MemoryDc frozenDc_;  // the frozen picture selected, while choosing
    HGDIOBJ frozenOld_ = nullptr;
    // The rows painted at a time, so a repaint of the whole 4K screen needs no second picture.
    MemoryDc bandDc_;
    BitmapHandle band_;
    HGDIOBJ bandOld_ = nullptr;
    std::uint32_t* bandBits_ = nullptr;
    int bandWidth_ = 0;
    FontHandle font_;
    FontHandle smallFont_;
    std::optional<capture::ScreenPoint> warpedTo_;  // where a key last sent the pointer
    ULONGLONG warpedAt_ = 0;
    HWND previousForeground_ = nullptr;  // active at the press
};

}  // namespace tivolen::win
