#include "core/output/gif_writer.h"

#include <algorithm>
#include <cstring>

#include "core/error.h"

namespace tivolen::output {

namespace {

constexpr unsigned kMaxCodeWidth = 12;
// A string is never given code 4095: on reaching it the encoder clears instead.
constexpr unsigned kLastFreeCode = 4095;

// Bits per pixel of a colour table of n entries: 0 for none, else the smallest b >= 1 with
// 2^b >= n.
unsigned TableBits(std::size_t n) {
    if (n == 0) return 0;
    unsigned b = 1;
    while ((std::size_t{1} << b) < n) ++b;
    return b;
}

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

}  // namespace

// ---- LZW -------------------------------------------------------------------------------------

LzwEncoder::LzwEncoder() : table_(std::size_t{1} << kTableBits, kEmpty) {}

void LzwEncoder::putByte(std::uint8_t b) {
    // Sub-blocks of up to 255 bytes, each after its length byte; a block is opened only when
    // a byte arrives for it, so no empty block is ever written.
    std::vector<std::uint8_t>& out = *out_;
    if (blockLength_ == 0) {
        blockStart_ = out.size();
        out.push_back(0);
    }
    out.push_back(b);
    if (++blockLength_ == 255) {
        out[blockStart_] = 255;
        blockLength_ = 0;
    }
}

void LzwEncoder::writeCode(unsigned code) {
    // Least significant bit first: each code goes above the bits already waiting.
    bits_ |= std::uint64_t{code} << bitCount_;
    bitCount_ += width_;
    while (bitCount_ >= 8) {
        putByte(static_cast<std::uint8_t>(bits_));
        bits_ >>= 8;
        bitCount_ -= 8;
    }
    // The width follows the table one code late, exactly as a decoder widens when its own
    // table (one entry behind ours) reaches 2^width entries.
    if (clearFlag_) {
        width_ = minCodeSize_ + 1;
        limit_ = (1u << width_) - 1;
        clearFlag_ = false;
    } else if (nextCode_ > limit_) {
        ++width_;
        limit_ = width_ == kMaxCodeWidth ? (1u << kMaxCodeWidth) : (1u << width_) - 1;
    }
}

void LzwEncoder::clear() {
    clearFlag_ = true;
    writeCode(clearCode_);  // at the width in force, up to 12 bits
    std::fill(table_.begin(), table_.end(), kEmpty);
    nextCode_ = clearCode_ + 2;
}

void LzwEncoder::encode(std::span<const std::uint8_t> indices, int colorCount,
                        std::vector<std::uint8_t>& out) {
    minCodeSize_ = std::max(2u, TableBits(colorCount < 0 ? 0 : static_cast<std::size_t>(colorCount)));
    out.push_back(static_cast<std::uint8_t>(minCodeSize_));
    out_ = &out;
    blockLength_ = 0;
    clearCode_ = 1u << minCodeSize_;
    const unsigned endCode = clearCode_ + 1;
    width_ = minCodeSize_ + 1;
    limit_ = (1u << width_) - 1;
    clearFlag_ = false;
    bits_ = 0;
    bitCount_ = 0;

    if (!indices.empty()) {
        const unsigned colours = static_cast<unsigned>(std::max(colorCount, 0));
        if (colours < 256) {
            const auto largest = *std::max_element(indices.begin(), indices.end());
            if (largest >= colours) throw Error("Color not in color table");
        }
        clear();
        unsigned prefix = indices[0];
        const std::uint8_t* p = indices.data() + 1;
        const std::uint8_t* const end = indices.data() + indices.size();
        constexpr std::uint32_t kMask = (1u << kTableBits) - 1;
        std::uint32_t* const table = table_.data();
        for (; p != end; ++p) {
            const std::uint32_t key = (prefix << 8) | *p;
            std::uint32_t slot = (key * 0x9E3779B1u) >> (32 - kTableBits);
            std::uint32_t e;
            while ((e = table[slot]) != kEmpty && (e >> 12) != key) slot = (slot + 1) & kMask;
            if (e != kEmpty) {
                prefix = e & 0xFFF;
                continue;
            }
            writeCode(prefix);
            prefix = *p;
            if (nextCode_ >= kLastFreeCode) {
                clear();
            } else {
                table[slot] = (key << 12) | nextCode_++;
            }
        }
        writeCode(prefix);
    } else {
        clear();
    }
    writeCode(endCode);
    if (bitCount_ > 0) putByte(static_cast<std::uint8_t>(bits_));  // unused high bits are 0
    bits_ = 0;
    bitCount_ = 0;
    if (blockLength_ != 0) out[blockStart_] = static_cast<std::uint8_t>(blockLength_);
    blockLength_ = 0;
    out.push_back(0);  // block terminator
    out_ = nullptr;
}

// ---- file ------------------------------------------------------------------------------------

namespace {

// The format's sizes are 16-bit fields.
void CheckGifSize(int width, int height) {
    if (width > 0xFFFF || height > 0xFFFF) throw Error("Image too large for GIF");
}

}  // namespace

void GifWriter::build(const IndexedImage& image) {
    file_.clear();
    const bool empty = image.width <= 0 || image.height <= 0;
    const unsigned w = empty ? 0u : static_cast<unsigned>(image.width);
    const unsigned h = empty ? 0u : static_cast<unsigned>(image.height);
    CheckGifSize(image.width, image.height);
    if (!empty && image.indices.size() != std::size_t{w} * h)
        throw Error("GIF index data does not match its size");

    // Every frame carries the full 256-entry table; there is no global table.
    const unsigned frameBits = TableBits(image.palette.size());

    static constexpr std::uint8_t kSignature[] = {'G', 'I', 'F', '8', '7', 'a'};
    file_.insert(file_.end(), std::begin(kSignature), std::end(kSignature));

    // Logical screen descriptor. The colour resolution and the size code come from the largest
    // table in the file (the frame's, 8 bits), with no global table flag: 0x77.
    Put16(file_, w);
    Put16(file_, h);
    const unsigned resolution = frameBits - 1;
    file_.push_back(static_cast<std::uint8_t>(((resolution << 4) & 0x70) | ((frameBits - 1) & 0x07)));
    file_.push_back(0);  // background colour index
    file_.push_back(0);  // pixel proportions: not given (square)

    if (!empty) {
        // Image descriptor: at 0,0, local table present, not interlaced, not sorted.
        file_.push_back(0x2C);
        Put16(file_, 0);
        Put16(file_, 0);
        Put16(file_, w);
        Put16(file_, h);
        file_.push_back(static_cast<std::uint8_t>(0x80 | ((frameBits - 1) & 0x07)));
        for (const image::Rgb& c : image.palette) {
            file_.push_back(c.r);
            file_.push_back(c.g);
            file_.push_back(c.b);
        }
        // Pad the table to a power of two (never needed with 256 entries).
        for (std::size_t i = image.palette.size(); i < (std::size_t{1} << frameBits); ++i) {
            file_.insert(file_.end(), 3, std::uint8_t{0});
        }
        lzw_.encode(image.indices, static_cast<int>(image.palette.size()), file_);
    }
    file_.push_back(0x3B);  // trailer
}

void GifWriter::write(const IndexedImage& image, io::ByteSink& sink) {
    build(image);
    sink.write(file_.data(), file_.size());
}

void GifWriter::write(const image::PixelBuffer& image, io::ByteSink& sink, ColorSearch search) {
    // Before the reduction, which would otherwise spend a pass over a picture of any size and
    // an index per pixel only to be refused.
    CheckGifSize(image.width(), image.height());
    reducer_.reduce(image, indexed_, search);
    write(indexed_, sink);
}

void WriteGif(const image::PixelBuffer& image, io::ByteSink& sink) {
    GifWriter writer;
    writer.write(image, sink);
}

void WriteGif(const IndexedImage& image, io::ByteSink& sink) {
    GifWriter writer;
    writer.write(image, sink);
}

}  // namespace tivolen::output
