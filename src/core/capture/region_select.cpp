#include "core/capture/region_select.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

namespace tivolen::capture {

// ---- rectangles -------------------------------------------------------------------------------

bool Contains(const Rect& r, ScreenPoint p) {
    return p.x >= r.left && p.x < r.right() && p.y >= r.top && p.y < r.bottom();
}

bool IsEmpty(const Rect& r) {
    return r.width <= 0 || r.height <= 0;
}

Rect Intersect(const Rect& a, const Rect& b) {
    const int left = std::max(a.left, b.left), top = std::max(a.top, b.top);
    const int right = std::min(a.right(), b.right()), bottom = std::min(a.bottom(), b.bottom());
    if (right <= left || bottom <= top) return {left, top, 0, 0};
    return {left, top, right - left, bottom - top};
}

Rect SpanOf(ScreenPoint a, ScreenPoint b) {
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    return {left, top, std::max(a.x, b.x) - left + 1, std::max(a.y, b.y) - top + 1};
}

Rect MoveInside(const Rect& r, const Rect& bounds) {
    Rect out = r;
    if (out.right() > bounds.right()) out.left = bounds.right() - out.width;
    if (out.bottom() > bounds.bottom()) out.top = bounds.bottom() - out.height;
    // A box larger than the bounds keeps its top-left corner on them.
    out.left = std::max(out.left, bounds.left);
    out.top = std::max(out.top, bounds.top);
    return out;
}

namespace {

long long DistanceSquared(ScreenPoint p, const Rect& r) {
    const long long dx = p.x < r.left ? r.left - p.x : p.x >= r.right() ? p.x - (r.right() - 1) : 0;
    const long long dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom() ? p.y - (r.bottom() - 1) : 0;
    return dx * dx + dy * dy;
}

// Four thin rectangles along the inside of r grown by `grow`, `width` thick.
void AddRing(std::vector<Rect>& out, const Rect& r, int grow, int width) {
    const Rect g{r.left - grow, r.top - grow, r.width + 2 * grow, r.height + 2 * grow};
    if (g.width <= 2 * width || g.height <= 2 * width) {
        out.push_back(g);
        return;
    }
    out.push_back({g.left, g.top, g.width, width});
    out.push_back({g.left, g.bottom() - width, g.width, width});
    out.push_back({g.left, g.top + width, width, g.height - 2 * width});
    out.push_back({g.right() - width, g.top + width, width, g.height - 2 * width});
}

// The parts of a that b does not cover.
void AddDifference(std::vector<Rect>& out, const Rect& a, const Rect& b) {
    if (IsEmpty(a)) return;
    const Rect overlap = Intersect(a, b);
    if (IsEmpty(overlap)) {
        out.push_back(a);
        return;
    }
    if (overlap.top > a.top) out.push_back({a.left, a.top, a.width, overlap.top - a.top});
    if (overlap.bottom() < a.bottom())
        out.push_back({a.left, overlap.bottom(), a.width, a.bottom() - overlap.bottom()});
    if (overlap.left > a.left) out.push_back({a.left, overlap.top, overlap.left - a.left, overlap.height});
    if (overlap.right() < a.right())
        out.push_back({overlap.right(), overlap.top, a.right() - overlap.right(), overlap.height});
}

}  // namespace

Rect MonitorAt(ScreenPoint p, const std::vector<Rect>& monitors) {
    const Rect* best = nullptr;
    long long bestDistance = LLONG_MAX;
    for (const Rect& m : monitors) {
        if (IsEmpty(m)) continue;
        const long long d = DistanceSquared(p, m);
        if (d < bestDistance) {
            bestDistance = d;
            best = &m;
        }
    }
    return best ? *best : Rect{};
}

// ---- the window snapshot ----------------------------------------------------------------------

std::optional<Rect> WindowAt(const WindowSnapshot& windows, ScreenPoint p, bool child) {
    const auto shown = [&](const SnapshotWindow& w) {
        return w.visible && !w.minimized && Contains(w.rect, p);
    };
    int found = -1;
    for (int i = 0; i < static_cast<int>(windows.size()); ++i)
        if (windows[i].parent == -1 && shown(windows[i])) {
            found = i;
            break;
        }
    if (found < 0) return std::nullopt;
    // Down one level at a time: the topmost child holding p, until none does.
    for (bool deeper = child; deeper;) {
        deeper = false;
        for (int i = 0; i < static_cast<int>(windows.size()); ++i)
            if (windows[i].parent == found && shown(windows[i])) {
                found = i;
                deeper = true;
                break;
            }
    }
    return windows[found].rect;
}

// ---- handles ---------------------------------------------------------------------------------

Grip GripAt(const Rect& s, ScreenPoint p, int reach) {
    if (IsEmpty(s)) return Grip::None;
    const int left = s.left, right = s.right() - 1, top = s.top, bottom = s.bottom() - 1;
    const auto near = [&](int a, int b) { return std::abs(a - b) <= reach; };
    const bool inX = p.x >= left - reach && p.x <= right + reach;
    const bool inY = p.y >= top - reach && p.y <= bottom + reach;
    if (near(p.x, left) && near(p.y, top)) return Grip::TopLeft;
    if (near(p.x, right) && near(p.y, top)) return Grip::TopRight;
    if (near(p.x, left) && near(p.y, bottom)) return Grip::BottomLeft;
    if (near(p.x, right) && near(p.y, bottom)) return Grip::BottomRight;
    // Inside a narrow selection the body stays reachable between two edges that are close.
    const bool inside = Contains(s, p);
    if (inside && s.width > 2 * reach + 2 && s.height > 2 * reach + 2) {
        if (near(p.x, left)) return Grip::Left;
        if (near(p.x, right)) return Grip::Right;
        if (near(p.y, top)) return Grip::Top;
        if (near(p.y, bottom)) return Grip::Bottom;
        return Grip::Body;
    }
    if (inside) return Grip::Body;
    if (inY && near(p.x, left)) return Grip::Left;
    if (inY && near(p.x, right)) return Grip::Right;
    if (inX && near(p.y, top)) return Grip::Top;
    if (inX && near(p.y, bottom)) return Grip::Bottom;
    return Grip::None;
}

// ---- the selection --------------------------------------------------------------------------

RegionSelector::RegionSelector(SelectSetup setup) : setup_(std::move(setup)) {
    pointer_ = clampToScreen(setup_.pointer);
    hover(pointer_, false);
}

ScreenPoint RegionSelector::clampToScreen(ScreenPoint p) const {
    const Rect& s = setup_.screen;
    if (IsEmpty(s)) return p;
    return {std::clamp(p.x, s.left, s.right() - 1), std::clamp(p.y, s.top, s.bottom() - 1)};
}

void RegionSelector::hover(ScreenPoint p, bool ctrl) {
    ctrl_ = ctrl;
    candidate_ = WindowAt(setup_.windows, p, ctrl);
    // Over the bare desktop the monitor itself is the window to take.
    if (!candidate_) {
        const Rect m = MonitorAt(p, setup_.monitors);
        if (!IsEmpty(m)) candidate_ = m;
    }
    if (candidate_) {
        const Rect clipped = Intersect(*candidate_, setup_.screen);
        candidate_ = IsEmpty(clipped) ? std::nullopt : std::optional<Rect>(clipped);
    }
}

void RegionSelector::drag(ScreenPoint p) {
    phase_ = SelectPhase::Dragging;
    selection_ = SpanOf(press_, p);
}

void RegionSelector::pointerMove(ScreenPoint raw, bool ctrl) {
    if (finished()) return;
    const ScreenPoint p = clampToScreen(raw);
    pointer_ = p;
    switch (phase_) {
        case SelectPhase::Pointing:
            hover(p, ctrl);
            break;
        case SelectPhase::Pressed:
            if (std::abs(p.x - press_.x) >= setup_.dragDistance ||
                std::abs(p.y - press_.y) >= setup_.dragDistance)
                drag(p);
            break;
        case SelectPhase::Dragging:
            drag(p);
            break;
        case SelectPhase::Moving: {
            Rect r = heldStart_;
            r.left += p.x - heldAt_.x;
            r.top += p.y - heldAt_.y;
            selection_ = MoveInside(r, setup_.screen);
            break;
        }
        case SelectPhase::Resizing: {
            // The held edges follow the pointer with the offset they were taken at; the others
            // stay. Crossing over the opposite edge turns the selection round.
            const Rect& s = heldStart_;
            int x0 = s.left, x1 = s.right() - 1, y0 = s.top, y1 = s.bottom() - 1;
            const int dx = p.x - heldAt_.x, dy = p.y - heldAt_.y;
            const Grip g = held_;
            if (g == Grip::Left || g == Grip::TopLeft || g == Grip::BottomLeft) x0 += dx;
            if (g == Grip::Right || g == Grip::TopRight || g == Grip::BottomRight) x1 += dx;
            if (g == Grip::Top || g == Grip::TopLeft || g == Grip::TopRight) y0 += dy;
            if (g == Grip::Bottom || g == Grip::BottomLeft || g == Grip::BottomRight) y1 += dy;
            selection_ = Intersect(SpanOf(clampToScreen({x0, y0}), clampToScreen({x1, y1})), setup_.screen);
            break;
        }
        default:
            break;
    }
}

void RegionSelector::buttonDown(ScreenPoint raw, bool ctrl) {
    if (finished()) return;
    const ScreenPoint p = clampToScreen(raw);
    pointer_ = p;
    ctrl_ = ctrl;
    if (phase_ == SelectPhase::Selected && selection_) {
        const Grip g = GripAt(*selection_, p, setup_.gripReach);
        if (g != Grip::None) {
            held_ = g;
            heldStart_ = *selection_;
            heldAt_ = p;
            phase_ = g == Grip::Body ? SelectPhase::Moving : SelectPhase::Resizing;
            return;
        }
        before_ = selection_;
    } else if (phase_ == SelectPhase::Pointing) {
        hover(p, ctrl);
        before_.reset();
    } else {
        return;
    }
    press_ = p;
    phase_ = SelectPhase::Pressed;
}

void RegionSelector::buttonUp(ScreenPoint raw, bool ctrl) {
    if (finished()) return;
    const ScreenPoint p = clampToScreen(raw);
    switch (phase_) {
        case SelectPhase::Pressed:
            pointer_ = p;
            if (before_) {
                // A click beside a selection leaves it as it was.
                selection_ = before_;
                phase_ = SelectPhase::Selected;
            } else if (candidate_) {
                // A click takes the window outlined at the press.
                selection_ = candidate_;
                phase_ = SelectPhase::Selected;
            } else {
                phase_ = SelectPhase::Pointing;
                hover(p, ctrl);
            }
            before_.reset();
            break;
        case SelectPhase::Dragging:
            pointerMove(p, ctrl);
            phase_ = SelectPhase::Selected;
            before_.reset();
            break;
        case SelectPhase::Moving:
        case SelectPhase::Resizing:
            pointerMove(p, ctrl);
            phase_ = SelectPhase::Selected;
            held_ = Grip::None;
            break;
        default:
            break;
    }
}

void RegionSelector::doubleClick(ScreenPoint raw, bool ctrl) {
    if (finished()) return;
    const ScreenPoint p = clampToScreen(raw);
    if (phase_ == SelectPhase::Selected && selection_ && Contains(*selection_, p)) {
        confirm(*selection_);
        return;
    }
    buttonDown(p, ctrl);
}

void RegionSelector::rightClick() {
    if (finished()) return;
    phase_ = SelectPhase::Cancelled;
}

void RegionSelector::screensChanged() {
    if (finished()) return;
    phase_ = SelectPhase::Cancelled;
}

void RegionSelector::confirm(const Rect& r) {
    const Rect clipped = Intersect(r, setup_.screen);
    if (IsEmpty(clipped)) {
        phase_ = SelectPhase::Cancelled;
        return;
    }
    chosen_ = clipped;
    selection_ = clipped;
    phase_ = SelectPhase::Confirmed;
}

void RegionSelector::nudgePointer(int dx, int dy) {
    const ScreenPoint p = clampToScreen({pointer_.x + dx, pointer_.y + dy});
    // A pointer never rests where no monitor is: the gaps of an uneven layout stop it.
    if (!setup_.monitors.empty() && std::none_of(setup_.monitors.begin(), setup_.monitors.end(),
                                                 [&](const Rect& m) { return Contains(m, p); }))
        return;
    if (p == pointer_) return;
    warp_ = p;
    if (phase_ == SelectPhase::Pressed) {
        // A key press is deliberate: even one pixel starts the drag.
        pointer_ = p;
        drag(p);
        return;
    }
    pointerMove(p, ctrl_);
}

void RegionSelector::key(SelectKey k, bool shift, bool ctrl) {
    if (finished()) return;
    const int step = shift ? 10 : 1;
    int dx = 0, dy = 0;
    switch (k) {
        case SelectKey::Escape:
            phase_ = SelectPhase::Cancelled;
            return;
        case SelectKey::Magnifier:
            magnifier_ = !magnifier_;
            return;
        case SelectKey::Enter:
        case SelectKey::Space:
            if (selection_ && phase_ != SelectPhase::Pointing && phase_ != SelectPhase::Pressed)
                confirm(*selection_);
            else if (phase_ == SelectPhase::Pointing && setup_.remembered)
                confirm(*setup_.remembered);
            return;
        case SelectKey::Left:
            dx = -step;
            break;
        case SelectKey::Right:
            dx = step;
            break;
        case SelectKey::Up:
            dy = -step;
            break;
        case SelectKey::Down:
            dy = step;
            break;
    }
    switch (phase_) {
        case SelectPhase::Pointing:
        case SelectPhase::Pressed:
        case SelectPhase::Dragging:
            nudgePointer(dx, dy);
            break;
        case SelectPhase::Selected: {
            Rect r = *selection_;
            if (ctrl) {
                // The right or bottom edge, never below one pixel nor beyond the screen.
                const Rect& s = setup_.screen;
                r.width = std::clamp(r.width + dx, 1, s.right() - r.left);
                r.height = std::clamp(r.height + dy, 1, s.bottom() - r.top);
                selection_ = r;
            } else {
                r.left += dx;
                r.top += dy;
                selection_ = MoveInside(r, setup_.screen);
            }
            break;
        }
        default:
            break;  // the mouse holds the selection
    }
}

void RegionSelector::ctrlChanged(bool ctrl) {
    if (phase_ == SelectPhase::Pointing) hover(pointer_, ctrl);
    ctrl_ = ctrl;
}

std::optional<Rect> RegionSelector::chosen() const {
    return phase_ == SelectPhase::Confirmed ? chosen_ : std::nullopt;
}

std::optional<Rect> RegionSelector::selection() const {
    if (phase_ == SelectPhase::Pointing || phase_ == SelectPhase::Pressed ||
        phase_ == SelectPhase::Cancelled) {
        // A press beside a selection keeps showing it until the pointer goes the drag distance.
        if (phase_ == SelectPhase::Pressed && before_) return before_;
        return std::nullopt;
    }
    return selection_;
}

bool RegionSelector::showsHandles() const {
    return phase_ == SelectPhase::Selected || phase_ == SelectPhase::Moving ||
           phase_ == SelectPhase::Resizing || (phase_ == SelectPhase::Pressed && before_);
}

std::optional<Rect> RegionSelector::candidate() const {
    if (phase_ == SelectPhase::Pointing || (phase_ == SelectPhase::Pressed && !before_)) return candidate_;
    return std::nullopt;
}

std::optional<Rect> RegionSelector::remembered() const {
    if (!setup_.remembered || (phase_ != SelectPhase::Pointing && phase_ != SelectPhase::Pressed))
        return std::nullopt;
    if (phase_ == SelectPhase::Pressed && before_) return std::nullopt;
    const Rect r = Intersect(*setup_.remembered, setup_.screen);
    return IsEmpty(r) ? std::nullopt : std::optional<Rect>(r);
}

bool RegionSelector::showsCrosshair() const {
    return phase_ == SelectPhase::Pointing || (phase_ == SelectPhase::Pressed && !before_);
}

Grip RegionSelector::gripAt(ScreenPoint p) const {
    if (phase_ == SelectPhase::Moving || phase_ == SelectPhase::Resizing) return held_;
    if (phase_ != SelectPhase::Selected || !selection_) return Grip::None;
    return GripAt(*selection_, p, setup_.gripReach);
}

std::optional<ScreenPoint> RegionSelector::takePointerWarp() {
    return std::exchange(warp_, std::nullopt);
}

// ---- what is drawn ---------------------------------------------------------------------------

Rect PlaceMagnifier(ScreenPoint p, Size size, const std::vector<Rect>& monitors, int gap) {
    const Rect m = MonitorAt(p, monitors);
    Rect box{p.x + gap, p.y + gap, size.width, size.height};
    if (box.right() > m.right()) box.left = p.x - gap - size.width;
    if (box.bottom() > m.bottom()) box.top = p.y - gap - size.height;
    return IsEmpty(m) ? box : MoveInside(box, m);
}

Rect PlaceSizeLabel(const Rect& s, Size size, const std::vector<Rect>& monitors, int gap) {
    const Rect m = MonitorAt({s.left, s.bottom() - 1}, monitors);
    Rect box{s.left, s.bottom() + gap / 2, size.width, size.height};
    if (!IsEmpty(m) && box.bottom() > m.bottom()) {
        box.top = s.top - gap / 2 - size.height;
        if (box.top < m.top) {
            box.left = s.left + gap / 2;
            box.top = s.top + gap / 2;
        }
    }
    return IsEmpty(m) ? box : MoveInside(box, m);
}

std::string SizeText(const Rect& s) {
    return std::to_string(s.width) + " × " + std::to_string(s.height);
}

SelectionScene SceneOf(const RegionSelector& sel, const SceneMetrics& metrics) {
    SelectionScene scene;
    if (sel.finished()) return scene;
    scene.selection = sel.selection();
    scene.handles = scene.selection && sel.showsHandles();
    scene.candidate = sel.candidate();
    scene.remembered = sel.remembered();
    if (sel.showsCrosshair()) scene.crosshair = sel.pointer();
    if (sel.showsMagnifier()) {
        scene.magnifier = PlaceMagnifier(sel.pointer(), metrics.magnifier, sel.monitors(), metrics.gap);
        scene.magnified = sel.pointer();
    }
    if (scene.selection) {
        scene.labelText = SizeText(*scene.selection);
        scene.label =
            PlaceSizeLabel(*scene.selection, metrics.labelSize(scene.labelText), sel.monitors(), metrics.gap);
    }
    return scene;
}

std::vector<Rect> SceneDamage(const SelectionScene& a, const SelectionScene& b, const Rect& screen,
                              const SceneMetrics& metrics) {
    std::vector<Rect> parts;
    // The outline stands one pixel outside the selection, the handles' squares centred on it.
    const int around = metrics.handle / 2 + 3;
    if (a.selection != b.selection || a.handles != b.handles) {
        const Rect none{screen.left, screen.top, 0, 0};
        const Rect sa = a.selection.value_or(none), sb = b.selection.value_or(none);
        AddDifference(parts, sa, sb);
        AddDifference(parts, sb, sa);
        if (a.selection) AddRing(parts, sa, around, 2 * around);
        if (b.selection) AddRing(parts, sb, around, 2 * around);
    }
    const int outline = metrics.candidateOutline + 1;
    if (a.candidate != b.candidate) {
        if (a.candidate) AddRing(parts, *a.candidate, 1, outline + 1);
        if (b.candidate) AddRing(parts, *b.candidate, 1, outline + 1);
    }
    if (a.remembered != b.remembered) {
        if (a.remembered) AddRing(parts, *a.remembered, 1, 2);
        if (b.remembered) AddRing(parts, *b.remembered, 1, 2);
    }
    if (a.crosshair != b.crosshair) {
        for (const auto& c : {a.crosshair, b.crosshair})
            if (c) {
                parts.push_back({screen.left, c->y, screen.width, 1});
                parts.push_back({c->x, screen.top, 1, screen.height});
            }
    }
    if (a.magnifier != b.magnifier || a.magnified != b.magnified) {
        if (a.magnifier) parts.push_back(*a.magnifier);
        if (b.magnifier) parts.push_back(*b.magnifier);
    }
    if (a.label != b.label || a.labelText != b.labelText) {
        if (a.label) parts.push_back(*a.label);
        if (b.label) parts.push_back(*b.label);
    }
    std::vector<Rect> clipped;
    clipped.reserve(parts.size());
    for (const Rect& r : parts) {
        const Rect c = Intersect(r, screen);
        if (!IsEmpty(c)) clipped.push_back(c);
    }
    return clipped;
}

void DarkenPixels(std::uint32_t* pixels, int count) {
    for (int i = 0; i < count; ++i) pixels[i] = (pixels[i] >> 1) & 0x007F7F7Fu;
}

}  // namespace tivolen::capture
