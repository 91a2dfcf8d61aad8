// The window base: failures at the window's boundary, creation errors, the clean-up when the
// window goes, the first-show centring, the move on a change of resolution and window text.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/failure.h"
#include "support/capture_windows.h"
#include "win/app/app_ui.h"
#include "win/common/text.h"
#include "win/common/window.h"

using namespace tivolen;
using namespace capture_test;

namespace {

constexpr UINT_PTR kTickTimer = 1;
// Answered with kProbeAnswer, or by a throw while the window's `failWith` says so.
constexpr UINT kProbeMessage = WM_APP + 1;
constexpr LRESULT kProbeAnswer = 77;

// The lines written to the failure sink while it exists; the earlier sink comes back after.
class SinkLines {
public:
    SinkLines() : previous_(SetFailureSink(&Write)) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    ~SinkLines() { SetFailureSink(previous_); }
    SinkLines(const SinkLines&) = delete;
    SinkLines& operator=(const SinkLines&) = delete;
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    static void Write(const char* line) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(line);
    }
    static inline std::mutex mutex_;
    static inline std::vector<std::string> lines_;
    FailureSink previous_;
};

// A failure reporter set for a while; the earlier one comes back after.
class ReporterSet {
public:
    explicit ReporterSet(win::FailureReporter reporter) : previous_(win::SetFailureReporter(reporter)) {}
    ~ReporterSet() { win::SetFailureReporter(previous_); }
    ReporterSet(const ReporterSet&) = delete;
    ReporterSet& operator=(const ReporterSet&) = delete;

private:
    win::FailureReporter previous_;
};

// A top-level popup whose handlers do what each test asks of them.
class ProbeWindow : public win::Window {
public:
    static constexpr const wchar_t* kClassName = L"TivolenWindowBaseProbe";

    explicit ProbeWindow(DWORD style = WS_POPUP, const wchar_t* className = kClassName,
                         HWND parent = nullptr) {
        registerWindowClass(kClassName, 0, nullptr, nullptr, nullptr);
        create(className, L"probe", style, WS_EX_TOOLWINDOW, 0, 0, 300, 200, parent);
    }

    using Window::centreOnFirstShow;

    std::atomic<bool> throwOnTick{false};
    std::atomic<bool> throwOnNcDestroy{false};
    std::atomic<int> ticks{0};
    std::function<void()> failWith;

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == kProbeMessage) {
            if (failWith) failWith();
            return kProbeAnswer;
        }
        if (message == WM_TIMER && wParam == kTickTimer) {
            ++ticks;
            if (throwOnTick) throw Error("tick failed");
            return 0;
        }
        if (message == WM_NCDESTROY && throwOnNcDestroy) throw Error("gone badly");
        if (message == WM_DPICHANGED) {
            moveToSuggestedRect(lParam);
            return 0;
        }
        return defaultHandling(message, wParam, lParam);
    }
};

// The visible message boxes of this process.
std::vector<HWND> OwnMessageBoxes() {
    std::vector<HWND> boxes;
    for (HWND w = nullptr; (w = ::FindWindowExW(nullptr, w, L"#32770", nullptr)) != nullptr;) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(w)) boxes.push_back(w);
    }
    return boxes;
}

std::wstring MessageOf(HWND box) {
    return win::WindowText(::GetDlgItem(box, 0xFFFF));
}

void PressOk(HWND box) {
    RECT r{};
    ::GetWindowRect(::GetDlgItem(box, IDOK), &r);
    ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Runs `body` on a thread of its own with a message loop until the object goes, then `last`
// there too: the error boxes are modal on that thread, while this one looks at them and
// answers them.
class UiThread {
public:
    explicit UiThread(std::function<void()> body, std::function<void()> last = {})
        : thread_([this, body = std::move(body), last = std::move(last)] {
              body();
              MSG msg;
              while (!done) {
                  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
                  ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
              }
              if (last) last();
          }) {}
    ~UiThread() {
        done = true;
        thread_.join();
    }
    std::atomic<bool> done{false};

private:
    std::thread thread_;
};

}  // namespace

TEST(WindowFailure, AHandlerFailingOnEveryTickShowsOneBoxAtATime) {
    const ReporterSet reporter(&win::ReportFailure);
    const SinkLines sink;
    std::atomic<ProbeWindow*> probe{nullptr};
    std::unique_ptr<ProbeWindow> owned;
    {
        UiThread ui(
            [&] {
                owned = std::make_unique<ProbeWindow>();
                owned->throwOnTick = true;
                ::SetTimer(owned->hwnd(), kTickTimer, 10, nullptr);
                probe = owned.get();
            },
            [&] { owned.reset(); });
        ASSERT_TRUE(PumpUntil([&] { return !OwnMessageBoxes().empty(); }, 10000)) << "no error box";
        // Ticks keep failing while the box is up; each of them is dropped, not shown.
        const unsigned dropped = win::FailuresNotShown();
        const int failedTicks = probe.load()->ticks;
        ASSERT_TRUE(PumpUntil([&] { return probe.load()->ticks >= failedTicks + 5; }, 10000));
        std::vector<HWND> boxes = OwnMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_GE(win::FailuresNotShown(), dropped + 5);
        EXPECT_EQ(win::WindowText(boxes[0]), win::AppTitle());
        EXPECT_EQ(MessageOf(boxes[0]), L"tick failed");
        // Each one not shown leaves its line for a developer.
        const std::vector<std::string> lines = sink.lines();
        EXPECT_GE(lines.size(), 5u);
        for (const std::string& line : lines)
            EXPECT_EQ(line, "not shown while the error box of an earlier failure is open: tick failed");

        // Answered, and the handler healthy again: no further box comes.
        probe.load()->throwOnTick = false;
        PressOk(boxes[0]);
        ASSERT_TRUE(PumpUntil([&] { return OwnMessageBoxes().empty(); }, 10000)) << "the box did not close";
        const int ticks = probe.load()->ticks;
        ASSERT_TRUE(PumpUntil([&] { return probe.load()->ticks >= ticks + 5; }, 10000));
        EXPECT_TRUE(OwnMessageBoxes().empty());

        // Failing again after the box was answered shows a new one.
        probe.load()->throwOnTick = true;
        ASSERT_TRUE(PumpUntil([&] { return !OwnMessageBoxes().empty(); }, 10000)) << "no second box";
        probe.load()->throwOnTick = false;
        boxes = OwnMessageBoxes();
        EXPECT_EQ(boxes.size(), 1u);
        PressOk(boxes[0]);
        ASSERT_TRUE(PumpUntil([&] { return OwnMessageBoxes().empty(); }, 10000));
    }
}

TEST(WindowFailure, TheObjectLetsGoOfItsWindowEvenWhenTheLastHandlerFails) {
    const ReporterSet reporter(&win::ReportFailure);
    std::unique_ptr<ProbeWindow> owned;
    std::atomic<bool> destroyed{false};
    HWND handle = nullptr;
    {
        UiThread ui([&] {
            owned = std::make_unique<ProbeWindow>();
            handle = owned->hwnd();
            owned->throwOnNcDestroy = true;
            ::DestroyWindow(owned->hwnd());
            destroyed = true;
        });
        ASSERT_TRUE(PumpUntil([&] { return !OwnMessageBoxes().empty() || destroyed; }, 10000));
        const std::vector<HWND> boxes = OwnMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(MessageOf(boxes[0]), L"gone badly");
        PressOk(boxes[0]);
        ASSERT_TRUE(PumpUntil([&] { return destroyed.load(); }, 10000)) << "the box did not close";
    }
    EXPECT_NE(handle, nullptr);
    EXPECT_FALSE(::IsWindow(handle));
    EXPECT_EQ(owned->hwnd(), nullptr);
}

namespace {

// A subclass procedure of the kind the program's fields have, failing on the probe message.
LRESULT CALLBACK FailingFieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR) {
    return win::Guarded(field, LRESULT{-7}, [&]() -> LRESULT {
        if (message == kProbeMessage) throw Error("field failed");
        return ::DefSubclassProc(field, message, wParam, lParam);
    });
}

}  // namespace

TEST(WindowBoundary, WithoutAReporterAFailureIsWrittenAndTheProcedureAnswersZero) {
    const ReporterSet reporter(nullptr);
    struct Case {
        std::function<void()> fail;
        std::string line;
    };
    const Case cases[] = {
        {[] { throw Error("probe failed: 폴더가 없습니다"); },
         "reached a window's boundary in a program without an error box: probe failed: 폴더가 없습니다"},
        {[] { throw 42; }, "reached a window's boundary in a program without an error box: Unknown error"},
    };
    ProbeWindow window;
    for (const Case& c : cases) {
        const SinkLines sink;
        window.failWith = c.fail;
        EXPECT_EQ(::SendMessageW(window.hwnd(), kProbeMessage, 0, 0), 0);
        EXPECT_EQ(sink.lines(), std::vector<std::string>{c.line});
        // The window lives on and answers as before.
        window.failWith = nullptr;
        EXPECT_EQ(::SendMessageW(window.hwnd(), kProbeMessage, 0, 0), kProbeAnswer);
        EXPECT_EQ(sink.lines().size(), 1u);
    }
}

TEST(WindowBoundary, ASubclassProcedureThatFailsAnswersItsDefinedResultAndTheFailureIsWritten) {
    const ReporterSet reporter(nullptr);
    const SinkLines sink;
    ProbeWindow parent;
    const HWND field = ::CreateWindowExW(0, WC_EDITW, L"473", WS_CHILD | WS_VISIBLE, 0, 0, 80, 20,
                                         parent.hwnd(), nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(::SetWindowSubclass(field, &FailingFieldProc, 1, 0));
    EXPECT_EQ(::SendMessageW(field, kProbeMessage, 0, 0), -7);
    EXPECT_EQ(sink.lines(),
              std::vector<std::string>{
                  "reached a window's boundary in a program without an error box: field failed"});
    // The field itself still works through the same procedure.
    ::SetWindowTextW(field, L"가로 : 12");
    EXPECT_EQ(win::WindowText(field), L"가로 : 12");
    ::RemoveWindowSubclass(field, &FailingFieldProc, 1);
    ::DestroyWindow(field);
}

namespace {

std::vector<std::wstring> reported;
int reporterFailures = 0;

// Records what it is given and fails while `reporterFailures` says so.
void FailingReporter(HWND, const std::wstring& text) {
    reported.push_back(text);
    if (reporterFailures > 0) {
        --reporterFailures;
        throw std::bad_alloc();
    }
}

}  // namespace

TEST(WindowBoundary, AReporterThatFailsGetsTheBareWordsAndThenTheSinkDoes) {
    const ReporterSet reporter(&FailingReporter);
    const SinkLines sink;
    ProbeWindow window;
    window.failWith = [] { throw Error("probe failed"); };

    reported.clear();
    reporterFailures = 1;
    EXPECT_EQ(::SendMessageW(window.hwnd(), kProbeMessage, 0, 0), 0);
    EXPECT_EQ(reported, (std::vector<std::wstring>{L"probe failed", L"Unknown error"}));
    EXPECT_TRUE(sink.lines().empty());

    // Failing both times: nothing crosses into Windows, and the sink has the last word.
    reported.clear();
    reporterFailures = 2;
    EXPECT_EQ(::SendMessageW(window.hwnd(), kProbeMessage, 0, 0), 0);
    EXPECT_EQ(reported.size(), 2u);
    ASSERT_EQ(sink.lines().size(), 1u);
    EXPECT_EQ(sink.lines()[0].rfind("not even the words \"Unknown error\" could be reported: ", 0), 0u)
        << sink.lines()[0];
}

TEST(WindowCreation, AWindowThatCannotBeCreatedThrowsWithTheSystemsText) {
    ProbeWindow parent;  // registers the probe class
    struct Case {
        const wchar_t* className;
        DWORD style;
        std::vector<DWORD> errors;  // the code the system may report (Windows and Wine differ)
    };
    const Case cases[] = {
        {L"TivolenNoSuchClass", WS_POPUP, {ERROR_CANNOT_FIND_WND_CLASS, ERROR_CLASS_DOES_NOT_EXIST}},
        {ProbeWindow::kClassName, WS_CHILD, {ERROR_TLW_WITH_WSCHILD}},  // a child needs a parent
    };
    for (const Case& c : cases) {
        std::string message;
        try {
            ProbeWindow window(c.style, c.className);
            ADD_FAILURE() << "created: " << win::Narrow(c.className);
        } catch (const Error& e) {
            message = e.what();
        }
        std::vector<std::string> expected;
        for (DWORD error : c.errors)
            expected.push_back("Cannot create the window: " + win::Narrow(win::SystemErrorText(error)));
        EXPECT_NE(std::find(expected.begin(), expected.end(), message), expected.end()) << message;
    }
    // A second window of a registered class is no failure.
    ProbeWindow second;
    EXPECT_NE(second.hwnd(), nullptr);
    EXPECT_NE(parent.hwnd(), nullptr);
}

TEST(WindowPlacement, CentredTheFirstTimeOnlyKeepingItsSize) {
    ProbeWindow window;
    ::SetWindowPos(window.hwnd(), nullptr, 5, 7, 301, 199, SWP_NOZORDER | SWP_NOACTIVATE);
    window.centreOnFirstShow();
    RECT r{};
    ::GetWindowRect(window.hwnd(), &r);
    EXPECT_EQ(r.left, (::GetSystemMetrics(SM_CXSCREEN) - 301) / 2);
    EXPECT_EQ(r.top, (::GetSystemMetrics(SM_CYSCREEN) - 199) / 2);
    EXPECT_EQ(r.right - r.left, 301);
    EXPECT_EQ(r.bottom - r.top, 199);

    // Moved by the user afterwards: it stays there.
    ::SetWindowPos(window.hwnd(), nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    window.centreOnFirstShow();
    ::GetWindowRect(window.hwnd(), &r);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 30);
}

TEST(WindowPlacement, AChangeOfResolutionTakesTheSuggestedRectangle) {
    ProbeWindow window;
    RECT suggested{120, 90, 120 + 450, 90 + 300};
    ::SendMessageW(window.hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT r{};
    ::GetWindowRect(window.hwnd(), &r);
    EXPECT_EQ(r.left, 120);
    EXPECT_EQ(r.top, 90);
    EXPECT_EQ(r.right, 570);
    EXPECT_EQ(r.bottom, 390);
}

TEST(WindowMetrics, LengthsScaleWithTheWindowsResolution) {
    ProbeWindow window;
    const int dpi = static_cast<int>(::GetDpiForWindow(window.hwnd()));
    ASSERT_GT(dpi, 0);
    EXPECT_EQ(window.dpi(), dpi);
    // Rounded to nearest, like the system's own dialog scaling.
    for (int length : {0, 1, 7, 11, 108, 473})
        EXPECT_EQ(window.scaled(length), (length * dpi + 48) / 96) << length;
}

TEST(WindowTextHelper, ReadsTheWholeTextWhateverItsLength) {
    ProbeWindow window;
    for (const std::wstring& text :
         {std::wstring(), std::wstring(L"가로 : 473"), std::wstring(5000, L'영')}) {
        ::SetWindowTextW(window.hwnd(), text.c_str());
        EXPECT_EQ(win::WindowText(window.hwnd()), text) << text.size();
    }
    EXPECT_EQ(win::WindowText(nullptr), L"");
}
