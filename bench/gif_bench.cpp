// GIF write of desktop-like frames: the program's pipeline (cached, pruned nearest-colour search)
// against the same pipeline searching all 256 palette entries for every pixel. Buffers are kept
// between iterations, as between captures.
#include <benchmark/benchmark.h>

#include <map>
#include <utility>

#include "core/io/byte_sink.h"
#include "core/output/gif_writer.h"
#include "desktop_frame.h"

namespace {

using tivolen::image::PixelBuffer;
using tivolen::output::ColorSearch;
using tivolen::output::GifColorReducer;
using tivolen::output::GifWriter;
using tivolen::output::IndexedImage;
using tivolen::output::LzwEncoder;

// The frame for a size is built on the first request and kept for the life of the process, so
// later benchmarks of that size share it. Map nodes do not move when others are added, so a
// returned reference stays valid. The map has no lock, so calls must not overlap.
const PixelBuffer& Frame(int w, int h) {
    static std::map<std::pair<int, int>, PixelBuffer> frames;
    auto it = frames.find({w, h});
    // Looking up first matters because the argument of emplace is evaluated even when the key
    // exists, which would draw the whole frame again.
    if (it == frames.end())
        it = frames.emplace(std::pair{w, h}, tivolen::bench::MakeDesktopFrame(w, h)).first;
    return it->second;
}

// Keeps its buffer between writes, like a reused file buffer.
class ReusedSink final : public tivolen::io::ByteSink {
public:
    // Appends, so the owner must clear bytes before each new file.
    void write(const void* data, std::size_t n) override {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
    }
    std::vector<std::uint8_t> bytes;
};

// Writer and sink live outside the timed loop, so growth of the sink's buffer is paid once and not
// on every iteration.
void BM_GifWrite(benchmark::State& state, ColorSearch search) {
    const PixelBuffer& frame = Frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    GifWriter writer;
    ReusedSink sink;
    if (search == ColorSearch::Cached) {
        // Same bytes as the reference search, checked once, outside the timing.
        ReusedSink plain;
        // A second writer, so that nothing the measured one keeps between calls can reach the
        // reference output.
        GifWriter reference;
        reference.write(frame, plain, ColorSearch::Plain);
        writer.write(frame, sink, ColorSearch::Cached);
        if (sink.bytes != plain.bytes) {
            state.SkipWithError("cached search wrote a different file than the plain search");
            return;
        }
    }
    for (auto _ : state) {
        // Clearing keeps the capacity. Without it the files would pile up and the bytes counter
        // would report their sum instead of one file.
        sink.bytes.clear();
        writer.write(frame, sink, search);
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    state.counters["bytes"] = static_cast<double>(sink.bytes.size());
    // The value is the work of one iteration, which the library multiplies by the iterations and
    // divides by the measured time: 1920 x 1080 is 2.07 Mpix, so 20 ms per write shows as about
    // 104 Mpix/s.
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(frame.width()) * frame.height() / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// The parts on their own, to see where the time goes.
void BM_GifReduce(benchmark::State& state) {
    const PixelBuffer& frame = Frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    GifColorReducer reducer;
    IndexedImage out;
    for (auto _ : state) {
        reducer.reduce(frame, out, ColorSearch::Cached);
        benchmark::DoNotOptimize(out.indices.data());
    }
}

void BM_GifLzw(benchmark::State& state) {
    const PixelBuffer& frame = Frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    GifColorReducer reducer;
    IndexedImage indexed;
    // Reduced once before the loop, so only the encoding is timed.
    reducer.reduce(frame, indexed, ColorSearch::Cached);
    LzwEncoder lzw;
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        out.clear();
        lzw.encode(indexed.indices, 256, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}

}  // namespace

// The two Args become range(0) and range(1), width and height. The second size has four times the
// pixels of the first, which shows how the time scales.
BENCHMARK_CAPTURE(BM_GifWrite, cached, ColorSearch::Cached)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GifWrite, plain, ColorSearch::Plain)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifReduce)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifLzw)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
