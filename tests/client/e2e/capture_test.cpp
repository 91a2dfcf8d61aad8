// A hot-key press end to end: the real program, a known picture on the screen, files, the
// clipboard and the settings read back from outside.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "support/harness.h"
#include "support/input.h"
#include "support/pattern_window.h"
#include "support/wic.h"
#include "win/app/main_window_ids.h"

using namespace e2e;
using tivolen::testing::Decoded;
using tivolen::testing::DecodeWithWic;
namespace input = tivolen::testing::input;

namespace {

// Compares the part of a capture that shows the pattern window; origin is the capture's
// top-left corner on the screen. Returns the number of differing pixels.
int PatternMismatches(const Decoded& d, const PatternWindow& pattern, POINT origin) {
    // Three sets of coordinates meet here: the loop runs over screen pixels, subtracting origin
    // gives the place in the capture, and subtracting client gives the place in the window, which
    // Expected takes. For a capture of the window alone, origin is the window's own corner, so the
    // loop starts at capture pixel 0, 0.
    POINT client{0, 0};
    ::ClientToScreen(pattern.hwnd(), &client);
    RECT r = pattern.rect();
    int bad = 0;
    // Samples one pixel in three both ways and counts among those: a window of 160 by 90 gives 54
    // times 30, or 1620, points.
    for (int y = r.top; y < r.bottom; y += 3)
        for (int x = r.left; x < r.right; x += 3) {
            const int cx = x - origin.x, cy = y - origin.y;
            // Window pixels outside the capture are passed over and not counted as bad. A result
            // of 0 therefore says something only about a picture known to cover the window.
            if (cx < 0 || cy < 0 || cx >= static_cast<int>(d.width) || cy >= static_cast<int>(d.height))
                continue;
            if (!(d.at(static_cast<unsigned>(cx), static_cast<unsigned>(cy)) ==
                  PatternWindow::Expected(x - client.x, y - client.y)))
                ++bad;
        }
    return bad;
}

// ClearSettings runs on both sides of a test, so that the presets of one do not reach the next. A
// Program declared in a test body is destroyed before TearDown runs. The tests write their presets
// before they start the program.
class Capture : public ::testing::Test {
protected:
    void SetUp() override { ClearSettings(); }
    void TearDown() override { ClearSettings(); }
    void preset(const wchar_t* name, const wchar_t* value) {
        WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, name, value);
    }
};

}  // namespace

TEST_F(Capture, FirstStartCreatesTheSettingsAndCapturesTheScreenToT001) {
    Program p;
    StartProgram(p);
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"HOTKEY"),
              std::optional<std::wstring>(L"0"));

    PatternWindow pattern(100, 120, 160, 90);
    // The key is pressed once the pattern is visible. Pressed earlier, it could capture what was
    // on the screen before, and the comparison would fail.
    ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
    input::Key(VK_SNAPSHOT);
    const Decoded d = WaitForImage(p.folder() / L"T-001.png");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.width, static_cast<unsigned>(::GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_EQ(d.height, static_cast<unsigned>(::GetSystemMetrics(SM_CYSCREEN)));
    EXPECT_EQ(PatternMismatches(d, pattern, POINT{0, 0}), 0);

    input::Key(VK_SNAPSHOT);
    EXPECT_TRUE(WaitForImage(p.folder() / L"T-002.png").ok());
}

// Pairs a SAVETO value with the file it should produce. A null quality leaves JPGQUALITY unset.
// lossless is false for JPEG and for GIF, which is limited to 256 colours; for these the test
// checks that the file decodes and has the width of the screen, but not its pixels.
struct FormatCase {
    const wchar_t* saveTo;
    const wchar_t* quality;
    const wchar_t* file;
    bool lossless;
};

// Capture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class CaptureFormats : public Capture, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(CaptureFormats, EachTargetWritesItsFileWithThePixelsOfTheScreen) {
    const FormatCase c = GetParam();
    preset(L"SAVETO", c.saveTo);
    if (c.quality) preset(L"JPGQUALITY", c.quality);
    Program p;
    StartProgram(p);
    PatternWindow pattern(200, 150, 120, 100);
    ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
    input::Key(VK_SNAPSHOT);
    const Decoded d = WaitForImage(p.folder() / c.file);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.width, static_cast<unsigned>(::GetSystemMetrics(SM_CXSCREEN)));
    if (c.lossless) {
        EXPECT_EQ(PatternMismatches(d, pattern, POINT{0, 0}), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, CaptureFormats,
                         ::testing::Values(FormatCase{L"1", nullptr, L"T-001.bmp", true},
                                           FormatCase{L"3", nullptr, L"T-001.gif", false},
                                           FormatCase{L"2", L"4", L"T-001.jpg", false}));

TEST_F(Capture, EveryJpegQualityGivesItsOwnFile) {
    preset(L"SAVETO", L"2");
    // Identical files fall together in the set, so five entries at the end mean that the five
    // qualities wrote different bytes. The pattern window is made once, outside the loop, so that
    // each program finds it in the same place.
    std::set<std::vector<char>> files;
    PatternWindow pattern(200, 150, 120, 100);
    for (const wchar_t* q : {L"0", L"1", L"2", L"3", L"4"}) {
        preset(L"JPGQUALITY", q);
        Program p;
        StartProgram(p);
        ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
        input::Key(VK_SNAPSHOT);
        ASSERT_TRUE(WaitForImage(p.folder() / L"T-001.jpg").ok());
        std::ifstream in(p.folder() / L"T-001.jpg", std::ios::binary);
        files.insert(std::vector<char>{std::istreambuf_iterator<char>(in), {}});
        p.stop();
    }
    EXPECT_EQ(files.size(), 5u);
}

TEST_F(Capture, ClipboardTargetPlacesABitmapOfTheScreen) {
    preset(L"SAVETO", L"4");
    Program p;
    HWND main = StartProgram(p);
    PatternWindow pattern(300, 200, 100, 60);
    ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
    // Emptied first, so that a CF_BITMAP seen after the key press comes from the capture and not
    // from something copied earlier.
    if (::OpenClipboard(nullptr)) {
        ::EmptyClipboard();
        ::CloseClipboard();
    }
    input::Key(VK_SNAPSHOT);
    ASSERT_TRUE(WaitFor([&] { return ::IsClipboardFormatAvailable(CF_BITMAP) != FALSE; }));
    // The first format shows while the program still places the others: it opens the clipboard
    // once for all three, so the clipboard can be opened here only when it has done so.
    ASSERT_TRUE(WaitFor([] { return ::OpenClipboard(nullptr) != FALSE; }));
    // The handle belongs to the clipboard: it is not deleted here and may be used only until
    // CloseClipboard. The same holds for the two memory handles below, so the pixels are copied
    // and both forms decoded while the clipboard is still open.
    HBITMAP bitmap = static_cast<HBITMAP>(::GetClipboardData(CF_BITMAP));
    ASSERT_NE(bitmap, nullptr);
    BITMAP bm{};
    ::GetObjectW(bitmap, sizeof bm, &bm);
    Decoded d;
    d.width = static_cast<unsigned>(bm.bmWidth);
    d.height = static_cast<unsigned>(bm.bmHeight);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(d.width) * d.height * 4);
    BITMAPINFO bi{};
    // A negative height asks for the rows from top to bottom, so that y counts downwards as it
    // does on the screen. With 32 bits per pixel the rows need no padding, and width times height
    // times 4 bytes is the exact size of the buffer.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), bm.bmWidth, -bm.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC screen = ::GetDC(nullptr);
    ::GetDIBits(screen, bitmap, 0, d.height, bgra.data(), &bi, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, screen);
    // The lossless forms that browsers, chat and office programs paste, from the same opening.
    Decoded fromPng, fromDib;
    if (const HANDLE h = ::GetClipboardData(::RegisterClipboardFormatW(L"PNG"))) {
        fromPng = tivolen::testing::DecodeWithWic(::GlobalLock(h), ::GlobalSize(h));
        ::GlobalUnlock(h);
    }
    if (const HANDLE h = ::GetClipboardData(CF_DIBV5)) {
        fromDib = tivolen::testing::DecodeDibV5(::GlobalLock(h), ::GlobalSize(h));
        ::GlobalUnlock(h);
    }
    ::CloseClipboard();
    for (std::size_t i = 0; i < bgra.size(); i += 4) d.pixels.push_back({bgra[i + 2], bgra[i + 1], bgra[i]});
    EXPECT_EQ(d.width, static_cast<unsigned>(::GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_EQ(PatternMismatches(d, pattern, POINT{0, 0}), 0);
    for (const Decoded* other : {&fromPng, &fromDib}) {
        const char* name = other == &fromPng ? "PNG" : "CF_DIBV5";
        ASSERT_TRUE(other->ok()) << name << " is missing or does not decode";
        EXPECT_EQ(other->width, d.width) << name;
        EXPECT_EQ(other->height, d.height) << name;
        // The loop below indexes both lists with one i, so their lengths must agree first. ASSERT
        // leaves the test on a mismatch, where EXPECT would go on and could read past the end.
        ASSERT_EQ(other->pixels.size(), d.pixels.size()) << name;
        std::size_t differ = 0;
        for (std::size_t i = 0; i < d.pixels.size(); ++i) differ += !(other->pixels[i] == d.pixels[i]);
        EXPECT_EQ(differ, 0u) << name << " differs from the bitmap";
    }
    EXPECT_TRUE(::IsWindow(main));
}

TEST_F(Capture, ActiveWindowModeCapturesExactlyTheForegroundWindow) {
    preset(L"AREA", L"1");
    Program p;
    StartProgram(p);
    PatternWindow pattern(150, 100, 133, 77);
    ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
    ::SetForegroundWindow(pattern.hwnd());
    ASSERT_TRUE(WaitFor([&] { return ::GetForegroundWindow() == pattern.hwnd(); }));
    input::Key(VK_SNAPSHOT);
    const Decoded d = WaitForImage(p.folder() / L"T-001.png");
    ASSERT_TRUE(d.ok());
    const RECT r = pattern.rect();
    EXPECT_EQ(d.width, static_cast<unsigned>(r.right - r.left));
    EXPECT_EQ(d.height, static_cast<unsigned>(r.bottom - r.top));
    EXPECT_EQ(PatternMismatches(d, pattern, POINT{r.left, r.top}), 0);
}

TEST_F(Capture, ControlModeCapturesTheWindowUnderThePointer) {
    Program p;
    HWND main = StartProgram(p);
    // Pick "컨트롤" in the capture-area list as a user would, before the picture covers it.
    ASSERT_TRUE(ChooseCaptureMode(main, 5));
    PatternWindow pattern(420, 300, 90, 70);
    ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
    ASSERT_TRUE(input::MoveTo({450, 330}));
    // The control frame's brackets settle 3 pixels outside the window before the press, so they
    // are not in the picture.
    const RECT t = pattern.rect();
    ASSERT_TRUE(WaitFor([&] {
        for (HWND frame : FindWindows(L"TControlFrm", p.processId())) {
            RECT r{};
            ::GetWindowRect(frame, &r);
            // For a window from 420, 300 to 510, 370 this is a frame from 417, 297 to 513, 373. A
            // capture of the frame would measure 96 by 76, so the 90 by 70 expected below also
            // shows that the window was taken and not the frame.
            if (r.left == t.left - 3 && r.top == t.top - 3 && r.right == t.right + 3 &&
                r.bottom == t.bottom + 3)
                return true;
        }
        return false;
    }));
    input::Key(VK_SNAPSHOT);
    const Decoded d = WaitForImage(p.folder() / L"T-001.png");
    ASSERT_TRUE(d.ok());
    const RECT r = pattern.rect();
    EXPECT_EQ(d.width, 90u);
    EXPECT_EQ(d.height, 70u);
    EXPECT_EQ(PatternMismatches(d, pattern, POINT{r.left, r.top}), 0);
    // Modes beyond the first two are not kept.
    EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"AREA").has_value());
}

TEST_F(Capture, HotKeyHeldByAnotherProgramShowsTheStartupMessage) {
    HWND holder =
        ::CreateWindowExW(0, L"STATIC", L"holder", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(::RegisterHotKey(holder, 1, 0, VK_SNAPSHOT));
    // Let go of the key whatever happens, or every later test would meet the conflict.
    struct Release {
        // A failed ASSERT returns from the test function, and this destructor still runs then.
        // release is declared before the Program, so the program is destroyed first and the key is
        // freed after it.
        HWND w;
        ~Release() {
            ::UnregisterHotKey(w, 1);
            ::DestroyWindow(w);
        }
    } release{holder};
    Program p;
    p.start();
    HWND box = WaitForMessageBox(p.processId());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(TextOf(box), L"티볼렌");
    EXPECT_EQ(MessageBoxText(box),
              L"현재 지정된 단축키를 다른 프로그램에서 사용중입니다\r\r단축키를 바꿔주시길 바랍니다.");
    // The pointer rests somewhere; Enter closes the message.
    const POINT ok{300, 250};
    // The box is closed with Enter because a click would need the pointer on the button, and the
    // menu's corner is compared with the pointer's place below. With 2 pixels of tolerance its
    // left edge may lie from 298 to 302.
    ASSERT_TRUE(input::MoveTo(ok));
    input::Key(VK_RETURN);
    // Then the menu opens at the pointer so another key can be picked.
    HWND menu = WaitForMenu(p.processId());
    ASSERT_NE(menu, nullptr);
    RECT r{};
    ::GetWindowRect(menu, &r);
    EXPECT_LE(std::abs(r.left - ok.x), 2) << r.left << " for " << ok.x;
    EXPECT_LE(std::abs(r.top - ok.y), 2) << r.top << " for " << ok.y;
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"HOTKEY"),
              std::optional<std::wstring>(L"0"));
    input::Key(VK_ESCAPE);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(menu); }));
}

TEST_F(Capture, RunEntryIsRewrittenWithTheCurrentPath) {
    // Plants an entry with another path, so the expected text can appear only when the program
    // rewrites it. While the value is absent, the empty optional compares unequal to the expected
    // string and the wait simply goes on.
    WriteRegistryString(HKEY_CURRENT_USER, kRunKey, L"Tivolen2", L"\"C:\\old\\place\\tivolen.exe\" /start");
    Program p;
    StartProgram(p);
    const std::wstring expected = L"\"" + p.exe().wstring() + L"\" /start";
    EXPECT_TRUE(
        WaitFor([&] { return ReadRegistryString(HKEY_CURRENT_USER, kRunKey, L"Tivolen2") == expected; }));
}

TEST_F(Capture, PrinterTargetPrintsOnePageOnTheDefaultPrinter) {
    wchar_t output[MAX_PATH] = {};
    if (!::GetEnvironmentVariableW(L"TIVOLEN_TEST_PRINT_OUTPUT", output, MAX_PATH))
        GTEST_SKIP() << "no test printer (scripts/test sets one up)";
    const std::filesystem::path pdf = std::wstring(output) + L".pdf";
    std::error_code ec;
    // A file left by an earlier run would end the wait below at once. The error_code overload
    // reports a failed removal without throwing.
    std::filesystem::remove(pdf, ec);
    preset(L"SAVETO", L"6");
    Program p;
    StartProgram(p);
    input::Key(VK_SNAPSHOT);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(pdf); }, 60s));
    std::ifstream in(pdf, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
    EXPECT_NE(bytes.find("/Count 1"), std::string::npos) << "one page";
    // Nothing was written to the save folder.
    EXPECT_FALSE(std::filesystem::exists(p.folder() / L"T-001.png"));
}

TEST_F(Capture, AMissingSaveFolderIsMadeWithItsParents) {
    const auto base = MakeTempFolder(L"tivolen-missing");
    const auto missing = base / L"캡쳐" / L"오늘";
    // The test creates neither of the two folders below base, and making the inner one alone would
    // fail for want of its parent.
    preset(L"SAVEDIR", missing.wstring().c_str());
    Program p;
    StartProgram(p);
    input::Key(VK_SNAPSHOT);
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(missing / L"T-001.png"); }));
    const Decoded png = WaitForImage(missing / L"T-001.png");
    EXPECT_GT(png.width, 0u);
    EXPECT_EQ(VisibleMessageBox(p.processId()), nullptr);
    p.stop();
    std::filesystem::remove_all(base);
}

TEST_F(Capture, AFailedCaptureShowsItsErrorAndTheNextPressCapturesAgain) {
    const auto [base, missing] = MakeBlockedFolder();
    preset(L"SAVEDIR", missing.wstring().c_str());
    Program p;
    StartProgram(p);
    for (int attempt = 0; attempt < 2; ++attempt) {
        input::Key(VK_SNAPSHOT);
        HWND box = WaitForMessageBox(p.processId());
        ASSERT_NE(box, nullptr) << "attempt " << attempt;
        EXPECT_EQ(TextOf(box), L"티볼렌");
        // Compared as a prefix that ends with the opening bracket, which leaves the text after it
        // open.
        const std::wstring expected = L"저장 폴더를 만들 수 없습니다: " + missing.wstring() + L" (";
        EXPECT_EQ(MessageBoxText(box).substr(0, expected.size()), expected);
        ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(box, IDOK))));
        // Waits until the box is gone; otherwise the second round could find this same box and
        // pass without a new message.
        ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box); }));
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    std::filesystem::remove_all(base);
}

namespace {

// A window of the test that has the keyboard focus and notes every press of P that reaches it,
// with the modifiers held. A press the system took as the hot key never arrives here.
class KeyRecorder {
public:
    KeyRecorder() {
        // A window's messages go to the thread that created it, so the window is created and
        // served on a thread of its own while the test thread waits. The event is set after hwnd_
        // is assigned, so hwnd() can be used once the constructor returns, unless the ten seconds
        // ran out.
        ready_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this] { run(); });
        ::WaitForSingleObject(ready_, 10000);
    }
    // A window can be destroyed only by its own thread, so a message asks for it: WM_CLOSE
    // destroys the window, WM_DESTROY posts the quit message, GetMessageW returns 0, the loop ends
    // and join can return. The event is closed last.
    ~KeyRecorder() {
        ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
        thread_.join();
        ::CloseHandle(ready_);
    }
    HWND hwnd() const { return hwnd_; }
    // "P", "Ctrl+P", "Shift+Ctrl+P" for each press seen so far.
    std::vector<std::string> presses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return presses_;
    }

private:
    void run() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &KeyRecorder::Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TivolenTestKeyRecorder";
        ::RegisterClassW(&wc);
        hwnd_ = ::CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"keys", WS_POPUP | WS_VISIBLE, 600, 20,
                                  200, 80, nullptr, nullptr, wc.hInstance, this);
        ::SetEvent(ready_);
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    static LRESULT CALLBACK Proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
        // The object's pointer arrives with WM_NCCREATE and is kept in the window. Messages that
        // come before it find a null pointer, which is why self is checked below. WM_NCCREATE
        // still goes on to DefWindowProcW, whose result lets the creation continue.
        if (message == WM_NCCREATE)
            ::SetWindowLongPtrW(
                w, GWLP_USERDATA,
                reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        auto* self = reinterpret_cast<KeyRecorder*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
        if (message == WM_KEYDOWN && wParam == 'P' && self) {
            std::string press = "P";
            // Ctrl is put in front first and Shift in front of that, so with both held the text
            // grows from P to Ctrl+P to Shift+Ctrl+P, the spelling the test compares with.
            if (::GetKeyState(VK_CONTROL) < 0) press = "Ctrl+" + press;
            if (::GetKeyState(VK_SHIFT) < 0) press = "Shift+" + press;
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->presses_.push_back(press);
        }
        if (message == WM_CLOSE) {
            ::DestroyWindow(w);
            return 0;
        }
        if (message == WM_DESTROY) ::PostQuitMessage(0);
        return ::DefWindowProcW(w, message, wParam, lParam);
    }
    std::thread thread_;
    HANDLE ready_ = nullptr;
    HWND hwnd_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> presses_;
};

}  // namespace

TEST_F(Capture, CtrlPCapturesWhileNeitherPAloneNorShiftCtrlPDoes) {
    preset(L"HOTKEY", L"1");
    Program p;
    HWND main = StartProgram(p);
    KeyRecorder keys;
    ASSERT_TRUE(input::Click(input::CentreOf(keys.hwnd())));
    ASSERT_TRUE(WaitFor([&] { return ::GetForegroundWindow() == keys.hwnd(); }));
    // A press that reaches the focused window was not taken as the hot key.
    input::Key('P');
    ASSERT_TRUE(WaitFor([&] { return keys.presses() == std::vector<std::string>{"P"}; }));
    input::Key('P', {VK_SHIFT, VK_CONTROL});
    ASSERT_TRUE(WaitFor([&] { return keys.presses() == std::vector<std::string>{"P", "Shift+Ctrl+P"}; }));
    input::Key('P', {VK_CONTROL});
    EXPECT_TRUE(WaitForImage(p.folder() / L"T-001.png").ok());
    EXPECT_FALSE(std::filesystem::exists(p.folder() / L"T-002.png")) << "one capture for three presses";
    EXPECT_EQ(keys.presses(), (std::vector<std::string>{"P", "Shift+Ctrl+P"}))
        << "the hot key does not reach the window";

    // Choosing the key it already holds, through the menu and the keyboard: no message, the
    // same stored choice, and the key still captures.
    // The stored value goes away first, so its return shows the choice was handled.
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kSettingsKey, L"HOTKEY");
    RECT client{};
    ::GetClientRect(main, &client);
    ASSERT_TRUE(input::RightClick(input::ClientPoint(main, client.right - 3, client.bottom / 2)));
    HWND menu = WaitForMenu(p.processId());
    ASSERT_NE(menu, nullptr);
    // Fourth item "단축키 설정", into its submenu, second item "Ctrl+P".
    for (WORD k : {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN}) input::Key(k);
    ASSERT_TRUE(WaitForNoMenu(p.processId()));
    ASSERT_TRUE(WaitFor([&] {
        return ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"HOTKEY") ==
               std::optional<std::wstring>(L"1");
    }));
    input::Key('P', {VK_CONTROL});
    EXPECT_TRUE(WaitForImage(p.folder() / L"T-002.png").ok());
    // #32770 is the window class of dialogs, message boxes included. A visible one would mean that
    // choosing the key already held was treated as a conflict.
    for (HWND b : FindWindows(L"#32770", p.processId())) EXPECT_FALSE(::IsWindowVisible(b)) << "no message";
}

// ---- delayed capture ---------------------------------------------------------------------------

TEST_F(Capture, DelayedCaptureTakesAWindowOpenedDuringTheCountdown) {
    preset(L"DELAY", L"3");
    Program p;
    StartProgram(p);
    // Taken before the press, so the countdown begins no earlier than this. If less than three
    // seconds have passed since then when the image is there, the capture certainly came too
    // early.
    const auto pressed = std::chrono::steady_clock::now();
    input::Key(VK_SNAPSHOT);
    // Opened after the press, the way a menu is opened once the countdown runs.
    PatternWindow pattern(140, 100, 150, 110);
    ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
    // Looks for an early file only while about half a second of the three is left. On a slow
    // machine the window may take longer to appear, and a finished capture would then be correct.
    if (std::chrono::steady_clock::now() - pressed < std::chrono::milliseconds(2500)) {
        EXPECT_FALSE(std::filesystem::exists(p.folder() / L"T-001.png"))
            << "captured before the countdown ended";
    }
    const Decoded d = WaitForImage(p.folder() / L"T-001.png");
    ASSERT_TRUE(d.ok());
    EXPECT_GE(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(3));
    EXPECT_EQ(PatternMismatches(d, pattern, POINT{0, 0}), 0)
        << "the window opened meanwhile is not in the capture";
}

TEST_F(Capture, ASecondPressDuringTheCountdownCancelsIt) {
    preset(L"DELAY", L"3");
    Program p;
    StartProgram(p);
    input::Key(VK_SNAPSHOT);
    input::Key(VK_SNAPSHOT);
    // Five seconds outlast the three-second delay counted from either press, so a countdown that
    // went on, or one begun anew by the second press, would leave its file within this time.
    ExpectNothingFor(
        5s, [&] { return std::filesystem::exists(p.folder() / L"T-001.png"); }, "a cancelled capture");
    // The next press counts down afresh and captures.
    input::Key(VK_SNAPSHOT);
    EXPECT_TRUE(WaitForImage(p.folder() / L"T-001.png").ok());
}
