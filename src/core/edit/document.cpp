#include "core/edit/document.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "core/edit/shape_geometry.h"
#include "core/error.h"

namespace tivolen::edit {

using detail::BoxOf;
using detail::CentreOf;
using detail::Inflate;
using detail::IsEmpty;
using detail::Union;
using detail::Vec;

struct Operation {
    enum class Kind { Add, Remove, Change, Reorder, Crop };
    Kind kind = Kind::Add;
    // Add: after at index. Remove: before at index. Change: before and after of one object.
    Object before;
    Object after;
    std::size_t index = 0;
    std::size_t toIndex = 0;  // Reorder: from index to toIndex
    EdgeRect canvasBefore;    // Crop
    EdgeRect canvasAfter;

    std::size_t bytes() const {
        return sizeof(Operation) + (before.points.capacity() + after.points.capacity()) * sizeof(Point) +
               before.text.capacity() + after.text.capacity();
    }
};

// Text masks by object, with what they were made from: a mask made for another text or size
// (or, for a circle, another number) is made again on the next look.
struct Document::MaskCache {
    struct Entry {
        std::string text;
        int size = 0;
        bool bold = false;
        TextMask mask;
    };
    std::map<ObjectId, Entry> entries;
};

namespace {

image::PixelBuffer To32Bits(image::PixelBuffer picture) {
    const image::PixelBuffer::Masks m = picture.pixelMasks();
    if (picture.bitsPerPixel() == 32 && m.red == 0xFF0000u && m.green == 0x00FF00u && m.blue == 0x0000FFu) {
        // Already the layout every writer and the window read; only the unused bytes may hold
        // anything, and the delivered picture keeps them 0.
        for (int y = 0; y < picture.height(); ++y) {
            std::uint8_t* row = picture.row(y);
            for (int x = 0; x < picture.width(); ++x) row[4 * x + 3] = 0;
        }
        picture.masks() = {};
        return picture;
    }
    image::PixelBuffer out(picture.width(), picture.height(), 32);
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(picture.width()) * 3);
    for (int y = 0; y < picture.height(); ++y) {
        image::RowToBgr(picture, y, bgr.data());
        std::uint8_t* row = out.row(y);
        for (int x = 0; x < picture.width(); ++x) {
            row[4 * x + 0] = bgr[3 * x + 0];
            row[4 * x + 1] = bgr[3 * x + 1];
            row[4 * x + 2] = bgr[3 * x + 2];
        }
    }
    return out;
}

int HalfUp(int w) {
    return (w + 1) / 2;
}

}  // namespace

EdgeRect Bounds(const Object& o, const TextMask* textMask) {
    if (o.points.empty()) return {};
    const int w = detail::StrokeWidth(o);
    switch (o.kind) {
        case ObjectKind::Arrow: {
            if (o.points.size() < 2) return {};
            const detail::ArrowHead head = detail::ArrowHeadFor(w);
            const int reach = static_cast<int>(std::ceil(std::max(w / 2.0, head.halfWidth))) + 1;
            return Inflate(BoxOf(o.points[0], o.points[1]), reach);
        }
        case ObjectKind::Line:
        case ObjectKind::Pen:
        case ObjectKind::Highlighter:
            return Inflate(detail::PointsBox(o.points), HalfUp(w) + 1);
        case ObjectKind::Rectangle:
        case ObjectKind::Ellipse:
            if (o.points.size() < 2) return {};
            return Inflate(BoxOf(o.points[0], o.points[1]), HalfUp(w) + 1);
        case ObjectKind::HideBox:
        case ObjectKind::Mosaic:
            if (o.points.size() < 2) return {};
            return BoxOf(o.points[0], o.points[1]);
        case ObjectKind::Text:
            if (textMask == nullptr || textMask->empty()) return {};
            return {o.points[0].x, o.points[0].y, o.points[0].x + textMask->width,
                    o.points[0].y + textMask->height};
        case ObjectKind::Number: {
            const int r = detail::NumberRadius(o);
            return {o.points[0].x - r - 1, o.points[0].y - r - 1, o.points[0].x + r + 2,
                    o.points[0].y + r + 2};
        }
    }
    return {};
}

Document::Document(image::PixelBuffer base, const TextRasterizer* text)
    : base_(To32Bits(std::move(base))), text_(text), masks_(std::make_unique<MaskCache>()) {
    canvas_ = {0, 0, base_.width(), base_.height()};
}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

const Object* Document::find(ObjectId id) const {
    for (const Object& o : objects_)
        if (o.id == id) return &o;
    return nullptr;
}

std::size_t Document::indexOf(ObjectId id) const {
    for (std::size_t i = 0; i < objects_.size(); ++i)
        if (objects_[i].id == id) return i;
    throw Error(kNoSuchObjectMessage);
}

int Document::numberOf(ObjectId id) const {
    const Object* o = find(id);
    if (o == nullptr || o->kind != ObjectKind::Number) return 0;
    int rank = 1;
    for (const Object& other : objects_)
        if (other.kind == ObjectKind::Number && other.sequence < o->sequence) ++rank;
    return rank;
}

int Document::nextNumber() const {
    int n = 1;
    for (const Object& o : objects_)
        if (o.kind == ObjectKind::Number) ++n;
    return n;
}

const TextMask* Document::textMask(ObjectId id) const {
    const Object* o = find(id);
    if (o == nullptr || text_ == nullptr) return nullptr;
    std::string text;
    int size = 0;
    bool bold = false;
    if (o->kind == ObjectKind::Text) {
        text = o->text;
        size = PixelsOf(o->textSize);
    } else if (o->kind == ObjectKind::Number) {
        text = std::to_string(numberOf(id));
        size = detail::NumberDigitSize(*o);
        bold = true;
    } else {
        return nullptr;
    }
    MaskCache::Entry& e = masks_->entries[id];
    if (e.size != size || e.text != text || e.bold != bold) {
        TextMask mask = text_->render(text, size, bold);
        if (mask.empty()) {
            mask = {};
        } else if (mask.coverage.size() !=
                   static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height)) {
            // Reading it would run past its end: refuse it before it is drawn or hit.
            throw Error(kBadTextMaskMessage);
        }
        e.mask = std::move(mask);
        e.text = std::move(text);
        e.size = size;
        e.bold = bold;
    }
    return &e.mask;
}

EdgeRect Document::bounds(ObjectId id) const {
    const Object* o = find(id);
    if (o == nullptr) return {};
    return Bounds(*o, o->kind == ObjectKind::Text ? textMask(id) : nullptr);
}

// ---- applying operations ----

EdgeRect Document::numbersDamage() const {
    // Renumbering changes the digits of every circle placed after the one that came or went.
    EdgeRect r;
    for (const Object& o : objects_)
        if (o.kind == ObjectKind::Number) r = Union(r, Bounds(o));
    return r;
}

EdgeRect Document::hidingDamage(EdgeRect damage) const {
    // A mosaic's blocks come from the line just outside it, so a change there (a box or
    // another mosaic moving under that line) repaints the whole mosaic, and so on outwards.
    if (IsEmpty(damage)) return damage;
    for (bool grew = true; grew;) {
        grew = false;
        for (const Object& o : objects_) {
            if (o.kind != ObjectKind::Mosaic || o.points.size() < 2) continue;
            const EdgeRect area = detail::Intersect(BoxOf(o.points[0], o.points[1]), canvas_);
            if (IsEmpty(area) || IsEmpty(detail::Intersect(Inflate(area, 1), damage))) continue;
            const EdgeRect next = Union(damage, area);
            if (next != damage) {
                damage = next;
                grew = true;
            }
        }
    }
    return damage;
}

EdgeRect Document::apply(const Operation& op, bool forward) {
    using K = Operation::Kind;
    switch (op.kind) {
        case K::Add:
        case K::Remove: {
            const bool inserting = (op.kind == K::Add) == forward;
            const Object& object = op.kind == K::Add ? op.after : op.before;
            EdgeRect damage;
            if (inserting) {
                const std::size_t at = std::min(op.index, objects_.size());
                objects_.insert(objects_.begin() + static_cast<std::ptrdiff_t>(at), object);
                damage = bounds(object.id);
            } else {
                const std::size_t at = indexOf(object.id);
                damage = bounds(object.id);
                objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(at));
                masks_->entries.erase(object.id);
            }
            if (object.kind == ObjectKind::Number) damage = Union(damage, numbersDamage());
            if (IsHiding(object.kind)) damage = hidingDamage(damage);
            return damage;
        }
        case K::Change: {
            const Object& to = forward ? op.after : op.before;
            const std::size_t at = indexOf(to.id);
            const EdgeRect old = bounds(to.id);
            Object previous = std::exchange(objects_[at], to);
            EdgeRect now;
            try {
                now = bounds(to.id);
            } catch (...) {  // a text the rasteriser failed on: the document stays as it was
                objects_[at] = std::move(previous);
                masks_->entries.erase(to.id);
                throw;
            }
            const EdgeRect damage = Union(old, now);
            return IsHiding(to.kind) ? hidingDamage(damage) : damage;
        }
        case K::Reorder: {
            const std::size_t from = forward ? op.index : op.toIndex;
            const std::size_t to = forward ? op.toIndex : op.index;
            Object moving = std::move(objects_[from]);
            objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(from));
            objects_.insert(objects_.begin() + static_cast<std::ptrdiff_t>(to), std::move(moving));
            const EdgeRect damage = bounds(objects_[to].id);
            return IsHiding(objects_[to].kind) ? hidingDamage(damage) : damage;
        }
        case K::Crop: {
            const EdgeRect old = canvas_;
            canvas_ = forward ? op.canvasAfter : op.canvasBefore;
            return Union(old, canvas_);
        }
    }
    return {};
}

EdgeRect Document::record(Operation op) {
    history_.resize(done_);  // a new step forgets what could have been redone
    const EdgeRect damage = apply(op, true);
    history_.push_back(std::move(op));
    ++done_;
    if (history_.size() > kHistoryDepth) {
        history_.erase(history_.begin());
        --done_;
        ++forgotten_;
    }
    return damage;
}

EdgeRect Document::add(Object object) {
    const EdgeRect damage = addLive(std::move(object));
    return Union(damage, commitAdd(lastAdded_));
}

EdgeRect Document::remove(ObjectId id) {
    const std::size_t at = indexOf(id);
    Operation op;
    op.kind = Operation::Kind::Remove;
    op.before = objects_[at];
    op.index = at;
    return record(std::move(op));
}

EdgeRect Document::change(const Object& after) {
    const Object before = objects_[indexOf(after.id)];
    Object next = after;
    next.sequence = before.sequence;
    if (next == before) return {};
    Operation op;
    op.kind = Operation::Kind::Change;
    op.before = before;
    op.after = std::move(next);
    return record(std::move(op));
}

EdgeRect Document::reorder(ObjectId id, int direction) {
    // Hiding objects are drawn below everything else, so an object passes only objects of its
    // own layer: one step is always one visible change.
    const std::size_t at = indexOf(id);
    const bool hiding = IsHiding(objects_[at].kind);
    std::size_t to = at;
    for (std::size_t i = at;;) {
        if (direction > 0 ? i + 1 >= objects_.size() : i == 0) return {};
        i = direction > 0 ? i + 1 : i - 1;
        if (IsHiding(objects_[i].kind) == hiding) {
            to = i;
            break;
        }
    }
    const EdgeRect passed = bounds(objects_[to].id);
    Operation op;
    op.kind = Operation::Kind::Reorder;
    op.index = at;
    op.toIndex = to;
    return Union(record(std::move(op)), passed);
}

EdgeRect Document::raise(ObjectId id) {
    return reorder(id, +1);
}
EdgeRect Document::lower(ObjectId id) {
    return reorder(id, -1);
}

EdgeRect Document::crop(EdgeRect area) {
    const EdgeRect clipped = detail::Intersect(area, {0, 0, base_.width(), base_.height()});
    if (IsEmpty(clipped)) throw Error(kEmptyCropMessage);
    if (clipped == canvas_) return {};
    Operation op;
    op.kind = Operation::Kind::Crop;
    op.canvasBefore = canvas_;
    op.canvasAfter = clipped;
    return record(std::move(op));
}

EdgeRect Document::addLive(Object object) {
    object.id = nextId_++;
    if (object.kind == ObjectKind::Number) object.sequence = nextSequence_++;
    lastAdded_ = object.id;
    objects_.push_back(std::move(object));
    EdgeRect damage;
    try {
        damage = bounds(lastAdded_);
    } catch (...) {  // a text the rasteriser failed on is not added
        masks_->entries.erase(lastAdded_);
        objects_.pop_back();
        throw;
    }
    if (objects_.back().kind == ObjectKind::Number) damage = Union(damage, numbersDamage());
    return IsHiding(objects_.back().kind) ? hidingDamage(damage) : damage;
}

EdgeRect Document::updateLive(const Object& state) {
    Object& o = objects_[indexOf(state.id)];
    const EdgeRect old = bounds(o.id);
    const std::uint64_t sequence = o.sequence;
    Object previous = std::exchange(o, state);
    o.sequence = sequence;
    EdgeRect now;
    try {
        now = bounds(o.id);
    } catch (...) {  // a text the rasteriser failed on: the object stays as it was
        o = std::move(previous);
        masks_->entries.erase(o.id);
        throw;
    }
    const EdgeRect damage = Union(old, now);
    return IsHiding(o.kind) ? hidingDamage(damage) : damage;
}

EdgeRect Document::commitAdd(ObjectId id) {
    const std::size_t at = indexOf(id);
    Operation op;
    op.kind = Operation::Kind::Add;
    op.after = objects_[at];
    op.index = at;
    // The object is already in place: take it out so that recording puts it back.
    objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(at));
    return record(std::move(op));
}

EdgeRect Document::commitChange(const Object& before) {
    const std::size_t at = indexOf(before.id);
    if (objects_[at] == before) return {};
    Operation op;
    op.kind = Operation::Kind::Change;
    op.before = before;
    op.after = objects_[at];
    objects_[at] = before;
    return record(std::move(op));
}

EdgeRect Document::dropLive(ObjectId id) {
    const std::size_t at = indexOf(id);
    EdgeRect damage = bounds(id);
    const ObjectKind kind = objects_[at].kind;
    objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(at));
    masks_->entries.erase(id);
    if (kind == ObjectKind::Number) damage = Union(damage, numbersDamage());
    return IsHiding(kind) ? hidingDamage(damage) : damage;
}

bool Document::canUndo() const {
    return done_ > 0;
}
bool Document::canRedo() const {
    return done_ < history_.size();
}

EdgeRect Document::undo() {
    if (!canUndo()) return {};
    --done_;
    return apply(history_[done_], false);
}

EdgeRect Document::redo() {
    if (!canRedo()) return {};
    ++done_;
    return apply(history_[done_ - 1], true);
}

bool Document::modified() const {
    return done_ > 0 || forgotten_ > 0;
}

std::size_t Document::extraBytes() const {
    std::size_t n = sizeof(*this);
    for (const Object& o : objects_)
        n += sizeof(Object) + o.points.capacity() * sizeof(Point) + o.text.capacity();
    for (const Operation& op : history_) n += op.bytes();
    for (const auto& [id, e] : masks_->entries)
        n += sizeof(e) + e.mask.coverage.capacity() + e.text.capacity();
    return n;
}

// ---- hit tests and handles ----

namespace {

double Distance(Vec a, Vec b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

bool HitsBody(const Document& d, const Object& o, Point p, int slop) {
    const Vec c = CentreOf(p);
    const double reach = detail::StrokeWidth(o) / 2.0 + slop;
    switch (o.kind) {
        case ObjectKind::Arrow: {
            if (o.points.size() < 2) return false;
            const Vec a = CentreOf(o.points[0]), b = CentreOf(o.points[1]);
            if (detail::DistanceToSegment(c, a, b) <= reach) return true;
            // The head is wider than the shaft: anywhere within its length of the tip, up to
            // its half width.
            const detail::ArrowHead head = detail::ArrowHeadFor(detail::StrokeWidth(o));
            return Distance(c, b) <= head.length &&
                   detail::DistanceToSegment(c, a, b) <= head.halfWidth + slop;
        }
        case ObjectKind::Line:
        case ObjectKind::Pen:
        case ObjectKind::Highlighter: {
            if (o.points.size() == 1) return Distance(c, CentreOf(o.points[0])) <= reach;
            for (std::size_t i = 1; i < o.points.size(); ++i)
                if (detail::DistanceToSegment(c, CentreOf(o.points[i - 1]), CentreOf(o.points[i])) <= reach)
                    return true;
            return false;
        }
        case ObjectKind::Rectangle: {
            if (o.points.size() < 2) return false;
            const EdgeRect b = BoxOf(o.points[0], o.points[1]);
            const Vec tl{b.left + 0.5, b.top + 0.5}, br{b.right - 0.5, b.bottom - 0.5};
            const Vec tr{br.x, tl.y}, bl{tl.x, br.y};
            return detail::DistanceToSegment(c, tl, tr) <= reach ||
                   detail::DistanceToSegment(c, tr, br) <= reach ||
                   detail::DistanceToSegment(c, br, bl) <= reach ||
                   detail::DistanceToSegment(c, bl, tl) <= reach;
        }
        case ObjectKind::Ellipse: {
            if (o.points.size() < 2) return false;
            const EdgeRect b = BoxOf(o.points[0], o.points[1]);
            const double cx = (b.left + b.right) / 2.0, cy = (b.top + b.bottom) / 2.0;
            const double rx = (b.right - b.left - 1) / 2.0, ry = (b.bottom - b.top - 1) / 2.0;
            if (rx <= 0 || ry <= 0)  // flat: a line
                return detail::DistanceToSegment(c, {cx - rx, cy - ry}, {cx + rx, cy + ry}) <= reach;
            // Distance to the outline along the ray from the centre: near enough for a press.
            const double dx = c.x - cx, dy = c.y - cy;
            const double dist = std::hypot(dx, dy);
            if (dist == 0) return std::min(rx, ry) <= reach;
            const double ux = dx / dist / rx, uy = dy / dist / ry;
            const double onOutline = 1.0 / std::sqrt(ux * ux + uy * uy);
            return std::abs(dist - onOutline) <= reach;
        }
        case ObjectKind::HideBox:
        case ObjectKind::Mosaic:
            if (o.points.size() < 2) return false;
            return detail::Contains(Inflate(BoxOf(o.points[0], o.points[1]), slop), p);
        case ObjectKind::Text:
            return detail::Contains(Inflate(d.bounds(o.id), slop), p);
        case ObjectKind::Number:
            return Distance(c, CentreOf(o.points[0])) <= detail::NumberRadius(o) + slop;
    }
    return false;
}

}  // namespace

ObjectId HitObject(const Document& document, Point p, int slop) {
    // What lies outside the crop is not shown, so it cannot be taken either.
    if (!detail::Contains(document.canvas(), p)) return kNoObject;
    // The order they are seen in: every other object above every hiding one.
    const auto& objects = document.objects();
    for (int pass = 0; pass < 2; ++pass) {
        for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
            if (IsHiding(it->kind) != (pass == 1)) continue;
            if (HitsBody(document, *it, p, slop)) return it->id;
        }
    }
    return kNoObject;
}

std::vector<HandleAt> BoxHandles(EdgeRect box) {
    if (IsEmpty(box)) return {};
    const int l = box.left, t = box.top, r = box.right - 1, b = box.bottom - 1;
    const int mx = l + (r - l) / 2, my = t + (b - t) / 2;
    return {{Handle::TopLeft, {l, t}},    {Handle::Top, {mx, t}},        {Handle::TopRight, {r, t}},
            {Handle::Right, {r, my}},     {Handle::BottomRight, {r, b}}, {Handle::Bottom, {mx, b}},
            {Handle::BottomLeft, {l, b}}, {Handle::Left, {l, my}}};
}

std::vector<HandleAt> Handles(const Object& o) {
    switch (o.kind) {
        case ObjectKind::Arrow:
        case ObjectKind::Line:
            if (o.points.size() < 2) return {};
            return {{Handle::Start, o.points[0]}, {Handle::End, o.points[1]}};
        case ObjectKind::Rectangle:
        case ObjectKind::Ellipse:
        case ObjectKind::HideBox:
        case ObjectKind::Mosaic:
            if (o.points.size() < 2) return {};
            return BoxHandles(BoxOf(o.points[0], o.points[1]));
        case ObjectKind::Pen:
        case ObjectKind::Highlighter:
            return BoxHandles(detail::PointsBox(o.points));
        case ObjectKind::Text:
        case ObjectKind::Number:
            return {};
    }
    return {};
}

Handle HitHandle(const Document& document, ObjectId id, Point p, int slop) {
    const Object* o = document.find(id);
    if (o == nullptr) return Handle::None;
    for (const HandleAt& h : Handles(*o))
        if (std::abs(h.at.x - p.x) <= slop && std::abs(h.at.y - p.y) <= slop) return h.handle;
    return HitsBody(document, *o, p, slop) ? Handle::Body : Handle::None;
}

}  // namespace tivolen::edit
