#pragma once
// The image writers against independent decoders: every depth, odd widths, palettes shorter
// than the depth allows, and channel masks that are the default, missing altogether, or any
// bits at all. What a decoder reads back must be what PixelBuffer::pixel() says the picture
// is: exactly for PNG and BMP, within the file's own palette for GIF (whose cached colour
// search must also give the very bytes of the plain one), and with the right size and, for a
// flat picture, the right colour for JPEG.
//
// Needs libpng, giflib and libjpeg (the first two only as decoders in tests).
#include <cstdio>  // before jpeglib.h, which uses FILE without including it
#include <cstdlib>
#include <string>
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
        if (frame.ImageDesc.Width != img.width() || frame.ImageDesc.Height != img.height())
            failure = "GIF of another size";
        else if (!map)
            failure = "GIF without a colour table";
        for (int i = 0; failure.empty() && i < img.width() * img.height(); ++i)
            if (frame.RasterBits[i] >= map->ColorCount) failure = "GIF index beyond its colour table";
    }
    DGifCloseFile(g, &error);
    return failure;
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
    const bool flat = in.Byte() % 4 == 0;
    if (flat) {
        std::fill(img.data(), img.data() + img.sizeBytes(), in.Byte());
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
    return CheckJpeg(img, jpeg.bytes, flatColour);
}

}  // namespace tivolen::fuzz
