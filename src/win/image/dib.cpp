#include "win/image/dib.h"

#include <algorithm>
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
        case 32:
        case 24:
        case 16:
        case 8:
        case 4:
        case 1:
            return bpp;
        case 15:
            return 16;
        case 2:
            return 4;
        default:
            return 32;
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

// What GetDIBits is asked for: the depth, the masks of a 16-bit bitmap that has them, and room
// for the colour table the system fills in.
class DibRequest {
public:
    DibRequest(HBITMAP bitmap, int depth, const BitmapInfo& info)
        : header_(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0) {
        bitFields_ = depth == 16 && SixteenBitMasks(bitmap, masks_);
        BITMAPINFO* b = bi();
        b->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        b->bmiHeader.biWidth = info.width;
        b->bmiHeader.biHeight = info.height;
        b->bmiHeader.biPlanes = 1;
        b->bmiHeader.biBitCount = static_cast<WORD>(depth);
        b->bmiHeader.biCompression = bitFields_ ? BI_BITFIELDS : BI_RGB;
        if (bitFields_) {
            auto* fields = reinterpret_cast<DWORD*>(b->bmiColors);
            fields[0] = masks_.red;
            fields[1] = masks_.green;
            fields[2] = masks_.blue;
        }
    }
    BITMAPINFO* bi() { return reinterpret_cast<BITMAPINFO*>(header_.data()); }

    // Reads `lines` rows of the bitmap, from scan line `start` counted from the bottom, into out
    // (sized for them), and gives out the masks and colour table. top: rows top row first, the
    // whole bitmap; otherwise bottom-up as the scan lines count.
    void read(HDC screen, HBITMAP bitmap, int start, int lines, bool top, image::PixelBuffer& out) {
        BITMAPINFO* b = bi();
        const LONG height = b->bmiHeader.biHeight;
        if (top) b->bmiHeader.biHeight = -height;
        ::SetLastError(0);
        const int rows = ::GetDIBits(screen, bitmap, static_cast<UINT>(start), static_cast<UINT>(lines),
                                     out.data(), b, DIB_RGB_COLORS);
        b->bmiHeader.biHeight = height;
        if (rows != lines) ThrowSystemResourceError();
        if (bitFields_) out.masks() = masks_;
        const int depth = b->bmiHeader.biBitCount;
        if (depth <= 8) {
            const std::size_t entries = std::size_t{1} << depth;
            std::size_t used = b->bmiHeader.biClrUsed ? b->bmiHeader.biClrUsed : entries;
            if (used > entries) used = entries;
            out.palette().resize(used);
            for (std::size_t i = 0; i < used; ++i) {
                const RGBQUAD& q = b->bmiColors[i];
                out.palette()[i] = {q.rgbRed, q.rgbGreen, q.rgbBlue};
            }
        }
    }

private:
    std::vector<std::uint8_t> header_;
    image::PixelBuffer::Masks masks_;
    bool bitFields_ = false;
};

image::PixelBuffer Convert(HBITMAP bitmap, int depth, const BitmapInfo& info) {
    image::PixelBuffer out(info.width, info.height, depth);
    if (out.empty()) return out;
    DibRequest request(bitmap, depth, info);
    WindowDc screen(nullptr);
    if (!screen) ThrowSystemResourceError();
    request.read(screen.get(), bitmap, 0, info.height, true, out);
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

namespace tivolen::win {

struct BitmapRows::Reader {
    Reader(HBITMAP bitmap, int depth, const BitmapInfo& info)
        : request(bitmap, depth, info), screen(nullptr) {
        if (!screen) ThrowSystemResourceError();
    }
    DibRequest request;
    WindowDc screen;
};

BitmapRows::BitmapRows(HBITMAP bitmap)
    : bitmap_(bitmap), info_(DescribeBitmap(bitmap)), depth_(SupportedDepth(info_.bitsPerPixel)) {}

BitmapRows::~BitmapRows() = default;

image::PixelBuffer BitmapRows::rows(int first, int count) {
    if (!reader_) reader_ = std::make_unique<Reader>(bitmap_, depth_, info_);
    image::PixelBuffer out(info_.width, count, depth_);
    // Scan lines count from the bottom, so the rows arrive bottom row first: turned over here.
    reader_->request.read(reader_->screen.get(), bitmap_, info_.height - first - count, count, false, out);
    for (int y = 0; y < count / 2; ++y)
        std::swap_ranges(out.row(y), out.row(y) + out.stride(), out.row(count - 1 - y));
    return out;
}

BitmapHandle MakeDibSection(int width, int height, std::uint8_t** bits) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    ::SetLastError(0);
    BitmapHandle bitmap(::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &pixels, nullptr, 0));
    if (!bitmap || !pixels) ThrowSystemResourceError();
    // A DIB section's rows are whole 32-bit words already: width * 4 bytes.
    std::memset(pixels, 0, static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
    if (bits) *bits = static_cast<std::uint8_t*>(pixels);
    return bitmap;
}

}  // namespace tivolen::win
