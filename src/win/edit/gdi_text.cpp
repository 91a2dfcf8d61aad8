#include "win/edit/gdi_text.h"

#include <algorithm>
#include <vector>

#include "win/common/handle.h"
#include "win/common/text.h"
#include "win/image/dib.h"

namespace tivolen::win {

namespace {

// The caret's width, the width of an empty line.
constexpr int kEmptyLineWidth = 2;

FontHandle MakeFont(const std::wstring& face, int pixelSize, bool bold) {
    LOGFONTW lf{};
    // Positive: the cell height, which is the line height the core lays text out with.
    lf.lfHeight = pixelSize;
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    // Grey levels, never ClearType's coloured fringes: the mask is one channel.
    lf.lfQuality = ANTIALIASED_QUALITY;
    face.copy(lf.lfFaceName, LF_FACESIZE - 1);
    return FontHandle(::CreateFontIndirectW(&lf));
}

std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines(1);
    for (wchar_t c : text) {
        if (c == L'\n')
            lines.emplace_back();
        else if (c != L'\r')
            lines.back() += c;
    }
    return lines;
}

bool HasHangul(HDC dc) {
    WORD glyph = 0;
    return ::GetGlyphIndicesW(dc, L"한", 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) == 1 && glyph != 0xFFFF;
}

}  // namespace

std::wstring EditorFontFace() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    std::wstring face = L"Malgun Gothic";
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        face = metrics.lfMessageFont.lfFaceName;
    MemoryDc dc(::CreateCompatibleDC(nullptr));
    FontHandle font = MakeFont(face, 16, false);
    if (dc && font) {
        SelectGuard select(dc.get(), font.get());
        if (!HasHangul(dc.get())) face = L"Malgun Gothic";
    }
    return face;
}

int GdiTextRasterizer::lineWidth(const std::wstring& line, int pixelSize, bool bold) const {
    MemoryDc dc(::CreateCompatibleDC(nullptr));
    FontHandle font = MakeFont(face_, pixelSize, bold);
    if (!dc || !font) return kEmptyLineWidth;
    SelectGuard select(dc.get(), font.get());
    SIZE extent{};
    if (line.empty() ||
        !::GetTextExtentPoint32W(dc.get(), line.c_str(), static_cast<int>(line.size()), &extent))
        return kEmptyLineWidth;
    return std::max<int>(kEmptyLineWidth, extent.cx);
}

edit::TextMask GdiTextRasterizer::render(std::string_view utf8, int pixelSize, bool bold) const {
    edit::TextMask mask;
    const std::vector<std::wstring> lines = SplitLines(Widen(utf8));
    MemoryDc dc(::CreateCompatibleDC(nullptr));
    FontHandle font = MakeFont(face_, pixelSize, bold);
    if (!dc || !font) return mask;
    SelectGuard selectFont(dc.get(), font.get());
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc.get(), &tm);
    const int lineHeight = std::max<int>(1, tm.tmHeight);
    int width = kEmptyLineWidth;
    for (const std::wstring& line : lines) {
        SIZE extent{};
        if (!line.empty() &&
            ::GetTextExtentPoint32W(dc.get(), line.c_str(), static_cast<int>(line.size()), &extent))
            width = std::max<int>(width, extent.cx);
    }
    // Italic and kerned glyphs may overhang their advance: a little room on the right.
    width += tm.tmOverhang + 1;
    const int height = lineHeight * static_cast<int>(lines.size());

    std::uint8_t* bits = nullptr;
    BitmapHandle surface = MakeDibSection(width, height, &bits);
    SelectGuard selectSurface(dc.get(), surface.get());
    ::SetBkMode(dc.get(), TRANSPARENT);
    ::SetTextColor(dc.get(), RGB(255, 255, 255));
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].empty())
            ::TextOutW(dc.get(), 0, static_cast<int>(i) * lineHeight, lines[i].c_str(),
                       static_cast<int>(lines[i].size()));
    ::GdiFlush();

    mask.width = width;
    mask.height = height;
    mask.coverage.resize(static_cast<std::size_t>(width) * height);
    const auto* px = static_cast<const std::uint8_t*>(bits);
    for (std::size_t i = 0; i < mask.coverage.size(); ++i, px += 4)
        mask.coverage[i] = std::max({px[0], px[1], px[2]});
    return mask;
}

}  // namespace tivolen::win
