#pragma once
// The capture editor's core under any sequence of what a user can do: tools, presses and drags
// anywhere (far outside the picture too), styles, selection, typing, crops, undo and redo.
// After every step the pixels that changed lie inside the damage it reported, and a random area
// flattens to the whole flattening's pixels there; at the end undoing everything gives back the
// opened picture, redoing it all gives back the edited one, and a picture that differs only
// inside the hidden areas flattens to the same bytes.
#include <cstring>
#include <string>
#include <vector>

#include "core/edit/editor.h"
#include "core/edit/flatten.h"
#include "fuzz/fuzz_input.h"

namespace tivolen::fuzz {

namespace edit_detail {

// Boxes for characters, so text has a size without fonts.
class BoxText final : public edit::TextRasterizer {
public:
    edit::TextMask render(std::string_view utf8, int size, bool) const override {
        edit::TextMask m;
        m.width = utf8.empty() ? 2 : static_cast<int>(utf8.size()) * (size / 2);
        m.height = size;
        m.coverage.resize(static_cast<std::size_t>(m.width) * m.height);
        for (std::size_t i = 0; i < m.coverage.size(); ++i) m.coverage[i] = static_cast<std::uint8_t>(i * 37);
        return m;
    }
};

inline image::PixelBuffer Picture(int w, int h, std::uint64_t seed) {
    image::PixelBuffer p(w, h, 32);
    std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < p.sizeBytes(); ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        p.data()[i] = static_cast<std::uint8_t>(s);
    }
    return p;
}

inline bool SamePixels(const image::PixelBuffer& a, const image::PixelBuffer& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width()) * 4) != 0) return false;
    return true;
}

inline std::string CheckDamage(const edit::Editor& e, const image::PixelBuffer& before,
                               const EdgeRect& damage, const char* what) {
    const image::PixelBuffer after = Flatten(e.document());
    if (after.width() != before.width() || after.height() != before.height()) return {};  // a crop
    const EdgeRect c = e.document().canvas();
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x) {
            if (std::memcmp(before.row(y) + 4 * x, after.row(y) + 4 * x, 4) == 0) continue;
            const int px = x + c.left, py = y + c.top;
            if (px < damage.left || px >= damage.right || py < damage.top || py >= damage.bottom)
                return std::string(what) + ": pixel " + std::to_string(px) + "," + std::to_string(py) +
                       " changed outside the damage";
        }
    return {};
}

}  // namespace edit_detail

inline std::string FuzzEditor(FuzzInput& in) {
    using namespace edit;
    static const edit_detail::BoxText text;
    const int w = in.Int(1, 48), h = in.Int(1, 40);
    const std::uint64_t seed = in.Byte();
    Editor e(edit_detail::Picture(w, h, seed), &text);
    auto point = [&] {
        return in.Byte() % 8 == 0 ? Point{in.Int(-1000, 1000), in.Int(-1000, 1000)}
                                  : Point{in.Int(-5, w + 5), in.Int(-5, h + 5)};
    };
    static const std::vector<std::string> words = {"", "a", "가나", "x\ny", "\xEC\x95\x88"};

    image::PixelBuffer before = Flatten(e.document());
    for (int steps = in.Int(0, 40); steps > 0 && !in.empty(); --steps) {
        EdgeRect damage;
        const int action = in.Int(0, 18);
        const char* what = "step";
        try {
            switch (action) {
                case 0:
                case 1:
                    damage = e.setTool(static_cast<Tool>(in.Int(0, 11)));
                    what = "tool";
                    break;
                case 2:
                    damage = e.pointerDown(point(), {in.Bool()});
                    what = "press";
                    break;
                case 3:
                case 4:
                    damage = e.pointerMove(point(), {in.Bool()});
                    what = "move";
                    break;
                case 5:
                    damage = e.pointerUp(point(), {in.Bool()});
                    what = "release";
                    break;
                case 6:
                    damage = e.setColor(kPaletteColors[static_cast<std::size_t>(in.Int(0, 7))]);
                    what = "colour";
                    break;
                case 7:
                    damage = e.setLineWidth(static_cast<LineWidth>(in.Int(0, 2)));
                    what = "width";
                    break;
                case 8:
                    damage = e.setTextSize(static_cast<TextSize>(in.Int(0, 2)));
                    what = "size";
                    break;
                case 9:
                    damage = e.deleteSelected();
                    what = "delete";
                    break;
                case 10:
                    damage = in.Bool() ? e.bringForward() : e.sendBackward();
                    what = "z-order";
                    break;
                case 11:
                    damage = e.nudgeSelected(in.Int(-3, 3), in.Int(-3, 3));
                    what = "nudge";
                    break;
                case 12:
                    damage = e.setEditingText(in.Pick(words));
                    what = "typing";
                    break;
                case 13:
                    damage = e.commitText();
                    what = "typed";
                    break;
                case 14:
                    damage = in.Bool() ? e.applyCrop() : e.cancelCrop();
                    what = "crop";
                    break;
                case 15:
                    damage = e.undo();
                    what = "undo";
                    break;
                case 16:
                    damage = e.redo();
                    what = "redo";
                    break;
                case 17:
                    damage = e.cancelDrag();
                    what = "cancel";
                    break;
                default: {
                    const std::vector<Object>& objects = e.document().objects();
                    damage = objects.empty() ? EdgeRect{} : e.editText(in.Pick(objects).id);
                    what = "edit text";
                    break;
                }
            }
        } catch (const std::exception& ex) {
            return std::string("action ") + std::to_string(action) + " threw: " + ex.what();
        }
        if (std::string f = edit_detail::CheckDamage(e, before, damage, what); !f.empty()) return f;
        before = Flatten(e.document());

        // Any area, in picture coordinates, gives the whole flattening's pixels there.
        const EdgeRect c = e.document().canvas();
        const EdgeRect area{in.Int(-3, w + 3), in.Int(-3, h + 3), in.Int(-3, w + 3), in.Int(-3, h + 3)};
        image::PixelBuffer surface(c.right - c.left, c.bottom - c.top, 32);
        std::memset(surface.data(), 0x5A, surface.sizeBytes());
        FlattenArea(e.document(), area, SurfaceOf(surface, {c.left, c.top}));
        for (int y = c.top; y < c.bottom; ++y)
            for (int x = c.left; x < c.right; ++x) {
                const bool inArea = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
                const std::uint8_t* got = surface.row(y - c.top) + 4 * (x - c.left);
                if (inArea ? std::memcmp(got, before.row(y - c.top) + 4 * (x - c.left), 4) != 0
                           : (got[0] != 0x5A || got[3] != 0x5A))
                    return "area flattening differs at " + std::to_string(x) + "," + std::to_string(y);
            }
    }
    e.cancelDrag();
    e.commitText();

    // The hidden areas' contents never show: the same objects on a picture that differs there.
    // (The twin numbers its circles in z-order, so it is made only when that is their order.)
    bool numbersInOrder = true;
    std::uint64_t lastSequence = 0;
    for (const Object& o : e.document().objects()) {
        if (o.kind != ObjectKind::Number) continue;
        numbersInOrder = numbersInOrder && o.sequence > lastSequence;
        lastSequence = o.sequence;
    }
    if (numbersInOrder) {
        image::PixelBuffer other = e.document().base();
        const image::PixelBuffer noise = edit_detail::Picture(w, h, seed + 1000);
        for (const Object& o : e.document().objects()) {
            if (!IsHiding(o.kind) || o.points.size() < 2) continue;
            const int l = std::max(0, std::min(o.points[0].x, o.points[1].x));
            const int r = std::min(w - 1, std::max(o.points[0].x, o.points[1].x));
            const int t = std::max(0, std::min(o.points[0].y, o.points[1].y));
            const int b = std::min(h - 1, std::max(o.points[0].y, o.points[1].y));
            for (int y = t; y <= b; ++y)
                for (int x = l; x <= r; ++x) std::memcpy(other.row(y) + 4 * x, noise.row(y) + 4 * x, 4);
        }
        // Outside the crop too: it is cut away.
        const EdgeRect c = e.document().canvas();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (x < c.left || x >= c.right || y < c.top || y >= c.bottom)
                    std::memcpy(other.row(y) + 4 * x, noise.row(y) + 4 * x, 4);
        Document twin(std::move(other), &text);
        for (const Object& o : e.document().objects()) twin.add(o);
        if (e.document().canvas() != twin.canvas()) twin.crop(e.document().canvas());
        if (!edit_detail::SamePixels(Flatten(twin), Flatten(e.document())))
            return "what a hiding object or the crop covers shows in the flattening";
    }

    // Undo to the opened picture and redo back.
    const std::vector<Object> edited = e.document().objects();
    const EdgeRect editedCanvas = e.document().canvas();
    const image::PixelBuffer editedPixels = Flatten(e.document());
    int undone = 0;
    while (e.canUndo()) {
        e.undo();
        ++undone;
    }
    if (!e.document().objects().empty() || e.document().canvas() != EdgeRect{0, 0, w, h})
        return "undoing everything did not give back the opened picture";
    if (e.modified()) return "the opened picture counts as modified";
    for (int i = 0; i < undone; ++i) e.redo();
    if (e.document().objects() != edited || e.document().canvas() != editedCanvas)
        return "redoing everything did not give back the edited picture";
    if (!edit_detail::SamePixels(Flatten(e.document()), editedPixels))
        return "the redone picture flattens differently";
    return {};
}

}  // namespace tivolen::fuzz
