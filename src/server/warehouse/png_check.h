#pragma once
// Whether an upload is a complete, valid PNG: signature, every chunk's CRC, and image data that
// inflates (Adler-32 checked) to exactly the header's rows, each with a known filter type,
// streamed through fixed buffers, so a 100,000-row page capture costs no more memory than a
// small one. The check also refuses whatever libspng, which makes the previews, would refuse
// before it reaches the top rows: compressed text and colour profiles that inflate past the
// limits, too many ancillary chunks, a zlib header zlib refuses, a palette longer than the bit
// depth can index, PLTE after the chunks that refer to it.
// Asked for a preview, the check decodes with libspng instead, only the rows the preview needs,
// one row at a time, and makes the preview for link cards in the same pass.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tivolen::server {

struct PngLimits {
    std::uint64_t maxPixels = 300'000'000;
    // One decoded row is 3 * width bytes; wider images are refused before decoding.
    std::uint32_t maxWidth = 1u << 20;
    std::uint32_t maxHeight = 1u << 28;
    // Ancillary chunks: no single one, and not all together, may exceed these; the inflated
    // bytes of zTXt, iTXt and iCCP count as well as the chunk's own.
    std::size_t maxChunkBytes = 4u << 20;
    std::size_t maxChunkCache = 16u << 20;
    // libspng keeps at most 1,000 text chunks by default; a screenshot has a handful.
    std::size_t maxAncillaryChunks = 512;
    // Previews only: interlaced images above this get none (see CheckPngStream).
    std::uint64_t maxInterlacedPreviewPixels = 1u << 24;
};

inline constexpr std::uint32_t kPreviewMaxWidth = 1200;

struct PngCheck {
    enum class Outcome { Valid, NotPng, TooManyPixels };
    Outcome outcome = Outcome::NotPng;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string error;    // libspng's words, for the log
    std::string preview;  // PNG bytes: at most kPreviewMaxWidth wide, the top of the image, no
                          // taller than wide; empty unless asked for and the image is valid
    // Validation only: the bytes up to the end of IEND; whatever follows is not the image's.
    std::uint64_t end = 0;
    // Validation only: where the whole chunks of the kinds IsMetadataChunk names lie, as
    // (offset, length) in file order, so that they can be cut out without a second walk.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> metadata;
};

// Text, time and EXIF chunks (tEXt, zTXt, iTXt, tIME, eXIf): what a capture may say about its
// maker, its machine or the moment; nothing a decoder needs to draw the pixels or their colours.
bool IsMetadataChunk(const unsigned char* type);

PngCheck CheckPngFile(std::FILE* file, const PngLimits& limits, bool makePreview);
PngCheck CheckPngBytes(std::string_view bytes, const PngLimits& limits, bool makePreview);
// From a reader: read(buffer, n) fills exactly n bytes or returns false (end or failure).
// Asked for a preview, an interlaced image of more than maxInterlacedPreviewPixels is refused
// (NotPng) before a row is decoded: its top rows come only after most of its data.
PngCheck CheckPngStream(const std::function<bool(char*, std::size_t)>& read, const PngLimits& limits,
                        bool makePreview);

}  // namespace tivolen::server
