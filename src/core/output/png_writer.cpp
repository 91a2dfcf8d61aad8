#include "core/output/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"

namespace tivolen::output {
namespace {

using image::PixelBuffer;

constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kFilterSub = 1;
constexpr int kLevel = 7;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
constexpr std::size_t kWindowSize = std::size_t{1} << kWindowBits;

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

// Owns a deflate state so that a failure anywhere (the sink, memory) cannot leak it. Negative
// window bits make raw deflate, without the zlib header and trailer: the banded writer frames
// the joined bands itself.
class Deflater {
public:
    explicit Deflater(int windowBits) {
        std::memset(&stream_, 0, sizeof stream_);
        const int rc = deflateInit2(&stream_, kLevel, Z_DEFLATED, windowBits, kMemLevel, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK) ThrowZlibError(rc);
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    z_stream& stream() { return stream_; }

private:
    z_stream stream_;
};

void CheckDeflate(int rc) {
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) ThrowZlibError(rc);
}

// Cuts the compressed stream into IDAT chunks. The free space is the data part of one chunk
// frame, so a compressor can write straight into it and a full frame becomes a chunk without
// copying; bytes from elsewhere are appended.
class IdatChunker {
public:
    explicit IdatChunker(io::ByteSink& sink) : sink_(sink), frame_(kPngMaxIdatSize + 12) {}

    std::uint8_t* space() { return frame_.data() + 8 + used_; }
    std::size_t spaceLeft() const { return kPngMaxIdatSize - used_; }
    // n bytes were placed at space().
    void commit(std::size_t n) {
        used_ += n;
        if (used_ == kPngMaxIdatSize) emit();
    }
    void append(const std::uint8_t* data, std::size_t n) {
        while (n != 0) {
            const std::size_t step = n < spaceLeft() ? n : spaceLeft();
            std::memcpy(space(), data, step);
            commit(step);
            data += step;
            n -= step;
        }
    }
    // The tail is 1 to 65535 bytes, or nothing when the stream ended exactly on a chunk boundary:
    // an empty IDAT would be legal but pointless.
    void finish() {
        if (used_ != 0) emit();
    }

private:
    void emit() {
        WriteFramedChunk(sink_, "IDAT", frame_.data(), used_);
        used_ = 0;
    }

    io::ByteSink& sink_;
    std::vector<std::uint8_t> frame_;
    std::size_t used_ = 0;
};

// Sub filter: each byte minus the byte one whole pixel (offset bytes) to its left.
void FilterSub(const std::uint8_t* raw, std::size_t n, std::size_t offset, std::uint8_t* out) {
    const std::size_t head = n < offset ? n : offset;
    std::memcpy(out, raw, head);
    for (std::size_t i = head; i < n; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - raw[i - offset]);
}

// Makes the rows as they go to the compressor: the filter type byte, then the Sub-filtered
// pixels. Read-only towards the pictures, so every thread may have one of its own.
class RowFilter {
public:
    RowFilter(std::size_t rowBytes, bool truecolour)
        : rowBytes_(rowBytes), truecolour_(truecolour), raw_(truecolour ? rowBytes : 0) {}

    // Bytes of one filtered row, filter type included.
    std::size_t size() const { return rowBytes_ + 1; }

    // Writes size() bytes at out for row y of image. Converting a row and filtering it in two
    // simple passes over a cached row is faster than one interleaved pass: the filter loop
    // vectorises.
    void filter(const PixelBuffer& image, int y, std::uint8_t* out) {
        out[0] = kFilterSub;
        if (truecolour_) {
            image::RowToRgb(image, y, raw_.data());
            FilterSub(raw_.data(), rowBytes_, 3, out + 1);
        } else {
            FilterSub(image.row(y), rowBytes_, 1, out + 1);
        }
    }

private:
    std::size_t rowBytes_;
    bool truecolour_;
    std::vector<std::uint8_t> raw_;
};

// Some rows of the picture: `image` holds the picture's rows offset to offset + its height.
// Either the whole picture that was handed in, or rows read from a source for one band, which
// the band then owns.
struct Rows {
    std::unique_ptr<PixelBuffer> owned;
    const PixelBuffer* image = nullptr;
    int offset = 0;
};

// Reads rows first to first + count of the picture, on the writer's calling thread.
using FetchRows = std::function<Rows(int first, int count)>;

// ---- one stream ----------------------------------------------------------------------------

// Rows are filtered and compressed one at a time; the compressor writes into the chunk frame.
void DeflateSingleStream(const Rows& rows, int height, std::size_t rowBytes, IdatChunker& idat) {
    Deflater deflater(kWindowBits);
    z_stream& s = deflater.stream();
    RowFilter filter(rowBytes, !rows.image->indexed());
    std::vector<std::uint8_t> filtered(filter.size());

    auto run = [&](int flush) {
        for (;;) {
            s.next_out = idat.space();
            s.avail_out = static_cast<uInt>(idat.spaceLeft());
            const std::size_t before = s.avail_out;
            const int rc = deflate(&s, flush);
            CheckDeflate(rc);
            idat.commit(before - s.avail_out);
            if (flush == Z_FINISH ? rc == Z_STREAM_END : (s.avail_in == 0 && s.avail_out != 0)) return;
        }
    };
    for (int y = 0; y < height; ++y) {
        filter.filter(*rows.image, y - rows.offset, filtered.data());
        s.next_in = filtered.data();
        s.avail_in = static_cast<uInt>(filtered.size());
        run(Z_NO_FLUSH);
    }
    run(Z_FINISH);
}

// ---- bands on worker threads ---------------------------------------------------------------

// Band i of n: its rows first to end (an even split, so no band is empty while n <= height),
// and from, where the rows begin whose last 32 KiB prime its dictionary.
struct BandSpan {
    int from, first, end;
};

BandSpan SpanOf(std::size_t i, std::size_t n, int height, std::size_t rowSize) {
    const auto start = [&](std::size_t k) {
        return static_cast<int>(k * static_cast<std::size_t>(height) / n);
    };
    const int first = start(i);
    const int primingRows = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(first), (kWindowSize + rowSize - 1) / rowSize));
    return {first - primingRows, first, start(i + 1)};
}

struct CompressedBand {
    std::vector<std::uint8_t> data;  // raw deflate, ending on a byte boundary
    uLong adler = 1;                 // Adler-32 of the band's filtered rows
    std::size_t length = 0;          // their length
};

// One deflating thread's tools, kept from band to band.
class BandCompressor {
public:
    BandCompressor(int height, std::size_t rowBytes, bool truecolour, std::size_t bands)
        : height_(height), filter_(rowBytes, truecolour), bands_(bands), deflater_(-kWindowBits) {}

    // Filters the band's rows together with those that prime the dictionary, so the band
    // continues the stream exactly where the previous one stopped. rows holds at least them.
    CompressedBand compress(std::size_t band, const Rows& rows) {
        const std::size_t rowSize = filter_.size();
        const BandSpan span = SpanOf(band, bands_, height_, rowSize);
        input_.resize(static_cast<std::size_t>(span.end - span.from) * rowSize);
        for (int y = span.from; y < span.end; ++y)
            filter_.filter(*rows.image, y - rows.offset,
                           input_.data() + static_cast<std::size_t>(y - span.from) * rowSize);

        const std::size_t primed = static_cast<std::size_t>(span.first - span.from) * rowSize;
        const std::size_t dictionary = std::min(primed, kWindowSize);
        CompressedBand out;
        out.length = input_.size() - primed;
        out.adler = adler32(adler32(0L, Z_NULL, 0), input_.data() + primed, static_cast<uInt>(out.length));

        z_stream& s = deflater_.stream();
        CheckDeflate(deflateReset(&s));
        if (dictionary != 0)
            CheckDeflate(
                deflateSetDictionary(&s, input_.data() + primed - dictionary, static_cast<uInt>(dictionary)));
        // Bound of the data plus room for the flush marker; grown if deflate ever needs more.
        out.data.resize(deflateBound(&s, static_cast<uLong>(out.length)) + 16);
        s.next_in = input_.data() + primed;
        s.avail_in = static_cast<uInt>(out.length);
        s.next_out = out.data.data();
        s.avail_out = static_cast<uInt>(out.data.size());
        // The last band finishes the raw stream; the others end with a sync flush, which closes
        // the band on a byte boundary without marking the stream's end.
        const bool last = band + 1 == bands_;
        for (;;) {
            const int rc = deflate(&s, last ? Z_FINISH : Z_SYNC_FLUSH);
            CheckDeflate(rc);
            if (last ? rc == Z_STREAM_END : (s.avail_in == 0 && s.avail_out != 0)) break;
            const std::size_t produced = out.data.size() - s.avail_out;
            out.data.resize(out.data.size() * 2);
            s.next_out = out.data.data() + produced;
            s.avail_out = static_cast<uInt>(out.data.size() - produced);
        }
        out.data.resize(out.data.size() - s.avail_out);
        return out;
    }

private:
    int height_;
    RowFilter filter_;
    std::size_t bands_;
    Deflater deflater_;
    std::vector<std::uint8_t> input_;
};

// Worker threads that compress the bands the caller hands them, in order. The caller hands
// over at most window() bands beyond the one it is writing, so memory stays a few bands
// however tall the picture. The destructor stops and joins the workers, so a failing sink
// cannot leave a thread behind.
class BandPool {
public:
    BandPool(int height, std::size_t rowBytes, bool truecolour, std::size_t bands, unsigned threads)
        : bands_(bands), window_(2 * static_cast<std::size_t>(threads) + 1), slots_(window_) {
        workers_.reserve(threads);
        try {
            for (unsigned t = 0; t < threads; ++t) {
                // The compressor is made on the worker's own thread, where it is used.
                workers_.emplace_back(
                    [this, height, rowBytes, truecolour] { work(height, rowBytes, truecolour); });
            }
        } catch (const std::system_error&) {
            // A system that refuses more threads leaves the ones already running to do the work.
            if (workers_.empty()) throw;
        }
    }
    ~BandPool() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wanted_.notify_all();
        for (auto& t : workers_) t.join();
    }
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    std::size_t window() const { return window_; }

    // Hands over band i with its rows; i is the band after the one handed over last.
    void give(std::size_t i, Rows rows) {
        {
            const std::lock_guard lock(mutex_);
            slots_[i % window_].rows = std::move(rows);
            given_ = i + 1;
        }
        wanted_.notify_one();
    }

    // Waits for band i, which must be the one after the band taken last, and hands it over.
    CompressedBand take(std::size_t i) {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[i % window_];
        finished_.wait(lock, [&] { return slot.done; });
        slot.done = false;
        CompressedBand band = std::move(slot.band);
        const std::exception_ptr failure = std::exchange(slot.failure, nullptr);
        lock.unlock();
        if (failure) std::rethrow_exception(failure);
        return band;
    }

private:
    struct Slot {
        Rows rows;
        bool done = false;
        CompressedBand band;
        std::exception_ptr failure;
    };

    void work(int height, std::size_t rowBytes, bool truecolour) {
        std::optional<BandCompressor> compressor;
        std::exception_ptr setupFailure;
        try {
            compressor.emplace(height, rowBytes, truecolour, bands_);
        } catch (...) {
            setupFailure = std::current_exception();
        }
        for (;;) {
            std::size_t i;
            Rows rows;
            {
                std::unique_lock lock(mutex_);
                wanted_.wait(lock, [&] { return stop_ || next_ >= bands_ || next_ < given_; });
                if (stop_ || next_ >= bands_) return;
                i = next_++;
                rows = std::move(slots_[i % window_].rows);
            }
            CompressedBand band;
            std::exception_ptr failure = setupFailure;
            if (!failure) {
                try {
                    band = compressor->compress(i, rows);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            rows = {};  // a band's own rows go as soon as it is compressed
            {
                const std::lock_guard lock(mutex_);
                Slot& slot = slots_[i % window_];
                slot.band = std::move(band);
                slot.failure = failure;
                slot.done = true;
            }
            finished_.notify_all();
        }
    }

    const std::size_t bands_;
    const std::size_t window_;
    std::mutex mutex_;
    std::condition_variable wanted_;    // workers: a band was handed over, or stop
    std::condition_variable finished_;  // caller: a band is done
    std::vector<Slot> slots_;
    std::size_t next_ = 0;   // the next band a worker takes
    std::size_t given_ = 0;  // bands handed over by the caller
    bool stop_ = false;
    std::vector<std::thread> workers_;  // last: started after everything they use exists
};

void PutZlibHeader(IdatChunker& idat) {
    // What deflateInit2 writes for these parameters: deflate with a 32 KiB window, level 7
    // flagged as maximum compression, no dictionary, and the check bits: 78 DA.
    unsigned header = (Z_DEFLATED + ((kWindowBits - 8) << 4)) << 8;
    header |= 3u << 6;
    header += 31 - header % 31;
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};
    idat.append(bytes, 2);
}

// first holds the rows of band 0, read already for the picture's colour table.
void DeflateBands(int height, std::size_t rowBytes, bool truecolour, std::size_t bands, unsigned threads,
                  Rows first, const FetchRows& fetch, IdatChunker& idat) {
    PutZlibHeader(idat);
    uLong adler = adler32(0L, Z_NULL, 0);
    auto add = [&](const CompressedBand& band) {
        idat.append(band.data.data(), band.data.size());
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
    };
    auto rowsOf = [&](std::size_t i) {
        if (i == 0) return std::move(first);
        const BandSpan span = SpanOf(i, bands, height, rowBytes + 1);
        return fetch(span.from, span.end - span.from);
    };

    std::optional<BandPool> pool;
    if (threads > 1) {
        try {
            pool.emplace(height, rowBytes, truecolour, bands, threads);
        } catch (const std::system_error&) {
            // No thread could be started: the calling thread does the same work alone.
        }
    }
    if (pool) {
        std::size_t given = 0;
        for (std::size_t i = 0; i < bands; ++i) {
            for (; given < bands && given < i + pool->window(); ++given) pool->give(given, rowsOf(given));
            add(pool->take(i));
        }
    } else {
        // One core: the same bands, so the same bytes, without a thread to hand them over.
        BandCompressor compressor(height, rowBytes, truecolour, bands);
        for (std::size_t i = 0; i < bands; ++i) add(compressor.compress(i, rowsOf(i)));
    }
    std::uint8_t trailer[4];
    PutU32(trailer, static_cast<std::uint32_t>(adler));
    idat.append(trailer, sizeof trailer);
}

void WriteRows(int width, int height, int bpp, const FetchRows& fetch, io::ByteSink& sink,
               const detail::PngThreading& threading) {
    const bool truecolour = bpp >= 16;
    const std::size_t rowBytes =
        truecolour ? 3 * static_cast<std::size_t>(width)
                   : (static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp) + 7) / 8;

    const std::size_t filteredBytes = (rowBytes + 1) * static_cast<std::size_t>(height);
    std::size_t bands =
        threading.bands != 0 ? threading.bands : (filteredBytes + kPngBandBytes - 1) / kPngBandBytes;
    bands = std::min(bands, static_cast<std::size_t>(height));
    unsigned threads =
        threading.threads != 0 ? threading.threads : std::max(1u, std::thread::hardware_concurrency());
    if (threads > bands) threads = static_cast<unsigned>(bands);

    // The first rows come before any byte is written: they carry the colour table.
    Rows first = bands <= 1 ? fetch(0, height) : fetch(0, SpanOf(0, bands, height, rowBytes + 1).end);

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
        const auto& palette = first.image->palette();
        for (std::size_t i = 0; i < entries && i < palette.size(); ++i) {
            plte[3 * i] = palette[i].r;
            plte[3 * i + 1] = palette[i].g;
            plte[3 * i + 2] = palette[i].b;
        }
        WriteSmallChunk(sink, "PLTE", plte.data(), plte.size());
    }

    IdatChunker idat(sink);
    if (bands <= 1) {
        DeflateSingleStream(first, height, rowBytes, idat);
    } else {
        DeflateBands(height, rowBytes, truecolour, bands, threads, std::move(first), fetch, idat);
    }
    idat.finish();

    static const std::uint8_t kIend[12] = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    sink.write(kIend, sizeof kIend);
}

}  // namespace

void WritePng(const PixelBuffer& image, io::ByteSink& sink) {
    detail::WritePng(image, sink, {});
}

void WritePng(PngRowSource& source, io::ByteSink& sink) {
    detail::WritePng(source, sink, {});
}

void detail::WritePng(const PixelBuffer& image, io::ByteSink& sink, const PngThreading& threading) {
    if (image.empty()) return;
    // Every band reads straight from the picture at hand.
    const FetchRows whole = [&image](int, int) { return Rows{nullptr, &image, 0}; };
    WriteRows(image.width(), image.height(), image.bitsPerPixel(), whole, sink, threading);
}

void detail::WritePng(PngRowSource& source, io::ByteSink& sink, const PngThreading& threading) {
    const int width = source.width(), height = source.height(), bpp = source.bitsPerPixel();
    if (width <= 0 || height <= 0) return;
    const FetchRows read = [&](int first, int count) {
        auto rows = std::make_unique<PixelBuffer>(source.rows(first, count));
        if (rows->width() != width || rows->height() != count || rows->bitsPerPixel() != bpp)
            throw Error("The picture's rows changed while they were written");
        Rows band{nullptr, rows.get(), first};
        band.owned = std::move(rows);
        return band;
    };
    WriteRows(width, height, bpp, read, sink, threading);
}

}  // namespace tivolen::output
