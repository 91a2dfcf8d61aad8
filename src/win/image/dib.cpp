#include "win/image/dib.h"

#include <cstring>
#include <vector>

#include "win/common/error.h"
#include "win/common/handle.h"

namespace tivolen::win {

BitmapInfo DescribeBitmap(HBITMAP bitmap) {
    BITMAP bm{};
    if (!bitmap || !::GetObjectW(bitmap, sizeof bm, &bm)) return {};
    const int bpp = bm.bmBitsPixel * bm.bmPlanes;
    return {bm.bmWidth, bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight, bpp};
}

namespace {

int SupportedDepth(int bpp) {
    switch (bpp) {
        case 32: case 24: case 16: case 8: case 4: case 1: return bpp;
        case 15: return 16;
        case 2: return 4;
        default: return 32;
    }
}

// The channel masks of a 16-bit bitmap that says it has them: a DIB section made with bit
// fields, or a screen-compatible bitmap whose device describes its pixels so (a 5-6-5 screen).
// Without them a 16-bit request means 5-5-5, which would drop green's lowest bit of 5-6-5.
bool SixteenBitMasks(HBITMAP bitmap, image::PixelBuffer::Masks& masks) {
    DIBSECTION section{};
    if (::GetObjectW(bitmap, sizeof section, &section) == sizeof section) {
        if (section.dsBmih.biCompression != BI_BITFIELDS) return false;
        masks = {section.dsBitfields[0], section.dsBitfields[1], section.dsBitfields[2], true};
        return masks.red && masks.green && masks.blue;
    }
    std::vector<std::uint8_t> header(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    auto* bi = reinterpret_cast<BITMAPINFO*>(header.data());
    bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    WindowDc screen(nullptr);
    if (!screen || !::GetDIBits(screen.get(), bitmap, 0, 0, nullptr, bi, DIB_RGB_COLORS)) return false;
    if (bi->bmiHeader.biBitCount != 16 || bi->bmiHeader.biCompression != BI_BITFIELDS) return false;
    const auto* fields = reinterpret_cast<const DWORD*>(bi->bmiColors);
    masks = {fields[0], fields[1], fields[2], true};
    return masks.red && masks.green && masks.blue;
}

image::PixelBuffer Convert(HBITMAP bitmap, int depth, const BitmapInfo& info) {
    image::PixelBuffer out(info.width, info.height, depth);
    if (out.empty()) return out;
    image::PixelBuffer::Masks masks;
    const bool bitFields = depth == 16 && SixteenBitMasks(bitmap, masks);

    // Room for the header and a full colour table (or the three masks).
    std::vector<std::uint8_t> header(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    auto* bi = reinterpret_cast<BITMAPINFO*>(header.data());
    bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi->bmiHeader.biWidth = info.width;
    bi->bmiHeader.biHeight = -info.height;  // top row first, as the core stores it
    bi->bmiHeader.biPlanes = 1;
    bi->bmiHeader.biBitCount = static_cast<WORD>(depth);
    bi->bmiHeader.biCompression = bitFields ? BI_BITFIELDS : BI_RGB;
    if (bitFields) {
        auto* fields = reinterpret_cast<DWORD*>(bi->bmiColors);
        fields[0] = masks.red;
        fields[1] = masks.green;
        fields[2] = masks.blue;
        out.masks() = masks;
    }

    WindowDc screen(nullptr);
    if (!screen) ThrowSystemResourceError();
    ::SetLastError(0);
    const int rows = ::GetDIBits(screen.get(), bitmap, 0, static_cast<UINT>(info.height), out.data(), bi,
                                 DIB_RGB_COLORS);
    if (rows != info.height) ThrowSystemResourceError();

    if (depth <= 8) {
        const std::size_t entries = std::size_t{1} << depth;
        std::size_t used = bi->bmiHeader.biClrUsed ? bi->bmiHeader.biClrUsed : entries;
        if (used > entries) used = entries;
        out.palette().resize(used);
        for (std::size_t i = 0; i < used; ++i) {
            const RGBQUAD& q = bi->bmiColors[i];
            out.palette()[i] = {q.rgbRed, q.rgbGreen, q.rgbBlue};
        }
    }
    return out;
}

}  // namespace

image::PixelBuffer PixelBufferFromBitmap(HBITMAP bitmap) {
    const BitmapInfo info = DescribeBitmap(bitmap);
    return Convert(bitmap, SupportedDepth(info.bitsPerPixel), info);
}

image::PixelBuffer Rgb24FromBitmap(HBITMAP bitmap) {
    const BitmapInfo info = DescribeBitmap(bitmap);
    return Convert(bitmap, 24, info);
}

}  // namespace tivolen::win
