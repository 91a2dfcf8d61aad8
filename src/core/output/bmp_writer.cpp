#include "core/output/bmp_writer.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "core/error.h"

namespace tivolen::output {
namespace {

using image::PixelBuffer;

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitFields = 3;

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFFu);
    Put16(out, v >> 16);
}

// The masks a reader assumes for BI_RGB: 5-5-5 in 16 bits, 8-8-8 in the low bytes of 32 bits.
bool IsImpliedLayout(const PixelBuffer::Masks& m, int bpp) {
    if (bpp == 16) return m.red == 0x7C00u && m.green == 0x03E0u && m.blue == 0x001Fu;
    return m.red == 0x00FF0000u && m.green == 0x0000FF00u && m.blue == 0x000000FFu;
}

}  // namespace

void WriteBmp(const PixelBuffer& image, io::ByteSink& sink) {
    if (image.empty()) return;

    const int bpp = image.bitsPerPixel();
    const auto height = static_cast<std::uint32_t>(image.height());

    // Bit fields are written when the image says so, and also when its masks are not the
    // layout BI_RGB implies: describing such pixels as BI_RGB would change their colours. The
    // masks are the ones every other writer reads the pixels with.
    const PixelBuffer::Masks masks = image.pixelMasks();
    const bool bitFields = (bpp == 16 || bpp == 32) && (masks.bitFields || !IsImpliedLayout(masks, bpp));

    // Colour table: the image's own entries, at most 2^depth. An indexed image that brings no
    // table at all gets a black one of full size, so that readers never take pixels for colours.
    std::size_t colours = 0;
    if (image.indexed()) {
        const std::size_t full = std::size_t{1} << bpp;
        colours = image.palette().size() < full ? image.palette().size() : full;
        if (colours == 0) colours = full;
    }

    const std::uint64_t headerSize = 40 + (bitFields ? 12 : 0) + 4 * colours;
    const std::uint64_t imageSize = static_cast<std::uint64_t>(image.stride()) * height;
    const std::uint64_t fileSize = 14 + headerSize + imageSize;
    if (fileSize > std::numeric_limits<std::uint32_t>::max()) throw Error("Bitmap image is not valid");

    std::vector<std::uint8_t> head;
    head.reserve(static_cast<std::size_t>(14 + headerSize));
    head.push_back('B');
    head.push_back('M');
    Put32(head, static_cast<std::uint32_t>(fileSize));
    Put32(head, 0);  // two reserved words
    Put32(head, static_cast<std::uint32_t>(14 + headerSize));
    Put32(head, 40);
    Put32(head, static_cast<std::uint32_t>(image.width()));
    Put32(head, height);  // positive: bottom row first
    Put16(head, 1);
    Put16(head, static_cast<std::uint32_t>(bpp));
    Put32(head, bitFields ? kBiBitFields : kBiRgb);
    Put32(head, static_cast<std::uint32_t>(imageSize));
    Put32(head, 0);  // pixels per metre, horizontally
    Put32(head, 0);  // and vertically: unknown
    Put32(head, static_cast<std::uint32_t>(colours));
    Put32(head, 0);  // all colours important
    if (bitFields) {
        Put32(head, masks.red);
        Put32(head, masks.green);
        Put32(head, masks.blue);
    }
    for (std::size_t i = 0; i < colours; ++i) {
        const image::Rgb c = i < image.palette().size() ? image.palette()[i] : image::Rgb{};
        head.push_back(c.b);
        head.push_back(c.g);
        head.push_back(c.r);
        head.push_back(0);
    }
    sink.write(head.data(), head.size());

    // The buffer already has the file's row layout, padding included; only the order flips.
    for (int y = image.height() - 1; y >= 0; --y) sink.write(image.row(y), image.stride());
}

}  // namespace tivolen::output
