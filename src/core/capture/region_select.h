#pragma once
// Choosing a region on a frozen picture of the screen (capture mode 6, "영역선택"): the state
// machine that turns pointer and key input into a rectangle, the window snapshot it outlines
// windows from, where the magnifier and the size label go, and which parts of the screen a
// change has to repaint. Everything is in desktop coordinates (the primary monitor's top-left
// corner is 0, 0). The window (src/win/capture/selection_window) grabs, draws and forwards input.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/capture/screen_grabber.h"
#include "core/geometry.h"

namespace tivolen::capture {

// ---- rectangles -------------------------------------------------------------------------------

bool Contains(const Rect& r, ScreenPoint p);
bool IsEmpty(const Rect& r);
// The overlap of two rectangles; an empty rectangle (width or height 0) when they do not meet.
Rect Intersect(const Rect& a, const Rect& b);
// The rectangle whose corner pixels are a and b, in any order: both pixels are inside.
Rect SpanOf(ScreenPoint a, ScreenPoint b);
// `r` moved (not resized) so that it lies within `bounds` as far as it fits.
Rect MoveInside(const Rect& r, const Rect& bounds);
// The monitor holding p; else the one nearest to it; a zero rectangle when there is none.
Rect MonitorAt(ScreenPoint p, const std::vector<Rect>& monitors);

// ---- the window snapshot ----------------------------------------------------------------------

// One window as it was at the press. The snapshot lists every level in its z-order, topmost
// first: top-level windows, and each window's children after it with `parent` naming it.
struct SnapshotWindow {
    Rect rect;
    int parent = -1;  // the index of the parent in the snapshot; -1 for a top-level window
    bool visible = true;
    bool minimized = false;
};
using WindowSnapshot = std::vector<SnapshotWindow>;

// The window outlined at p: the topmost visible, not minimised top-level window holding p, or
// with `child` the deepest visible control inside it holding p (as WindowFromPoint finds it).
// Nothing when no window holds p.
std::optional<Rect> WindowAt(const WindowSnapshot& windows, ScreenPoint p, bool child);

// ---- handles ---------------------------------------------------------------------------------

enum class Grip { None, Body, Left, Top, Right, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

// What a press at p takes hold of: a corner within `reach` pixels of a corner pixel, else an
// edge within `reach` of its line, else the body inside, else nothing. Corners win over edges,
// so even a selection a few pixels wide can be resized by each corner.
Grip GripAt(const Rect& selection, ScreenPoint p, int reach);

// ---- the selection --------------------------------------------------------------------------

enum class SelectPhase {
    Pointing,   // before a press: crosshair, the window under the pointer outlined
    Pressed,    // the button is down and the pointer has not yet gone the drag distance
    Dragging,   // a new rectangle from the press point to the pointer
    Selected,   // a rectangle with handles, waiting for Enter or a change
    Moving,     // the body held
    Resizing,   // a handle held
    Confirmed,  // delivered: chosen() holds the rectangle
    Cancelled,  // Esc, a right click or a change of monitors: nothing is delivered
};

enum class SelectKey { Left, Right, Up, Down, Enter, Space, Escape, Magnifier };

struct SelectSetup {
    Rect screen;                     // the virtual screen: what the frozen picture covers
    std::vector<Rect> monitors;      // in desktop coordinates
    WindowSnapshot windows;          // taken at the press, before the selection window exists
    std::optional<Rect> remembered;  // the previous selection of this run
    ScreenPoint pointer;             // where the pointer was at the press
    int dragDistance = 4;            // how far the pointer goes before a press becomes a drag
    int gripReach = 5;               // see GripAt
};

class RegionSelector {
public:
    explicit RegionSelector(SelectSetup setup);

    void pointerMove(ScreenPoint p, bool ctrl);
    void buttonDown(ScreenPoint p, bool ctrl);
    void buttonUp(ScreenPoint p, bool ctrl);
    void doubleClick(ScreenPoint p, bool ctrl);
    void rightClick();
    // Arrow keys: 1 pixel, 10 with Shift; with Ctrl they resize a selection by its right or
    // bottom edge. Before a selection they move the pointer (see takePointerWarp).
    void key(SelectKey k, bool shift, bool ctrl);
    // Ctrl pressed or released: the outline switches between the window and the control.
    void ctrlChanged(bool ctrl);
    // A monitor came or went: the frozen picture no longer matches the screens.
    void screensChanged();

    SelectPhase phase() const { return phase_; }
    bool finished() const { return phase_ == SelectPhase::Confirmed || phase_ == SelectPhase::Cancelled; }
    // The delivered rectangle, clipped to the virtual screen; only once Confirmed.
    std::optional<Rect> chosen() const;

    ScreenPoint pointer() const { return pointer_; }
    const Rect& screen() const { return setup_.screen; }
    const std::vector<Rect>& monitors() const { return setup_.monitors; }
    // The bright rectangle (while dragging and after), clipped to the virtual screen.
    std::optional<Rect> selection() const;
    bool showsHandles() const;
    // The window outline before a drag.
    std::optional<Rect> candidate() const;
    // The previous selection, dashed, while nothing new is chosen.
    std::optional<Rect> remembered() const;
    bool showsCrosshair() const;
    bool showsMagnifier() const { return magnifier_ && !finished(); }
    // What a press at p would take hold of, for the pointer's shape.
    Grip gripAt(ScreenPoint p) const;
    // Where a key asked the pointer to go: the window moves the system's pointer there once.
    std::optional<ScreenPoint> takePointerWarp();

private:
    void hover(ScreenPoint p, bool ctrl);
    void drag(ScreenPoint p);
    void confirm(const Rect& r);
    void nudgePointer(int dx, int dy);
    ScreenPoint clampToScreen(ScreenPoint p) const;

    SelectSetup setup_;
    SelectPhase phase_ = SelectPhase::Pointing;
    ScreenPoint pointer_;
    ScreenPoint press_;
    bool ctrl_ = false;
    std::optional<Rect> candidate_;
    std::optional<Rect> selection_;
    std::optional<Rect> before_;  // the selection a press outside it started over from
    Grip held_ = Grip::None;
    Rect heldStart_;      // the selection when the grip was taken
    ScreenPoint heldAt_;  // where it was taken
    bool magnifier_ = true;
    std::optional<Rect> chosen_;
    std::optional<ScreenPoint> warp_;
};

// ---- what is drawn ---------------------------------------------------------------------------

// The magnifier: a zoom x zoom square for each of the span x span pixels around the pointer,
// then the information rows below.
inline constexpr int kMagnifierSpan = 15;
inline constexpr int kMagnifierZoom = 9;

// Where a box of `size` goes beside the pointer: below right at `gap`, flipped to the left or
// above where it would leave the pointer's monitor, and kept on that monitor.
Rect PlaceMagnifier(ScreenPoint pointer, Size size, const std::vector<Rect>& monitors, int gap);
// Where the size label goes: under the selection's left edge; above it where there is no room
// below on its monitor; inside its top-left corner where there is room for neither; always on
// the monitor that holds the selection's bottom-left pixel.
Rect PlaceSizeLabel(const Rect& selection, Size size, const std::vector<Rect>& monitors, int gap);
// "W × H".
std::string SizeText(const Rect& selection);

// The sizes the window draws with, in pixels at its resolution.
struct SceneMetrics {
    int handle = 7;            // the side of a handle's square
    int candidateOutline = 2;  // the window outline's thickness
    int gap = 16;              // between the pointer or the selection and a box
    Size magnifier{kMagnifierSpan * kMagnifierZoom + 2, kMagnifierSpan* kMagnifierZoom + 2 + 36};
    // The label's box for a text (its font is the window's).
    std::function<Size(const std::string&)> labelSize = [](const std::string& t) {
        return Size{static_cast<int>(t.size()) * 8 + 12, 20};
    };
};

// Everything the window shows over the frozen picture, as a value: what changed between two of
// them is what is repainted.
struct SelectionScene {
    std::optional<Rect> selection;
    bool handles = false;
    std::optional<Rect> candidate;
    std::optional<Rect> remembered;
    std::optional<ScreenPoint> crosshair;
    std::optional<Rect> magnifier;
    ScreenPoint magnified;  // the pixel at the magnifier's centre
    std::optional<Rect> label;
    std::string labelText;
    friend bool operator==(const SelectionScene&, const SelectionScene&) = default;
};

SelectionScene SceneOf(const RegionSelector& selector, const SceneMetrics& metrics);

// The parts of the screen that differ between two scenes: where the brightness changed (the
// two selections' difference, never the part they share), the old and new outlines with their
// handles, the crosshair's old and new lines, and the boxes that moved or changed. Each part is
// clipped to the virtual screen; parts may overlap.
std::vector<Rect> SceneDamage(const SelectionScene& before, const SelectionScene& after, const Rect& screen,
                              const SceneMetrics& metrics);

// Outside the selection the picture is shown at half brightness: each 0x00RRGGBB pixel of a
// row halved, channel by channel.
void DarkenPixels(std::uint32_t* pixels, int count);

}  // namespace tivolen::capture
