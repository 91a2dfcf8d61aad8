// The PNG check of an upload: chunks, CRCs, the image data inflated and filtered, the preview.
#include "server/warehouse/png_check.h"

#include <isa-l/igzip_lib.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/failure.h"
#include "core/image/pixel_buffer.h"
#include "core/io/byte_sink.h"
#include "core/output/png_writer.h"

namespace tivolen::server {

namespace {

struct CtxFree {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// Box-filters the top of the image into the preview as rows arrive.
class PreviewBuilder {
public:
    PreviewBuilder(std::uint32_t width, std::uint32_t height) : srcWidth_(width) {
        outWidth_ = std::min(width, kPreviewMaxWidth);
        const std::uint64_t scaledHeight =
            std::max<std::uint64_t>(1, static_cast<std::uint64_t>(height) * outWidth_ / width);
        outHeight_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(scaledHeight, outWidth_));
        // Source rows that make up the preview's height at the preview's scale.
        srcRows_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            height, (static_cast<std::uint64_t>(outHeight_) * width + outWidth_ - 1) / outWidth_));
        srcRows_ = std::max<std::uint32_t>(srcRows_, 1);
        image_ = image::PixelBuffer(static_cast<int>(outWidth_), static_cast<int>(outHeight_), 24);
        sum_.assign(static_cast<std::size_t>(outWidth_) * 3, 0);
        count_.assign(outWidth_, 0);
        xmap_.resize(width);
        for (std::uint32_t x = 0; x < width; ++x)
            xmap_[x] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * outWidth_ / width);
    }

    bool wants(std::uint32_t y) const { return y < srcRows_; }

    void addRow(std::uint32_t y, const std::uint8_t* rgb) {
        const std::uint32_t oy =
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * outHeight_ / srcRows_);
        if (oy != currentRow_) {
            flush();
            currentRow_ = oy;
        }
        for (std::uint32_t x = 0; x < srcWidth_; ++x) {
            const std::uint32_t ox = xmap_[x];
            sum_[ox * 3] += rgb[x * 3];
            sum_[ox * 3 + 1] += rgb[x * 3 + 1];
            sum_[ox * 3 + 2] += rgb[x * 3 + 2];
            ++count_[ox];
        }
    }

    std::string finish() {
        flush();
        // Rows no source row reached (interlaced images give only every other row) copy the one above.
        for (std::uint32_t y = 0; y < outHeight_; ++y) {
            if (y < filled_.size() && filled_[y]) continue;
            if (y > 0)
                std::copy_n(image_.row(static_cast<int>(y - 1)), image_.stride(),
                            image_.row(static_cast<int>(y)));
        }
        io::VectorSink sink;
        output::WritePng(image_, sink);
        return std::string(sink.bytes.begin(), sink.bytes.end());
    }

private:
    void flush() {
        if (currentRow_ >= outHeight_) return;
        bool any = false;
        std::uint8_t* out = image_.row(static_cast<int>(currentRow_));
        for (std::uint32_t x = 0; x < outWidth_; ++x) {
            if (count_[x] == 0) continue;
            any = true;
            // The pixel buffer's 24-bit rows are blue, green, red.
            out[x * 3 + 2] = static_cast<std::uint8_t>(sum_[x * 3] / count_[x]);
            out[x * 3 + 1] = static_cast<std::uint8_t>(sum_[x * 3 + 1] / count_[x]);
            out[x * 3] = static_cast<std::uint8_t>(sum_[x * 3 + 2] / count_[x]);
        }
        if (any) {
            if (filled_.size() <= currentRow_) filled_.resize(currentRow_ + 1, false);
            filled_[currentRow_] = true;
        }
        std::fill(sum_.begin(), sum_.end(), 0);
        std::fill(count_.begin(), count_.end(), 0);
    }

    std::uint32_t srcWidth_;
    std::uint32_t outWidth_ = 0;
    std::uint32_t outHeight_ = 0;
    std::uint32_t srcRows_ = 0;
    std::uint32_t currentRow_ = 0;
    image::PixelBuffer image_;
    std::vector<std::uint32_t> sum_;
    std::vector<std::uint32_t> count_;
    std::vector<std::uint32_t> xmap_;
    std::vector<bool> filled_;
};

PngCheck Check(spng_ctx* ctx, const PngLimits& limits, bool makePreview) {
    PngCheck result;
    auto failed = [&](int rc) {
        result.outcome = PngCheck::Outcome::NotPng;
        result.error = spng_strerror(rc);
        result.preview.clear();
        return result;
    };
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    // Above the upload check's own limits, which count less than libspng's bookkeeping (it
    // charges each text chunk its list entry, each sPLT entry its structure): what the upload
    // check let in never stops the preview at a limit.
    spng_set_chunk_limits(ctx, 2 * limits.maxChunkBytes, 4 * limits.maxChunkCache);
    spng_set_option(ctx, SPNG_CHUNK_COUNT_LIMIT, static_cast<int>(4 * limits.maxAncillaryChunks));
    // The size check below gives its own answer; libspng's own limit only has to let it through.
    spng_set_image_limits(ctx, 0x7fffffff, 0x7fffffff);

    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx, &ihdr)) return failed(rc);
    result.width = ihdr.width;
    result.height = ihdr.height;
    if (static_cast<std::uint64_t>(ihdr.width) * ihdr.height > limits.maxPixels ||
        ihdr.width > limits.maxWidth || ihdr.height > limits.maxHeight) {
        result.outcome = PngCheck::Outcome::TooManyPixels;
        return result;
    }
    // An interlaced image gives its top rows only in its last pass, after three quarters of all
    // its data: a large one would cost its preview what the whole image costs. Captures are
    // never interlaced; such an image goes without a preview.
    if (makePreview && ihdr.interlace_method != 0 &&
        static_cast<std::uint64_t>(ihdr.width) * ihdr.height > limits.maxInterlacedPreviewPixels) {
        result.outcome = PngCheck::Outcome::NotPng;
        result.error = "interlaced image too large for a preview";
        return result;
    }

    // Validation alone decodes to the file's own format (no conversion); the preview needs RGB.
    const int format = makePreview ? SPNG_FMT_RGB8 : SPNG_FMT_PNG;
    std::size_t imageSize = 0;
    if (int rc = spng_decoded_image_size(ctx, format, &imageSize)) return failed(rc);
    if (int rc = spng_decode_image(ctx, nullptr, 0, format, SPNG_DECODE_PROGRESSIVE)) return failed(rc);
    const std::size_t rowBytes = imageSize / ihdr.height;
    std::vector<std::uint8_t> row(rowBytes);
    std::unique_ptr<PreviewBuilder> preview;
    if (makePreview) preview = std::make_unique<PreviewBuilder>(ihdr.width, ihdr.height);

    for (;;) {
        spng_row_info info{};
        int rc = spng_get_row_info(ctx, &info);
        if (rc == SPNG_EOI) break;
        if (rc) return failed(rc);
        rc = spng_decode_row(ctx, row.data(), row.size());
        const bool usable = ihdr.interlace_method == 0 || info.pass == 6;
        if (preview && usable && preview->wants(info.row_num)) preview->addRow(info.row_num, row.data());
        if (rc == SPNG_EOI) break;
        if (rc) return failed(rc);
        // The preview is the top of the image: the rows below it, and the chunks after the image
        // data, cost time (a tall capture's rows, a text bomb at the end) and change nothing. The
        // upload check has seen them whole. Interlaced images give the preview pass 7's rows only,
        // every other one.
        if (preview && usable && !preview->wants(info.row_num + (ihdr.interlace_method ? 2 : 1))) {
            result.outcome = PngCheck::Outcome::Valid;
            result.preview = preview->finish();
            return result;
        }
    }
    // The chunks after the image data, up to IEND, with their CRCs.
    if (int rc = spng_decode_chunks(ctx)) return failed(rc);

    result.outcome = PngCheck::Outcome::Valid;
    if (preview) result.preview = preview->finish();
    return result;
}

// ---- validation without pixels ----
// Whether an upload is a whole PNG needs every chunk's CRC, a zlib stream that inflates to
// exactly the rows the header promises (with its Adler-32), and a known filter type at the
// start of each row. Undoing the filters cannot fail, so it is skipped: that, and ISA-L's
// inflater instead of zlib's, make this about three times cheaper than a libspng decode.

std::uint32_t Be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool IsLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool ChunkIs(const unsigned char* type, const char* name) {
    return std::memcmp(type, name, 4) == 0;
}

}  // namespace

bool IsMetadataChunk(const unsigned char* type) {
    for (const char* name : {"tEXt", "zTXt", "iTXt", "tIME", "eXIf"})
        if (ChunkIs(type, name)) return true;
    return false;
}

namespace {

// Where the rows start in the inflated stream: one filter byte, then rowBytes of pixels, per
// row of each Adam7 pass (one pass, the whole image, when not interlaced).
class RowWalker {
public:
    RowWalker(std::uint32_t width, std::uint32_t height, unsigned bitsPerPixel, bool interlaced)
        : width_(width), height_(height), bits_(bitsPerPixel), interlaced_(interlaced) {
        pass_ = interlaced ? -1 : 6;
        if (interlaced) {
            nextPass();
        } else {
            passRowBytes_ = RowBytes(width);
            rowsLeft_ = height;
        }
    }

    // Total bytes the stream must inflate to.
    std::uint64_t total() const {
        if (!interlaced_) return static_cast<std::uint64_t>(height_) * (1 + RowBytes(width_));
        std::uint64_t sum = 0;
        for (int p = 0; p < 7; ++p) {
            const auto [w, h] = PassSize(p);
            if (w && h) sum += static_cast<std::uint64_t>(h) * (1 + RowBytes(w));
        }
        return sum;
    }

    // Checks the filter bytes in the next piece of the stream; false on an unknown filter.
    bool feed(const unsigned char* data, std::size_t n) {
        while (n > 0 && rowsLeft_ > 0) {
            if (skip_ == 0) {
                if (data[0] > 4) return false;
                skip_ = 1 + passRowBytes_;
            }
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, n));
            skip_ -= step;
            data += step;
            n -= step;
            if (skip_ == 0 && --rowsLeft_ == 0 && interlaced_) nextPass();
        }
        return true;
    }

private:
    std::uint64_t RowBytes(std::uint32_t w) const { return (static_cast<std::uint64_t>(w) * bits_ + 7) / 8; }

    std::pair<std::uint32_t, std::uint32_t> PassSize(int p) const {
        static constexpr std::array<int, 7> x0{0, 4, 0, 2, 0, 1, 0}, dx{8, 8, 4, 4, 2, 2, 1};
        static constexpr std::array<int, 7> y0{0, 0, 4, 0, 2, 0, 1}, dy{8, 8, 8, 4, 4, 2, 2};
        const std::uint32_t w =
            width_ > static_cast<std::uint32_t>(x0[p]) ? (width_ - x0[p] + dx[p] - 1) / dx[p] : 0;
        const std::uint32_t h =
            height_ > static_cast<std::uint32_t>(y0[p]) ? (height_ - y0[p] + dy[p] - 1) / dy[p] : 0;
        return {w, h};
    }

    void nextPass() {
        while (++pass_ < 7) {
            const auto [w, h] = PassSize(pass_);
            if (w && h) {
                passRowBytes_ = RowBytes(w);
                rowsLeft_ = h;
                return;
            }
        }
    }

    std::uint32_t width_, height_;
    unsigned bits_;
    bool interlaced_;
    int pass_;
    std::uint64_t passRowBytes_ = 0;
    std::uint64_t rowsLeft_ = 0;
    std::uint64_t skip_ = 0;
};

struct InflateFree {
    void operator()(inflate_state* s) const { delete s; }
};

// A zlib header zlib itself would take: deflate, a window of at most 32 KiB, the check bits, no
// preset dictionary. ISA-L reads past a CINFO of 8 that zlib, and so libspng, refuses.
bool ZlibHeaderOk(unsigned char cmf, unsigned char flg) {
    return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && (cmf * 256u + flg) % 31 == 0 && (flg & 0x20) == 0;
}

// The inflated size of the zlib stream in a zTXt, iTXt or iCCP chunk, stopping as soon as it
// passes `limit` (a bomb is never inflated whole); nullopt when it does not inflate.
std::optional<std::size_t> InflatedSize(std::string_view data, std::size_t limit) {
    if (data.size() < 2 ||
        !ZlibHeaderOk(static_cast<unsigned char>(data[0]), static_cast<unsigned char>(data[1])))
        return std::nullopt;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    const ScopeExit end([&] { inflateEnd(&z); });
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::array<unsigned char, 64 * 1024> out;
    std::size_t total = 0;
    for (;;) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        total += out.size() - z.avail_out;
        if (total > limit) return total;
        if (rc == Z_STREAM_END) return total;
        if (rc != Z_OK) return std::nullopt;  // a broken stream, or one cut off by the chunk's end
    }
}

// Where the zlib stream starts in the data of a compressed ancillary chunk; nullopt when the
// chunk carries none (uncompressed iTXt) and 0 for a chunk whose fields are broken.
std::optional<std::size_t> CompressedTextStart(const unsigned char* type, std::string_view d) {
    const std::size_t keyword = d.find('\0');
    if (keyword == 0 || keyword == std::string_view::npos || keyword > 79) return 0;
    if (ChunkIs(type, "zTXt") || ChunkIs(type, "iCCP")) {
        if (d.size() < keyword + 2 || d[keyword + 1] != 0) return 0;
        return keyword + 2;
    }
    // iTXt: keyword, compression flag and method, language tag, translated keyword, text.
    if (d.size() < keyword + 3) return 0;
    const unsigned char flag = static_cast<unsigned char>(d[keyword + 1]);
    if (flag > 1 || d[keyword + 2] != 0) return 0;
    const std::size_t language = d.find('\0', keyword + 3);
    if (language == std::string_view::npos) return 0;
    const std::size_t translated = d.find('\0', language + 1);
    if (translated == std::string_view::npos) return 0;
    if (flag == 0) return std::nullopt;
    return translated + 1;
}

PngCheck Validate(const std::function<bool(unsigned char*, std::size_t)>& readRaw, const PngLimits& limits) {
    PngCheck result;
    auto failed = [&](const char* why) {
        result.outcome = PngCheck::Outcome::NotPng;
        result.error = why;
        return result;
    };
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::uint64_t at = 0;  // bytes read so far
    const auto read = [&](unsigned char* dest, std::size_t n) {
        if (!readRaw(dest, n)) return false;
        at += n;
        return true;
    };
    unsigned char head[8];
    if (!read(head, 8) || std::memcmp(head, kSignature, 8) != 0) return failed("not a PNG signature");

    std::vector<unsigned char> buffer(64 * 1024);
    std::vector<unsigned char> out(256 * 1024);
    std::unique_ptr<inflate_state, InflateFree> z;
    std::unique_ptr<RowWalker> rows;
    std::uint64_t expected = 0, inflated = 0;
    std::uint8_t colorType = 0, bitDepth = 0;
    bool sawPlte = false, inIdat = false, idatDone = false, streamEnd = false;
    bool sawPlteUser = false;  // tRNS, bKGD or hIST: PLTE may not follow them
    std::size_t ancillaryBytes = 0, ancillaryChunks = 0;
    unsigned char zlibHeader[2];
    std::size_t zlibHeaderBytes = 0;
    std::string held;  // a compressed ancillary chunk's data, inflated once its CRC is known

    for (bool first = true;; first = false) {
        if (!read(head, 8)) return failed("the file ends before IEND");
        const std::uint32_t length = Be32(head);
        const unsigned char* type = head + 4;
        if (length > 0x7fffffffu) return failed("chunk length out of range");
        for (int i = 0; i < 4; ++i)
            if (!IsLetter(type[i])) return failed("bad chunk name");
        const bool critical = (type[0] & 0x20) == 0;
        const bool isIhdr = ChunkIs(type, "IHDR"), isIdat = ChunkIs(type, "IDAT"),
                   isIend = ChunkIs(type, "IEND"), isPlte = ChunkIs(type, "PLTE");
        if (first != isIhdr) return failed(first ? "IHDR is not the first chunk" : "a second IHDR");
        if (inIdat && !isIdat) {
            inIdat = false;
            idatDone = true;
            if (!streamEnd) return failed("image data ends before its zlib stream");
            if (inflated != expected) return failed("image data shorter than the image");
        }
        if (isIdat && idatDone) return failed("IDAT chunks not consecutive");
        if (critical && !isIhdr && !isIdat && !isIend && !isPlte) return failed("unknown critical chunk");
        const bool compressedAncillary =
            ChunkIs(type, "zTXt") || ChunkIs(type, "iTXt") || ChunkIs(type, "iCCP");
        if (!critical && !isIdat) {
            if (length > limits.maxChunkBytes) return failed("ancillary chunk over the limit");
            ancillaryBytes += length;
            if (ancillaryBytes > limits.maxChunkCache) return failed("ancillary chunks over the limit");
            if (++ancillaryChunks > limits.maxAncillaryChunks) return failed("too many ancillary chunks");
            if (ChunkIs(type, "tRNS") || ChunkIs(type, "bKGD") || ChunkIs(type, "hIST")) sawPlteUser = true;
        }
        held.clear();
        if (IsMetadataChunk(type)) result.metadata.emplace_back(at - 8, std::uint64_t{length} + 12);

        std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, type, 4));
        if (isIhdr) {
            unsigned char h[13];
            if (length != 13) return failed("IHDR of the wrong length");
            if (!read(h, 13)) return failed("the file ends inside IHDR");
            crc = static_cast<std::uint32_t>(crc32(crc, h, 13));
            unsigned char c[4];
            if (!read(c, 4)) return failed("the file ends inside IHDR");
            if (Be32(c) != crc) return failed("IHDR CRC mismatch");
            const std::uint32_t width = Be32(h), height = Be32(h + 4);
            const std::uint8_t depth = h[8];
            colorType = h[9];
            bitDepth = depth;
            if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
                return failed("image size out of range");
            unsigned channels = 0;
            bool depthOk = false;
            switch (colorType) {
                case 0:
                    channels = 1;
                    depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
                    break;
                case 2:
                    channels = 3;
                    depthOk = depth == 8 || depth == 16;
                    break;
                case 3:
                    channels = 1;
                    depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8;
                    break;
                case 4:
                    channels = 2;
                    depthOk = depth == 8 || depth == 16;
                    break;
                case 6:
                    channels = 4;
                    depthOk = depth == 8 || depth == 16;
                    break;
                default:
                    break;
            }
            if (!depthOk) return failed("bad color type or bit depth");
            if (h[10] != 0 || h[11] != 0 || h[12] > 1)
                return failed("unknown compression, filter or interlace method");
            result.width = width;
            result.height = height;
            if (static_cast<std::uint64_t>(width) * height > limits.maxPixels || width > limits.maxWidth ||
                height > limits.maxHeight) {
                result.outcome = PngCheck::Outcome::TooManyPixels;
                return result;
            }
            rows = std::make_unique<RowWalker>(width, height, channels * depth, h[12] == 1);
            expected = rows->total();
            continue;
        }
        if (isPlte) {
            if (sawPlte || idatDone || inIdat) return failed("PLTE out of place");
            if (colorType == 0 || colorType == 4) return failed("PLTE in a grey image");
            if (length == 0 || length % 3 != 0 || length / 3 > 256) return failed("PLTE of a bad length");
            if (colorType == 3 && length / 3 > (1u << bitDepth))
                return failed("PLTE longer than the bit depth can index");
            if (sawPlteUser) return failed("PLTE after tRNS, bKGD or hIST");
            sawPlte = true;
        }
        if (isIdat && !inIdat) {
            if (colorType == 3 && !sawPlte) return failed("palette image without PLTE");
            inIdat = true;
            z.reset(new inflate_state);
            isal_inflate_init(z.get());
            z->crc_flag = ISAL_ZLIB;
        }
        if (isIend && (length != 0 || (!idatDone)))
            return failed(length != 0 ? "IEND with data" : "no image data");

        for (std::uint32_t left = length; left > 0;) {
            const std::size_t n = std::min<std::size_t>(left, buffer.size());
            if (!read(buffer.data(), n)) return failed("the file ends inside a chunk");
            left -= static_cast<std::uint32_t>(n);
            crc = static_cast<std::uint32_t>(crc32(crc, buffer.data(), static_cast<uInt>(n)));
            if (compressedAncillary) held.append(reinterpret_cast<const char*>(buffer.data()), n);
            if (!isIdat || streamEnd) continue;  // bytes after the zlib stream are ignored, as decoders do
            for (std::size_t i = 0; i < n && zlibHeaderBytes < 2; ++i) {
                zlibHeader[zlibHeaderBytes++] = buffer[i];
                if (zlibHeaderBytes == 2 && !ZlibHeaderOk(zlibHeader[0], zlibHeader[1]))
                    return failed("image data with a zlib header zlib refuses");
            }
            z->next_in = buffer.data();
            z->avail_in = static_cast<std::uint32_t>(n);
            // Until the piece is used up; a full output buffer may leave more output inside.
            for (;;) {
                z->next_out = out.data();
                z->avail_out = static_cast<std::uint32_t>(out.size());
                const int rc = isal_inflate(z.get());
                if (rc != ISAL_DECOMP_OK)
                    return failed(rc == ISAL_INCORRECT_CHECKSUM ? "image data checksum mismatch"
                                                                : "image data does not inflate");
                const std::size_t got = out.size() - z->avail_out;
                if (got > expected - inflated) return failed("image data longer than the image");
                if (!rows->feed(out.data(), got)) return failed("unknown row filter");
                inflated += got;
                streamEnd = z->block_state == ISAL_BLOCK_FINISH;
                if (streamEnd || (z->avail_out > 0 && (z->avail_in == 0 || got == 0))) break;
            }
        }
        unsigned char c[4];
        if (!read(c, 4)) return failed("the file ends inside a chunk");
        if (Be32(c) != crc) return failed("chunk CRC mismatch");
        if (compressedAncillary) {
            const std::optional<std::size_t> start = CompressedTextStart(type, held);
            if (start && *start == 0) return failed("text or colour profile chunk with broken fields");
            if (start) {
                const std::size_t room =
                    std::min(limits.maxChunkBytes,
                             limits.maxChunkCache - std::min(limits.maxChunkCache, ancillaryBytes));
                const std::optional<std::size_t> size =
                    InflatedSize(std::string_view(held).substr(*start), room);
                if (!size) return failed("compressed text or colour profile that does not inflate");
                if (*size > room)
                    return failed("compressed text or colour profile that inflates past the limit");
                ancillaryBytes += *size;
            }
        }
        if (isIend) break;
    }
    result.outcome = PngCheck::Outcome::Valid;
    result.end = at;
    return result;
}

}  // namespace

PngCheck CheckPngFile(std::FILE* file, const PngLimits& limits, bool makePreview) {
    if (!makePreview)
        return Validate(
            [file](unsigned char* dest, std::size_t n) { return std::fread(dest, 1, n, file) == n; }, limits);
    std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
    if (!ctx) return {PngCheck::Outcome::NotPng, 0, 0, "out of memory", {}, 0, {}};
    if (int rc = spng_set_png_file(ctx.get(), file))
        return {PngCheck::Outcome::NotPng, 0, 0, spng_strerror(rc), {}, 0, {}};
    return Check(ctx.get(), limits, makePreview);
}

PngCheck CheckPngStream(const std::function<bool(char*, std::size_t)>& read, const PngLimits& limits,
                        bool makePreview) {
    if (!makePreview)
        return Validate(
            [&read](unsigned char* dest, std::size_t n) { return read(reinterpret_cast<char*>(dest), n); },
            limits);
    std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
    if (!ctx) return {PngCheck::Outcome::NotPng, 0, 0, "out of memory", {}, 0, {}};
    auto callback = [](spng_ctx*, void* user, void* dest, std::size_t length) -> int {
        const auto& r = *static_cast<const std::function<bool(char*, std::size_t)>*>(user);
        return r(static_cast<char*>(dest), length) ? 0 : SPNG_IO_EOF;
    };
    if (int rc = spng_set_png_stream(ctx.get(), callback,
                                     const_cast<std::function<bool(char*, std::size_t)>*>(&read)))
        return {PngCheck::Outcome::NotPng, 0, 0, spng_strerror(rc), {}, 0, {}};
    return Check(ctx.get(), limits, makePreview);
}

PngCheck CheckPngBytes(std::string_view bytes, const PngLimits& limits, bool makePreview) {
    if (!makePreview) {
        std::size_t at = 0;
        return Validate(
            [&](unsigned char* dest, std::size_t n) {
                if (bytes.size() - at < n) return false;
                std::memcpy(dest, bytes.data() + at, n);
                at += n;
                return true;
            },
            limits);
    }
    std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
    if (!ctx) return {PngCheck::Outcome::NotPng, 0, 0, "out of memory", {}, 0, {}};
    if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()))
        return {PngCheck::Outcome::NotPng, 0, 0, spng_strerror(rc), {}, 0, {}};
    return Check(ctx.get(), limits, makePreview);
}

}  // namespace tivolen::server
