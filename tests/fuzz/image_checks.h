#pragma once
// The image writers against independent decoders: every depth, odd widths, palettes shorter
// than the depth allows, and channel masks that are the default, missing altogether, or any
// bits at all. What a decoder reads back must be what PixelBuffer::pixel() says the picture
// is: exactly for PNG and BMP; for GIF, the palette and raster of the plain reduction (and the
// cached colour search must give the very bytes of the plain one), with the LZW encoder also
// round-tripped for colour tables below 256 entries; and with the right size and, for a flat
// picture, the right colour for JPEG.
//
// Needs libpng, giflib and libjpeg (the first two only as decoders in tests).
#include <cstdio>  // before jpeglib.h, which uses FILE without including it

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gif_lib.h>
#include <png.h>

#include <jpeglib.h>

#include "core/image/pixel_buffer.h"
#include "core/io/byte_sink.h"
#include "core/output/bmp_writer.h"
#include "core/output/gif_writer.h"
#include "core/output/jpeg_writer.h"
#include "core/output/png_writer.h"
#include "core/output/system_palette.h"
#include "fuzz/fuzz_input.h"

namespace tivolen::fuzz {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t Le(const Bytes& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return v;
}

// A BMP reader of its own: headers, masks (or the layout BI_RGB implies), colour table and
// bottom-up rows into a fresh buffer, whose pixels are then read the way every reader does.
inline std::string CheckBmp(const image::PixelBuffer& img, const Bytes& f) {
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return "BMP without its signature";
    if (Le(f, 2, 4) != f.size()) return "BMP file size field wrong";
    const std::uint32_t offset = Le(f, 10, 4);
    const auto width = static_cast<int>(Le(f, 18, 4));
    const auto height = static_cast<int>(Le(f, 22, 4));
    const auto bpp = static_cast<int>(Le(f, 28, 2));
    const std::uint32_t compression = Le(f, 30, 4);
    if (Le(f, 14, 4) != 40 || Le(f, 26, 2) != 1) return "BMP info header wrong";
    if (width != img.width() || height != img.height() || bpp != img.bitsPerPixel())
        return "BMP of another shape";
    image::PixelBuffer read(width, height, bpp);
    std::size_t at = 54;
    if (compression == 3) {
        if (bpp != 16 && bpp != 32) return "bit fields at a depth without masks";
        read.masks() = {Le(f, 54, 4), Le(f, 58, 4), Le(f, 62, 4), true};
        at += 12;
    } else if (compression != 0) {
        return "BMP compression neither BI_RGB nor BI_BITFIELDS";
    }
    if (bpp <= 8) {
        const std::uint32_t used = Le(f, 46, 4);
        const std::size_t n = used != 0 ? used : std::size_t{1} << bpp;
        if (n > (std::size_t{1} << bpp)) return "colour table longer than the depth allows";
        read.palette().assign(n, {});
        for (std::size_t i = 0; i < n; ++i, at += 4)
            read.palette()[i] = {f.at(at + 2), f.at(at + 1), f.at(at)};
    }
    if (at != offset) return "pixels do not follow the colour table";
    if (offset + read.stride() * static_cast<std::size_t>(height) != f.size())
        return "BMP pixel array of another size";
    for (int y = 0; y < height; ++y) {
        const std::size_t from = offset + static_cast<std::size_t>(height - 1 - y) * read.stride();
        std::copy(f.begin() + static_cast<std::ptrdiff_t>(from),
                  f.begin() + static_cast<std::ptrdiff_t>(from + read.stride()), read.row(y));
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (read.pixel(x, y) != img.pixel(x, y))
                return "BMP pixel " + std::to_string(x) + "," + std::to_string(y) + " differs";
    return {};
}

inline std::string CheckPng(const image::PixelBuffer& img, const Bytes& png) {
    png_image decoded{};
    decoded.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&decoded, png.data(), png.size()))
        return std::string("libpng refused the file: ") + decoded.message;
    decoded.format = PNG_FORMAT_RGB;
    Bytes rgb(PNG_IMAGE_SIZE(decoded));
    if (!png_image_finish_read(&decoded, nullptr, rgb.data(), 0, nullptr))
        return std::string("libpng could not read the pixels: ") + decoded.message;
    if (decoded.width != static_cast<png_uint_32>(img.width()) ||
        decoded.height != static_cast<png_uint_32>(img.height()))
        return "PNG of another size";
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const std::uint8_t* p =
                &rgb[3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width()) +
                          static_cast<std::size_t>(x))];
            if (image::Rgb{p[0], p[1], p[2]} != img.pixel(x, y))
                return "PNG pixel " + std::to_string(x) + "," + std::to_string(y) + " differs";
        }
    }
    return {};
}

// The reduction done the plain way, pixel by pixel as the documented algorithm reads: an octree
// of pointers whose leaves are made at level 8, merged after every pixel while there are more
// than 236 leaves (the most recent inner node of the deepest level that has one), its colours in
// tree order between the 20 system colours, and every pixel mapped to the nearest of all 256
// entries (squared distance, the lowest index winning a tie). No cache, no run, no pruning.
struct PlainReduction {
    std::array<image::Rgb, 256> palette{};
    std::vector<std::uint8_t> indices;
};

class PlainOctree {
public:
    void add(image::Rgb c) {
        Node* n = &root_;
        for (int level = 0; !n->leaf; ++level) {
            const int bit = 7 - level;
            const int child = (((c.r >> bit) & 1) << 2) | (((c.g >> bit) & 1) << 1) | ((c.b >> bit) & 1);
            if (!n->children[child]) {
                n->children[child] = std::make_unique<Node>();
                Node* made = n->children[child].get();
                if (level + 1 == 8) {
                    made->leaf = true;
                    ++leaves_;
                } else {
                    lists_[level + 1].push_back(made);
                }
            }
            n = n->children[child].get();
        }
        n->count += 1;
        n->red += c.r;
        n->green += c.g;
        n->blue += c.b;
        while (leaves_ > 236) merge();
    }
    void colors(std::vector<image::Rgb>& out) const { walk(root_, out); }

private:
    struct Node {
        bool leaf = false;
        std::uint64_t count = 0, red = 0, green = 0, blue = 0;
        std::unique_ptr<Node> children[8];
    };
    void merge() {
        int level = 7;
        while (level > 0 && lists_[level].empty()) --level;
        if (lists_[level].empty()) return;
        Node* n = lists_[level].back();  // the most recently made
        lists_[level].pop_back();
        int k = 0;
        for (std::unique_ptr<Node>& child : n->children) {
            if (!child) continue;
            n->count += child->count;
            n->red += child->red;
            n->green += child->green;
            n->blue += child->blue;
            child.reset();
            ++k;
        }
        n->leaf = true;
        leaves_ -= k - 1;
    }
    static void walk(const Node& n, std::vector<image::Rgb>& out) {
        if (n.leaf) {
            out.push_back(n.count == 0 ? image::Rgb{}
                                       : image::Rgb{static_cast<std::uint8_t>(n.red / n.count),
                                                    static_cast<std::uint8_t>(n.green / n.count),
                                                    static_cast<std::uint8_t>(n.blue / n.count)});
            return;
        }
        for (const std::unique_ptr<Node>& child : n.children)
            if (child) walk(*child, out);
    }
    Node root_;  // level 0, never a leaf made at level 8
    int leaves_ = 0;
    std::vector<Node*> lists_[8];  // inner nodes per level, made before; level 0 is the root's
};

inline PlainReduction ReducePlainly(const image::PixelBuffer& img) {
    PlainOctree tree;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) tree.add(img.pixel(x, y));
    std::vector<image::Rgb> colours;
    tree.colors(colours);
    PlainReduction r;
    for (std::size_t i = 0; i < 10; ++i) {
        r.palette[i] = output::kSystemPaletteColors[i];
        r.palette[246 + i] = output::kSystemPaletteColors[10 + i];
    }
    for (std::size_t i = 0; i < colours.size() && i < 236; ++i) r.palette[10 + i] = colours[i];
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const image::Rgb c = img.pixel(x, y);
            long best = -1;
            int bestIndex = 0;
            for (int i = 0; i < 256; ++i) {
                const image::Rgb& e = r.palette[static_cast<std::size_t>(i)];
                const long d = (long{e.r} - c.r) * (long{e.r} - c.r) + (long{e.g} - c.g) * (long{e.g} - c.g) +
                               (long{e.b} - c.b) * (long{e.b} - c.b);
                if (best < 0 || d < best) {
                    best = d;
                    bestIndex = i;
                }
            }
            r.indices.push_back(static_cast<std::uint8_t>(bestIndex));
        }
    }
    return r;
}

// The GIF as giflib reads it: the frame's colour table is the plain reduction's palette and its
// raster the plain reduction's indices, and the bytes with the cached colour search are those of
// the plain search.
inline std::string CheckGif(const image::PixelBuffer& img, const Bytes& gif, const Bytes& plainSearch) {
    if (gif != plainSearch) return "GIF with the cached colour search differs from the plain one";
    struct Reader {
        const Bytes* bytes;
        std::size_t pos;
    } reader{&gif, 0};
    auto read = [](GifFileType* g, GifByteType* buf, int n) -> int {
        auto* r = static_cast<Reader*>(g->UserData);
        const std::size_t take = std::min(r->bytes->size() - r->pos, static_cast<std::size_t>(n));
        std::copy(r->bytes->begin() + static_cast<std::ptrdiff_t>(r->pos),
                  r->bytes->begin() + static_cast<std::ptrdiff_t>(r->pos + take), buf);
        r->pos += take;
        return static_cast<int>(take);
    };
    int error = 0;
    GifFileType* g = DGifOpen(&reader, read, &error);
    if (!g) return "giflib refused the file";
    std::string failure;
    if (DGifSlurp(g) != GIF_OK || g->ImageCount != 1) {
        failure = "giflib could not read one frame";
    } else {
        const SavedImage& frame = g->SavedImages[0];
        const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : g->SColorMap;
        const PlainReduction plain = ReducePlainly(img);
        if (frame.ImageDesc.Width != img.width() || frame.ImageDesc.Height != img.height())
            failure = "GIF of another size";
        else if (!map || map->ColorCount != 256)
            failure = "GIF without its 256-entry colour table";
        for (int i = 0; failure.empty() && i < 256; ++i) {
            const GifColorType& c = map->Colors[i];
            if (image::Rgb{c.Red, c.Green, c.Blue} != plain.palette[static_cast<std::size_t>(i)])
                failure = "GIF palette entry " + std::to_string(i) + " differs from the plain reduction";
        }
        for (std::size_t i = 0; failure.empty() && i < plain.indices.size(); ++i)
            if (frame.RasterBits[i] != plain.indices[i])
                failure = "GIF pixel " + std::to_string(i % static_cast<std::size_t>(img.width())) + "," +
                          std::to_string(i / static_cast<std::size_t>(img.width())) +
                          " differs from the plain reduction";
    }
    DGifCloseFile(g, &error);
    return failure;
}

// GIF's LZW read back by a decoder of this file's own, strict about the framing: the minimum
// code size the table calls for, sub-blocks of 1 to 255 bytes and one terminator, codes
// least-significant bit first that widen as the table reaches each power of two, an end code
// followed by nothing but zero padding. Returns the indices, or a failure.
inline std::string DecodeLzw(const Bytes& data, int colorCount, std::vector<std::uint8_t>& out) {
    unsigned bits = 1;
    while ((1u << bits) < static_cast<unsigned>(std::max(colorCount, 1))) ++bits;
    const unsigned minCodeSize = std::max(2u, colorCount <= 0 ? 2u : bits);
    if (data.empty() || data[0] != minCodeSize) return "wrong minimum code size";
    Bytes stream;
    std::size_t at = 1;
    for (;;) {
        if (at >= data.size()) return "sub-blocks run past the end";
        const std::size_t n = data[at++];
        if (n == 0) break;
        if (at + n > data.size()) return "sub-block runs past the end";
        stream.insert(stream.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    if (at != data.size()) return "bytes after the block terminator";

    const unsigned clearCode = 1u << minCodeSize, endCode = clearCode + 1;
    // The string table as each string's prefix code and last index, with its first index and
    // length, so a string is written out by walking back from its end.
    std::vector<unsigned> prefix(4096), length(4096);
    std::vector<std::uint8_t> last(4096), first(4096);
    for (unsigned i = 0; i < clearCode; ++i) {
        last[i] = first[i] = static_cast<std::uint8_t>(i);
        length[i] = 1;
    }
    unsigned next = clearCode + 2;
    unsigned width = minCodeSize + 1;
    std::uint64_t bitPos = 0;
    bool havePrevious = false;
    unsigned previous = 0;
    for (;;) {
        if (bitPos + width > stream.size() * 8) return "codes end without the end code";
        unsigned code = 0;
        for (unsigned i = 0; i < width; ++i, ++bitPos)
            code |= ((stream[bitPos / 8] >> (bitPos % 8)) & 1u) << i;
        if (code == clearCode) {
            next = clearCode + 2;
            width = minCodeSize + 1;
            havePrevious = false;
            continue;
        }
        if (code == endCode) break;
        const bool known = code < next && (code < clearCode || code > endCode);
        if (!known && !(code == next && havePrevious))
            return "code " + std::to_string(code) + " beyond the table";
        if (havePrevious && next < 4096) {
            prefix[next] = previous;
            first[next] = first[previous];
            last[next] = known ? first[code] : first[previous];
            length[next] = length[previous] + 1;
            ++next;
        }
        const std::size_t start = out.size();
        out.resize(start + length[code]);
        for (unsigned c = code, i = length[code]; i > 0; c = prefix[c]) out[start + --i] = last[c];
        for (std::size_t i = start; i < out.size(); ++i)
            if (out[i] >= colorCount) return "index beyond the colour table";
        previous = code;
        havePrevious = true;
        if (next == (1u << width) && width < 12) ++width;
    }
    // What is left of the last byte is padding, and no whole byte follows.
    if ((bitPos + 7) / 8 != stream.size()) return "bytes after the end code";
    for (std::uint64_t b = bitPos; b < stream.size() * 8; ++b)
        if ((stream[b / 8] >> (b % 8)) & 1u) return "padding bits set after the end code";
    return {};
}

// The LZW encoder for colour tables below 256 entries, which the writer's own frames (always
// 256) never reach: a raster long enough to fill the string table and clear it, drawn from a
// few colours or all of them, in runs or noise, goes through and comes back unchanged; an index
// beyond the table is refused.
inline std::string CheckLzwRoundTrip(FuzzInput& in) {
    const int colorCount = in.Int(1, 256);
    const std::size_t length = static_cast<std::size_t>(in.Bool() ? in.Int(0, 40) : in.Int(0, 24000));
    const int used = in.Int(1, colorCount);
    const int runs = in.Int(0, 3);  // 0: noise; longer runs of one index as it grows
    const bool beyond = colorCount < 256 && in.Byte() % 8 == 0;
    std::uint64_t state = in.U64() | 1;
    std::vector<std::uint8_t> indices;
    indices.reserve(length);
    while (indices.size() < length) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const auto index = static_cast<std::uint8_t>((state >> 8) % static_cast<std::uint64_t>(used));
        const std::size_t run =
            runs == 0 ? 1 : 1 + static_cast<std::size_t>((state >> 32) % (1u << (2 * runs)));
        indices.insert(indices.end(), std::min(run, length - indices.size()), index);
    }
    if (beyond && !indices.empty())
        indices[static_cast<std::size_t>(in.Range(0, static_cast<std::int64_t>(indices.size()) - 1))] =
            static_cast<std::uint8_t>(in.Int(colorCount, 255));

    static output::LzwEncoder encoder;  // kept from one case to the next, as the writer keeps it
    Bytes encoded;
    try {
        encoder.encode(indices, colorCount, encoded);
    } catch (const Error& e) {
        if (beyond && !indices.empty() && std::string_view(e.what()) == "Color not in color table") return {};
        return "LZW refused a raster: " + std::string(e.what());
    }
    if (beyond && !indices.empty()) return "LZW took an index beyond the colour table";
    std::vector<std::uint8_t> decoded;
    if (std::string f = DecodeLzw(encoded, colorCount, decoded); !f.empty())
        return "LZW of " + std::to_string(indices.size()) + " indices below " + std::to_string(colorCount) +
               " colours: " + f;
    if (decoded != indices)
        return "LZW round trip of " + std::to_string(indices.size()) + " indices below " +
               std::to_string(colorCount) + " colours differs";
    return {};
}

inline void JpegErrorExit(j_common_ptr info) {
    char message[JMSG_LENGTH_MAX];
    info->err->format_message(info, message);
    std::fprintf(stderr, "check failed: libjpeg refused the file: %s\n", message);
    std::abort();
}

inline std::string CheckJpeg(const image::PixelBuffer& img, const Bytes& jpeg, bool flat) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    error.error_exit = JpegErrorExit;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    std::string failure;
    if (info.output_width != static_cast<JDIMENSION>(img.width()) ||
        info.output_height != static_cast<JDIMENSION>(img.height()) || info.output_components != 3)
        failure = "JPEG of another size";
    Bytes row(static_cast<std::size_t>(info.output_width) * 3);
    const image::Rgb expected = img.pixel(0, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        // A flat picture survives any quality within a few levels.
        for (std::size_t i = 0; flat && failure.empty() && i < row.size(); i += 3) {
            const int d = std::abs(row[i] - expected.r) + std::abs(row[i + 1] - expected.g) +
                          std::abs(row[i + 2] - expected.b);
            if (d > 12) failure = "flat JPEG of another colour";
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return failure;
}

inline std::string FuzzImageWriters(FuzzInput& in) {
    static const std::vector<int> depths = {32, 24, 16, 8, 4, 1};
    const int bpp = in.Pick(depths);
    const int width = in.Int(1, 48);
    const int height = in.Int(1, 10);
    image::PixelBuffer img(width, height, bpp);
    const int fill = in.Byte() % 4;
    const bool flat = fill == 0;
    if (flat) {
        std::fill(img.data(), img.data() + img.sizeBytes(), in.Byte());
    } else if (fill == 1 && bpp >= 16) {
        // Pixels from a few colours, from one up to past the 236 the palette holds: the octree
        // keeps them all exactly or has to merge.
        const std::size_t pixelBytes = static_cast<std::size_t>(bpp / 8);
        std::vector<std::uint8_t> colours(static_cast<std::size_t>(in.Int(1, 300)) * pixelBytes);
        for (std::uint8_t& b : colours) b = in.Byte();
        std::uint32_t pick = static_cast<std::uint32_t>(in.U64());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                pick = pick * 1664525u + 1013904223u;
                const std::size_t c = (pick >> 8) % (colours.size() / pixelBytes);
                std::copy_n(colours.begin() + static_cast<std::ptrdiff_t>(c * pixelBytes), pixelBytes,
                            img.row(y) + static_cast<std::size_t>(x) * pixelBytes);
            }
        }
    } else {
        for (std::size_t i = 0; i < img.sizeBytes(); ++i) img.data()[i] = in.Byte();
    }
    if (bpp == 16 || bpp == 32) {
        switch (in.Byte() % 6) {
            case 0:
                break;  // the depth's usual layout
            case 1:
                img.masks() = {0, 0, 0, false};
                break;
            case 2:
                img.masks() = {0, 0, 0, true};
                break;
            case 3:
                img.masks() = bpp == 16
                                  ? image::PixelBuffer::Masks{0xF800u, 0x07E0u, 0x001Fu, true}
                                  : image::PixelBuffer::Masks{0x000000FFu, 0x0000FF00u, 0x00FF0000u, true};
                break;
            case 4: {
                const std::uint32_t limit = bpp == 16 ? 0xFFFFu : 0xFFFFFFFFu;
                const std::uint32_t r = static_cast<std::uint32_t>(in.U64()) & limit;
                const std::uint32_t g = static_cast<std::uint32_t>(in.U64()) & limit;
                const std::uint32_t b = static_cast<std::uint32_t>(in.U64()) & limit;
                img.masks() = {r, g, b, in.Bool()};
                break;
            }
            default:
                img.masks().bitFields = true;
                break;
        }
    }
    if (img.indexed()) {
        img.palette().resize(static_cast<std::size_t>(in.Int(0, 1 << bpp)));
        for (image::Rgb& c : img.palette()) c = {in.Byte(), in.Byte(), in.Byte()};
    }
    const int quality = in.Int(60, 100);
    // The JPEG check wants one colour everywhere; indexed bytes are several pixels each.
    const bool flatColour = flat && bpp >= 16;

    io::VectorSink png, bmp, gif, gifPlain, jpeg;
    output::WritePng(img, png);
    output::WriteBmp(img, bmp);
    // Kept from one case to the next, as the program keeps its writer between captures.
    static output::GifWriter cached, plain;
    cached.write(img, gif);
    plain.write(img, gifPlain, output::ColorSearch::Plain);
    output::WriteJpeg(img, quality, jpeg);
    if (std::string f = CheckPng(img, png.bytes); !f.empty()) return f;
    if (std::string f = CheckBmp(img, bmp.bytes); !f.empty()) return f;
    if (std::string f = CheckGif(img, gif.bytes, gifPlain.bytes); !f.empty()) return f;
    if (std::string f = CheckJpeg(img, jpeg.bytes, flatColour); !f.empty()) return f;
    return CheckLzwRoundTrip(in);
}

}  // namespace tivolen::fuzz
