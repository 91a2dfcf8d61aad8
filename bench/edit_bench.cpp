// The capture editor's core on a 3840x2160 capture: one frame of dragging an object (the
// damage and its flattening; the window's present comes on top), delivery (flattening and the
// PNG save against the PNG save alone), and the document's memory with a deep history.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string_view>

#include "core/edit/editor.h"
#include "core/edit/flatten.h"
#include "core/output/png_writer.h"
#include "desktop_frame.h"

namespace {

using namespace tivolen;
using namespace tivolen::edit;

// Glyph boxes, as cheap as text can be: the benchmark measures compositing, not shaping.
class BoxText final : public TextRasterizer {
public:
    TextMask render(std::string_view utf8, int size, bool) const override {
        TextMask m;
        m.width = std::max<int>(2, static_cast<int>(utf8.size()) * size / 2);
        m.height = size;
        m.coverage.assign(static_cast<std::size_t>(m.width) * m.height, 200);
        return m;
    }
};

const image::PixelBuffer& Capture() {
    static const image::PixelBuffer frame = bench::MakeDesktopFrame(3840, 2160);
    return frame;
}

Object Make(ObjectKind kind, std::vector<Point> points, Color color = {229, 28, 35},
            LineWidth width = LineWidth::Medium) {
    Object o;
    o.kind = kind;
    o.points = std::move(points);
    o.color = color;
    o.lineWidth = width;
    return o;
}

// What a marked-up 4K capture holds: a few of every kind, two mosaics and a box among them.
void MarkUp(Document& doc) {
    for (int i = 0; i < 6; ++i) {
        const int x = 200 + 600 * i;
        doc.add(Make(ObjectKind::Arrow, {{x, 200}, {x + 350, 500}}, {229, 28, 35}, LineWidth::Thick));
        doc.add(Make(ObjectKind::Rectangle, {{x, 700}, {x + 400, 950}}));
        doc.add(Make(ObjectKind::Ellipse, {{x, 1050}, {x + 400, 1300}}, {30, 111, 232}));
        std::vector<Point> stroke;
        for (int k = 0; k < 200; ++k) stroke.push_back({x + 2 * k, 1450 + (k * 37 % 90)});
        doc.add(Make(ObjectKind::Pen, stroke, {0, 0, 0}));
        doc.add(Make(ObjectKind::Highlighter, {{x, 1650}, {x + 450, 1660}}, {255, 216, 0}));
        Object n = Make(ObjectKind::Number, {{x + 500, 300}});
        doc.add(n);
        Object t = Make(ObjectKind::Text, {{x, 1750}});
        t.text = "비밀번호는 가렸습니다";
        doc.add(t);
    }
    doc.add(Make(ObjectKind::Mosaic, {{900, 1850}, {1500, 2100}}));
    doc.add(Make(ObjectKind::Mosaic, {{2600, 600}, {3000, 900}}));
    doc.add(Make(ObjectKind::HideBox, {{1800, 1850}, {2400, 2000}}, {0, 0, 0}));
}

// One pointer move of a drag and the redraw of what it damaged into the window's back buffer.
void DragFrames(benchmark::State& state, Point grab) {
    static BoxText text;
    Document doc(Capture(), &text);
    MarkUp(doc);
    Editor editor(std::move(doc));
    image::PixelBuffer backBuffer = Flatten(editor.document());
    const Surface surface = SurfaceOf(backBuffer);
    editor.setTool(Tool::Select);
    editor.pointerDown(grab);
    int step = 0;
    long long damagedPixels = 0;
    for (auto _ : state) {
        ++step;
        const int offset = (step % 40) * 3;  // back and forth over 120 pixels
        const EdgeRect damage = editor.pointerMove({grab.x + offset, grab.y + offset / 2});
        FlattenArea(editor.document(), damage, surface);
        damagedPixels += static_cast<long long>(damage.right - damage.left) * (damage.bottom - damage.top);
        benchmark::DoNotOptimize(backBuffer.data());
    }
    editor.pointerUp(grab);
    state.counters["damage_px"] =
        benchmark::Counter(static_cast<double>(damagedPixels), benchmark::Counter::kAvgIterations);
}

void BM_EditDragArrow(benchmark::State& state) {
    DragFrames(state, {2600 + 175, 350});
}
void BM_EditDragMosaic(benchmark::State& state) {
    DragFrames(state, {1200, 1950});
}
void BM_EditDragPenStroke(benchmark::State& state) {
    DragFrames(state, {800 + 100, 1450 + (50 * 37 % 90)});
}

// Drawing a long pen stroke: each move adds a point and redraws what it damaged, on strokes of
// up to 2000 points (some 16 seconds of a mouse reporting at 125 Hz) circling the screen.
void BM_EditDrawPenStroke(benchmark::State& state) {
    static BoxText text;
    Document doc(Capture(), &text);
    MarkUp(doc);
    Editor editor(std::move(doc));
    image::PixelBuffer backBuffer = Flatten(editor.document());
    const Surface surface = SurfaceOf(backBuffer);
    editor.setTool(Tool::Pen);
    int n = 0;
    auto at = [](int i) {
        const double a = i * 0.01;
        return Point{1920 + static_cast<int>(1500 * std::cos(a)),
                     1080 + static_cast<int>(900 * std::sin(a * 1.3))};
    };
    editor.pointerDown(at(0));
    for (auto _ : state) {
        if (++n == 2000) {
            state.PauseTiming();
            editor.pointerUp(at(n));
            editor.undo();
            n = 1;
            editor.pointerDown(at(0));
            state.ResumeTiming();
        }
        FlattenArea(editor.document(), editor.pointerMove(at(n)), surface);
        benchmark::DoNotOptimize(backBuffer.data());
    }
    editor.pointerUp(at(n));
}

class CountingSink final : public io::ByteSink {
public:
    void write(const void*, std::size_t n) override { bytes += n; }
    std::size_t bytes = 0;
};

void BM_EditPlainPng(benchmark::State& state) {
    for (auto _ : state) {
        CountingSink sink;
        output::WritePng(Capture(), sink);
        benchmark::DoNotOptimize(sink.bytes);
    }
}

void BM_EditFlattenAndPng(benchmark::State& state) {
    static BoxText text;
    Document doc(Capture(), &text);
    MarkUp(doc);
    for (auto _ : state) {
        CountingSink sink;
        output::WritePng(Flatten(doc), sink);
        benchmark::DoNotOptimize(sink.bytes);
    }
}

// The same file, the flattening fed to the writer a strip at a time (what delivery uses).
void BM_EditFlattenRowsPng(benchmark::State& state) {
    static BoxText text;
    Document doc(Capture(), &text);
    MarkUp(doc);
    for (auto _ : state) {
        CountingSink sink;
        FlattenedRows rows(doc);
        output::WritePng(rows, sink);
        benchmark::DoNotOptimize(sink.bytes);
    }
}

void BM_EditFlatten(benchmark::State& state) {
    static BoxText text;
    Document doc(Capture(), &text);
    MarkUp(doc);
    for (auto _ : state) benchmark::DoNotOptimize(Flatten(doc).data());
}

// Memory of a document after thousands of edits: the history keeps its depth of steps, each
// the states of the objects it touched, so the total stays near one 32-bit picture.
void BM_EditDeepHistoryMemory(benchmark::State& state) {
    for (auto _ : state) {
        static BoxText text;
        Document doc(Capture(), &text);
        MarkUp(doc);
        const std::size_t objects = doc.objects().size();
        for (int i = 0; i < 5000; ++i) {
            Object o = doc.objects()[static_cast<std::size_t>(i) % objects];
            for (Point& p : o.points) p.x += 1;
            doc.change(o);
        }
        const double image = static_cast<double>(std::size_t{3840} * 2160 * 4);
        const double held = static_cast<double>(doc.base().sizeBytes() + doc.extraBytes());
        state.counters["history_MiB"] = static_cast<double>(doc.extraBytes()) / (1024.0 * 1024.0);
        state.counters["document_x_image"] = held / image;
        // Delivering adds the flattened copy while it is written.
        state.counters["delivering_x_image"] = (held + image) / image;
    }
}

BENCHMARK(BM_EditDragArrow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditDragMosaic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditDragPenStroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditDrawPenStroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditFlatten)->Unit(benchmark::kMillisecond);
// The PNG writer deflates on every core: wall time is what the user waits for.
BENCHMARK(BM_EditPlainPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EditFlattenAndPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EditFlattenRowsPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EditDeepHistoryMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
