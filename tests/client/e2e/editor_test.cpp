// The capture editor end to end: a picture opened with "/edit", marked up with the pointer and
// the keys as a person does, delivered, and the file read back; the pin window, the discard
// question, a file that can't be read, and captures handed to the editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "core/edit/document.h"
#include "core/geometry.h"
#include "support/harness.h"
#include "support/input.h"
#include "support/local_server.h"
#include "support/wic.h"
#include "win/edit/editor_window.h"
#include "win/edit/image_file.h"

using namespace e2e;
using tivolen::EdgeRect;
using tivolen::image::Rgb;
using tivolen::testing::Decoded;
using tivolen::testing::DecodeWithWic;
namespace input = tivolen::testing::input;
namespace win = tivolen::win;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr Rgb kBackground{200, 200, 200};
// What the mosaic hides: colours of its own, which must not reach the file.
constexpr EdgeRect kSecret{210, 110, 250, 150};
Rgb SecretAt(int x, int y) {
    return {static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 3), 40};
}

bool Inside(const EdgeRect& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The test picture as a 24-bit BMP: grey, with the secret inside the area the mosaic will hide.
void WritePicture(const std::filesystem::path& file) {
    const int stride = (kWidth * 3 + 3) & ~3;
    const std::uint32_t imageSize = static_cast<std::uint32_t>(stride * kHeight);
    std::vector<std::uint8_t> bytes(54 + imageSize, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, static_cast<std::uint32_t>(bytes.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, kWidth);
    put32(22, kHeight);
    bytes[26] = 1;
    bytes[28] = 24;
    put32(34, imageSize);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Rgb c = Inside(kSecret, x, y) ? SecretAt(x, y) : kBackground;
            std::uint8_t* p = bytes.data() + 54 + static_cast<std::size_t>(kHeight - 1 - y) * stride + x * 3;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Reddish(Rgb c) {
    return c.r > 150 && c.g < 110 && c.b < 110;
}

class Editor : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings();
        pictures_ = MakeTempFolder(L"edit");
        picture_ = pictures_ / L"그림.bmp";
        WritePicture(picture_);
    }
    void TearDown() override {
        ClearSettings();
        std::error_code ignored;
        std::filesystem::remove_all(pictures_, ignored);
    }

    // "/edit FILE" from a second start, which hands it to the running instance and ends.
    void editFromSecondStart(const Program& running, const std::filesystem::path& file) {
        Program second(running.exe());
        second.start(L"/edit \"" + file.wstring() + L"\"");
        ASSERT_TRUE(second.waitForExit());
        EXPECT_EQ(second.exitCode(), std::optional<DWORD>(0));
    }
    // The test's picture in an editor of a freshly started program, opened by a second start as
    // Explorer's "Open with" does; nullptr when none shows.
    HWND openPicture(Program& p) {
        StartProgram(p);
        editFromSecondStart(p, picture_);
        return waitForEditor(p);
    }
    static std::vector<HWND> editors(const Program& p) {
        std::vector<HWND> shown;
        for (HWND w : FindWindows(win::EditorWindow::kClassName, p.processId()))
            if (::IsWindowVisible(w)) shown.push_back(w);
        return shown;
    }
    // An editor of the process that is not one of `known`, once one is shown.
    static HWND waitForEditor(const Program& p, const std::vector<HWND>& known = {}) {
        HWND found = nullptr;
        WaitFor([&] {
            for (HWND w : editors(p))
                if (std::find(known.begin(), known.end(), w) == known.end()) found = w;
            return found != nullptr;
        });
        return found;
    }
    static HWND canvasOf(HWND editor) { return ::GetDlgItem(editor, win::kEditorCanvas); }
    // A picture pixel of an editor at 100 %, not scrolled, on the screen.
    static POINT at(HWND editor, int x, int y) { return input::ClientPoint(canvasOf(editor), x, y); }
    static void drag(HWND editor, int x0, int y0, int x1, int y1) {
        ASSERT_TRUE(input::Drag(at(editor, x0, y0), at(editor, x1, y1)));
    }

    std::filesystem::path pictures_;
    std::filesystem::path picture_;
};

}  // namespace

TEST_F(Editor, MarksUpHidesCropsAndDeliversExactlyTheFlattenedPixels) {
    Program p;
    StartProgram(p);
    editFromSecondStart(p, picture_);
    HWND editor = waitForEditor(p);
    ASSERT_NE(editor, nullptr) << "/edit did not open in the running instance";
    EXPECT_NE(TextOf(editor).find(L"그림.bmp"), std::wstring::npos) << "the title names the file";
    // A click on the picture gives it the keys, as a person's first click does.
    ASSERT_TRUE(input::Click(at(editor, 300, 230)));
    ASSERT_TRUE(WaitFor([&] { return ::GetForegroundWindow() == editor; }));

    input::Key('R');
    drag(editor, 20, 20, 80, 60);
    input::Key('A');
    drag(editor, 100, 30, 180, 30);
    input::Key('M');
    drag(editor, 200, 100, 259, 159);
    input::Key('T');
    ASSERT_TRUE(input::Click(at(editor, 20, 150)));
    input::Type(L"한글");
    input::Key(VK_ESCAPE);  // ends the typing, keeps the text
    input::Key('B');
    drag(editor, 20, 200, 60, 230);
    // The last step goes and comes back.
    input::Key('Z', {VK_CONTROL});
    input::Key('Y', {VK_CONTROL});
    input::Key('C');
    drag(editor, 10, 10, 300, 235);
    input::Key(VK_RETURN);  // applies the crop
    ASSERT_TRUE(WaitFor([&] { return TextOf(editor).find(L"*") != std::wstring::npos; }));
    ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(editor, win::kEditorDone))));

    const Decoded d = WaitForImage(p.folder() / L"T-001.png");
    ASSERT_TRUE(d.ok());
    EXPECT_TRUE(WaitFor([&] { return !::IsWindow(editor); })) << "완료 closes the editor";
    // The crop's corners are both inside: 10..300 by 10..235.
    ASSERT_EQ(d.width, 291u);
    ASSERT_EQ(d.height, 226u);
    auto pixel = [&](int x, int y) {
        return d.at(static_cast<unsigned>(x - 10), static_cast<unsigned>(y - 10));
    };
    const Rgb red{0xE5, 0x1C, 0x23};
    // The box's outline, three pixels wide, and its untouched inside.
    EXPECT_EQ(pixel(20, 40), red);
    EXPECT_EQ(pixel(80, 40), red);
    EXPECT_EQ(pixel(50, 20), red);
    EXPECT_EQ(pixel(50, 40), kBackground);
    // The arrow's shaft.
    EXPECT_EQ(pixel(140, 30), red);
    EXPECT_EQ(pixel(140, 36), kBackground);
    // The hide box, black, after undo and redo.
    EXPECT_EQ(pixel(40, 215), (Rgb{0, 0, 0}));
    // The mosaic came from the grey around it: nothing of the secret is left.
    int secretLeft = 0;
    for (int y = 100; y < 160; ++y)
        for (int x = 200; x < 260; ++x)
            if (!(pixel(x, y) == kBackground)) ++secretLeft;
    EXPECT_EQ(secretLeft, 0);
    // The Korean text in red where it was typed, and nothing of it far from there.
    int inked = 0;
    for (int y = 150; y < 180; ++y)
        for (int x = 20; x < 80; ++x)
            if (Reddish(pixel(x, y))) ++inked;
    EXPECT_GT(inked, 20) << "no text drawn";
    for (int y = 185; y < 195; ++y)
        for (int x = 20; x < 80; ++x) EXPECT_EQ(pixel(x, y), kBackground) << x << "," << y;
}

TEST_F(Editor, PinShowsTheEditedPictureOnTopMovesZoomsAndCloses) {
    Program p;
    HWND editor = openPicture(p);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(input::Click(at(editor, 300, 230)));
    input::Key('B');
    drag(editor, 0, 0, 9, 9);
    ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(editor, win::kEditorPin))));
    HWND pin = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<HWND> pins = FindWindows(L"TPinFrm", p.processId());
        return !pins.empty() && ::IsWindowVisible(pin = pins.front());
    }));
    RECT r{};
    ::GetClientRect(pin, &r);
    EXPECT_EQ(r.right, kWidth);
    EXPECT_EQ(r.bottom, kHeight);
    EXPECT_TRUE(::GetWindowLongW(pin, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_FALSE(::GetWindowLongW(pin, GWL_STYLE) & WS_CAPTION) << "borderless";
    // What it shows is the edited picture: the hide box's black corner.
    POINT corner{2, 2};
    ::ClientToScreen(pin, &corner);
    ASSERT_TRUE(WaitFor([&] {
        HDC screen = ::GetDC(nullptr);
        const COLORREF c = ::GetPixel(screen, corner.x, corner.y);
        ::ReleaseDC(nullptr, screen);
        return c == RGB(0, 0, 0);
    }));

    ASSERT_TRUE(WaitFor([&] { return ::GetForegroundWindow() == pin; }));
    input::Key(VK_ESCAPE);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindow(pin); }));
    EXPECT_TRUE(::IsWindow(editor)) << "the editor stays";

    // Another pin: the wheel makes it smaller around its corner, a drag moves it, a double-click
    // closes it.
    ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(editor, win::kEditorPin))));
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<HWND> pins = FindWindows(L"TPinFrm", p.processId());
        return !pins.empty() && ::IsWindowVisible(pin = pins.front());
    }));
    RECT before{};
    ::GetWindowRect(pin, &before);
    ASSERT_TRUE(input::Wheel(input::CentreOf(pin), -1));
    ASSERT_TRUE(WaitFor([&] {
        RECT c{};
        ::GetClientRect(pin, &c);
        return c.right == 256 && c.bottom == 192;  // 80 %
    }));
    RECT after{};
    ::GetWindowRect(pin, &after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    const POINT grip = input::CentreOf(pin);
    ASSERT_TRUE(input::Drag(grip, {grip.x + 60, grip.y + 40}, [&] {
        RECT now{};
        ::GetWindowRect(pin, &now);
        return now.left == after.left + 60 && now.top == after.top + 40;
    }));
    RECT moved{};
    ::GetWindowRect(pin, &moved);
    EXPECT_EQ(moved.left, after.left + 60);
    EXPECT_EQ(moved.top, after.top + 40);
    ASSERT_TRUE(input::DoubleClick(input::CentreOf(pin)));
    EXPECT_TRUE(WaitFor([&] { return !::IsWindow(pin); }));
}

TEST_F(Editor, EscAsksBeforeDiscardingChangesAndClosesAtOnceWithoutThem) {
    Program p;
    HWND editor = openPicture(p);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(input::Click(at(editor, 300, 230)));
    input::Key('R');
    drag(editor, 20, 20, 80, 60);

    input::Key(VK_ESCAPE);
    HWND box = WaitForMessageBox(p.processId());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), win::kDiscardQuestion);
    EXPECT_EQ(TextOf(box), L"티볼렌");
    ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(box, IDNO))));
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box); }));
    ExpectNothingFor(
        500ms, [&] { return !::IsWindow(editor); }, "No closed the editor");

    // The close box asks the same; Yes discards, and nothing is written.
    ASSERT_TRUE(input::Click(input::CloseBoxOf(editor)));
    box = WaitForMessageBox(p.processId());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), win::kDiscardQuestion);
    ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(box, IDYES))));
    EXPECT_TRUE(WaitFor([&] { return !::IsWindow(editor); }));
    EXPECT_FALSE(std::filesystem::exists(p.folder() / L"T-001.png"));

    // Without a change, Esc closes at once.
    editFromSecondStart(p, picture_);
    editor = waitForEditor(p);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(input::Click(at(editor, 300, 230)));
    input::Key(VK_ESCAPE);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindow(editor); }));
    EXPECT_EQ(VisibleMessageBox(p.processId()), nullptr);
}

TEST_F(Editor, AFileThatCannotBeReadIsNamedInAKoreanMessage) {
    Program p;
    StartProgram(p);
    const std::filesystem::path broken = pictures_ / L"깨진.png";
    std::ofstream(broken, std::ios::binary) << "\x89PNG\r\n\x1a\nnot really";
    for (const std::filesystem::path& file : {broken, pictures_ / L"없는 파일.jpg"}) {
        editFromSecondStart(p, file);
        HWND box = WaitForMessageBox(p.processId());
        ASSERT_NE(box, nullptr) << file;
        EXPECT_EQ(MessageBoxText(box), std::wstring(win::kCannotOpenImageText) + L"\n" + file.wstring());
        EXPECT_EQ(TextOf(box), L"티볼렌");
        EXPECT_TRUE(editors(p).empty());
        ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(box, IDOK))));
        ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box); }));
    }
}

TEST_F(Editor, CaptureAfterEditOpensAnEditorPerPressAndItsDoneWritesTheFile) {
    Program p;
    HWND main = StartProgram(p);
    // "캡쳐 후 편집": the eighth item from the menu's end (the separator is passed over).
    RECT client{};
    ::GetClientRect(main, &client);
    ASSERT_TRUE(input::RightClick(input::ClientPoint(main, client.right - 3, client.bottom / 2)));
    ASSERT_NE(WaitForMenu(p.processId()), nullptr);
    for (int i = 0; i < 8; ++i) input::Key(VK_UP);
    input::Key(VK_RETURN);
    ASSERT_TRUE(WaitForNoMenu(p.processId()));
    EXPECT_TRUE(WaitFor([] {
        return ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"EDITAFTER") ==
               std::optional<std::wstring>(L"1");
    }));

    input::Key(VK_SNAPSHOT);
    HWND first = waitForEditor(p);
    ASSERT_NE(first, nullptr);
    // The capture ended when the editor opened: the next press captures again.
    input::Key(VK_SNAPSHOT);
    HWND second = waitForEditor(p, {first});
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_FALSE(std::filesystem::exists(p.folder() / L"T-001.png")) << "nothing delivered before 완료";

    input::Key(VK_RETURN);  // 완료 in the editor in front
    const Decoded d = WaitForImage(p.folder() / L"T-001.png");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.width, static_cast<unsigned>(::GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_EQ(d.height, static_cast<unsigned>(::GetSystemMetrics(SM_CYSCREEN)));
    EXPECT_TRUE(WaitFor([&] { return editors(p).size() == 1; }));
}

namespace {

COLORREF ScreenPixel(POINT at) {
    HDC screen = ::GetDC(nullptr);
    const COLORREF c = ::GetPixel(screen, at.x, at.y);
    ::ReleaseDC(nullptr, screen);
    return c;
}

std::wstring ZoomInTitle(int percent) {
    return L"(" + std::to_wstring(percent) + L"%)";
}

}  // namespace

TEST_F(Editor, CtrlWheelZoomsCtrl0FitsAndCtrl1ShowsEveryPixelOnce) {
    Program p;
    HWND editor = openPicture(p);
    ASSERT_NE(editor, nullptr);
    EXPECT_NE(TextOf(editor).find(ZoomInTitle(100)), std::wstring::npos) << "opens at 100 %";
    ASSERT_TRUE(input::Click(at(editor, 300, 230)));
    // A black box over picture pixels 0..9 shows where the picture's corner is drawn.
    input::Key('B');
    drag(editor, 0, 0, 9, 9);
    // Unselected, so no handle is drawn over it.
    input::Key('V');
    ASSERT_TRUE(input::Click(at(editor, 300, 230)));
    HWND canvas = canvasOf(editor);
    ASSERT_TRUE(WaitFor([&] { return ScreenPixel(input::ClientPoint(canvas, 9, 9)) == RGB(0, 0, 0); }));
    EXPECT_EQ(ScreenPixel(input::ClientPoint(canvas, 11, 11)), RGB(200, 200, 200));

    // Zooming around the picture's corner keeps the corner in place: two notches, 156 %.
    ASSERT_TRUE(input::Wheel(input::ClientPoint(canvas, 0, 0), 2, {VK_CONTROL}));
    ASSERT_TRUE(WaitFor([&] { return TextOf(editor).find(ZoomInTitle(156)) != std::wstring::npos; }))
        << TextOf(editor).c_str();
    EXPECT_TRUE(WaitFor([&] { return ScreenPixel(input::ClientPoint(canvas, 14, 14)) == RGB(0, 0, 0); }));
    EXPECT_EQ(ScreenPixel(input::ClientPoint(canvas, 17, 17)), RGB(200, 200, 200));

    input::Key('1', {VK_CONTROL});
    ASSERT_TRUE(WaitFor([&] { return TextOf(editor).find(ZoomInTitle(100)) != std::wstring::npos; }));
    EXPECT_TRUE(
        WaitFor([&] { return ScreenPixel(input::ClientPoint(canvas, 11, 11)) == RGB(200, 200, 200); }));

    // Fit: the whole picture in the view, as large as it goes.
    RECT client{};
    ::GetClientRect(canvas, &client);
    const double fit = std::min(client.right / double(kWidth), client.bottom / double(kHeight));
    input::Key('0', {VK_CONTROL});
    EXPECT_TRUE(WaitFor([&] {
        return TextOf(editor).find(ZoomInTitle(static_cast<int>(std::lround(fit * 100)))) !=
               std::wstring::npos;
    })) << TextOf(editor).c_str();
}

TEST_F(Editor, CopyPlacesTheEditedPictureInEveryFormatAndKeepsTheEditorOpen) {
    Program p;
    HWND editor = openPicture(p);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(input::Click(at(editor, 300, 230)));
    input::Key('B');
    drag(editor, 0, 0, 9, 9);
    input::Key('V');  // the box is no longer selected: Ctrl+C copies the picture
    ASSERT_TRUE(input::Click(at(editor, 300, 230)));
    if (::OpenClipboard(nullptr)) {
        ::EmptyClipboard();
        ::CloseClipboard();
    }
    input::Key('C', {VK_CONTROL});
    ASSERT_TRUE(WaitFor([&] { return ::IsClipboardFormatAvailable(CF_DIBV5) != FALSE; }));
    ASSERT_TRUE(WaitFor([] { return ::OpenClipboard(nullptr) != FALSE; }));
    Decoded fromPng, fromDib;
    if (const HANDLE h = ::GetClipboardData(::RegisterClipboardFormatW(L"PNG"))) {
        fromPng = tivolen::testing::DecodeWithWic(::GlobalLock(h), ::GlobalSize(h));
        ::GlobalUnlock(h);
    }
    if (const HANDLE h = ::GetClipboardData(CF_DIBV5)) {
        fromDib = tivolen::testing::DecodeDibV5(::GlobalLock(h), ::GlobalSize(h));
        ::GlobalUnlock(h);
    }
    const bool bitmap = ::GetClipboardData(CF_BITMAP) != nullptr;
    ::CloseClipboard();
    EXPECT_TRUE(bitmap);
    for (const Decoded* d : {&fromPng, &fromDib}) {
        ASSERT_TRUE(d->ok());
        EXPECT_EQ(d->width, static_cast<unsigned>(kWidth));
        EXPECT_EQ(d->at(5, 5), (Rgb{0, 0, 0}));
        EXPECT_EQ(d->at(20, 20), kBackground);
        EXPECT_EQ(d->at(230, 130), SecretAt(230, 130)) << "nothing hidden there";
    }
    EXPECT_TRUE(::IsWindowVisible(editor)) << "복사 keeps the editor open";
}

TEST_F(Editor, DelRemovesTheSelectedMarkAndLeavesNoTraceInTheFile) {
    Program p;
    HWND editor = openPicture(p);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(input::Click(at(editor, 300, 230)));
    input::Key('B');
    drag(editor, 200, 100, 259, 159);  // over the secret, selected once drawn
    input::Key(VK_DELETE);
    input::Key(VK_RETURN);  // 완료
    const Decoded d = WaitForImage(p.folder() / L"T-001.png");
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(d.width, static_cast<unsigned>(kWidth));
    ASSERT_EQ(d.height, static_cast<unsigned>(kHeight));
    int differ = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Rgb want = Inside(kSecret, x, y) ? SecretAt(x, y) : kBackground;
            differ += !(d.at(static_cast<unsigned>(x), static_cast<unsigned>(y)) == want);
        }
    EXPECT_EQ(differ, 0);
}

TEST_F(Editor, TheRightButtonsMenuSendsTheMarkUnderThePointerBack) {
    Program p;
    HWND editor = openPicture(p);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(input::Click(at(editor, 300, 230)));
    input::Key('R');
    drag(editor, 20, 20, 80, 60);  // red, below
    input::Key('R');               // nothing selected, so the colour is for the next box only
    ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(editor, win::kEditorColorFirst + 4))));
    drag(editor, 50, 40, 120, 100);  // blue, on top: its top edge crosses the red right edge at 80, 40
    ASSERT_TRUE(input::RightClick(at(editor, 120, 70)));
    ASSERT_NE(WaitForMenu(p.processId()), nullptr);
    for (WORD k : {VK_DOWN, VK_DOWN, VK_RETURN}) input::Key(k);  // "뒤로 보내기"
    ASSERT_TRUE(WaitForNoMenu(p.processId()));
    input::Key(VK_RETURN);  // 완료
    const Decoded d = WaitForImage(p.folder() / L"T-001.png");
    ASSERT_TRUE(d.ok());
    const tivolen::edit::Color blue = tivolen::edit::kPaletteColors[4];
    EXPECT_EQ(d.at(80, 40), (Rgb{0xE5, 0x1C, 0x23})) << "the red box is on top now";
    EXPECT_EQ(d.at(120, 70), (Rgb{blue.r, blue.g, blue.b}));
}

TEST_F(Editor, EditAtTheFirstStartOpensTheFileWithTheMainWindowInTheTray) {
    Program p;
    HWND main = StartProgram(p, L"/edit \"" + picture_.wstring() + L"\"", Ready::HotKey);
    HWND editor = waitForEditor(p);
    ASSERT_NE(editor, nullptr);
    EXPECT_NE(TextOf(editor).find(L"그림.bmp"), std::wstring::npos);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(main); }));
}

TEST_F(Editor, TextCanBePastedWhereItIsTyped) {
    Program p;
    HWND editor = openPicture(p);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(input::Click(at(editor, 300, 230)));
    const std::wstring pasted = L"붙여넣은 글";
    ASSERT_TRUE(WaitFor([] { return ::OpenClipboard(nullptr) != FALSE; }));
    ::EmptyClipboard();
    HGLOBAL text = ::GlobalAlloc(GMEM_MOVEABLE, (pasted.size() + 1) * sizeof(wchar_t));
    std::memcpy(::GlobalLock(text), pasted.c_str(), (pasted.size() + 1) * sizeof(wchar_t));
    ::GlobalUnlock(text);
    ::SetClipboardData(CF_UNICODETEXT, text);
    ::CloseClipboard();

    input::Key('T');
    ASSERT_TRUE(input::Click(at(editor, 20, 40)));
    input::Key('V', {VK_CONTROL});
    input::Key(VK_RETURN);  // ends the typing
    input::Key(VK_RETURN);  // 완료
    const Decoded d = WaitForImage(p.folder() / L"T-001.png");
    ASSERT_TRUE(d.ok());
    int inked = 0, right = 0;
    for (unsigned y = 40; y < 70; ++y)
        for (unsigned x = 20; x < 200; ++x)
            if (Reddish(d.at(x, y))) {
                ++inked;
                right = std::max(right, static_cast<int>(x));
            }
    EXPECT_GT(inked, 40);
    EXPECT_GT(right, 80) << "five syllables and a space are wider than a few letters";
}

namespace {

// The rightmost red pixel of a picture's rows top..bottom, left of the secret, or -1.
int RightmostRed(const Decoded& d, unsigned top, unsigned bottom) {
    int right = -1;
    for (unsigned y = top; y < bottom; ++y)
        for (unsigned x = 0; x < static_cast<unsigned>(kSecret.left); ++x)
            if (Reddish(d.at(x, y))) right = std::max(right, static_cast<int>(x));
    return right;
}

Decoded ClipboardPng() {
    Decoded out;
    if (!::OpenClipboard(nullptr)) return out;
    if (const HANDLE h = ::GetClipboardData(::RegisterClipboardFormatW(L"PNG"))) {
        out = tivolen::testing::DecodeWithWic(::GlobalLock(h), ::GlobalSize(h));
        ::GlobalUnlock(h);
    }
    ::CloseClipboard();
    return out;
}

}  // namespace

TEST_F(Editor, ADoubleClickOnATextTypesIntoItAgain) {
    Program p;
    HWND editor = openPicture(p);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(input::Click(at(editor, 300, 230)));
    input::Key('T');
    ASSERT_TRUE(input::Click(at(editor, 20, 40)));
    input::Type(L"가나");
    input::Key(VK_ESCAPE);
    input::Key('V');
    ASSERT_TRUE(input::Click(at(editor, 300, 230)));  // nothing selected: Ctrl+C copies
    if (::OpenClipboard(nullptr)) {
        ::EmptyClipboard();
        ::CloseClipboard();
    }
    input::Key('C', {VK_CONTROL});
    Decoded before;
    ASSERT_TRUE(WaitFor([&] { return (before = ClipboardPng()).ok(); }));
    const int shortText = RightmostRed(before, 40, 70);
    ASSERT_GT(shortText, 20);

    ASSERT_TRUE(input::DoubleClick(at(editor, 26, 52)));
    input::Type(L"다라");
    input::Key(VK_ESCAPE);
    input::Key(VK_RETURN);  // 완료
    const Decoded after = WaitForImage(p.folder() / L"T-001.png");
    ASSERT_TRUE(after.ok());
    EXPECT_GT(RightmostRed(after, 40, 70), shortText + 20) << "two more syllables at the end";
    // Still one text: nothing new was started below or beside it.
    EXPECT_EQ(RightmostRed(after, 75, 120), -1);
}

struct DoneTarget {
    const wchar_t* saveTo;
    const wchar_t* file;  // nullptr: the clipboard
    int tolerance;        // per channel: JPEG is lossy
};

class EditorTargets : public Editor, public ::testing::WithParamInterface<DoneTarget> {};

TEST_P(EditorTargets, DoneDeliversTheFlattenedPictureToTheChosenTarget) {
    const DoneTarget t = GetParam();
    WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"SAVETO", t.saveTo);
    Program p;
    HWND editor = openPicture(p);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(input::Click(at(editor, 300, 230)));
    input::Key('B');
    drag(editor, 200, 100, 259, 159);  // the secret, hidden
    if (!t.file && ::OpenClipboard(nullptr)) {
        ::EmptyClipboard();
        ::CloseClipboard();
    }
    input::Key(VK_RETURN);
    Decoded d;
    if (t.file) {
        d = WaitForImage(p.folder() / t.file);
    } else {
        ASSERT_TRUE(WaitFor([&] { return (d = ClipboardPng()).ok(); }));
    }
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(d.width, static_cast<unsigned>(kWidth));
    auto matches = [&](Rgb got, Rgb want) {
        return std::abs(got.r - want.r) <= t.tolerance && std::abs(got.g - want.g) <= t.tolerance &&
               std::abs(got.b - want.b) <= t.tolerance;
    };
    int wrong = 0;
    for (int y = 0; y < kHeight; y += 2)
        for (int x = 0; x < kWidth; x += 2) {
            const bool hidden = x >= 200 && x < 260 && y >= 100 && y < 160;
            // A lossy file's block edges smear a little across the box's edge.
            if (t.tolerance && (std::abs(x - 200) < 8 || std::abs(x - 259) < 8 || std::abs(y - 100) < 8 ||
                                std::abs(y - 159) < 8))
                continue;
            wrong += !matches(d.at(static_cast<unsigned>(x), static_cast<unsigned>(y)),
                              hidden ? Rgb{0, 0, 0} : kBackground);
        }
    EXPECT_EQ(wrong, 0) << t.saveTo;
    EXPECT_TRUE(WaitFor([&] { return !::IsWindow(editor); }));
}

INSTANTIATE_TEST_SUITE_P(Targets, EditorTargets,
                         ::testing::Values(DoneTarget{L"1", L"T-001.bmp", 0},
                                           DoneTarget{L"2", L"T-001.jpg", 24},
                                           DoneTarget{L"3", L"T-001.gif", 0}, DoneTarget{L"4", nullptr, 0}));

TEST_F(Editor, DoneWhileAnUploadRunsSaysSoAndKeepsTheEditorAndItsWork) {
    using tivolen::testing::LocalServer;
    using tivolen::testing::ServerConnection;
    // Takes the upload and never answers, so the first delivery stays under way.
    LocalServer service([](ServerConnection& c) {
        c.readRequest();
        c.stall();
    });
    WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"UPLOADHOST", service.hostPortW());
    WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"SAVETO", L"5");
    Program p;
    StartProgram(p);
    editFromSecondStart(p, picture_);
    HWND first = waitForEditor(p);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(input::Click(at(first, 300, 230)));
    input::Key(VK_RETURN);
    ASSERT_TRUE(WaitForImage(p.folder() / L"T-001.png").ok());
    ASSERT_TRUE(service.waitForRequests(1, 20s)) << "the upload did not start";

    editFromSecondStart(p, picture_);
    HWND second = waitForEditor(p);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(input::Click(at(second, 300, 230)));
    input::Key('B');
    drag(second, 20, 20, 60, 60);
    ASSERT_TRUE(input::Click(input::CentreOf(::GetDlgItem(second, win::kEditorDone))));
    HWND box = WaitForMessageBox(p.processId());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), win::kDeliveryBusyText);
    // Enter, not a click: the upload window may lie over the box's button.
    ASSERT_TRUE(WaitFor([&] { return ::GetForegroundWindow() == box; }));
    input::Key(VK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box); }));
    EXPECT_TRUE(::IsWindowVisible(second)) << "the editor and its box stay";
    EXPECT_NE(TextOf(second).find(L"*"), std::wstring::npos);
    EXPECT_FALSE(std::filesystem::exists(p.folder() / L"T-002.png"));
}
