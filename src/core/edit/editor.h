#pragma once
// The capture editor's core: everything the editor window decides, without Windows.
//
//   document.h   Document: the base picture (kept as 32 bits), the objects drawn on it in
//                z-order (arrow, line, rectangle, ellipse, pen, highlighter, text, numbered
//                circle, hide box, mosaic), the crop (canvas()), and an undo history of
//                operations (object states, never pixels; kHistoryDepth steps). Numbered
//                circles show their rank by placement, so deleting one renumbers the rest and
//                undoing the delete numbers them back. Hit tests and the eight handles.
//   editor.h     Editor (this file): the tools, the selection and the style choices driven by
//                the pointer in picture pixels. Every call that can change what is shown
//                returns the damaged rectangle in picture pixels (the objects' pixels, the
//                selection's and the pending crop's frames); the window redraws that with
//                FlattenArea, grown by the size of the handles it draws over it.
//   flatten.h    FlattenArea: any rectangle of the picture into a 32-bit surface (the window's
//                back buffer); Flatten: the delivered picture. Hiding is applied before
//                everything else.
//   text_rasterizer.h  TextRasterizer: what the Win32 layer supplies to turn text into an
//                8-bit coverage mask; the core colours and composites it.
//
// The window's part: map the pointer to picture pixels (floor of position / zoom + scroll),
// forward presses, moves and releases, keys (Delete, Ctrl+Z, Ctrl+Y, the tool letters via
// setTool, Enter and Esc for the pending crop and the text being typed), redraw the damage,
// and draw the overlay the core only describes: the selection's handles (handles()), the text
// caret and the input method's composition while typing, the pending crop's frame.
// Delivery: Flatten(editor.document()) goes to the writers like any capture; a PNG file or the
// upload's PNG can be written from FlattenedRows(editor.document()) instead, with no whole copy.
// After a crop, an undo or a redo, compare document().canvas() with what is shown.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/edit/document.h"
#include "core/edit/flatten.h"
#include "core/edit/text_rasterizer.h"
#include "core/geometry.h"

namespace tivolen::edit {

enum class Tool {
    Select,
    Arrow,
    Line,
    Rectangle,
    Ellipse,
    Pen,
    Highlighter,
    Text,
    Number,
    HideBox,
    Mosaic,
    Crop
};

// The tool's key on the tool bar (V, A, L, R, E, P, H, T, N, B, M, C), upper case.
char ToolKey(Tool tool);
// The tool whose key is letter (either case), if any.
std::optional<Tool> ToolForKey(char letter);

struct Modifiers {
    bool shift = false;  // lines and arrows at multiples of 45 degrees, boxes square
};

// The window's cursor over a point: which handle or body is under it.
enum class Hover { Nothing, Body, Handle, Canvas };

class Editor {
public:
    // How far a press may miss a handle or a thin stroke, in picture pixels at 100 %.
    static constexpr int kDefaultSlop = 4;

    explicit Editor(image::PixelBuffer base, const TextRasterizer* text = nullptr);
    // Goes on editing a document made elsewhere (its history comes along).
    explicit Editor(Document document);
    ~Editor();
    Editor(Editor&&) noexcept;
    Editor& operator=(Editor&&) noexcept;

    const Document& document() const { return document_; }

    // ---- tools and style ----
    Tool tool() const { return tool_; }
    // Ends whatever the current tool had under way (commits text being typed, drops a pending
    // crop) and keeps the selection only for the select tool.
    EdgeRect setTool(Tool tool);
    // The window passes its zoom-dependent slop (kDefaultSlop / zoom, at least 1).
    void setSlop(int pixels) { slop_ = pixels < 1 ? 1 : pixels; }

    // The colour the current tool draws with (the hide box keeps its own).
    Color color() const;
    LineWidth lineWidth() const { return lineWidth_; }
    TextSize textSize() const { return textSize_; }
    // Each applies to what is drawn next and, as one undoable step, to the selected object.
    // The hide box starts out black whatever colour was last picked for shapes, until a colour
    // is picked with the hide box tool active.
    EdgeRect setColor(Color color);
    EdgeRect setLineWidth(LineWidth width);
    EdgeRect setTextSize(TextSize size);

    // ---- pointer, in picture pixels (outside the canvas too: shapes may reach out of it and
    // are cut at its edge when drawn; a crop stays inside it) ----
    // Select tool: a press on a handle sizes, on an object moves it, elsewhere clears the
    // selection. Drawing tools: a press on a handle of the selection sizes it (not with the pen,
    // highlighter and number tools), elsewhere starts a new object (shown at once), moves shape it, the
    // release adds it to the document as one step, and it becomes the selection. A shape too
    // small to see (a click without a drag) is dropped. Text: a press starts typing a new text
    // there, or continues a text object under it. Number: a press places the next circle. Crop:
    // a drag makes the pending crop, its handles size it, applyCrop() commits it. A press while
    // a drag is still under way (its release never came) ends that drag where it was first.
    EdgeRect pointerDown(Point p, Modifiers modifiers = {});
    EdgeRect pointerMove(Point p, Modifiers modifiers = {});
    EdgeRect pointerUp(Point p, Modifiers modifiers = {});
    // Ends a drag without effect (the window lost capture, Esc during a drag). Anything else
    // that edits (a style, delete, z-order, a nudge, the crop) ends a drag where it is first.
    EdgeRect cancelDrag();
    bool dragging() const;
    Hover hover(Point p) const;
    // The handle under p, if hover() says Handle (for the cursor's shape).
    Handle hoverHandle(Point p) const;

    // ---- selection ----
    ObjectId selected() const { return selected_; }
    EdgeRect select(ObjectId id);  // kNoObject clears it
    // The selected object's handles, or the pending crop's, for the overlay.
    std::vector<HandleAt> handles() const;
    // The selection's frame for the overlay (the object's bounds), empty without one.
    EdgeRect selectionFrame() const;
    EdgeRect deleteSelected();
    EdgeRect bringForward();
    EdgeRect sendBackward();
    EdgeRect nudgeSelected(int dx, int dy);  // the arrow keys

    // ---- text typed in place ----
    // The text object being typed into, or kNoObject. While typing, the window shows its caret
    // and the input method's composition at textOrigin() and feeds every change here.
    ObjectId editingText() const { return editing_; }
    Point textOrigin() const;
    EdgeRect setEditingText(std::string utf8);
    // Starts typing into an existing text object (a double click on it with the select tool);
    // nothing for any other object.
    EdgeRect editText(ObjectId id);
    // Ends typing: a text left empty is removed, otherwise the whole typing is one step.
    EdgeRect commitText();

    // ---- crop ----
    std::optional<EdgeRect> pendingCrop() const { return pendingCrop_; }
    EdgeRect applyCrop();   // nothing without a pending crop
    EdgeRect cancelCrop();  // Esc

    // ---- history ----
    // After an undo or redo (a crop among them) the canvas may have changed: the window
    // compares document().canvas() with what it shows and lays itself out again.
    bool canUndo() const;
    bool canRedo() const;
    // A drag under way is dropped and typing ends first, so the step undone is the one the
    // user sees (the typing itself, when there was any).
    EdgeRect undo();
    EdgeRect redo();
    // Whether closing would lose anything: a change of the document, or text typed but not
    // yet ended, or a drag under way.
    bool modified() const;

private:
    struct Drag;
    EdgeRect applyToSelection(const std::function<bool(Object&)>& edit);
    EdgeRect press(Point p, Modifiers modifiers);
    EdgeRect moveDrag(Point p, Modifiers modifiers);
    EdgeRect endDrag();

    Document document_;
    Tool tool_ = Tool::Select;
    Color color_ = kDefaultColor;
    Color hideColor_ = kDefaultHideColor;
    LineWidth lineWidth_ = LineWidth::Thin;
    TextSize textSize_ = TextSize::Medium;
    int slop_ = kDefaultSlop;
    ObjectId selected_ = kNoObject;
    ObjectId editing_ = kNoObject;
    std::optional<Object> textBefore_;  // the text object as it was before typing, if it existed
    std::optional<EdgeRect> pendingCrop_;
    std::unique_ptr<Drag> drag_;
};

}  // namespace tivolen::edit
