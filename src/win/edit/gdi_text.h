#pragma once
// The editor's text drawn by the system: GDI shapes the Korean syllables and falls back to other
// fonts as Windows does, and hands the core only the coverage of the ink.
#include <windows.h>

#include <string>

#include "core/edit/text_rasterizer.h"

namespace tivolen::win {

// The system's UI font (the message font), or "Malgun Gothic" where that font has no Hangul.
std::wstring EditorFontFace();

class GdiTextRasterizer final : public edit::TextRasterizer {
public:
    GdiTextRasterizer() : face_(EditorFontFace()) {}
    edit::TextMask render(std::string_view utf8, int pixelSize, bool bold) const override;
    // The width in pixels of one line of text at that size, as render lays it out.
    int lineWidth(const std::wstring& line, int pixelSize, bool bold) const;

private:
    std::wstring face_;
};

}  // namespace tivolen::win
