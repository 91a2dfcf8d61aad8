// Upload load against a running warehouse (or haproxy in front of several): N uploads of
// 1920x1080 screenshot-like PNGs from C clients at once, each sent as Tivolen sends it, one
// connection per upload. Prints uploads per second and latency percentiles.
//
//   warehouse_load --port P [--uploads N] [--clients C] [--width W] [--height H] [--label TEXT]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "scale/warehouse_client.h"

using namespace tivolen::testing;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    int port = 0, uploads = 400, clients = 16, width = 1920, height = 1080;
    std::string label = "warehouse";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* v = argv[i + 1];
        if (name == "--port") port = std::atoi(v);
        else if (name == "--uploads") uploads = std::atoi(v);
        else if (name == "--clients") clients = std::atoi(v);
        else if (name == "--width") width = std::atoi(v);
        else if (name == "--height") height = std::atoi(v);
        else if (name == "--label") label = v;
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (port <= 0 || uploads <= 0 || clients <= 0) {
        std::fprintf(stderr, "usage: warehouse_load --port P [--uploads N] [--clients C]\n");
        return 2;
    }
    // A handful of distinct images, made before the clock starts.
    std::vector<std::string> images;
    for (int i = 0; i < 8; ++i) images.push_back(MakePng(width, height, static_cast<std::uint64_t>(i) + 1));

    std::vector<double> latencies;
    std::mutex m;
    std::atomic<int> next{0}, failed{0};
    const auto t0 = Clock::now();
    std::vector<std::thread> workers;
    for (int c = 0; c < clients; ++c)
        workers.emplace_back([&] {
            for (;;) {
                const int i = next++;
                if (i >= uploads) return;
                const auto s = Clock::now();
                const std::string reply = Upload(static_cast<std::uint16_t>(port), images[static_cast<std::size_t>(i) % images.size()]);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - s).count();
                if (KeyOf(reply).empty()) ++failed;
                std::lock_guard lock(m);
                latencies.push_back(ms);
            }
        });
    for (auto& w : workers) w.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) { return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * static_cast<double>(latencies.size())))]; };
    std::printf("%-28s %5d uploads %3d clients  %7.1f uploads/s  p50 %7.1f ms  p99 %7.1f ms  failed %d  (PNG %zu bytes)\n",
                label.c_str(), uploads, clients, uploads / seconds, pct(0.50), pct(0.99), failed.load(), images[0].size());
    return failed.load() == 0 ? 0 : 1;
}
