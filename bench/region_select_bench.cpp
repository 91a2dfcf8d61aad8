// The core's share of one pointer move on the frozen 4K screen: the selector's step, the scene
// it shows and the parts of the screen that differ from the scene before. The Win32 share (the
// repaint of those parts) is measured under Wine by capture_floor.exe --selection.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/capture/region_select.h"

namespace {

using namespace tivolen;
using namespace tivolen::capture;

SelectSetup Screen4K() {
    SelectSetup s;
    s.screen = {0, 0, 3840, 2160};
    s.monitors = {s.screen};
    // A desktop of a few hundred windows with controls, as a busy session has.
    for (int i = 0; i < 300; ++i) {
        s.windows.push_back({{(i * 37) % 3000, (i * 53) % 1800, 800, 600}, -1, true, false});
        const int parent = static_cast<int>(s.windows.size()) - 1;
        for (int c = 0; c < 10; ++c)
            s.windows.push_back(
                {{(i * 37) % 3000 + c * 20, (i * 53) % 1800 + 40, 80, 24}, parent, true, false});
    }
    s.pointer = {1000, 1000};
    return s;
}

// Before a press: crosshair, magnifier and the window outline follow the pointer.
void BM_SelectionPointerMove(benchmark::State& state) {
    RegionSelector selector(Screen4K());
    const SceneMetrics metrics;
    SelectionScene scene = SceneOf(selector, metrics);
    int x = 1000;
    for (auto _ : state) {
        x = x == 3000 ? 1000 : x + 1;
        selector.pointerMove({x, 1000 + x % 7}, false);
        SelectionScene next = SceneOf(selector, metrics);
        std::vector<Rect> damage = SceneDamage(scene, next, selector.screen(), metrics);
        benchmark::DoNotOptimize(damage.data());
        scene = std::move(next);
    }
}
BENCHMARK(BM_SelectionPointerMove);

// During a drag across most of the 4K screen: the selection grows by a pixel per move.
void BM_SelectionDragMove(benchmark::State& state) {
    RegionSelector selector(Screen4K());
    const SceneMetrics metrics;
    selector.buttonDown({100, 100}, false);
    selector.pointerMove({2000, 1500}, false);
    SelectionScene scene = SceneOf(selector, metrics);
    int x = 2000;
    for (auto _ : state) {
        x = x == 3700 ? 2000 : x + 1;
        selector.pointerMove({x, 1500 + x % 5}, false);
        SelectionScene next = SceneOf(selector, metrics);
        std::vector<Rect> damage = SceneDamage(scene, next, selector.screen(), metrics);
        benchmark::DoNotOptimize(damage.data());
        scene = std::move(next);
    }
}
BENCHMARK(BM_SelectionDragMove);

// Darkening one 4K row, the per-pixel work of every repainted row.
void BM_DarkenRow4K(benchmark::State& state) {
    std::vector<std::uint32_t> row(3840, 0x00A0B0C0);
    for (auto _ : state) {
        DarkenPixels(row.data(), static_cast<int>(row.size()));
        benchmark::DoNotOptimize(row.data());
        row.assign(row.size(), 0x00A0B0C0);
    }
}
BENCHMARK(BM_DarkenRow4K);

}  // namespace
