#pragma once
// Fixtures shared by the image writer tests: deterministic pictures in every screen depth,
// sinks that record or fail, and small readers for the PNG container.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/image/pixel_buffer.h"
#include "core/io/byte_sink.h"

namespace tivolen::testing {

using Bytes = std::vector<std::uint8_t>;

// Small, fast and the same everywhere (std::rand is not).
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint32_t Next() {
        state_ += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 16);
    }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(Next()); }

private:
    std::uint64_t state_;
};

// Every byte of every row random, padding and the unused fourth byte of 32-bit pixels included,
// so a writer that reads or copies the wrong bytes shows. Indexed depths get a random colour
// table of paletteSize entries (the full 2^bpp when negative).
inline image::PixelBuffer NoiseImage(int width, int height, int bpp, std::uint64_t seed = 1,
                                     int paletteSize = -1) {
    image::PixelBuffer img(width, height, bpp);
    Rng rng(seed);
    for (std::size_t i = 0; i < img.sizeBytes(); ++i) img.data()[i] = rng.Byte();
    if (img.indexed()) {
        if (paletteSize >= 0) img.palette().resize(static_cast<std::size_t>(paletteSize));
        for (auto& c : img.palette()) c = {rng.Byte(), rng.Byte(), rng.Byte()};
    }
    return img;
}

// A photo-like picture: smooth colour ramps with a little grain, in any depth. Indexed depths
// hold a ramp palette and indices that follow the picture, so compressors see real structure.
inline image::PixelBuffer PhotoImage(int width, int height, int bpp, std::uint64_t seed = 7) {
    image::PixelBuffer img(width, height, bpp);
    Rng rng(seed);
    if (img.indexed()) {
        const std::size_t n = img.palette().size();
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint8_t>(255 * i / (n - 1));
            img.palette()[i] = {v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v / 2 + 60)};
        }
    }
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = img.row(y);
        for (int x = 0; x < width; ++x) {
            const int grain = static_cast<int>(rng.Next() % 9) - 4;
            auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            const std::uint8_t r = clamp(x * 255 / (width > 1 ? width - 1 : 1) + grain);
            const std::uint8_t g = clamp(y * 255 / (height > 1 ? height - 1 : 1) - grain);
            const std::uint8_t b = clamp(128 + ((x * 3 + y * 5) % 64) - 32 + grain);
            switch (bpp) {
                case 32:
                    row[4 * x] = b;
                    row[4 * x + 1] = g;
                    row[4 * x + 2] = r;
                    row[4 * x + 3] = 0;
                    break;
                case 24:
                    row[3 * x] = b;
                    row[3 * x + 1] = g;
                    row[3 * x + 2] = r;
                    break;
                case 16: {
                    const unsigned w = ((r >> 3u) << 10) | ((g >> 3u) << 5) | (b >> 3u);
                    row[2 * x] = static_cast<std::uint8_t>(w);
                    row[2 * x + 1] = static_cast<std::uint8_t>(w >> 8);
                    break;
                }
                default: {
                    const unsigned levels = 1u << bpp;
                    const unsigned index = (static_cast<unsigned>(r) * levels) >> 8;
                    const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp);
                    row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (index << (8 - bpp - bit % 8)));
                }
            }
        }
    }
    return img;
}

// Accepts writes until `limit` bytes would be exceeded, then fails the way a full disk does.
class FailingSink final : public io::ByteSink {
public:
    explicit FailingSink(std::size_t limit) : limit_(limit) {}
    void write(const void* data, std::size_t n) override {
        if (bytes.size() + n > limit_) throw Error(io::kStreamWriteError);
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
    }
    Bytes bytes;

private:
    std::size_t limit_;
};

inline std::uint32_t BigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

struct PngChunk {
    std::string type;
    Bytes data;
};

// Splits a PNG stream into its chunks, checking the signature, every length and every CRC.
inline std::vector<PngChunk> ParsePngChunks(const Bytes& png) {
    static const std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0)
        throw std::runtime_error("no PNG signature");
    std::vector<PngChunk> chunks;
    std::size_t pos = 8;
    while (pos < png.size()) {
        if (png.size() - pos < 12) throw std::runtime_error("truncated chunk");
        const std::uint32_t n = BigEndian32(&png[pos]);
        if (png.size() - pos - 12 < n) throw std::runtime_error("chunk runs past the end");
        const std::uint8_t* type = &png[pos + 4];
        if (BigEndian32(type + 4 + n) != crc32(0L, type, n + 4)) throw std::runtime_error("bad CRC");
        chunks.push_back(
            {std::string(reinterpret_cast<const char*>(type), 4), Bytes(type + 4, type + 4 + n)});
        pos += 12 + n;
    }
    return chunks;
}

// The zlib stream carried by all IDAT chunks together.
inline Bytes IdatStream(const std::vector<PngChunk>& chunks) {
    Bytes z;
    for (const auto& c : chunks)
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    return z;
}

inline Bytes Inflate(const Bytes& z) {
    z_stream s{};
    if (inflateInit(&s) != Z_OK) throw std::runtime_error("inflateInit");
    s.next_in = const_cast<Bytef*>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    Bytes out;
    int rc = Z_OK;
    while (rc == Z_OK) {
        std::uint8_t buf[16384];
        s.next_out = buf;
        s.avail_out = sizeof buf;
        rc = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    }
    const bool complete = rc == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    if (!complete) throw std::runtime_error("bad or trailing zlib data");
    return out;
}

}  // namespace tivolen::testing
