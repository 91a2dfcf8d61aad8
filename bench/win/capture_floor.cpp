// The floor under "hot key to finished PNG", measured under the same Windows (or Wine) and on
// the same screen as the program: the screen grab alone (a screen-sized bitmap and one block
// copy, exactly as a full-screen capture makes it), reading its pixels out, the single-stream
// deflate of that frame, the banded writer on every core, and the whole save to a file.
//   capture_floor.exe [runs]
// Prints one line per piece: median and minimum in milliseconds.
//   capture_floor.exe --selection [runs]
// The frozen-screen selection window over the whole screen: one pointer move through to the
// redrawn frame (the core's damage, the repaint of what changed, GDI flushed), before a press and
// during a drag, and the first full paint of the frozen picture.
//   capture_floor.exe --desktop-frame file.bmp
// Writes the benchmarks' synthetic desktop at the screen's size, to be shown on the screen
// first, so every piece works on a desktop-like picture rather than an empty screen.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/io/byte_sink.h"
#include "core/output/bmp_writer.h"
#include "core/output/png_writer.h"
#include "desktop_frame.h"
#include "win/capture/desktop.h"
#include "win/capture/selection_window.h"
#include "win/image/captured_images.h"
#include "win/image/dib.h"
#include "win/output/file_sink.h"
#include "win/output/save.h"

namespace {

using namespace tivolen;

// Keeps its memory between runs, as the file system keeps its cache.
class ReusedSink final : public io::ByteSink {
public:
    void write(const void* data, std::size_t n) override {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
    }
    std::vector<std::uint8_t> bytes;
};

double Milliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char* what, std::vector<double> times, const std::string& extra = {}) {
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    std::printf("%-34s median %7.1f ms (min %7.1f)%s\n", what, median, times.front(), extra.c_str());
}

int SelectionProbe(int runs) {
    win::Win32DesktopOps desktop;
    win::BitmapImages images;
    const capture::ImageHandle frozen = images.createImage();
    const Rect screen = desktop.virtualScreen();
    desktop.sizeImage(frozen, screen.width, screen.height);
    desktop.copyFromScreen(frozen, screen.left, screen.top);
    win::SelectionWindow window;
    bool ended = false;
    std::vector<double> first;
    ::SetCursorPos(screen.left + 1000, screen.top + 800);
    first.push_back(Milliseconds([&] {
        window.choose(frozen, [&](std::optional<Rect>) { ended = true; });
        ::GdiFlush();
    }));
    const auto pump = [] {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    };
    pump();
    const auto moveTo = [&](int x, int y) {
        ::SetCursorPos(x, y);
        ::SendMessageW(window.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x - screen.left, y - screen.top));
        ::UpdateWindow(window.hwnd());
        ::GdiFlush();
    };
    std::vector<double> pointing, dragging;
    const int moves = runs * 20;
    for (int i = 0; i < moves; ++i)
        pointing.push_back(Milliseconds([&] { moveTo(screen.left + 1000 + i, screen.top + 800 + i % 3); }));
    ::SendMessageW(window.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 100));
    for (int i = 0; i < moves; ++i)
        dragging.push_back(Milliseconds(
            [&] { moveTo(screen.left + screen.width / 2 + i, screen.top + screen.height / 2 + i); }));
    ::SendMessageW(window.hwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
    pump();
    images.releaseImage(frozen);
    Report("selection: first paint of the screen", first);
    Report("selection: pointer move, redrawn", pointing);
    Report("selection: drag move, redrawn", dragging);
    return ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--selection") {
        ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        return SelectionProbe(argc > 2 ? std::max(1, std::atoi(argv[2])) : 15);
    }
    const int width = ::GetSystemMetrics(SM_CXSCREEN), height = ::GetSystemMetrics(SM_CYSCREEN);
    if (argc > 2 && std::string(argv[1]) == "--desktop-frame") {
        const image::PixelBuffer frame = bench::MakeDesktopFrame(width, height);
        const std::string name = argv[2];
        try {
            win::WriteOutputFile(std::wstring(name.begin(), name.end()), win::CreateMode::Always,
                                 [&](io::ByteSink& sink) { output::WriteBmp(frame, sink); });
        } catch (const std::exception& e) {
            std::printf("failed: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::printf("screen %dx%d, %u cores\n", width, height, std::max(1u, std::thread::hardware_concurrency()));

    win::Win32DesktopOps desktop;
    win::BitmapImages images;
    wchar_t folder[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"capture_floor.png";

    // Which step sets the peak working set: the first grab and the first save, alone. The peak
    // never goes down, so an unchanged peak after the save means the save stayed below the grab.
    const auto workingSet = [] {
        PROCESS_MEMORY_COUNTERS c{};
        ::GetProcessMemoryInfo(::GetCurrentProcess(), &c, sizeof c);
        return std::pair{static_cast<double>(c.WorkingSetSize) / 1e6,
                         static_cast<double>(c.PeakWorkingSetSize) / 1e6};
    };
    {
        const auto before = workingSet();
        const capture::ImageHandle image = images.createImage();
        desktop.sizeImage(image, width, height);
        desktop.copyFromScreen(image, 0, 0);
        const auto grabbed = workingSet();
        win::SavePng(win::BitmapOf(image), path);
        const auto saved = workingSet();
        images.releaseImage(image);
        std::printf(
            "working set: %.1f MB before; grab: %.1f MB, peak %.1f MB; SavePng: %.1f MB, peak %.1f MB\n",
            before.first, grabbed.first, grabbed.second, saved.first, saved.second);
    }

    std::vector<double> grab, convert, single, banded, save;
    std::size_t singleBytes = 0, bandedBytes = 0;
    try {
        for (int i = 0; i < runs; ++i) {
            const capture::ImageHandle image = images.createImage();
            grab.push_back(Milliseconds([&] {
                desktop.sizeImage(image, width, height);
                desktop.copyFromScreen(image, 0, 0);
            }));
            image::PixelBuffer pixels;
            convert.push_back(
                Milliseconds([&] { pixels = win::PixelBufferFromBitmap(win::BitmapOf(image)); }));
            ReusedSink one, many;
            single.push_back(Milliseconds([&] { output::detail::WritePng(pixels, one, {1, 1}); }));
            banded.push_back(Milliseconds([&] { output::WritePng(pixels, many); }));
            singleBytes = one.bytes.size();
            bandedBytes = many.bytes.size();
            pixels = {};
            save.push_back(Milliseconds([&] { win::SavePng(win::BitmapOf(image), path); }));
            images.releaseImage(image);
        }
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    ::DeleteFileW(path.c_str());

    Report("screen grab (bitmap + BitBlt)", grab);
    Report("pixels out of the bitmap", convert);
    Report("PNG single stream, one thread", single, " " + std::to_string(singleBytes) + " bytes");
    Report("PNG bands, all cores", banded,
           " " + std::to_string(bandedBytes) + " bytes (" +
               std::to_string(100.0 *
                              (static_cast<double>(bandedBytes) / static_cast<double>(singleBytes) - 1)) +
               " %)");
    Report("SavePng to a file", save);
    PROCESS_MEMORY_COUNTERS counters{};
    if (::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        std::printf("peak working set of this tool: %.1f MB\n",
                    static_cast<double>(counters.PeakWorkingSetSize) / 1e6);
    return 0;
}
