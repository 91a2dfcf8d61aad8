#include "core/edit/editor.h"

#include <utility>

namespace tivolen::edit {

struct Editor::Drag {};

char ToolKey(Tool) { return 'V'; }
std::optional<Tool> ToolForKey(char) { return std::nullopt; }

Editor::Editor(image::PixelBuffer base, const TextRasterizer* text) : document_(std::move(base), text) {}
Editor::~Editor() = default;
Editor::Editor(Editor&&) noexcept = default;
Editor& Editor::operator=(Editor&&) noexcept = default;

EdgeRect Editor::setTool(Tool t) {
    tool_ = t;
    return {};
}
EdgeRect Editor::setColor(Color c) {
    color_ = c;
    return {};
}
EdgeRect Editor::setLineWidth(LineWidth w) {
    lineWidth_ = w;
    return {};
}
EdgeRect Editor::setTextSize(TextSize s) {
    textSize_ = s;
    return {};
}
EdgeRect Editor::pointerDown(Point, Modifiers) { return {}; }
EdgeRect Editor::pointerMove(Point, Modifiers) { return {}; }
EdgeRect Editor::pointerUp(Point, Modifiers) { return {}; }
EdgeRect Editor::cancelDrag() { return {}; }
bool Editor::dragging() const { return drag_ != nullptr; }
Hover Editor::hover(Point) const { return Hover::Nothing; }
Handle Editor::hoverHandle(Point) const { return Handle::None; }
EdgeRect Editor::select(ObjectId id) {
    selected_ = id;
    return {};
}
std::vector<HandleAt> Editor::handles() const { return {}; }
EdgeRect Editor::selectionFrame() const { return {}; }
EdgeRect Editor::deleteSelected() { return {}; }
EdgeRect Editor::bringForward() { return {}; }
EdgeRect Editor::sendBackward() { return {}; }
EdgeRect Editor::nudgeSelected(int, int) { return {}; }
Point Editor::textOrigin() const { return {}; }
EdgeRect Editor::setEditingText(std::string) { return {}; }
EdgeRect Editor::commitText() { return {}; }
EdgeRect Editor::applyCrop() { return {}; }
EdgeRect Editor::cancelCrop() { return {}; }
bool Editor::canUndo() const { return document_.canUndo(); }
bool Editor::canRedo() const { return document_.canRedo(); }
EdgeRect Editor::undo() { return {}; }
EdgeRect Editor::redo() { return {}; }
EdgeRect Editor::damageOfPreview() const { return {}; }

}  // namespace tivolen::edit
