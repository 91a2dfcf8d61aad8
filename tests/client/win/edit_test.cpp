// The editor's Win32 pieces on their own: files read through the system's decoders in every
// format the program writes, the refusal of what is not a picture, and text as coverage.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/error.h"
#include "core/image/pixel_buffer.h"
#include "win/common/com.h"
#include "win/common/text.h"
#include "win/edit/editor_window.h"
#include "win/edit/gdi_text.h"
#include "win/edit/image_file.h"
#include "win/edit/picture_bitmap.h"
#include "win/output/save.h"

namespace fs = std::filesystem;
using tivolen::image::PixelBuffer;
using tivolen::image::Rgb;
namespace win = tivolen::win;

namespace {

// Eight colours in blocks of 16 pixels: few enough for the GIF to keep every one exactly, and
// aligned to the JPEG's blocks so its halved colour resolution does not smear them.
Rgb PatternAt(int x, int y) {
    // One block right adds 1 to the index and one block down adds 3, so blocks that share an edge
    // differ in colour. At (40, 20) the index is 2 + 1 * 3 = 5, binary 101, which gives red 250,
    // green 20 and blue 230.
    const int i = (x / 16 + y / 16 * 3) % 8;
    return {static_cast<std::uint8_t>(i & 1 ? 250 : 10), static_cast<std::uint8_t>(i & 2 ? 240 : 20),
            static_cast<std::uint8_t>(i & 4 ? 230 : 30)};
}

// The bytes go in as blue, green, red. The fourth byte of each pixel is not written here, and the
// comparison after decoding looks at the three colours only.
PixelBuffer Pattern(int w, int h) {
    PixelBuffer p(w, h, 32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = PatternAt(x, y);
            std::uint8_t* px = p.row(y) + x * 4;
            px[0] = c.b;
            px[1] = c.g;
            px[2] = c.r;
        }
    return p;
}

class EditFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / L"tivolen-edit-test";
        // Clears what an interrupted run may have left. This overload throws, so a folder that
        // cannot be cleared fails the test at once instead of letting it run over old files.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        // With an error code the removal cannot throw on a file system error, so a file still held
        // open does not fail a test that has otherwise passed.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // As a member it is constructed before SetUp and destroyed after TearDown, so it spans the
    // whole of each test body.
    win::ComApartment com_;
    fs::path folder_;
};

}  // namespace

TEST_F(EditFiles, EveryFormatTheProgramWritesOpensWithItsPixels) {
    // Four blocks by three, with no partial block at an edge. The rows hold indexes 0 to 3, 3 to 6
    // and 6, 7, 0, 1, so all eight colours occur.
    const int w = 64, h = 48;
    const PixelBuffer picture = Pattern(w, h);
    const win::BitmapHandle bitmap = win::BitmapFromPicture(picture);
    struct Case {
        const wchar_t* name;
        // A plain function pointer is enough because the lambdas below capture nothing. They also
        // hide that SaveJpeg takes one more argument than the others.
        void (*save)(HBITMAP, const std::wstring&);
        int tolerance;  // per channel: JPEG is lossy
    };
    const Case cases[] = {
        {L"a.png", [](HBITMAP b, const std::wstring& p) { win::SavePng(b, p); }, 0},
        {L"a.bmp", [](HBITMAP b, const std::wstring& p) { win::SaveBmp(b, p); }, 0},
        {L"a.gif", [](HBITMAP b, const std::wstring& p) { win::SaveGif(b, p); }, 0},
        {L"a.jpg", [](HBITMAP b, const std::wstring& p) { win::SaveJpeg(b, p, 100); }, 12},
    };
    for (const Case& c : cases) {
        const fs::path file = folder_ / c.name;
        c.save(bitmap.get(), file.wstring());
        const PixelBuffer read = win::DecodeImageFile(file.wstring());
        // The size must be right before the loop below reads w by h pixels from the decoded
        // buffer, hence an assertion that ends the test.
        ASSERT_EQ(read.width(), w) << file;
        ASSERT_EQ(read.height(), h) << file;
        ASSERT_EQ(read.bitsPerPixel(), 32) << file;
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb got = read.pixel(x, y), want = PatternAt(x, y);
                // The channels are promoted to int before subtracting, so 10 against 12 gives a
                // distance of 2 and does not wrap. One maximum over all channels and pixels also
                // keeps a failure to a single line per file.
                worst = std::max(
                    {worst, std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)});
            }
        EXPECT_LE(worst, c.tolerance) << file;
    }
}

TEST_F(EditFiles, WhatIsNotAPictureIsRefusedNamingTheFile) {
    std::ofstream(folder_ / L"text.png") << "hello, not a picture";
    // The temporary stream is created and closed within the statement, which leaves a file of zero
    // bytes.
    std::ofstream(folder_ / L"empty.bmp");
    std::ofstream(folder_ / L"cut.png", std::ios::binary) << "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
    // The fourth path is never created and the last is the folder itself, so a missing file and a
    // directory must give the same error text as bad content.
    for (const fs::path& file : {folder_ / L"text.png", folder_ / L"empty.bmp", folder_ / L"cut.png",
                                 folder_ / L"없음.jpg", folder_}) {
        try {
            win::DecodeImageFile(file.wstring());
            // Records the failure without leaving the test, so the remaining paths are still
            // tried.
            ADD_FAILURE() << "opened " << file;
        } catch (const tivolen::Error& e) {
            EXPECT_EQ(win::Widen(e.what()), std::wstring(win::kCannotOpenImageText) + L"\n" + file.wstring());
        }
    }
}

TEST(EditText, KoreanTextIsGreyLevelCoverageAsTallAsItsLines) {
    const win::GdiTextRasterizer text;
    const tivolen::edit::TextMask one = text.render("한글 Text", 24, false);
    ASSERT_FALSE(one.empty());
    EXPECT_GE(one.height, 24);
    EXPECT_LE(one.height, 36);
    int full = 0, partial = 0;
    for (std::uint8_t c : one.coverage) {
        // Each comparison adds 0 or 1. Without anti-aliasing every value would be 0 or 255 and the
        // partial count would stay at zero.
        full += c == 255;
        partial += c > 0 && c < 255;
    }
    EXPECT_GT(full, 20) << "no ink";
    EXPECT_GT(partial, 20) << "not anti-aliased";

    const tivolen::edit::TextMask two = text.render("한글 Text\n둘째 줄", 24, false);
    EXPECT_EQ(two.height, 2 * one.height);
    const tivolen::edit::TextMask empty = text.render("", 24, false);
    // Even without a character the mask keeps the height of one line.
    EXPECT_EQ(empty.height, one.height);
    EXPECT_LE(empty.width, 4) << "an empty text is a caret wide";
    EXPECT_TRUE(
        std::all_of(empty.coverage.begin(), empty.coverage.end(), [](std::uint8_t c) { return c == 0; }));
    // Bold ink covers more.
    const tivolen::edit::TextMask bold = text.render("12", 24, true);
    const tivolen::edit::TextMask plain = text.render("12", 24, false);
    // Sums the coverage instead of counting pixels, so a stroke that only darkens its grey edges
    // also counts as more ink.
    auto ink = [](const tivolen::edit::TextMask& m) {
        long sum = 0;
        for (std::uint8_t c : m.coverage) sum += c;
        return sum;
    };
    EXPECT_GT(ink(bold), ink(plain));
}

namespace {

// Takes the messages of every window of this thread and returns when the queue is empty, where
// GetMessage would block.
void PumpAll() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

}  // namespace

// The view repaints what an edit changed and the handles around it, never the whole picture.
TEST(EditWindow, ADrawnBoxInvalidatesOnlyItsOwnPixelsAndHandles) {
    win::ComApartment com;
    // Declared before the editor, which is given it, so it is destroyed after the editor.
    const win::GdiTextRasterizer text;
    win::EditorWindow editor(Pattern(400, 300), 0, ::MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY),
                             L"t.png", text, {});
    HWND canvas = ::GetDlgItem(editor.hwnd(), win::kEditorCanvas);
    ASSERT_NE(canvas, nullptr);
    // The queue is drained, the pending paint done and the rest validated, so that any update area
    // found later comes from the drawing alone. The check for an empty update area below proves
    // this starting point.
    PumpAll();
    ::UpdateWindow(canvas);
    ::ValidateRect(canvas, nullptr);
    RECT none{};
    ASSERT_FALSE(::GetUpdateRect(canvas, &none, FALSE));

    ::SendMessageW(canvas, WM_KEYDOWN, 'R', 0);
    ::SendMessageW(canvas, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 100));
    ::SendMessageW(canvas, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(130, 120));
    ::SendMessageW(canvas, WM_LBUTTONUP, 0, MAKELPARAM(130, 120));
    // SendMessage returns only after the window procedure has run, so the box is already in the
    // document. Pumping here could paint the canvas and empty the update area that is read next.
    ASSERT_EQ(editor.editor().document().objects().size(), 1u);
    RECT dirty{};
    ASSERT_TRUE(::GetUpdateRect(canvas, &dirty, FALSE));
    // The box's 3-pixel outline and the 8-pixel handles on its corners, and a pixel of rounding.
    const int reach = 3 + 8 + 2;
    // With a reach of 13 the area must lie within 87 to 144 across and 87 to 134 down. The far
    // limits start from 131 and 121 because a RECT excludes its right and bottom edges.
    EXPECT_GE(dirty.left, 100 - reach);
    EXPECT_GE(dirty.top, 100 - reach);
    EXPECT_LE(dirty.right, 131 + reach);
    EXPECT_LE(dirty.bottom, 121 + reach);
    // The area must also extend past the box on both sides, so one that is too small fails as
    // well.
    EXPECT_LT(dirty.left, 100);
    EXPECT_GT(dirty.right, 130);
}
