#include "core/output/png_writer.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"

namespace tivolen::output {
namespace {

using image::PixelBuffer;

constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kFilterSub = 1;

void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// A chunk is assembled in place: 8 bytes of length and type in front of the data and 4 bytes of
// CRC behind it, so each chunk reaches the sink in a single write. frame must hold 12 + n bytes
// with the data already at frame + 8.
void WriteFramedChunk(io::ByteSink& sink, const char* type, std::uint8_t* frame, std::size_t n) {
    PutU32(frame, static_cast<std::uint32_t>(n));
    std::memcpy(frame + 4, type, 4);
    const uLong crc = crc32(0L, frame + 4, static_cast<uInt>(n + 4));
    PutU32(frame + 8 + n, static_cast<std::uint32_t>(crc));
    sink.write(frame, n + 12);
}

void WriteSmallChunk(io::ByteSink& sink, const char* type, const std::uint8_t* data, std::size_t n) {
    std::vector<std::uint8_t> frame(n + 12);
    if (n != 0) std::memcpy(frame.data() + 8, data, n);
    WriteFramedChunk(sink, type, frame.data(), n);
}

// zlib only fails here on exhausted memory or a broken stream state, neither of which the user
// can act on beyond seeing that the file was not written.
[[noreturn]] void ThrowZlibError(int rc) {
    if (rc == Z_MEM_ERROR) throw Error("Out of memory");
    std::string message = "zlib error ";
    message += std::to_string(rc);
    throw Error(message);
}

// Owns the deflate state so that a sink failure in the middle of the image data cannot leak it.
class Deflater {
public:
    Deflater() {
        std::memset(&stream_, 0, sizeof stream_);
        const int rc = deflateInit2(&stream_, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK) ThrowZlibError(rc);
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    z_stream& stream() { return stream_; }

private:
    z_stream stream_;
};

// Feeds the compressor and cuts its output into IDAT chunks. The output area is the data part of
// one chunk frame, so a full buffer becomes a chunk without copying.
class IdatWriter {
public:
    explicit IdatWriter(io::ByteSink& sink) : sink_(sink), frame_(kPngMaxIdatSize + 12) { rewind(); }

    void compress(const std::uint8_t* data, std::size_t n) {
        z_stream& s = deflater_.stream();
        s.next_in = const_cast<Bytef*>(data);
        s.avail_in = static_cast<uInt>(n);
        while (s.avail_in != 0) {
            check(deflate(&s, Z_NO_FLUSH));
            if (s.avail_out == 0) emitFull();
        }
    }

    void finish() {
        z_stream& s = deflater_.stream();
        for (;;) {
            const int rc = deflate(&s, Z_FINISH);
            check(rc);
            if (s.avail_out == 0) emitFull();
            if (rc == Z_STREAM_END) break;
        }
        // The tail is 1 to 65535 bytes, or nothing when the stream ended exactly on a chunk
        // boundary: an empty IDAT would be legal but pointless.
        const std::size_t used = kPngMaxIdatSize - s.avail_out;
        if (used != 0) WriteFramedChunk(sink_, "IDAT", frame_.data(), used);
    }

private:
    void rewind() {
        z_stream& s = deflater_.stream();
        s.next_out = frame_.data() + 8;
        s.avail_out = static_cast<uInt>(kPngMaxIdatSize);
    }
    void emitFull() {
        WriteFramedChunk(sink_, "IDAT", frame_.data(), kPngMaxIdatSize);
        rewind();
    }
    static void check(int rc) {
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) ThrowZlibError(rc);
    }

    io::ByteSink& sink_;
    Deflater deflater_;
    std::vector<std::uint8_t> frame_;
};

// Sub filter: each byte minus the byte one whole pixel (offset bytes) to its left.
void FilterSub(const std::uint8_t* raw, std::size_t n, std::size_t offset, std::uint8_t* out) {
    const std::size_t head = n < offset ? n : offset;
    std::memcpy(out, raw, head);
    for (std::size_t i = head; i < n; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - raw[i - offset]);
}

}  // namespace

void WritePng(const PixelBuffer& image, io::ByteSink& sink) {
    if (image.empty()) return;

    const int bpp = image.bitsPerPixel();
    const bool truecolour = bpp >= 16;
    const int width = image.width();
    const int height = image.height();
    const std::size_t rowBytes = truecolour ? 3 * static_cast<std::size_t>(width)
                                            : (static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp) + 7) / 8;

    sink.write(kSignature, sizeof kSignature);

    std::uint8_t ihdr[13];
    PutU32(ihdr, static_cast<std::uint32_t>(width));
    PutU32(ihdr + 4, static_cast<std::uint32_t>(height));
    ihdr[8] = static_cast<std::uint8_t>(truecolour ? 8 : bpp);
    ihdr[9] = truecolour ? 2 : 3;
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (of which only Sub is used)
    ihdr[12] = 0;  // no interlace
    WriteSmallChunk(sink, "IHDR", ihdr, sizeof ihdr);

    if (!truecolour) {
        // Always the full 2^depth entries; a shorter colour table is padded with black.
        const std::size_t entries = std::size_t{1} << bpp;
        std::vector<std::uint8_t> plte(3 * entries, 0);
        const auto& palette = image.palette();
        for (std::size_t i = 0; i < entries && i < palette.size(); ++i) {
            plte[3 * i] = palette[i].r;
            plte[3 * i + 1] = palette[i].g;
            plte[3 * i + 2] = palette[i].b;
        }
        WriteSmallChunk(sink, "PLTE", plte.data(), plte.size());
    }

    IdatWriter idat(sink);
    // filtered[0] is the row's filter type byte, so each row goes to the compressor in one call.
    // Converting a row and filtering it in two simple passes over a cached row is faster than
    // one interleaved pass: the filter loop vectorises. Either is a few percent of deflate.
    std::vector<std::uint8_t> filtered(rowBytes + 1);
    filtered[0] = kFilterSub;
    std::vector<std::uint8_t> raw(truecolour ? rowBytes : 0);

    for (int y = 0; y < height; ++y) {
        if (truecolour) {
            image::RowToRgb(image, y, raw.data());
            FilterSub(raw.data(), rowBytes, 3, filtered.data() + 1);
        } else {
            FilterSub(image.row(y), rowBytes, 1, filtered.data() + 1);
        }
        idat.compress(filtered.data(), filtered.size());
    }
    idat.finish();

    static const std::uint8_t kIend[12] = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    sink.write(kIend, sizeof kIend);
}

}  // namespace tivolen::output
