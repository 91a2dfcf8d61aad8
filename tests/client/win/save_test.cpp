// The file writers on real bitmaps of every depth, read back by the system's own decoders (WIC).
#include <windows.h>
#include <gtest/gtest.h>
#include <wincodec.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/image/pixel_buffer.h"
#include "core/io/byte_sink.h"
#include "core/output/jpeg_writer.h"
#include "support/wic.h"
#include "win/image/dib.h"
#include "win/output/save.h"

using tivolen::image::Rgb;
using tivolen::testing::Decoded;
using tivolen::testing::DecodeWithWic;
namespace fs = std::filesystem;

namespace {

// A DIB section of the given depth holding a pattern; `expected` is what each pixel means in RGB.
struct TestBitmap {
    HBITMAP bitmap = nullptr;
    std::vector<Rgb> expected;
    ~TestBitmap() {
        if (bitmap) ::DeleteObject(bitmap);
    }
};

std::uint8_t Widen5(unsigned v) {
    return static_cast<std::uint8_t>((v << 3) | (v >> 2));
}
std::uint8_t Widen6(unsigned v) {
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

// A 16-bit DIB with bit fields 5-6-5, the layout of a 16-bit screen; the pattern's greens have
// their lowest of six bits set, so reading it as 5-5-5 shows.
constexpr int k565 = 565;

void MakeBitmap(int param, int w, int h, TestBitmap& t) {
    const int depth = param == k565 ? 16 : param;
    std::vector<std::uint8_t> header(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    auto* bi = reinterpret_cast<BITMAPINFO*>(header.data());
    bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi->bmiHeader.biWidth = w;
    bi->bmiHeader.biHeight = -h;
    bi->bmiHeader.biPlanes = 1;
    bi->bmiHeader.biBitCount = static_cast<WORD>(depth);
    bi->bmiHeader.biCompression = param == k565 ? BI_BITFIELDS : BI_RGB;
    if (param == k565) {
        auto* fields = reinterpret_cast<DWORD*>(bi->bmiColors);
        fields[0] = 0xF800;
        fields[1] = 0x07E0;
        fields[2] = 0x001F;
    }
    std::vector<Rgb> table;
    if (depth <= 8) {
        const int n = 1 << depth;
        for (int i = 0; i < n; ++i) {
            Rgb c{static_cast<std::uint8_t>(i * 37 + 11), static_cast<std::uint8_t>(255 - i * 13),
                  static_cast<std::uint8_t>(i * 91)};
            if (depth == 1) c = i ? Rgb{250, 240, 10} : Rgb{5, 20, 200};
            table.push_back(c);
            bi->bmiColors[i] = {c.b, c.g, c.r, 0};
        }
        bi->bmiHeader.biClrUsed = static_cast<DWORD>(n);
    }
    void* bits = nullptr;
    t.bitmap = ::CreateDIBSection(nullptr, bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(t.bitmap, nullptr);
    const std::size_t stride = tivolen::image::DibStride(w, depth);
    auto* base = static_cast<std::uint8_t*>(bits);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = base + stride * static_cast<std::size_t>(y);
        for (int x = 0; x < w; ++x) {
            // Few enough colours (8 x 6 x 3) that even the GIF keeps every one exactly.
            const unsigned r = static_cast<unsigned>((x / 5) * 36) & 0xFF,
                           g = static_cast<unsigned>((y / 4) * 45) & 0xFF,
                           b = static_cast<unsigned>(((x + y) % 3) * 120);
            switch (depth) {
                case 32:
                    row[x * 4] = static_cast<std::uint8_t>(b);
                    row[x * 4 + 1] = static_cast<std::uint8_t>(g);
                    row[x * 4 + 2] = static_cast<std::uint8_t>(r);
                    row[x * 4 + 3] = 0;
                    t.expected.push_back({static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                          static_cast<std::uint8_t>(b)});
                    break;
                case 24:
                    row[x * 3] = static_cast<std::uint8_t>(b);
                    row[x * 3 + 1] = static_cast<std::uint8_t>(g);
                    row[x * 3 + 2] = static_cast<std::uint8_t>(r);
                    t.expected.push_back({static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                          static_cast<std::uint8_t>(b)});
                    break;
                case 16: {
                    const bool six = param == k565;
                    const unsigned v = six ? ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
                                           : ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
                    row[x * 2] = static_cast<std::uint8_t>(v & 0xFF);
                    row[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
                    t.expected.push_back(
                        {Widen5(r >> 3), six ? Widen6(g >> 2) : Widen5(g >> 3), Widen5(b >> 3)});
                    break;
                }
                default: {
                    const unsigned index = static_cast<unsigned>(x + y * 5) % (1u << depth);
                    const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(depth);
                    const int shift = 8 - depth - static_cast<int>(bit % 8);
                    row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (index << shift));
                    t.expected.push_back(table[index]);
                }
            }
        }
    }
}

class TempFolder {
public:
    TempFolder() {
        wchar_t base[MAX_PATH];
        ::GetTempPathW(MAX_PATH, base);
        path_ = fs::path(base) / (L"tivolen-save-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(::GetTickCount64()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class Com : public ::testing::Environment {
public:
    void SetUp() override { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { ::CoUninitialize(); }
};
const auto* const kCom = ::testing::AddGlobalTestEnvironment(new Com);

class SaveEveryDepth : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(SaveEveryDepth, LosslessFilesDecodeToTheBitmapsPixels) {
    const int depth = GetParam();
    TestBitmap t;
    MakeBitmap(depth, 37, 23, t);
    TempFolder dir;
    struct Target {
        const wchar_t* name;
        void (*save)(HBITMAP, const std::wstring&);
    };
    const Target targets[] = {
        {L"a.png", [](HBITMAP b, const std::wstring& p) { tivolen::win::SavePng(b, p); }},
        {L"a.bmp", [](HBITMAP b, const std::wstring& p) { tivolen::win::SaveBmp(b, p); }},
        {L"a.gif", [](HBITMAP b, const std::wstring& p) { tivolen::win::SaveGif(b, p); }},
    };
    for (const Target& target : targets) {
        const fs::path file = dir.path() / target.name;
        target.save(t.bitmap, file.wstring());
        const Decoded d = DecodeWithWic(file);
        ASSERT_EQ(d.width, 37u) << fs::path(target.name).string();
        ASSERT_EQ(d.height, 23u);
        ASSERT_EQ(d.pixels.size(), t.expected.size());
        for (std::size_t i = 0; i < t.expected.size(); ++i) {
            ASSERT_EQ(d.pixels[i], t.expected[i])
                << fs::path(target.name).string() << " depth " << depth << " pixel " << i;
        }
    }
}

TEST_P(SaveEveryDepth, JpegIsTheEncodingOfTheBitmapsColours) {
    const int depth = GetParam();
    TestBitmap t;
    MakeBitmap(depth, 64, 48, t);
    TempFolder dir;
    for (const int quality : {100, 60}) {
        const fs::path file = dir.path() / (L"q" + std::to_wstring(quality) + L".jpg");
        tivolen::win::SaveJpeg(t.bitmap, file.wstring(), quality);
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};

        // The same colours handed straight to the encoder must give the same file.
        tivolen::image::PixelBuffer rgb(64, 48, 24);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const Rgb c = t.expected[static_cast<std::size_t>(y * 64 + x)];
                rgb.row(y)[x * 3] = c.b;
                rgb.row(y)[x * 3 + 1] = c.g;
                rgb.row(y)[x * 3 + 2] = c.r;
            }
        tivolen::io::VectorSink expected;
        tivolen::output::WriteJpeg(rgb, quality, expected);
        EXPECT_EQ(bytes, expected.bytes) << "depth " << depth << " quality " << quality;

        const Decoded d = DecodeWithWic(file);
        EXPECT_EQ(d.width, 64u);
        EXPECT_EQ(d.height, 48u);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, SaveEveryDepth, ::testing::Values(32, 24, 16, k565, 8, 4, 1));

// A capture large enough that the PNG writer reads its rows in several bands (GetDIBits a band
// at a time, bottom scan lines first) and deflates them on worker threads. kScreenBitmap: a
// bitmap in the screen's own format, as the grabber makes it, holding the 32-bit pattern.
constexpr int kScreenBitmap = 0;

class SavePngInBands : public ::testing::TestWithParam<int> {};

TEST_P(SavePngInBands, DecodesToTheBitmapsPixels) {
    constexpr int kWidth = 1500, kHeight = 700;
    TestBitmap t;
    MakeBitmap(GetParam() == kScreenBitmap ? 32 : GetParam(), kWidth, kHeight, t);
    if (GetParam() == kScreenBitmap) {
        HDC screen = ::GetDC(nullptr);
        HBITMAP ddb = ::CreateCompatibleBitmap(screen, kWidth, kHeight);
        HDC from = ::CreateCompatibleDC(screen), to = ::CreateCompatibleDC(screen);
        HGDIOBJ oldFrom = ::SelectObject(from, t.bitmap), oldTo = ::SelectObject(to, ddb);
        const BOOL copied = ::BitBlt(to, 0, 0, kWidth, kHeight, from, 0, 0, SRCCOPY);
        ::SelectObject(from, oldFrom);
        ::SelectObject(to, oldTo);
        ::DeleteDC(from);
        ::DeleteDC(to);
        ::ReleaseDC(nullptr, screen);
        ASSERT_TRUE(copied);
        ASSERT_GE(tivolen::win::DescribeBitmap(ddb).bitsPerPixel, 24) << "a true-colour screen is needed";
        ::DeleteObject(t.bitmap);
        t.bitmap = ddb;
    }
    TempFolder dir;
    const fs::path file = dir.path() / L"T-001.png";
    tivolen::win::SavePng(t.bitmap, file.wstring());
    const Decoded d = DecodeWithWic(file);
    ASSERT_EQ(d.width, static_cast<unsigned>(kWidth));
    ASSERT_EQ(d.height, static_cast<unsigned>(kHeight));
    ASSERT_EQ(d.pixels.size(), t.expected.size());
    for (std::size_t i = 0; i < t.expected.size(); ++i) {
        ASSERT_EQ(d.pixels[i], t.expected[i]) << "row " << i / kWidth << " column " << i % kWidth;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, SavePngInBands, ::testing::Values(kScreenBitmap, 32, 24, k565, 8, 4),
                         [](const auto& tp) {
                             return tp.param == kScreenBitmap ? std::string("ScreenBitmap")
                                                              : std::to_string(tp.param);
                         });

TEST(SaveErrors, MissingFolderGivesTheCreateMessageAndNoFile) {
    TestBitmap t;
    MakeBitmap(32, 4, 4, t);
    TempFolder dir;
    const fs::path file = dir.path() / L"missing" / L"T-001.png";
    try {
        tivolen::win::SavePng(t.bitmap, file.wstring());
        FAIL() << "no error";
    } catch (const tivolen::Error& e) {
        const std::string expected = "파일을 만들 수 없습니다: " + file.string() + " (";
        EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
        EXPECT_GT(std::string(e.what()).size(), expected.size()) << "the system's text is missing";
    }
    EXPECT_FALSE(fs::exists(file));
}

TEST(SaveErrors, FailedWriteRemovesThePartialFile) {
    TempFolder dir;
    const fs::path file = dir.path() / L"partial.png";
    EXPECT_THROW(tivolen::win::WriteOutputFile(file.wstring(), tivolen::win::CreateMode::Always,
                                               [](tivolen::io::ByteSink& sink) {
                                                   sink.write("12345", 5);
                                                   throw tivolen::Error("Stream write error");
                                               }),
                 tivolen::Error);
    EXPECT_FALSE(fs::exists(file));
}

TEST(SaveErrors, CreateNewNeverTouchesAnExistingFile) {
    TestBitmap t;
    MakeBitmap(32, 4, 4, t);
    TempFolder dir;
    const fs::path file = dir.path() / L"T-001.png";
    { std::ofstream(file, std::ios::binary) << "keep"; }
    EXPECT_THROW(tivolen::win::SavePng(t.bitmap, file.wstring(), tivolen::win::CreateMode::New),
                 tivolen::Error);
    EXPECT_EQ(fs::file_size(file), 4u);
}
