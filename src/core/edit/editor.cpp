#include "core/edit/editor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/edit/shape_geometry.h"

namespace tivolen::edit {

using detail::BoxOf;
using detail::Intersect;
using detail::IsEmpty;
using detail::Union;

namespace {

struct ToolLetter {
    Tool tool;
    char key;
};
constexpr ToolLetter kToolKeys[] = {
    {Tool::Select, 'V'},  {Tool::Arrow, 'A'},   {Tool::Line, 'L'},        {Tool::Rectangle, 'R'},
    {Tool::Ellipse, 'E'}, {Tool::Pen, 'P'},     {Tool::Highlighter, 'H'}, {Tool::Text, 'T'},
    {Tool::Number, 'N'},  {Tool::HideBox, 'B'}, {Tool::Mosaic, 'M'},      {Tool::Crop, 'C'},
};

std::optional<ObjectKind> KindDrawnBy(Tool tool) {
    switch (tool) {
        case Tool::Arrow:
            return ObjectKind::Arrow;
        case Tool::Line:
            return ObjectKind::Line;
        case Tool::Rectangle:
            return ObjectKind::Rectangle;
        case Tool::Ellipse:
            return ObjectKind::Ellipse;
        case Tool::Pen:
            return ObjectKind::Pen;
        case Tool::Highlighter:
            return ObjectKind::Highlighter;
        case Tool::Text:
            return ObjectKind::Text;
        case Tool::Number:
            return ObjectKind::Number;
        case Tool::HideBox:
            return ObjectKind::HideBox;
        case Tool::Mosaic:
            return ObjectKind::Mosaic;
        case Tool::Select:
        case Tool::Crop:
            return std::nullopt;
    }
    return std::nullopt;
}

bool TwoPointKind(ObjectKind k) {
    return k == ObjectKind::Arrow || k == ObjectKind::Line || k == ObjectKind::Rectangle ||
           k == ObjectKind::Ellipse || k == ObjectKind::HideBox || k == ObjectKind::Mosaic;
}
bool HasLineWidth(ObjectKind k) {
    return k == ObjectKind::Arrow || k == ObjectKind::Line || k == ObjectKind::Rectangle ||
           k == ObjectKind::Ellipse || k == ObjectKind::Pen || k == ObjectKind::Highlighter;
}
bool HasTextSize(ObjectKind k) {
    return k == ObjectKind::Text || k == ObjectKind::Number;
}

// Shift held: lines at a multiple of 45 degrees, boxes square.
Point Constrain(ObjectKind kind, Point from, Point to) {
    int dx = to.x - from.x, dy = to.y - from.y;
    if (kind == ObjectKind::Arrow || kind == ObjectKind::Line) {
        // tan(22.5 degrees) is about 0.414: below it the line is level, above its inverse upright.
        if (std::abs(dy) * 1000 < std::abs(dx) * 414) {
            dy = 0;
        } else if (std::abs(dx) * 1000 < std::abs(dy) * 414) {
            dx = 0;
        } else {
            const int m = std::max(std::abs(dx), std::abs(dy));
            dx = dx < 0 ? -m : m;
            dy = dy < 0 ? -m : m;
        }
    } else {
        const int m = std::max(std::abs(dx), std::abs(dy));
        dx = dx < 0 ? -m : m;
        dy = dy < 0 ? -m : m;
    }
    return {from.x + dx, from.y + dy};
}

Object Translated(Object o, int dx, int dy) {
    for (Point& p : o.points) {
        p.x += dx;
        p.y += dy;
    }
    return o;
}

// The box with the edges a handle holds moved by (dx, dy); corners are pixels, both included.
struct Corners {
    int l, t, r, b;
};
Corners MoveEdges(Corners c, Handle h, int dx, int dy) {
    const bool left = h == Handle::TopLeft || h == Handle::Left || h == Handle::BottomLeft;
    const bool right = h == Handle::TopRight || h == Handle::Right || h == Handle::BottomRight;
    const bool top = h == Handle::TopLeft || h == Handle::Top || h == Handle::TopRight;
    const bool bottom = h == Handle::BottomLeft || h == Handle::Bottom || h == Handle::BottomRight;
    if (left) c.l += dx;
    if (right) c.r += dx;
    if (top) c.t += dy;
    if (bottom) c.b += dy;
    return c;
}
Corners CornersOf(const EdgeRect& r) {
    return {r.left, r.top, r.right - 1, r.bottom - 1};
}

int Scale(int v, int from0, int from1, int to0, int to1) {
    if (from1 == from0) return to0 + (v - from0);
    return to0 +
           static_cast<int>(std::lround(static_cast<double>(v - from0) * (to1 - to0) / (from1 - from0)));
}

Object Resized(Object o, Handle h, int dx, int dy) {
    switch (o.kind) {
        case ObjectKind::Arrow:
        case ObjectKind::Line:
            if (h == Handle::Start) o.points[0] = {o.points[0].x + dx, o.points[0].y + dy};
            if (h == Handle::End) o.points[1] = {o.points[1].x + dx, o.points[1].y + dy};
            return o;
        case ObjectKind::Rectangle:
        case ObjectKind::Ellipse:
        case ObjectKind::HideBox:
        case ObjectKind::Mosaic: {
            const Corners c = MoveEdges(CornersOf(BoxOf(o.points[0], o.points[1])), h, dx, dy);
            o.points = {{c.l, c.t}, {c.r, c.b}};
            return o;
        }
        case ObjectKind::Pen:
        case ObjectKind::Highlighter: {
            const Corners from = CornersOf(detail::PointsBox(o.points));
            const Corners to = MoveEdges(from, h, dx, dy);
            for (Point& p : o.points)
                p = {Scale(p.x, from.l, from.r, to.l, to.r), Scale(p.y, from.t, from.b, to.t, to.b)};
            return o;
        }
        case ObjectKind::Text:
        case ObjectKind::Number:
            return o;
    }
    return o;
}

Handle HandleNear(const std::vector<HandleAt>& handles, Point p, int slop) {
    for (const HandleAt& h : handles)
        if (std::abs(h.at.x - p.x) <= slop && std::abs(h.at.y - p.y) <= slop) return h.handle;
    return Handle::None;
}

// Too small to be meant: a click without a drag with a tool that draws by dragging.
bool TooSmall(const Object& o) {
    if (!TwoPointKind(o.kind)) return false;
    return std::abs(o.points[1].x - o.points[0].x) < 2 && std::abs(o.points[1].y - o.points[0].y) < 2;
}

}  // namespace

struct Editor::Drag {
    enum class Kind { Create, Move, Resize, CropCreate, CropMove, CropResize };
    Kind kind = Kind::Create;
    Point start;
    ObjectId id = kNoObject;
    Object before;
    Handle handle = Handle::None;
    EdgeRect cropBefore;
    Point last;  // where the pointer was last reported
    Modifiers lastModifiers;
};

char ToolKey(Tool tool) {
    for (const ToolLetter& t : kToolKeys)
        if (t.tool == tool) return t.key;
    return 0;
}

std::optional<Tool> ToolForKey(char letter) {
    const char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
    for (const ToolLetter& t : kToolKeys)
        if (t.key == upper) return t.tool;
    return std::nullopt;
}

Editor::Editor(image::PixelBuffer base, const TextRasterizer* text) : document_(std::move(base), text) {}
Editor::Editor(Document document) : document_(std::move(document)) {}
Editor::~Editor() = default;
Editor::Editor(Editor&&) noexcept = default;
Editor& Editor::operator=(Editor&&) noexcept = default;

Color Editor::color() const {
    return tool_ == Tool::HideBox ? hideColor_ : color_;
}

EdgeRect Editor::setTool(Tool tool) {
    EdgeRect damage = cancelDrag();
    damage = Union(damage, commitText());
    if (tool != Tool::Crop) damage = Union(damage, cancelCrop());
    if (tool != Tool::Select) damage = Union(damage, select(kNoObject));
    tool_ = tool;
    return damage;
}

EdgeRect Editor::applyToSelection(const std::function<bool(Object&)>& edit) {
    // A drag under way ends where it is, so the change is a step of its own after it.
    const EdgeRect damage = endDrag();
    const ObjectId id = editing_ != kNoObject ? editing_ : selected_;
    const Object* current = document_.find(id);
    if (current == nullptr) return damage;
    Object changed = *current;
    if (!edit(changed)) return damage;
    // The text being typed is still a live edit; its typing becomes one step when it ends.
    if (id == editing_) return Union(damage, document_.updateLive(changed));
    return Union(damage, document_.change(changed));
}

EdgeRect Editor::setColor(Color color) {
    if (tool_ == Tool::HideBox)
        hideColor_ = color;
    else
        color_ = color;
    return applyToSelection([&](Object& o) {
        if (o.kind == ObjectKind::Mosaic) return false;
        o.color = color;
        return true;
    });
}

EdgeRect Editor::setLineWidth(LineWidth width) {
    lineWidth_ = width;
    return applyToSelection([&](Object& o) {
        if (!HasLineWidth(o.kind)) return false;
        o.lineWidth = width;
        return true;
    });
}

EdgeRect Editor::setTextSize(TextSize size) {
    textSize_ = size;
    return applyToSelection([&](Object& o) {
        if (!HasTextSize(o.kind)) return false;
        o.textSize = size;
        return true;
    });
}

EdgeRect Editor::pointerDown(Point p, Modifiers modifiers) {
    // A release the window never saw (the mouse was taken away mid-drag) ends that drag where
    // it was, before the new press.
    const EdgeRect ended = endDrag();
    return Union(ended, press(p, modifiers));
}

EdgeRect Editor::press(Point p, Modifiers) {
    EdgeRect damage;
    auto drag = std::make_unique<Drag>();
    drag->start = p;
    drag->last = p;

    if (tool_ == Tool::Crop) {
        const Handle h = pendingCrop_ ? HandleNear(BoxHandles(*pendingCrop_), p, slop_) : Handle::None;
        if (h != Handle::None) {
            drag->kind = Drag::Kind::CropResize;
            drag->handle = h;
        } else if (pendingCrop_ && detail::Contains(*pendingCrop_, p)) {
            drag->kind = Drag::Kind::CropMove;
        } else {
            drag->kind = Drag::Kind::CropCreate;
            damage = pendingCrop_.value_or(EdgeRect{});
            pendingCrop_ = Intersect(BoxOf(p, p), document_.canvas());
            if (IsEmpty(*pendingCrop_)) pendingCrop_.reset();
        }
        drag->cropBefore = pendingCrop_.value_or(EdgeRect{});
        drag_ = std::move(drag);
        return Union(damage, pendingCrop_.value_or(EdgeRect{}));
    }

    if (tool_ == Tool::Text) {
        const ObjectId hit = HitObject(document_, p, slop_);
        const Object* hitObject = document_.find(hit);
        if (editing_ != kNoObject && hit == editing_) return {};  // a press in the text being typed
        damage = commitText();
        damage = Union(damage, select(kNoObject));
        if (hitObject != nullptr && hitObject->kind == ObjectKind::Text) {
            editing_ = hit;
            textBefore_ = *hitObject;
            return damage;
        }
        Object text;
        text.kind = ObjectKind::Text;
        text.color = color_;
        text.textSize = textSize_;
        text.points = {p};
        damage = Union(damage, document_.addLive(std::move(text)));
        editing_ = document_.lastAdded();
        textBefore_.reset();
        return damage;
    }

    damage = commitText();
    // The selection's handles take a press before a new object would start, except for the
    // tools that place or draw freehand, where a press anywhere is meant as drawing.
    const bool handlesFirst = tool_ != Tool::Number && tool_ != Tool::Pen && tool_ != Tool::Highlighter;
    if (selected_ != kNoObject && handlesFirst) {
        const Handle h = HitHandle(document_, selected_, p, slop_);
        const bool resize = h != Handle::None && h != Handle::Body;
        if (resize || (tool_ == Tool::Select && h == Handle::Body)) {
            drag->kind = resize ? Drag::Kind::Resize : Drag::Kind::Move;
            drag->handle = h;
            drag->id = selected_;
            drag->before = *document_.find(selected_);
            drag_ = std::move(drag);
            return damage;
        }
    }

    if (tool_ == Tool::Select) {
        const ObjectId hit = HitObject(document_, p, slop_);
        damage = Union(damage, select(hit));
        if (hit == kNoObject) return damage;
        drag->kind = Drag::Kind::Move;
        drag->id = hit;
        drag->before = *document_.find(hit);
        drag_ = std::move(drag);
        return damage;
    }

    const std::optional<ObjectKind> kind = KindDrawnBy(tool_);
    if (!kind) return damage;
    damage = Union(damage, select(kNoObject));
    Object o;
    o.kind = *kind;
    o.color = *kind == ObjectKind::HideBox ? hideColor_ : color_;
    o.lineWidth = lineWidth_;
    o.textSize = textSize_;
    o.points = TwoPointKind(*kind) ? std::vector<Point>{p, p} : std::vector<Point>{p};
    damage = Union(damage, document_.addLive(std::move(o)));
    drag->kind = Drag::Kind::Create;
    drag->id = document_.lastAdded();
    drag_ = std::move(drag);
    return damage;
}

EdgeRect Editor::endDrag() {
    if (!drag_) return {};
    return pointerUp(drag_->last, drag_->lastModifiers);
}

EdgeRect Editor::moveDrag(Point p, Modifiers modifiers) {
    Drag& d = *drag_;
    d.last = p;
    d.lastModifiers = modifiers;
    const int dx = p.x - d.start.x, dy = p.y - d.start.y;
    switch (d.kind) {
        case Drag::Kind::Create: {
            Object o = *document_.find(d.id);
            if (TwoPointKind(o.kind)) {
                o.points[1] = modifiers.shift ? Constrain(o.kind, o.points[0], p) : p;
            } else if (o.kind == ObjectKind::Number) {
                o.points[0] = p;
            } else {
                if (o.points.back() == p) return {};
                o.points.push_back(p);
                // A new point turns the stroke's old end into a join, which moves the outline's
                // edges along the piece before it, and adds the new piece; nothing earlier
                // changes. So a long stroke being drawn does not repaint its whole box.
                const std::size_t n = o.points.size();
                const EdgeRect changed = detail::PointsBox(std::vector<Point>(
                    o.points.begin() + static_cast<std::ptrdiff_t>(n >= 3 ? n - 3 : 0), o.points.end()));
                document_.updateLive(o);
                return detail::Inflate(changed, (detail::StrokeWidth(o) + 1) / 2 + 2);
            }
            return document_.updateLive(o);
        }
        case Drag::Kind::Move:
            return document_.updateLive(Translated(d.before, dx, dy));
        case Drag::Kind::Resize:
            return document_.updateLive(Resized(d.before, d.handle, dx, dy));
        case Drag::Kind::CropCreate:
        case Drag::Kind::CropMove:
        case Drag::Kind::CropResize: {
            const EdgeRect canvas = document_.canvas();
            EdgeRect next;
            if (d.kind == Drag::Kind::CropCreate) {
                const Point q = modifiers.shift ? Constrain(ObjectKind::Rectangle, d.start, p) : p;
                next = BoxOf(d.start, q);
            } else if (d.kind == Drag::Kind::CropMove) {
                // Moved as a whole, and kept whole inside the canvas.
                const EdgeRect b = d.cropBefore;
                const int mx = std::clamp(dx, canvas.left - b.left, canvas.right - b.right);
                const int my = std::clamp(dy, canvas.top - b.top, canvas.bottom - b.bottom);
                next = {b.left + mx, b.top + my, b.right + mx, b.bottom + my};
            } else {
                const Corners c = MoveEdges(CornersOf(d.cropBefore), d.handle, dx, dy);
                next = BoxOf({c.l, c.t}, {c.r, c.b});
            }
            next = Intersect(next, canvas);
            const EdgeRect old = pendingCrop_.value_or(EdgeRect{});
            if (IsEmpty(next)) {
                // Only a new crop can leave the canvas altogether (it started outside).
                if (d.kind == Drag::Kind::CropCreate) pendingCrop_.reset();
                return old;
            }
            pendingCrop_ = next;
            return Union(old, next);
        }
    }
    return {};
}

EdgeRect Editor::pointerMove(Point p, Modifiers modifiers) {
    if (!drag_) return {};
    return moveDrag(p, modifiers);
}

EdgeRect Editor::pointerUp(Point p, Modifiers modifiers) {
    if (!drag_) return {};
    EdgeRect damage = moveDrag(p, modifiers);
    const std::unique_ptr<Drag> d = std::move(drag_);
    switch (d->kind) {
        case Drag::Kind::Create: {
            const Object& o = *document_.find(d->id);
            if (TooSmall(o)) return Union(damage, document_.dropLive(d->id));
            damage = Union(damage, document_.commitAdd(d->id));
            return Union(damage, select(d->id));
        }
        case Drag::Kind::Move:
        case Drag::Kind::Resize:
            return Union(damage, document_.commitChange(d->before));
        case Drag::Kind::CropCreate:
            if (pendingCrop_ && pendingCrop_->right - pendingCrop_->left < 3 &&
                pendingCrop_->bottom - pendingCrop_->top < 3)
                return Union(damage, cancelCrop());
            return damage;
        case Drag::Kind::CropMove:
        case Drag::Kind::CropResize:
            return damage;
    }
    return damage;
}

EdgeRect Editor::cancelDrag() {
    if (!drag_) return {};
    const std::unique_ptr<Drag> d = std::move(drag_);
    switch (d->kind) {
        case Drag::Kind::Create:
            return document_.dropLive(d->id);
        case Drag::Kind::Move:
        case Drag::Kind::Resize:
            return document_.updateLive(d->before);
        case Drag::Kind::CropCreate:
        case Drag::Kind::CropMove:
        case Drag::Kind::CropResize: {
            const EdgeRect old = pendingCrop_.value_or(EdgeRect{});
            if (d->kind == Drag::Kind::CropCreate)
                pendingCrop_.reset();
            else
                pendingCrop_ = d->cropBefore;
            return Union(old, d->cropBefore);
        }
    }
    return {};
}

bool Editor::dragging() const {
    return drag_ != nullptr;
}

Handle Editor::hoverHandle(Point p) const {
    return HandleNear(handles(), p, slop_);
}

Hover Editor::hover(Point p) const {
    if (hoverHandle(p) != Handle::None) return Hover::Handle;
    if (tool_ == Tool::Select && HitObject(document_, p, slop_) != kNoObject) return Hover::Body;
    if (tool_ == Tool::Crop && pendingCrop_ && detail::Contains(*pendingCrop_, p)) return Hover::Body;
    return detail::Contains(document_.canvas(), p) ? Hover::Canvas : Hover::Nothing;
}

EdgeRect Editor::select(ObjectId id) {
    if (id != kNoObject && document_.find(id) == nullptr) id = kNoObject;
    if (id == selected_) return {};
    const EdgeRect old = selectionFrame();
    selected_ = id;
    return Union(old, selectionFrame());
}

std::vector<HandleAt> Editor::handles() const {
    if (tool_ == Tool::Crop && pendingCrop_) return BoxHandles(*pendingCrop_);
    const Object* o = document_.find(selected_);
    return o == nullptr ? std::vector<HandleAt>{} : Handles(*o);
}

EdgeRect Editor::selectionFrame() const {
    return document_.bounds(selected_);
}

EdgeRect Editor::deleteSelected() {
    const EdgeRect damage = endDrag();
    if (document_.find(selected_) == nullptr) return damage;
    const ObjectId id = selected_;
    selected_ = kNoObject;
    return Union(damage, document_.remove(id));
}

EdgeRect Editor::bringForward() {
    const EdgeRect damage = endDrag();
    if (document_.find(selected_) == nullptr) return damage;
    return Union(damage, document_.raise(selected_));
}

EdgeRect Editor::sendBackward() {
    const EdgeRect damage = endDrag();
    if (document_.find(selected_) == nullptr) return damage;
    return Union(damage, document_.lower(selected_));
}

EdgeRect Editor::nudgeSelected(int dx, int dy) {
    const EdgeRect damage = endDrag();
    const Object* o = document_.find(selected_);
    if (o == nullptr) return damage;
    return Union(damage, document_.change(Translated(*o, dx, dy)));
}

Point Editor::textOrigin() const {
    const Object* o = document_.find(editing_);
    return o == nullptr ? Point{} : o->points[0];
}

EdgeRect Editor::setEditingText(std::string utf8) {
    const Object* o = document_.find(editing_);
    if (o == nullptr) return {};
    Object changed = *o;
    changed.text = std::move(utf8);
    return document_.updateLive(changed);
}

EdgeRect Editor::editText(ObjectId id) {
    const Object* o = document_.find(id);
    if (o == nullptr || o->kind != ObjectKind::Text || id == editing_) return {};
    EdgeRect damage = endDrag();
    damage = Union(damage, commitText());
    o = document_.find(id);
    if (o == nullptr) return damage;  // it was the text just typed away
    damage = Union(damage, select(kNoObject));
    editing_ = id;
    textBefore_ = *o;
    return damage;
}

EdgeRect Editor::commitText() {
    const ObjectId id = editing_;
    if (id == kNoObject) return {};
    editing_ = kNoObject;
    const std::optional<Object> before = std::exchange(textBefore_, std::nullopt);
    const Object* o = document_.find(id);
    if (o == nullptr) return {};
    if (o->text.empty()) {
        if (!before) return document_.dropLive(id);
        // An existing text typed away: one step that removes it, undone to the text it was.
        const EdgeRect damage = document_.updateLive(*before);
        return Union(damage, document_.remove(id));
    }
    if (!before) return document_.commitAdd(id);
    return document_.commitChange(*before);
}

EdgeRect Editor::applyCrop() {
    const EdgeRect damage = endDrag();
    if (!pendingCrop_) return damage;
    const EdgeRect area = *pendingCrop_;
    pendingCrop_.reset();
    return Union(Union(damage, area), document_.crop(area));
}

EdgeRect Editor::cancelCrop() {
    EdgeRect damage;
    if (drag_ && tool_ == Tool::Crop) damage = cancelDrag();
    if (!pendingCrop_) return damage;
    const EdgeRect old = *pendingCrop_;
    pendingCrop_.reset();
    return Union(damage, old);
}

bool Editor::modified() const {
    if (document_.modified() || drag_) return true;
    const Object* typing = document_.find(editing_);
    return typing != nullptr && (textBefore_ ? typing->text != textBefore_->text : !typing->text.empty());
}

bool Editor::canUndo() const {
    return editing_ != kNoObject || document_.canUndo();
}
bool Editor::canRedo() const {
    return document_.canRedo();
}

EdgeRect Editor::undo() {
    EdgeRect damage = cancelDrag();
    // Typing that ends here is what the user sees as the last step, so that is what goes; a
    // new text with nothing typed yet was no step at all, and only ends.
    const Object* typing = document_.find(editing_);
    const bool nothingTyped = typing != nullptr && !textBefore_ && typing->text.empty();
    damage = Union(damage, commitText());
    if (!nothingTyped) damage = Union(damage, document_.undo());
    if (document_.find(selected_) == nullptr) selected_ = kNoObject;
    return damage;
}

EdgeRect Editor::redo() {
    EdgeRect damage = cancelDrag();
    damage = Union(damage, commitText());
    damage = Union(damage, document_.redo());
    if (document_.find(selected_) == nullptr) selected_ = kNoObject;
    return damage;
}

}  // namespace tivolen::edit
