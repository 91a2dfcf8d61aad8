// The image writers against the floor each of them stands on: PNG on 1, 2 and all cores and as
// one single stream, against deflating the same filtered rows in one stream with nothing around
// it, BMP against copying the frame, the float-DCT JPEG
// against the same encode with libjpeg's integer DCT. Frames are desktop-like, 32 bits.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "core/image/pixel_buffer.h"
#include "core/io/byte_sink.h"
#include "core/output/bmp_writer.h"
#include "core/output/jpeg_writer.h"
#include "core/output/png_writer.h"
#include "desktop_frame.h"

namespace {

using tivolen::image::PixelBuffer;

const PixelBuffer& Frame(int width, int height) {
    static std::map<std::pair<int, int>, PixelBuffer> frames;
    auto it = frames.find({width, height});
    if (it == frames.end())
        it = frames.emplace(std::pair{width, height}, tivolen::bench::MakeDesktopFrame(width, height)).first;
    return it->second;
}

// Keeps its memory between iterations, as a file sink keeps its buffers between captures.
class ReusedSink final : public tivolen::io::ByteSink {
public:
    void write(const void* data, std::size_t n) override {
        if (used_ + n > buffer_.size()) buffer_.resize(std::max(2 * buffer_.size(), used_ + n));
        std::memcpy(buffer_.data() + used_, data, n);
        used_ += n;
    }
    void clear() { used_ = 0; }
    std::size_t size() const { return used_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
};

void finish(benchmark::State& state, const PixelBuffer& frame, std::size_t outputBytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(frame.sizeBytes()));
    state.counters["out_bytes"] = static_cast<double>(outputBytes);
}

// The PNG writer with a given number of deflating threads (0: one per core, as the program
// runs it), or as one single stream on the calling thread (bands 1). Wall time: the work is on
// other threads (the CPU column is the whole process). single_bytes is the single stream's size,
// for the size the bands cost.
void BM_PngWrite(benchmark::State& state, tivolen::output::detail::PngThreading threading) {
    const PixelBuffer& frame = Frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ReusedSink single;
    tivolen::output::detail::WritePng(frame, single, {1, 1});
    ReusedSink sink;
    tivolen::output::detail::WritePng(frame, sink, threading);  // the sink's memory is in place before timing
    for (auto _ : state) {
        sink.clear();
        tivolen::output::detail::WritePng(frame, sink, threading);
    }
    finish(state, frame, sink.size());
    state.counters["threads"] =
        threading.threads != 0 ? threading.threads : std::max(1u, std::thread::hardware_concurrency());
    state.counters["single_bytes"] = static_cast<double>(single.size());
    state.counters["size_vs_single"] = static_cast<double>(sink.size()) / static_cast<double>(single.size());
}

// The rows a PNG of the frame carries, each a filter byte 1 and red-green-blue Sub differences.
std::vector<std::uint8_t> SubFilteredRows(const PixelBuffer& frame) {
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(frame.width());
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> rgb(rowBytes);
    rows.reserve((rowBytes + 1) * static_cast<std::size_t>(frame.height()));
    for (int y = 0; y < frame.height(); ++y) {
        tivolen::image::RowToRgb(frame, y, rgb.data());
        rows.push_back(1);
        for (std::size_t i = 0; i < rowBytes; ++i)
            rows.push_back(static_cast<std::uint8_t>(rgb[i] - (i >= 3 ? rgb[i - 3] : 0)));
    }
    return rows;
}

void BM_BareDeflate(benchmark::State& state) {
    const PixelBuffer& frame = Frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<std::uint8_t> rows = SubFilteredRows(frame);
    std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(rows.size())));
    std::size_t produced = 0;
    for (auto _ : state) {
        z_stream s{};
        deflateInit2(&s, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
        s.next_in = rows.data();
        s.avail_in = static_cast<uInt>(rows.size());
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        if (deflate(&s, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate did not finish");
        produced = s.total_out;
        deflateEnd(&s);
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, frame, produced);
}

void BM_BmpWrite(benchmark::State& state) {
    const PixelBuffer& frame = Frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ReusedSink sink;
    tivolen::output::WriteBmp(frame, sink);
    for (auto _ : state) {
        sink.clear();
        tivolen::output::WriteBmp(frame, sink);
    }
    finish(state, frame, sink.size());
}

void BM_Memcpy(benchmark::State& state) {
    const PixelBuffer& frame = Frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<std::uint8_t> copy(frame.sizeBytes());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), frame.sizeBytes());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    finish(state, frame, copy.size());
}

template <tivolen::output::detail::JpegDct Dct>
void BM_Jpeg80(benchmark::State& state) {
    const PixelBuffer& frame = Frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ReusedSink sink;
    tivolen::output::detail::WriteJpeg(frame, 80, sink, Dct);
    for (auto _ : state) {
        sink.clear();
        tivolen::output::detail::WriteJpeg(frame, 80, sink, Dct);
    }
    finish(state, frame, sink.size());
}

void Sizes(benchmark::internal::Benchmark* b) {
    // Processor time, not wall time: the machines these run on are shared.
    b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_PngWrite, SingleStream, tivolen::output::detail::PngThreading{1, 1})
    ->Apply(Sizes)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PngWrite, Threads1, tivolen::output::detail::PngThreading{1, 0})
    ->Apply(Sizes)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PngWrite, Threads2, tivolen::output::detail::PngThreading{2, 0})
    ->Apply(Sizes)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PngWrite, AllCores, tivolen::output::detail::PngThreading{0, 0})
    ->Apply(Sizes)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_BareDeflate)->Apply(Sizes);
BENCHMARK(BM_BmpWrite)->Apply(Sizes);
BENCHMARK(BM_Memcpy)->Apply(Sizes);
BENCHMARK(BM_Jpeg80<tivolen::output::detail::JpegDct::kFloat>)->Name("BM_JpegFloat80")->Apply(Sizes);
BENCHMARK(BM_Jpeg80<tivolen::output::detail::JpegDct::kIntegerSlow>)->Name("BM_JpegInteger80")->Apply(Sizes);

}  // namespace
