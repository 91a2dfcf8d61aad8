// What the capture history costs, under the same Windows (or Wine) and screen as the program:
// the entry a capture adds (the thumbnail of a screen-sized capture, its PNG, the record
// appended and flushed), with the history already at its 1,000 entries; and the opening of
// "캡쳐 기록" over those 1,000 entries, from reading the file to the list painted with the
// thumbnails it shows.
//   history_bench.exe [runs]
// Prints one line per measure: median, 95th percentile and minimum in milliseconds.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/history/history.h"
#include "win/capture/desktop.h"
#include "win/common/com.h"
#include "win/history/history_recorder.h"
#include "win/history/history_window.h"
#include "win/image/captured_images.h"
#include "win/image/dib.h"

namespace {

using namespace tivolen;

void Report(const char* what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    const double p95 = times[std::min(n - 1, n * 95 / 100)];
    std::printf("%-44s median %7.2f ms  p95 %7.2f ms  (min %7.2f, %zu runs)\n", what, median, p95,
                times.front(), n);
}

template <class Work>
double Milliseconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Pump() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    win::ComApartment com;
    const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
    const int width = ::GetSystemMetrics(SM_CXSCREEN), height = ::GetSystemMetrics(SM_CYSCREEN);
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"tivolen-history-bench";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::printf("screen %dx%d\n", width, height);

    // A screen-sized capture of the screen, as a full-screen capture makes it.
    win::Win32DesktopOps desktop;
    win::BitmapImages images;
    const capture::ImageHandle image = images.createImage();
    desktop.sizeImage(image, width, height);
    desktop.copyFromScreen(image, 0, 0);

    capture::CaptureCommand::DeliveredCapture capture;
    capture.mode = capture::kModeFullScreen;
    capture.target = capture::kTargetPng;
    capture.path = "C:\\users\\bench\\Pictures\\T-001.png";
    capture.image = image;
    capture.size = {width, height};
    {
        win::HistoryRecorder recorder(folder, [] { return true; });
        recorder.store().load();
        // To the bound first: from then on every entry also prunes the oldest one and its
        // thumbnail, and now and then the file is rewritten, as in a history long in use.
        for (std::size_t i = 0; i < history::kMaxEntries; ++i) recorder.record(capture);
        std::vector<double> entry, thumbnail;
        for (int i = 0; i < runs; ++i) {
            entry.push_back(Milliseconds([&] { recorder.record(capture); }));
            thumbnail.push_back(Milliseconds([&] { win::ThumbnailPng(win::BitmapOf(image), capture.size); }));
        }
        std::error_code sizeError;
        std::printf("history file: %llu bytes, %zu entries\n",
                    static_cast<unsigned long long>(std::filesystem::file_size(
                        std::filesystem::path(folder) / L"history.log", sizeError)),
                    recorder.store().entries().size());
        Report("history entry of a capture (all of it)", entry);
        Report("  of which the thumbnail and its PNG", thumbnail);
    }
    std::vector<double> open;
    for (int i = 0; i < std::min(runs, 20); ++i) {
        win::HistoryRecorder recorder(folder, [] { return true; });
        // From the menu's command to the list painted; taking the window down again is not a
        // user's wait (the program keeps it), so it is left out.
        std::unique_ptr<win::HistoryWindow> window;
        open.push_back(Milliseconds([&] {
            window = std::make_unique<win::HistoryWindow>(recorder);
            window->open();
            ::RedrawWindow(window->hwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        }));
        Pump();
        window.reset();
    }
    Report("캡쳐 기록 opened over 1,000 entries", open);
    std::vector<double> load, create;
    for (int i = 0; i < 5; ++i) {
        win::HistoryRecorder recorder(folder, [] { return true; });
        load.push_back(Milliseconds([&] { recorder.store().load(); }));
        create.push_back(Milliseconds([&] { win::HistoryWindow window(recorder); }));
    }
    Report("  of which reading the history", load);
    Report("  of which making the window", create);
    images.releaseImage(image);
    std::filesystem::remove_all(folder, ec);
    return 0;
}
