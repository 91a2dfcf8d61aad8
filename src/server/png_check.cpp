#include "server/png_check.h"

#include <spng.h>

#include <algorithm>
#include <memory>
#include <vector>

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
        srcRows_ = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(height, (static_cast<std::uint64_t>(outHeight_) * width + outWidth_ - 1) / outWidth_));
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
        const std::uint32_t oy = static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * outHeight_ / srcRows_);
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
            if (y > 0) std::copy_n(image_.row(static_cast<int>(y - 1)), image_.stride(), image_.row(static_cast<int>(y)));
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
    spng_set_chunk_limits(ctx, limits.maxChunkBytes, limits.maxChunkCache);
    // The size check below gives its own answer; libspng's own limit only has to let it through.
    spng_set_image_limits(ctx, 0x7fffffff, 0x7fffffff);

    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx, &ihdr)) return failed(rc);
    result.width = ihdr.width;
    result.height = ihdr.height;
    if (static_cast<std::uint64_t>(ihdr.width) * ihdr.height > limits.maxPixels || ihdr.width > limits.maxWidth ||
        ihdr.height > limits.maxHeight) {
        result.outcome = PngCheck::Outcome::TooManyPixels;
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
    }
    // The chunks after the image data, up to IEND, with their CRCs.
    if (int rc = spng_decode_chunks(ctx)) return failed(rc);

    result.outcome = PngCheck::Outcome::Valid;
    if (preview) result.preview = preview->finish();
    return result;
}

}  // namespace

PngCheck CheckPngFile(std::FILE* file, const PngLimits& limits, bool makePreview) {
    std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
    if (!ctx) return {PngCheck::Outcome::NotPng, 0, 0, "out of memory", {}};
    if (int rc = spng_set_png_file(ctx.get(), file)) return {PngCheck::Outcome::NotPng, 0, 0, spng_strerror(rc), {}};
    return Check(ctx.get(), limits, makePreview);
}

PngCheck CheckPngStream(const std::function<bool(char*, std::size_t)>& read, const PngLimits& limits, bool makePreview) {
    std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
    if (!ctx) return {PngCheck::Outcome::NotPng, 0, 0, "out of memory", {}};
    auto callback = [](spng_ctx*, void* user, void* dest, std::size_t length) -> int {
        const auto& r = *static_cast<const std::function<bool(char*, std::size_t)>*>(user);
        return r(static_cast<char*>(dest), length) ? 0 : SPNG_IO_EOF;
    };
    if (int rc = spng_set_png_stream(ctx.get(), callback, const_cast<std::function<bool(char*, std::size_t)>*>(&read)))
        return {PngCheck::Outcome::NotPng, 0, 0, spng_strerror(rc), {}};
    return Check(ctx.get(), limits, makePreview);
}

PngCheck CheckPngBytes(std::string_view bytes, const PngLimits& limits, bool makePreview) {
    std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
    if (!ctx) return {PngCheck::Outcome::NotPng, 0, 0, "out of memory", {}};
    if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()))
        return {PngCheck::Outcome::NotPng, 0, 0, spng_strerror(rc), {}};
    return Check(ctx.get(), limits, makePreview);
}

}  // namespace tivolen::server
