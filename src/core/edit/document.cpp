#include "core/edit/document.h"

#include <map>
#include <utility>

namespace tivolen::edit {

struct Operation {
    int kind = 0;
};

struct Document::MaskCache {
    std::map<ObjectId, TextMask> masks;
};

Document::Document(image::PixelBuffer base, const TextRasterizer* text)
    : base_(std::move(base)), text_(text), masks_(std::make_unique<MaskCache>()) {
    canvas_ = {0, 0, base_.width(), base_.height()};
}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

const Object* Document::find(ObjectId) const { return nullptr; }
int Document::numberOf(ObjectId) const { return 0; }
int Document::nextNumber() const { return 1; }
const TextMask* Document::textMask(ObjectId) const { return nullptr; }
EdgeRect Document::bounds(ObjectId) const { return {}; }
EdgeRect Document::add(Object) { return {}; }
EdgeRect Document::remove(ObjectId) { return {}; }
EdgeRect Document::change(const Object&) { return {}; }
EdgeRect Document::raise(ObjectId) { return {}; }
EdgeRect Document::lower(ObjectId) { return {}; }
EdgeRect Document::crop(EdgeRect) { return {}; }
EdgeRect Document::addLive(Object) { return {}; }
EdgeRect Document::updateLive(const Object&) { return {}; }
EdgeRect Document::commitAdd(ObjectId) { return {}; }
EdgeRect Document::commitChange(const Object&) { return {}; }
EdgeRect Document::dropLive(ObjectId) { return {}; }
bool Document::canUndo() const { return false; }
bool Document::canRedo() const { return false; }
EdgeRect Document::undo() { return {}; }
EdgeRect Document::redo() { return {}; }
bool Document::modified() const { return false; }
std::size_t Document::extraBytes() const { return 0; }

EdgeRect Bounds(const Object&, const TextMask*) { return {}; }
ObjectId HitObject(const Document&, Point, int) { return kNoObject; }
std::vector<HandleAt> Handles(const Object&) { return {}; }
std::vector<HandleAt> BoxHandles(EdgeRect) { return {}; }
Handle HitHandle(const Document&, ObjectId, Point, int) { return Handle::None; }

}  // namespace tivolen::edit
