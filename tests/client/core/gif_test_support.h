/*
 * Makes pictures of known content and takes finished GIF bytes apart again, so a test can compare
 * both ends of the writer. RandomImage and DesktopLikeImage draw 32-bit pictures from a seed, and
 * ConvertDepth re-encodes one at another depth. On the way back, ParseSingleFrame joins the
 * sub-blocks into one code stream, which DecodeLzw turns into indices plus a log of the codes it
 * read. DecodeWithGiflib decodes a whole file through giflib instead, when decoders are built in.
 * No state is shared between calls, and the three readers throw std::runtime_error on input they
 * cannot follow.
 */
#pragma once
// Helpers shared by the GIF tests: picture generators, a reader for the data sub-blocks and an
// independent LZW decoder that also reports the width each code was read at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/image/pixel_buffer.h"

#if TIVOLEN_HAVE_DECODERS
#include <gif_lib.h>
#endif

namespace gif_test {

using tivolen::image::PixelBuffer;
using tivolen::image::Rgb;

// Stores blue, green, red and a zero fourth byte. Neither the depth nor x and y are checked, so
// callers must pass a 32-bit buffer and a pixel inside it.
inline void SetPixel32(PixelBuffer& p, int x, int y, Rgb c) {
    std::uint8_t* q = p.row(y) + static_cast<std::size_t>(x) * 4;
    q[0] = c.b;
    q[1] = c.g;
    q[2] = c.r;
    q[3] = 0;
}

// Half-open: x1 and y1 are not painted. Clipping first lets callers pass rectangles that hang over
// an edge, and one that ends up empty or inverted paints nothing.
inline void FillRect(PixelBuffer& p, int x0, int y0, int x1, int y1, Rgb c) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, p.width());
    y1 = std::min(y1, p.height());
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) SetPixel32(p, x, y, c);
}

// A 32-bit picture of independent random colours (nothing compresses, nothing repeats).
inline PixelBuffer RandomImage(int w, int h, std::uint32_t seed) {
    PixelBuffer p(w, h, 32);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = rng();
            SetPixel32(p, x, y,
                       Rgb{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                           static_cast<std::uint8_t>(v >> 16)});
        }
    return p;
}

// Something like a screen: a flat desktop, windows with gradient title bars, lines of small
// dark glyphs with grey anti-aliased edges on white, a noisy photo, a taskbar.
inline PixelBuffer DesktopLikeImage(int w, int h, std::uint32_t seed) {
    PixelBuffer p(w, h, 32);
    std::mt19937 rng(seed);
    // Plain remainder instead of a standard distribution, whose results may differ between
    // libraries. For n <= 0 it returns 0 without a draw, which also avoids dividing by zero.
    auto rnd = [&](int n) { return n <= 0 ? 0 : static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
    FillRect(p, 0, 0, w, h, Rgb{0x3A, 0x6E, 0xA5});
    const int windows = 3;
    for (int i = 0; i < windows; ++i) {
        const int ww = std::max(8, w / 2 + rnd(w / 4 + 1) - w / 8);
        const int wh = std::max(8, h / 2 + rnd(h / 4 + 1) - h / 8);
        const int wx = rnd(std::max(1, w - ww));
        const int wy = rnd(std::max(1, h - wh));
        FillRect(p, wx, wy, wx + ww, wy + wh, Rgb{0xD4, 0xD0, 0xC8});
        const int title = std::max(2, std::min(18, wh / 6));
        for (int x = wx; x < std::min(w, wx + ww); ++x) {
            // t runs from 0 at the left edge to 255 at the window's last column, taking the colour
            // from (10, 36, 106) to (166, 202, 240).
            const int t = (x - wx) * 255 / std::max(1, ww - 1);
            const Rgb c{static_cast<std::uint8_t>(10 + t * 156 / 255),
                        static_cast<std::uint8_t>(36 + t * 166 / 255),
                        static_cast<std::uint8_t>(106 + t * 134 / 255)};
            for (int y = wy; y < std::min(h, wy + title); ++y) SetPixel32(p, x, y, c);
        }
        // SetPixel32 does not clip, yet the glyphs stay inside the picture: a window only sticks
        // out when its size is the minimum 8, and then the white area is too small for one 6x9
        // cell.
        const int cx0 = wx + 3, cy0 = wy + title + 2, cx1 = wx + ww - 3, cy1 = wy + wh - 3;
        FillRect(p, cx0, cy0, cx1, cy1, Rgb{0xFF, 0xFF, 0xFF});
        // Text: glyph cells of 6x9 with 5x7 patterns, some edge pixels anti-aliased.
        for (int ty = cy0 + 2; ty + 9 <= cy1; ty += 12) {
            for (int tx = cx0 + 2; tx + 6 <= cx1; tx += 6) {
                if (rnd(8) == 0) continue;  // a space
                const Rgb ink = rnd(10) == 0 ? Rgb{0x00, 0x00, 0xCC} : Rgb{0x10, 0x10, 0x10};
                for (int gy = 0; gy < 7; ++gy)
                    for (int gx = 0; gx < 5; ++gx) {
                        const int v = rnd(6);
                        if (v < 2)
                            SetPixel32(p, tx + gx, ty + gy, ink);
                        else if (v == 2) {
                            const auto a = static_cast<std::uint8_t>(0x60 + rnd(0x80));
                            SetPixel32(p, tx + gx, ty + gy, Rgb{a, a, a});
                        }
                    }
            }
        }
    }
    // A photo: a smooth two-way gradient with noise.
    const int px0 = w / 8, py0 = h / 8, px1 = px0 + w / 4, py1 = py0 + h / 4;
    for (int y = std::max(py0, 0); y < std::min(py1, h); ++y)
        for (int x = std::max(px0, 0); x < std::min(px1, w); ++x) {
            auto ch = [&](int base) {
                return static_cast<std::uint8_t>(std::clamp(base + rnd(41) - 20, 0, 255));
            };
            // Elements of a braced list are evaluated left to right, so the noise draws happen in
            // red, green, blue order with every compiler. Function arguments would leave that
            // order open.
            SetPixel32(p, x, y,
                       Rgb{ch(40 + (x - px0) * 180 / std::max(1, px1 - px0)),
                           ch(90 + (y - py0) * 120 / std::max(1, py1 - py0)), ch(60)});
        }
    const int bar = std::max(1, h / 36);
    FillRect(p, 0, h - bar, w, h, Rgb{0xC0, 0xC0, 0xC0});
    return p;
}

// The same picture in another depth. Indexed depths get a palette of the picture's first colours
// (and those colours only, so the conversion stays faithful); 16 bits uses 5-6-5 masks, so the
// 16-bit copy holds the 5-6-5 approximations.
inline PixelBuffer ConvertDepth(const PixelBuffer& src, int bpp) {
    PixelBuffer out(src.width(), src.height(), bpp);
    if (bpp == 16) out.masks() = {0xF800, 0x07E0, 0x001F, true};
    std::vector<Rgb> pal;
    for (int y = 0; y < src.height(); ++y) {
        std::uint8_t* row = out.row(y);
        for (int x = 0; x < src.width(); ++x) {
            const Rgb c = src.pixel(x, y);
            switch (bpp) {
                case 32:
                    SetPixel32(out, x, y, c);
                    break;
                case 24:
                    row[x * 3] = c.b;
                    row[x * 3 + 1] = c.g;
                    row[x * 3 + 2] = c.r;
                    break;
                case 16: {
                    // For Rgb{200, 10, 30} this is 25 << 11 | 2 << 5 | 3 = 0xC843, stored low byte
                    // first as 43 C8.
                    const unsigned v = ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3);
                    row[x * 2] = static_cast<std::uint8_t>(v);
                    row[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
                    break;
                }
                default: {
                    // Palette slots are handed out in scan order. Once 1 << bpp of them are taken,
                    // a new colour falls back to index 0, the colour of pixel (0, 0).
                    auto it = std::find(pal.begin(), pal.end(), c);
                    unsigned index;
                    if (it != pal.end())
                        index = static_cast<unsigned>(it - pal.begin());
                    else if (pal.size() < (std::size_t{1} << bpp)) {
                        index = static_cast<unsigned>(pal.size());
                        pal.push_back(c);
                    } else
                        index = 0;
                    // Pixels are packed from the high bits down. With bpp 4 and x = 3, bit is 12,
                    // so the index lands in byte 1 with shift 0, the low half. The OR only adds
                    // bits, so the row has to start out as zero.
                    const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp);
                    const int shift = 8 - bpp - static_cast<int>(bit % 8);
                    row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (index << shift));
                }
            }
        }
    }
    if (bpp <= 8) {
        for (std::size_t i = 0; i < pal.size(); ++i) out.palette()[i] = pal[i];
    }
    return out;
}

// ---- file structure ----------------------------------------------------------------------------

struct ParsedFrame {
    std::size_t minCodeSizeOffset = 0;  // where the LZW minimum code size byte sits
    int minCodeSize = 0;
    std::vector<std::uint8_t> codeStream;  // the sub-blocks' contents, joined
    std::vector<int> blockLengths;         // the length byte of each sub-block
    std::size_t end = 0;                   // offset just past the block terminator
};

// Reads the single frame of a file from this writer (header, no global table, descriptor,
// 256-entry local table). Throws when the layout is not what the writer makes.
inline ParsedFrame ParseSingleFrame(const std::vector<std::uint8_t>& f) {
    ParsedFrame out;
    // 791 in all: 13 bytes of signature and screen descriptor, 10 of image descriptor and 768 for
    // 256 RGB entries. The check after it guarantees room for the code size and one length byte.
    const std::size_t start = 13 + 10 + 768;
    if (f.size() < start + 2) throw std::runtime_error("file too short");
    out.minCodeSizeOffset = start;
    out.minCodeSize = f[start];
    std::size_t pos = start + 1;
    for (;;) {
        if (pos >= f.size()) throw std::runtime_error("sub-blocks run past the end");
        const int n = f[pos++];
        if (n == 0) break;
        out.blockLengths.push_back(n);
        if (pos + static_cast<std::size_t>(n) > f.size()) throw std::runtime_error("sub-block past the end");
        out.codeStream.insert(out.codeStream.end(), f.begin() + static_cast<std::ptrdiff_t>(pos),
                              f.begin() + static_cast<std::ptrdiff_t>(pos) + n);
        pos += static_cast<std::size_t>(n);
    }
    out.end = pos;
    return out;
}

// ---- LZW decoding --------------------------------------------------------------------------------

struct DecodedCode {
    unsigned code;
    unsigned width;      // bits the code was read with
    unsigned tableNext;  // the decoder's next free code before this code was read
};

// codes also holds the clear and end codes. sawEnd stays false when the bits run out before an end
// code, which is not treated as an error, so callers have to check it.
struct LzwDecodeResult {
    std::vector<std::uint8_t> pixels;
    std::vector<DecodedCode> codes;
    std::size_t bitsRead = 0;
    bool sawEnd = false;
};

// A plain GIF LZW decoder (the usual decoder rules: widen when the table reaches 2^width, at
// most 12 bits), written independently of the encoder.
inline LzwDecodeResult DecodeLzw(const std::vector<std::uint8_t>& stream, int minCodeSize) {
    LzwDecodeResult r;
    const unsigned clear = 1u << minCodeSize, endCode = clear + 1;
    std::vector<std::vector<std::uint8_t>> table;
    auto reset = [&] {
        // The two slots after the literals stay empty; they only keep the numbering, so the first
        // string made gets clear + 2, which is 258 for a code size of 8.
        table.assign(clear + 2, {});
        for (unsigned i = 0; i < clear; ++i) table[i] = {static_cast<std::uint8_t>(i)};
    };
    reset();
    unsigned width = static_cast<unsigned>(minCodeSize) + 1;
    std::size_t bitPos = 0;
    int prev = -1;
    const std::size_t totalBits = stream.size() * 8;
    while (bitPos + width <= totalBits) {
        unsigned code = 0;
        // Bits come least significant first and codes cross byte borders. The bytes 00 15 04 04
        // read at 9 bits give 256, 10 and 257, with 5 padding bits left over.
        for (unsigned i = 0; i < width; ++i, ++bitPos) {
            if (stream[bitPos / 8] & (1u << (bitPos % 8))) code |= 1u << i;
        }
        r.codes.push_back({code, width, static_cast<unsigned>(table.size())});
        if (code == clear) {
            reset();
            width = static_cast<unsigned>(minCodeSize) + 1;
            prev = -1;
            continue;
        }
        if (code == endCode) {
            r.sawEnd = true;
            break;
        }
        std::vector<std::uint8_t> entry;
        if (code < table.size()) {
            entry = table[code];
            // The first code after a clear has no predecessor and adds nothing. Later ones add the
            // previous string plus the first pixel of this one, until 4096 entries exist. s is a
            // copy because push_back may move the table's storage.
            if (prev >= 0 && table.size() < 4096) {
                auto s = table[static_cast<std::size_t>(prev)];
                s.push_back(entry[0]);
                table.push_back(std::move(s));
            }
        } else if (code == table.size() && prev >= 0) {
            // The code names the string this very step makes, which happens when the encoder uses
            // a string right after adding it. It must be the previous string plus its own first
            // pixel: after 42, code 258 means 42, 42.
            entry = table[static_cast<std::size_t>(prev)];
            entry.push_back(entry[0]);
            table.push_back(entry);
        } else {
            throw std::runtime_error("LZW code " + std::to_string(code) + " not in the table");
        }
        r.pixels.insert(r.pixels.end(), entry.begin(), entry.end());
        prev = static_cast<int>(code);
        // Checked after the entry is added, so the code that fills slot 511 is still read at 9
        // bits and the next one at 10. At 4096 entries the width stays 12.
        if (table.size() == (1u << width) && width < 12) ++width;
    }
    r.bitsRead = bitPos;
    return r;
}

// ---- giflib --------------------------------------------------------------------------------------

#if TIVOLEN_HAVE_DECODERS
struct GiflibImage {
    int screenWidth = 0, screenHeight = 0;
    bool globalMap = true;
    int width = 0, height = 0, left = -1, top = -1;
    bool interlaced = true;
    std::vector<Rgb> colors;
    std::vector<std::uint8_t> raster;
    int imageCount = 0;
    int extensionBlocks = 0;
};

inline GiflibImage DecodeWithGiflib(const std::vector<std::uint8_t>& file) {
    struct Reader {
        const std::vector<std::uint8_t>* bytes;
        std::size_t pos;
    } reader{&file, 0};
    // giflib takes a plain function pointer, so the lambda captures nothing and finds its position
    // through UserData. Returning fewer bytes than asked is how it signals the end of the data.
    auto read = [](GifFileType* gif, GifByteType* buf, int n) -> int {
        auto* rd = static_cast<Reader*>(gif->UserData);
        const std::size_t left = rd->bytes->size() - rd->pos;
        const std::size_t take = std::min(left, static_cast<std::size_t>(n));
        std::memcpy(buf, rd->bytes->data() + rd->pos, take);
        rd->pos += take;
        return static_cast<int>(take);
    };
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, read, &err);
    if (!gif) throw std::runtime_error("DGifOpen failed: " + std::to_string(err));
    GiflibImage out;
    const int slurp = DGifSlurp(gif);
    if (slurp != GIF_OK) {
        const int e = gif->Error;
        DGifCloseFile(gif, &err);
        throw std::runtime_error("DGifSlurp failed: " + std::to_string(e));
    }
    out.screenWidth = gif->SWidth;
    out.screenHeight = gif->SHeight;
    out.globalMap = gif->SColorMap != nullptr;
    out.imageCount = gif->ImageCount;
    out.extensionBlocks = gif->ExtensionBlockCount;
    if (gif->ImageCount > 0) {
        const SavedImage& im = gif->SavedImages[0];
        out.width = im.ImageDesc.Width;
        out.height = im.ImageDesc.Height;
        out.left = im.ImageDesc.Left;
        out.top = im.ImageDesc.Top;
        out.interlaced = im.ImageDesc.Interlace;
        out.extensionBlocks += im.ExtensionBlockCount;
        if (im.ImageDesc.ColorMap) {
            for (int i = 0; i < im.ImageDesc.ColorMap->ColorCount; ++i) {
                const GifColorType& c = im.ImageDesc.ColorMap->Colors[i];
                out.colors.push_back(Rgb{c.Red, c.Green, c.Blue});
            }
        }
        // One byte per pixel, copied out because closing the file frees the raster and the colour
        // maps.
        out.raster.assign(im.RasterBits, im.RasterBits + static_cast<std::size_t>(out.width) * out.height);
    }
    DGifCloseFile(gif, &err);
    return out;
}
#endif

}  // namespace gif_test
