#pragma once
// GIF 87a writer: one frame, no global colour table, the frame's own 256-entry table, LZW
// compressed index data in 255-byte sub-blocks. A capture is reduced to 256 colours first
// (gif_quantizer.h).
#include <cstdint>
#include <span>
#include <vector>

#include "core/image/pixel_buffer.h"
#include "core/io/byte_sink.h"
#include "core/output/gif_quantizer.h"

namespace tivolen::output {

// The GIF variable-length-code LZW encoder. The string table is a small open-addressing hash
// table (64 KB, so it stays in the first-level cache) holding at most 3837 strings.
class LzwEncoder {
public:
    LzwEncoder();

    // Appends the compressed form of `indices` for a colour table of `colorCount` entries:
    // the minimum code size byte, the data sub-blocks and the block terminator 00.
    // An index at or above colorCount throws "Color not in color table".
    void encode(std::span<const std::uint8_t> indices, int colorCount, std::vector<std::uint8_t>& out);

private:
    void writeCode(unsigned code);
    void clear();
    void putByte(std::uint8_t b);

    // Each slot: the string's key (prefix code * 256 + pixel, 20 bits) shifted left by 12,
    // with its code in the low 12 bits; all ones marks an empty slot (it would need prefix
    // code 4095, which is never given out).
    static constexpr int kTableBits = 14;
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::vector<std::uint32_t> table_;

    std::vector<std::uint8_t>* out_ = nullptr;
    std::size_t blockStart_ = 0;  // position of the current sub-block's length byte
    unsigned blockLength_ = 0;    // 0: no sub-block open

    unsigned minCodeSize_ = 8;
    unsigned clearCode_ = 256;
    unsigned width_ = 9;
    unsigned limit_ = 511;
    unsigned nextCode_ = 258;
    bool clearFlag_ = false;
    std::uint64_t bits_ = 0;
    unsigned bitCount_ = 0;
};

// Writes whole GIF files, keeping its buffers (reduction, string table, file bytes) between
// calls, as repeated captures do.
class GifWriter {
public:
    // Reduces `image` (any depth) to 256 colours and writes it. An empty image gives the
    // 14-byte file with no frame.
    void write(const image::PixelBuffer& image, io::ByteSink& sink, ColorSearch search = ColorSearch::Cached);
    // Writes an already reduced picture.
    void write(const IndexedImage& image, io::ByteSink& sink);

private:
    void build(const IndexedImage& image);

    GifColorReducer reducer_;
    IndexedImage indexed_;
    LzwEncoder lzw_;
    std::vector<std::uint8_t> file_;
};

void WriteGif(const image::PixelBuffer& image, io::ByteSink& sink);
void WriteGif(const IndexedImage& image, io::ByteSink& sink);

}  // namespace tivolen::output
