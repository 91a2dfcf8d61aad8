#pragma once
// The editor's document: the captured picture, the objects drawn on it, the crop, and the
// history of changes. See editor.h for the overview.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/edit/text_rasterizer.h"
#include "core/geometry.h"
#include "core/image/pixel_buffer.h"

namespace tivolen::edit {

// A pixel of the picture: x to the right, y down, (0, 0) the base picture's top-left pixel.
// Geometry runs through pixel centres: a line from (10, 5) to (20, 5) of width 3 covers rows 4
// to 6, and a box from (2, 3) to (5, 7) covers exactly those pixels, corners included.
struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

using Color = image::Rgb;

// The eight colours of the colour choice, in the order the tool bar shows them.
inline constexpr std::array<Color, 8> kPaletteColors{{
    {0xE5, 0x1C, 0x23},  // red
    {0xFF, 0x8C, 0x00},  // orange
    {0xFF, 0xD8, 0x00},  // yellow
    {0x2E, 0xA0, 0x43},  // green
    {0x1E, 0x6F, 0xE8},  // blue
    {0x8E, 0x3C, 0xD8},  // purple
    {0x00, 0x00, 0x00},  // black
    {0xFF, 0xFF, 0xFF},  // white
}};
inline constexpr Color kDefaultColor = kPaletteColors[0];
inline constexpr Color kDefaultHideColor{0, 0, 0};

// The three line widths and text sizes, in picture pixels.
enum class LineWidth { Thin, Medium, Thick };
enum class TextSize { Small, Medium, Large };
inline constexpr std::array<int, 3> kLineWidthPixels{3, 5, 8};
inline constexpr std::array<int, 3> kTextSizePixels{16, 24, 36};
constexpr int PixelsOf(LineWidth w) {
    return kLineWidthPixels[static_cast<int>(w)];
}
constexpr int PixelsOf(TextSize s) {
    return kTextSizePixels[static_cast<int>(s)];
}
// The highlighter's stroke is this many times the line width.
inline constexpr int kHighlighterWidthFactor = 4;
// Mosaic blocks are squares of this side (the last row and column may be cut by the area).
inline constexpr int kMosaicBlock = 12;

enum class ObjectKind { Arrow, Line, Rectangle, Ellipse, Pen, Highlighter, Text, Number, HideBox, Mosaic };
// Hiding objects are drawn before every other object, whatever their place in the z-order.
constexpr bool IsHiding(ObjectKind k) {
    return k == ObjectKind::HideBox || k == ObjectKind::Mosaic;
}

using ObjectId = std::uint32_t;  // never 0; never reused within a document
inline constexpr ObjectId kNoObject = 0;

struct Object {
    ObjectId id = kNoObject;
    ObjectKind kind = ObjectKind::Line;
    Color color = kDefaultColor;
    LineWidth lineWidth = LineWidth::Thin;
    TextSize textSize = TextSize::Medium;
    // Arrow, Line: start and end (the arrow's head at the end). Rectangle, Ellipse, HideBox,
    // Mosaic: two opposite corners, any order. Pen, Highlighter: the stroke's points in order.
    // Text: the top-left corner. Number: the circle's centre.
    std::vector<Point> points;
    std::string text;  // Text only, UTF-8
    // The order numbered circles were placed in; a circle shows its rank among the live ones.
    std::uint64_t sequence = 0;
    friend bool operator==(const Object&, const Object&) = default;
};

// The pixels an object may touch, anti-aliased edge included (right and bottom excluded). An
// empty rectangle when the object draws nothing.
EdgeRect Bounds(const Object& object, const TextMask* textMask = nullptr);

// The grips of a selected object. Boxes (rectangle, ellipse, hide box, mosaic), pen and
// highlighter strokes and the pending crop get the eight of their bounding box; lines and
// arrows their two ends; text and numbers none (they are moved, not sized).
enum class Handle {
    None,
    Body,
    TopLeft,
    Top,
    TopRight,
    Right,
    BottomRight,
    Bottom,
    BottomLeft,
    Left,
    Start,
    End
};
struct HandleAt {
    Handle handle = Handle::None;
    Point at;
    friend bool operator==(const HandleAt&, const HandleAt&) = default;
};

// One change of the document as the history keeps it: objects' states before and after, never
// pixels, so a deep history costs the size of the objects it touched.
struct Operation;

// Thrown when an operation names an object that is not in the document.
inline constexpr const char* kNoSuchObjectMessage = "편집할 개체가 없습니다";
// Thrown when the text rasteriser hands back a mask whose bytes do not match its size.
inline constexpr const char* kBadTextMaskMessage = "글자 모양의 크기가 맞지 않습니다";
// Thrown by a crop that leaves no pixel of the picture.
inline constexpr const char* kEmptyCropMessage = "자를 영역이 그림 밖에 있습니다";

class Document {
public:
    // Steps the history keeps; the oldest is forgotten beyond this.
    static constexpr std::size_t kHistoryDepth = 200;

    // Takes the picture in any depth and keeps it as 32 bits (8-8-8 in the low bytes). The
    // rasteriser, when given, must outlive the document; without one text draws nothing.
    explicit Document(image::PixelBuffer base, const TextRasterizer* text = nullptr);
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;

    const image::PixelBuffer& base() const { return base_; }
    // What is delivered: the crop, or the whole picture. Every coordinate stays the base
    // picture's; a crop only moves this rectangle.
    EdgeRect canvas() const { return canvas_; }

    // Bottom of the z-order first.
    const std::vector<Object>& objects() const { return objects_; }
    const Object* find(ObjectId id) const;
    // The number a numbered circle shows (1, 2, 3... by placement, over the circles still in
    // the document); 0 for anything else.
    int numberOf(ObjectId id) const;
    // The next circle's number.
    int nextNumber() const;
    // The text mask of a text or number object (made on demand, kept until the object changes).
    const TextMask* textMask(ObjectId id) const;
    EdgeRect bounds(ObjectId id) const;

    // Each edit below is one step of the history and returns the pixels it damaged.
    EdgeRect add(Object object);  // object.id and, for a Number, sequence are assigned here
    EdgeRect remove(ObjectId id);
    EdgeRect change(const Object& after);  // same id; any field but id and sequence
    // One place up or down the z-order, past the next object of its own layer (hiding objects
    // or the others); nothing at the end of it.
    EdgeRect raise(ObjectId id);
    EdgeRect lower(ObjectId id);
    EdgeRect crop(EdgeRect area);  // clipped to the base picture; empty is refused
    // The id add() or addLive() gave last (for the caller that needs it right after).
    ObjectId lastAdded() const { return lastAdded_; }

    // Live edits, for a drag or typing: shown at once (they are in objects()) but recorded only
    // by the matching commit, as one step, so a drag of a hundred moves is undone at once.
    EdgeRect addLive(Object object);              // like add(), no step yet
    EdgeRect updateLive(const Object& state);     // same id; no step
    EdgeRect commitAdd(ObjectId id);              // the step: adding the object as it is now
    EdgeRect commitChange(const Object& before);  // the step: from before to the object now
    EdgeRect dropLive(ObjectId id);               // an added live object goes, with no step

    bool canUndo() const;
    bool canRedo() const;
    EdgeRect undo();
    EdgeRect redo();
    // True when the document differs from the one that was opened (an undo back to the start
    // counts as unchanged).
    bool modified() const;

    // Memory the document holds beyond the base picture (objects, history, text masks).
    std::size_t extraBytes() const;

private:
    std::size_t indexOf(ObjectId id) const;
    EdgeRect numbersDamage() const;
    EdgeRect hidingDamage(EdgeRect damage) const;
    EdgeRect apply(const Operation& op, bool forward);
    EdgeRect record(Operation op);
    EdgeRect reorder(ObjectId id, int direction);

    image::PixelBuffer base_;
    const TextRasterizer* text_ = nullptr;
    EdgeRect canvas_;
    std::vector<Object> objects_;
    std::vector<Operation> history_;
    std::size_t done_ = 0;  // history_[0, done_) is applied
    std::size_t forgotten_ = 0;
    ObjectId nextId_ = 1;
    ObjectId lastAdded_ = kNoObject;
    std::uint64_t nextSequence_ = 1;
    struct MaskCache;
    std::unique_ptr<MaskCache> masks_;
};

// Hit tests, in picture pixels: slop is how far (in pixels) a press may miss a thin stroke or a
// handle and still take it, which the window derives from its zoom.
// The topmost object under p (its body; strokes within slop, filled kinds anywhere inside,
// outlined boxes on their outline only), or kNoObject; nothing outside the canvas.
ObjectId HitObject(const Document& document, Point p, int slop);
std::vector<HandleAt> Handles(const Object& object);
std::vector<HandleAt> BoxHandles(EdgeRect box);
// The handle of object under p (within slop), else Body when the object is hit, else None.
Handle HitHandle(const Document& document, ObjectId id, Point p, int slop);

}  // namespace tivolen::edit
