// Capture mode 6 ("영역선택") end to end: the hot key freezes the screen, the region is chosen on
// it with the mouse and keys as a person does, and the delivered picture is checked pixel for
// pixel against the known pattern on the screen.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "client/e2e/online_fixture.h"
#include "support/harness.h"
#include "support/input.h"
#include "support/local_server.h"
#include "support/pattern_window.h"
#include "support/warehouse_http.h"
#include "support/wic.h"
#include "win/app/main_window_ids.h"

using namespace e2e;
using tivolen::testing::Decoded;
namespace input = tivolen::testing::input;

namespace {

// The pattern covers screen x 120 to 599 and y 100 to 459. A drag whose pixels are compared must
// stay inside that area, and start() moves the main window to x 640 to keep it clear.
constexpr int kPatternLeft = 120, kPatternTop = 100, kPatternWidth = 480, kPatternHeight = 360;

// The selection window of the process while it is on the screen.
HWND VisibleSelection(DWORD processId) {
    // A hidden window of the class is skipped, so hiding the selection window counts as closing it
    // just as destroying it does.
    for (HWND w : FindWindows(L"TSelectFrm", processId))
        if (::IsWindowVisible(w)) return w;
    return nullptr;
}

// Pixels of `d` that differ from the pattern, the picture's top-left pixel being the screen
// pixel `origin`; every pixel is compared.
int Mismatches(const Decoded& d, POINT origin) {
    // An empty picture gives 0 mismatches, so callers check ok() and the size as well.
    int bad = 0;
    for (unsigned y = 0; y < d.height; ++y)
        for (unsigned x = 0; x < d.width; ++x) {
            // Picture coordinates become pattern coordinates by way of the screen: with origin
            // (150, 130), picture pixel (0, 0) is pattern pixel (30, 30).
            const int sx = origin.x + static_cast<int>(x) - kPatternLeft;
            const int sy = origin.y + static_cast<int>(y) - kPatternTop;
            if (!(d.at(x, y) == PatternWindow::Expected(sx, sy))) ++bad;
        }
    return bad;
}

// True when every pixel of the pattern's rectangle on the screen shows the pattern: after the
// main window moves off it, the part it covered is painted again a moment later.
bool WholePatternOnScreen() {
    const int w = kPatternWidth, h = kPatternHeight;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    // The negative height makes the bitmap top-down, so row 0 in memory is the top row on the
    // screen. At 32 bits a pixel the rows have no padding, which the plain index below relies on.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP dib = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The previous bitmap is kept and selected back before the clean-up, because a bitmap still
    // selected into a device context cannot be deleted.
    HGDIOBJ old = ::SelectObject(memory, dib);
    ::BitBlt(memory, 0, 0, w, h, screen, kPatternLeft, kPatternTop, SRCCOPY);
    ::GdiFlush();
    bool same = true;
    const auto* px = static_cast<const std::uint8_t*>(bits);
    for (int y = 0; y < h && same; ++y)
        for (int x = 0; x < w && same; ++x) {
            // The bytes lie as blue, green, red, unused, hence the reversed order when the Rgb is
            // built. Both loops stop at the first difference, which keeps repeated polling cheap.
            const std::uint8_t* p = px + (static_cast<std::size_t>(y) * w + x) * 4;
            same = tivolen::image::Rgb{p[2], p[1], p[0]} == PatternWindow::Expected(x, y);
        }
    ::SelectObject(memory, old);
    ::DeleteObject(dib);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return same;
}

// Reads the clipboard's bitmap into the same form as a decoded file, so that Mismatches() serves
// for both. The result stays empty if the clipboard cannot be opened or holds no bitmap.
Decoded ClipboardBitmap() {
    Decoded d;
    // Only one window at a time can have the clipboard open, so opening it is retried while
    // another program holds it.
    if (!WaitFor([] { return ::OpenClipboard(nullptr) != FALSE; })) return d;
    // The handle belongs to the clipboard: it is read before CloseClipboard() and not deleted
    // here.
    if (HBITMAP bitmap = static_cast<HBITMAP>(::GetClipboardData(CF_BITMAP))) {
        BITMAP bm{};
        ::GetObjectW(bitmap, sizeof bm, &bm);
        d.width = static_cast<unsigned>(bm.bmWidth);
        d.height = static_cast<unsigned>(bm.bmHeight);
        std::vector<std::uint8_t> bgra(static_cast<std::size_t>(d.width) * d.height * 4);
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), bm.bmWidth, -bm.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        HDC screen = ::GetDC(nullptr);
        ::GetDIBits(screen, bitmap, 0, d.height, bgra.data(), &bi, DIB_RGB_COLORS);
        ::ReleaseDC(nullptr, screen);
        for (std::size_t i = 0; i < bgra.size(); i += 4)
            d.pixels.push_back({bgra[i + 2], bgra[i + 1], bgra[i]});
    }
    ::CloseClipboard();
    return d;
}

// Each test writes its extra presets first, then calls start(), then repeats press(), mouse and
// key input, and file(n). The settings live in the registry and outlast the process, so they are
// cleared on both sides of a test; clearing in SetUp() also removes what an aborted run left
// behind.
class RegionSelect : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings();
        preset(L"AREA", L"6");
        preset(L"SNDCHK", L"0");
    }
    void TearDown() override { ClearSettings(); }
    void preset(const wchar_t* name, const wchar_t* value) {
        WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, name, value);
    }
    // Starts the program beside the pattern: the main window comes up in the middle of the
    // screen, over it.
    void start() {
        main_ = StartProgram(program_);
        ::SetWindowPos(main_, nullptr, 640, 480, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The wait covers both the move and the repaint, since a capture made too early would show
        // remains of the main window in the pattern.
        ASSERT_TRUE(WaitFor([&] {
            RECT r{};
            return ::GetWindowRect(main_, &r) && r.left == 640 && WholePatternOnScreen();
        }));
    }
    // The hot key, and the frozen screen on it.
    HWND press() {
        input::Key(VK_SNAPSHOT);
        HWND w = nullptr;
        // ASSERT_TRUE needs a function returning void, so this one records the failure with
        // EXPECT_TRUE and returns null, which callers turn into a stop with their own ASSERT_TRUE.
        EXPECT_TRUE(WaitFor([&] { return (w = VisibleSelection(program_.processId())) != nullptr; }))
            << "no selection window";
        return w;
    }
    bool gone() {
        return WaitFor([&] { return VisibleSelection(program_.processId()) == nullptr; });
    }
    // Delivered pictures are numbered from 1 within a test, so file(2) waits for T-002.png.
    Decoded file(int n) {
        wchar_t name[16];
        swprintf(name, 16, L"T-%03d.png", n);
        return WaitForImage(program_.folder() / name);
    }
    // Watches for the first file name alone, so it proves something only while the test has had no
    // delivery yet.
    bool noFileFor(std::chrono::milliseconds period) {
        return ExpectNothingFor(
            period, [&] { return std::filesystem::exists(program_.folder() / L"T-001.png"); },
            "a file was written");
    }

    // Members are destroyed in reverse order, so the program goes before the pattern window it
    // captures.
    PatternWindow pattern_{kPatternLeft, kPatternTop, kPatternWidth, kPatternHeight};
    Program program_;
    HWND main_ = nullptr;
};

}  // namespace

TEST_F(RegionSelect, ADragInEachDirectionDeliversExactlyThePixelsBetweenPressAndRelease) {
    start();
    struct Case {
        POINT from, to;
    };
    // Each drag covers the pixels from (150, 130) to (349, 249): 200 x 120.
    const Case cases[] = {{{150, 130}, {349, 249}},
                          {{349, 249}, {150, 130}},
                          {{349, 130}, {150, 249}},
                          {{150, 249}, {349, 130}}};
    // Counts the deliveries: the four drags are expected as T-001.png to T-004.png, and the number
    // labels a failure.
    int n = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(press());
        ASSERT_TRUE(input::Drag(c.from, c.to));
        input::Key(VK_RETURN);
        ASSERT_TRUE(gone());
        const Decoded d = file(++n);
        ASSERT_TRUE(d.ok()) << n;
        // Both end pixels belong to the selection, so the width is 349 - 150 + 1 = 200 and the
        // height 249 - 130 + 1 = 120, whichever corner the drag starts from.
        EXPECT_EQ(d.width, 200u) << n;
        EXPECT_EQ(d.height, 120u) << n;
        EXPECT_EQ(Mismatches(d, {150, 130}), 0) << n;
    }
}

TEST_F(RegionSelect, AClickOnAWindowDeliversItsRectangleAndTheModeIsKeptOverARestart) {
    start();
    // The list index is the mode number, so the preset "6" must show up as entry 6.
    ASSERT_EQ(::SendMessageW(::GetDlgItem(main_, tivolen::win::MainControlId::ComboArea), CB_GETCURSEL, 0, 0),
              6)
        << "mode 6 came back from the settings";
    EXPECT_EQ(VisibleSelection(program_.processId()), nullptr) << "nothing is shown while merely selected";
    ASSERT_TRUE(press());
    // The point (320, 250) lies well inside the pattern window. Press and release at one spot pick
    // the whole window under the pointer rather than a single pixel.
    ASSERT_TRUE(input::Click({kPatternLeft + 200, kPatternTop + 150}));
    input::Key(VK_RETURN);
    const Decoded d = file(1);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.width, static_cast<unsigned>(kPatternWidth));
    EXPECT_EQ(d.height, static_cast<unsigned>(kPatternHeight));
    EXPECT_EQ(Mismatches(d, {kPatternLeft, kPatternTop}), 0);

    // Chosen in the list by hand it is stored, and comes back after a restart.
    ASSERT_TRUE(ChooseCaptureMode(main_, 0));
    // Mode 0 was chosen just before, so this is a real change and not a second choice of the entry
    // already selected.
    ASSERT_TRUE(ChooseCaptureMode(main_, 6));
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"AREA"),
              std::optional<std::wstring>(L"6"));
}

TEST_F(RegionSelect, AClickWithCtrlTakesTheControlAndWithoutItTheWindow) {
    start();
    // A dialog-like window of this process with one control, beside the pattern.
    HWND dialog = ::CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"", WS_POPUP | WS_VISIBLE | SS_GRAYRECT, 650,
                                    100, 300, 200, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    // Child coordinates count from the parent, which has no border: the control covers (690, 130)
    // to (809, 179) on the screen. The point (720, 150) used below is inside both windows, so only
    // the Ctrl key decides which one is taken.
    HWND control = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_WHITERECT, 40, 30, 120, 50,
                                     dialog, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(dialog && control);
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(control) != FALSE; }));
    ASSERT_TRUE(press());
    ASSERT_TRUE(input::MoveTo({720, 150}));
    // Key down and key up are prepared together but sent separately, so that Ctrl is held during
    // the click.
    INPUT ctrl[2] = {};
    ctrl[0].type = ctrl[1].type = INPUT_KEYBOARD;
    ctrl[0].ki.wVk = ctrl[1].ki.wVk = VK_CONTROL;
    ctrl[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(1, &ctrl[0], sizeof(INPUT));
    // The result is kept and asserted only after Ctrl is released. An assertion here could leave
    // the test with the key still down and disturb the input of later tests.
    const bool clicked = input::Click({720, 150});
    ::SendInput(1, &ctrl[1], sizeof(INPUT));
    ASSERT_TRUE(clicked);
    input::Key(VK_RETURN);
    Decoded d = file(1);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.width, 120u);
    EXPECT_EQ(d.height, 50u);

    // The first selection must have left the screen, or press() could return the old window
    // instead of a new one.
    ASSERT_TRUE(gone());
    ASSERT_TRUE(press());
    ASSERT_TRUE(input::Click({720, 150}));
    input::Key(VK_RETURN);
    d = file(2);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.width, 300u);
    EXPECT_EQ(d.height, 200u);
    ::DestroyWindow(dialog);
}

TEST_F(RegionSelect, EscAndARightClickDeliverNothingAndTheNextPressCaptures) {
    start();
    ASSERT_TRUE(press());
    ASSERT_TRUE(input::Drag({200, 200}, {300, 300}));
    input::Key(VK_ESCAPE);
    ASSERT_TRUE(gone());
    // The absence of a file can only be observed over a period, so this takes the full 1.5 seconds
    // when it passes.
    EXPECT_TRUE(noFileFor(1500ms));
    EXPECT_EQ(VisibleMessageBox(program_.processId()), nullptr);

    ASSERT_TRUE(press());
    ASSERT_TRUE(input::RightClick({250, 250}));
    ASSERT_TRUE(gone());
    EXPECT_TRUE(noFileFor(1500ms));
    EXPECT_EQ(VisibleMessageBox(program_.processId()), nullptr);

    ASSERT_TRUE(press());
    ASSERT_TRUE(input::Drag({200, 200}, {239, 229}));
    input::Key(VK_RETURN);
    // The two cancelled selections used up no number: the first real delivery is still file 1. Its
    // size is 239 - 200 + 1 = 40 by 229 - 200 + 1 = 30.
    const Decoded d = file(1);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.width, 40u);
    EXPECT_EQ(d.height, 30u);
    EXPECT_EQ(Mismatches(d, {200, 200}), 0);
}

TEST_F(RegionSelect, ArrowKeysAndAHandleChangeTheRectangleByExactlyThePixelsMoved) {
    start();
    // Move 3 right and 10 down, then 2 wider and 1 shorter: from (200, 150) 100 x 80.
    ASSERT_TRUE(press());
    ASSERT_TRUE(input::Drag({200, 150}, {299, 229}));
    // A plain arrow moves by 1 pixel, with Shift by 10, and with Ctrl it resizes instead. The
    // origin goes from (200, 150) to (203, 160), and the size from 100 x 80 to 102 x 79.
    for (int i = 0; i < 3; ++i) input::Key(VK_RIGHT);
    input::Key(VK_DOWN, {VK_SHIFT});
    input::Key(VK_RIGHT, {VK_CONTROL});
    input::Key(VK_RIGHT, {VK_CONTROL});
    input::Key(VK_UP, {VK_CONTROL});
    input::Key(VK_RETURN);
    Decoded d = file(1);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.width, 102u);
    EXPECT_EQ(d.height, 79u);
    EXPECT_EQ(Mismatches(d, {203, 160}), 0);

    // The bottom-right handle dragged 30 right and 20 down, then a double-click inside.
    ASSERT_TRUE(press());
    ASSERT_TRUE(input::Drag({200, 150}, {299, 229}));
    // The drag starts on the rectangle's last pixel, where the handle is, so it resizes: 100 + 30
    // = 130 wide and 80 + 20 = 100 high, with the top-left corner unmoved.
    ASSERT_TRUE(input::Drag({299, 229}, {329, 249}));
    ASSERT_TRUE(input::DoubleClick({250, 200}));
    d = file(2);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.width, 130u);
    EXPECT_EQ(d.height, 100u);
    EXPECT_EQ(Mismatches(d, {200, 150}), 0);

    // Before a drag the keys move the pointer: a drag ended 5 pixels further by keys.
    ASSERT_TRUE(press());
    ASSERT_TRUE(input::MoveTo({400, 300}));
    // The button stays down from here until Release(), so the arrow keys act in the middle of a
    // drag.
    ASSERT_TRUE(input::Press({400, 300}));
    for (int i = 0; i < 5; ++i) input::Key(VK_RIGHT);
    input::Key(VK_DOWN);
    POINT at{};
    // The release must wait until the key presses have moved the pointer, otherwise the drag could
    // end before they take effect.
    ASSERT_TRUE(WaitFor([&] { return ::GetCursorPos(&at) && at.x == 405 && at.y == 301; }))
        << at.x << "," << at.y;
    ASSERT_TRUE(input::Release({405, 301}));
    input::Key(VK_RETURN);
    d = file(3);
    ASSERT_TRUE(d.ok());
    // From x 400 to 405 is 6 pixels and from y 300 to 301 is 2, both ends included.
    EXPECT_EQ(d.width, 6u);
    EXPECT_EQ(d.height, 2u);
    EXPECT_EQ(Mismatches(d, {400, 300}), 0);
}

TEST_F(RegionSelect, EnterAtTheNextPressTakesTheRememberedRectangleAgain) {
    start();
    ASSERT_TRUE(press());
    ASSERT_TRUE(input::Drag({310, 210}, {409, 289}));
    input::Key(VK_RETURN);
    // The first file must be complete and the selection gone before the hot key is pressed again.
    ASSERT_TRUE(file(1).ok());
    ASSERT_TRUE(gone());
    ASSERT_TRUE(press());
    // No mouse input comes before this Enter, so the rectangle can only come from the previous
    // selection: (310, 210), 100 x 80.
    input::Key(VK_RETURN);
    const Decoded d = file(2);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.width, 100u);
    EXPECT_EQ(d.height, 80u);
    EXPECT_EQ(Mismatches(d, {310, 210}), 0);
}

TEST_F(RegionSelect, AWindowThatChangesAfterThePressDoesNotChangeTheResult) {
    start();
    ASSERT_TRUE(press());
    // The pattern goes away under the frozen picture.
    ::ShowWindow(pattern_.hwnd(), SW_HIDE);
    // The pattern has to be hidden before the drag begins, otherwise the test would not show that
    // the pixels date from the press.
    ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(pattern_.hwnd()); }));
    ASSERT_TRUE(input::Drag({150, 130}, {449, 379}));
    input::Key(VK_RETURN);
    const Decoded d = file(1);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.width, 300u);
    // The window is no longer visible, yet its pixels are expected in full, because the picture
    // was taken at the hot key.
    EXPECT_EQ(Mismatches(d, {150, 130}), 0);
}

TEST_F(RegionSelect, TheClipboardTargetGetsTheSelection) {
    preset(L"SAVETO", L"4");
    start();
    // Emptied first, so that a bitmap from an earlier copy cannot satisfy the wait below.
    if (::OpenClipboard(nullptr)) {
        ::EmptyClipboard();
        ::CloseClipboard();
    }
    ASSERT_TRUE(press());
    ASSERT_TRUE(input::Drag({160, 140}, {223, 187}));
    input::Key(VK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return ::IsClipboardFormatAvailable(CF_BITMAP) != FALSE; }));
    const Decoded d = ClipboardBitmap();
    ASSERT_TRUE(d.ok());
    // 223 - 160 + 1 = 64 and 187 - 140 + 1 = 48.
    EXPECT_EQ(d.width, 64u);
    EXPECT_EQ(d.height, 48u);
    EXPECT_EQ(Mismatches(d, {160, 140}), 0);
}

TEST_F(RegionSelect, HotKeyPressesWhileSelectingAreDropped) {
    start();
    HWND w = press();
    ASSERT_TRUE(w);
    // Both presses arrive while the selection window is open. They must neither disturb the drag
    // that follows nor be queued for later.
    input::Key(VK_SNAPSHOT);
    input::Key(VK_SNAPSHOT);
    ASSERT_TRUE(input::Drag({200, 200}, {219, 209}));
    input::Key(VK_RETURN);
    ASSERT_TRUE(file(1).ok());
    // A queued press would show itself after the delivery, either as a second file or as a new
    // selection window, so both are watched.
    EXPECT_TRUE(ExpectNothingFor(
        1500ms,
        [&] {
            return std::filesystem::exists(program_.folder() / L"T-002.png") ||
                   VisibleSelection(program_.processId());
        },
        "a dropped press captured after all"));
}

TEST_F(RegionSelect, TheFileTargetsAndThePrinterTakeTheSelection) {
    preset(L"SAVETO", L"1");
    start();
    ASSERT_TRUE(press());
    ASSERT_TRUE(input::Drag({180, 160}, {256, 217}));
    input::Key(VK_RETURN);
    const Decoded bmp = WaitForImage(program_.folder() / L"T-001.bmp");
    ASSERT_TRUE(bmp.ok());
    EXPECT_EQ(bmp.width, 77u);
    EXPECT_EQ(bmp.height, 58u);
    EXPECT_EQ(Mismatches(bmp, {180, 160}), 0);

    wchar_t output[MAX_PATH] = {};
    // The call returns 0 when the variable is missing, and the printer half is skipped. The bitmap
    // half above has been checked by then.
    if (!::GetEnvironmentVariableW(L"TIVOLEN_TEST_PRINT_OUTPUT", output, MAX_PATH))
        GTEST_SKIP() << "no test printer (scripts/test sets one up)";
    const std::filesystem::path pdf = std::wstring(output) + L".pdf";
    std::error_code ec;
    // A document from an earlier run would end the wait below at once. The error_code overload
    // keeps a failed removal from throwing.
    std::filesystem::remove(pdf, ec);
    // The program is already running, so the target is changed in its own list rather than through
    // a preset.
    ASSERT_TRUE(input::ChooseComboItem(::GetDlgItem(main_, tivolen::win::MainControlId::ComboSaveTo), 6));
    ASSERT_TRUE(press());
    ASSERT_TRUE(input::Drag({180, 160}, {256, 217}));
    input::Key(VK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(pdf); }, 60s));
    std::ifstream in(pdf, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
    EXPECT_NE(bytes.find("/Count 1"), std::string::npos) << "one page";
    // The printed capture must not be saved as a bitmap as well, even though that was the target
    // just before.
    EXPECT_FALSE(std::filesystem::exists(program_.folder() / L"T-002.bmp"));
}

TEST_F(RegionSelect, AFailedDeliveryShowsItsErrorAndTheNextPressSelectsAgain) {
    const auto [base, missing] = MakeBlockedFolder();
    // The folder must be set before start(), like the other presets.
    preset(L"SAVEDIR", missing.wstring().c_str());
    start();
    // The second round shows that a failed delivery leaves the hot key and the selection working.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(press()) << "attempt " << attempt;
        ASSERT_TRUE(input::Drag({200, 200}, {260, 240}));
        input::Key(VK_RETURN);
        HWND box = WaitForMessageBox(program_.processId());
        ASSERT_NE(box, nullptr) << "attempt " << attempt;
        // The comparison ends at the opening bracket, so the text inside the brackets is not
        // checked.
        const std::wstring expected = L"저장 폴더를 만들 수 없습니다: " + missing.wstring() + L" (";
        EXPECT_EQ(MessageBoxText(box).substr(0, expected.size()), expected);
        ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(box, IDOK))));
        // The box must be gone before the next round, or WaitForMessageBox() could find the old
        // one again.
        ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box); }));
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    std::filesystem::remove_all(base);
}

// ---- the upload target ------------------------------------------------------------------------

namespace {

class RegionSelectUpload : public OnlineFixture {};

// Cuts the picture out of a multipart body: it starts after the first blank line, which ends the
// part's headers, and runs to the last boundary. Searching for the boundary from the end keeps
// equal bytes inside the picture from cutting it short. This holds for a body with a single part.
std::string PngOfUploadBody(const std::string& body) {
    const std::size_t start = body.find("\r\n\r\n");
    const std::size_t end = body.rfind("\r\n--");
    // Without the last test an empty part would wrap the unsigned length: in "\r\n\r\n--" start is
    // 0 and end is 2, so end - start - 4 would be a huge number.
    if (start == std::string::npos || end == std::string::npos || end < start + 4) return {};
    return body.substr(start + 4, end - start - 4);
}

}  // namespace

TEST_F(RegionSelectUpload, TheUploadSendsTheSelection) {
    const auto port = PortFromEnvironment("TIVOLEN_TEST_WAREHOUSE");
    if (!port) GTEST_SKIP() << "no warehouse to talk to (scripts/test and scripts/test-wine start one)";
    // Two separate taps on the same port let the test tell the upload from the opening of the
    // viewer address. They are declared before the program and so outlive it.
    Wiretap upload(*port), viewer(*port);
    preset(L"AREA", L"6");
    preset(L"SAVETO", L"5");
    preset(L"SNDCHK", L"0");
    preset(L"UPLOADHOST", upload.hostPortW());
    preset(L"VIEWERHOST", viewer.hostPortW());
    PatternWindow pattern(kPatternLeft, kPatternTop, kPatternWidth, kPatternHeight);
    Program p;
    StartProgram(p);
    ASSERT_TRUE(WaitFor([&] { return pattern.onScreen(); }));
    input::Key(VK_SNAPSHOT);
    ASSERT_TRUE(WaitFor([&] { return VisibleSelection(p.processId()) != nullptr; }));
    ASSERT_TRUE(input::Drag({170, 150}, {269, 199}));
    input::Key(VK_RETURN);
    // Must succeed before requests()[0] is read, since the list may be empty until then.
    ASSERT_TRUE(upload.server().waitForRequests(1, 30s)) << "no upload";
    const std::string png = PngOfUploadBody(upload.server().requests()[0].body());
    const Decoded d = tivolen::testing::DecodeWithWic(png.data(), png.size());
    ASSERT_TRUE(d.ok());
    // 269 - 170 + 1 = 100 and 199 - 150 + 1 = 50.
    EXPECT_EQ(d.width, 100u);
    EXPECT_EQ(d.height, 50u);
    EXPECT_EQ(Mismatches(d, {170, 150}), 0);
    EXPECT_TRUE(viewer.server().waitForRequests(1, 30s)) << "the viewer address was not opened";
}
