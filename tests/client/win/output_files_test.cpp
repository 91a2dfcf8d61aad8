// The file side of a capture against the real file system: the primitives of naming and the
// writers filling a file the capture has just created.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/output/file_naming.h"
#include "win/common/text.h"
#include "win/image/captured_images.h"
#include "win/image/dib.h"
#include "win/output/writers.h"

using namespace tivolen;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps line-end bytes as they are in the file. A file that can't be opened gives an
// empty vector, which the size assertions in the tests catch before any byte is indexed.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lowest byte first, as in a BMP header: 05 00 00 00 gives 5. The top byte is made unsigned before
// the shift, since from 0x80 on it would reach the sign bit of an int. The caller makes sure that
// four bytes are there.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// Highest byte first, the order PNG uses: 00 00 00 05 gives 5.
std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Gives each test an empty folder of its own below the system's temporary folder. The process id
// in its name keeps two runs at the same time apart.
class OutputFiles : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
        // A Korean folder name checks the UTF-8 paths all the way to the system.
        folder_ = fs::path(temp) / (L"tivolen-files-" + std::to_wstring(::GetCurrentProcessId())) / L"캡쳐";
        // Clears what an earlier process with the same id may have left. The parent is removed,
        // because the Korean folder lies inside the one named after the process.
        fs::remove_all(folder_.parent_path());
        fs::create_directories(folder_);
        prefix_ = output::FolderPrefix(win::Narrow(folder_.wstring()));
    }
    void TearDown() override {
        // With an error code remove_all does not throw on a file system error, so a folder that
        // can't be removed does not turn into a test failure.
        std::error_code ignored;
        fs::remove_all(folder_.parent_path(), ignored);
    }
    // Plain joining works because the prefix already ends in a backslash.
    std::string PathOf(const char* name) const { return prefix_ + name; }
    // The stream is a temporary, so the one-byte file is written and closed by the end of the
    // statement.
    void Touch(const char* name) const { std::ofstream(folder_ / name) << "x"; }

    fs::path folder_;
    std::string prefix_;  // UTF-8, ends in a backslash
    win::Win32OutputFiles files_;
};

}  // namespace

TEST_F(OutputFiles, NowIsTheLocalClockWithMilliseconds) {
    SYSTEMTIME before{}, after{};
    ::GetLocalTime(&before);
    const output::LocalTime t = files_.now();
    ::GetLocalTime(&after);
    // Milliseconds since midnight, so times compare as single numbers: 01:02:03.004 becomes
    // 3723004.
    const auto key = [](int h, int m, int s, int ms) { return ((h * 60 + m) * 60 + s) * 1000 + ms; };
    // After midnight the key starts again near zero and the comparison below would fail for a
    // correct clock.
    if (before.wDay != after.wDay) GTEST_SKIP() << "midnight passed during the test";
    EXPECT_EQ(t.year, before.wYear);
    EXPECT_EQ(t.month, before.wMonth);
    EXPECT_EQ(t.day, before.wDay);
    const int now = key(t.hour, t.minute, t.second, t.millisecond);
    EXPECT_GE(now, key(before.wHour, before.wMinute, before.wSecond, before.wMilliseconds));
    EXPECT_LE(now, key(after.wHour, after.wMinute, after.wSecond, after.wMilliseconds));
}

TEST_F(OutputFiles, TryCreateNewNeverTakesAnExistingName) {
    const std::string path = PathOf("T-001.png");
    EXPECT_FALSE(files_.fileExists(path));
    EXPECT_TRUE(files_.tryCreateNew(path));
    EXPECT_TRUE(files_.fileExists(path));
    // The new file is empty: creating it only claims the name, and a writer fills it later.
    EXPECT_EQ(fs::file_size(folder_ / "T-001.png"), 0u);

    // Appends 15 bytes, the length of the text, and closes the file at once, so the size below
    // shows whether the second attempt touched it.
    std::ofstream(folder_ / "T-001.png", std::ios::app) << "earlier capture";
    EXPECT_FALSE(files_.tryCreateNew(path));
    EXPECT_EQ(fs::file_size(folder_ / "T-001.png"), 15u) << "an existing file is left as it was";

    fs::create_directory(folder_ / "T-002.png");
    EXPECT_FALSE(files_.fileExists(PathOf("T-002.png"))) << "a folder is not a file";
    EXPECT_FALSE(files_.tryCreateNew(PathOf("T-002.png"))) << "but its name is taken";

    // A save folder that is not there is made, with its parents.
    const std::string missing = prefix_ + "no such folder\\nor this\\T-001.png";
    EXPECT_TRUE(files_.tryCreateNew(missing));
    EXPECT_TRUE(fs::is_regular_file(folder_ / "no such folder" / "nor this" / "T-001.png"));
    EXPECT_EQ(fs::file_size(folder_ / "no such folder" / "nor this" / "T-001.png"), 0u);
    // One that can't be made (a file holds its name) is named in the message.
    Touch("a file");
    const std::string blocked = prefix_ + "a file\\sub\\T-001.png";
    try {
        files_.tryCreateNew(blocked);
        ADD_FAILURE() << "created a file below a file";
    } catch (const Error& e) {
        // The message names the folder that could not be made, not the file. Only the start and
        // the closing parenthesis are compared, because the system's own text between them depends
        // on its language.
        const std::string head = "저장 폴더를 만들 수 없습니다: " + prefix_ + "a file\\sub (";
        const std::string message = e.what();
        EXPECT_EQ(message.substr(0, head.size()), head) << message;
        EXPECT_EQ(message.back(), ')') << "the system's text follows in parentheses";
    }

    files_.removeFile(path);
    EXPECT_FALSE(fs::exists(folder_ / "T-001.png"));
    files_.removeFile(path);  // already gone: quietly nothing
}

TEST_F(OutputFiles, ListingNamesOnlyFilesOfTheExtension) {
    // One name for each way to fall outside the list: another first letter, another extension, a
    // longer extension. T-x.png has no number but is still listed.
    for (const char* name : {"T-001.png", "T-002.png", "T-x.png", "A-003.png", "T-004.bmp", "T-005.pngx"})
        Touch(name);
    fs::create_directory(folder_ / "T-006.png");
    std::vector<std::string> names = files_.listFileNames(prefix_, "png");
    // The system matches a three-letter extension pattern against short 8.3 names as well, so
    // "T-005.pngx" may be listed; naming filters every name itself, and a spare name costs nothing.
    std::erase(names, "T-005.pngx");
    // The file system promises no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"T-001.png", "T-002.png", "T-x.png"}));
    EXPECT_TRUE(files_.listFileNames(prefix_ + "missing\\", "png").empty());

    // The whole naming path over the real primitives.
    const std::string created = output::CreateUniqueFile(
        win::Narrow(folder_.wstring()), "png", output::NameKind::Sequential, [&] { return files_.now(); },
        [&](const std::string& p) { return files_.fileExists(p); },
        [&](const std::string& p) { return files_.tryCreateNew(p); },
        [&](const std::string& f, std::string_view e) { return files_.listFileNames(f, e); });
    // T-001 and T-002 are taken and T-x has no number, so 3 is next. The bitmap numbered 4, the
    // .pngx numbered 5 and the folder numbered 6 must not push the number higher.
    EXPECT_EQ(created, PathOf("T-003.png"));
    EXPECT_TRUE(fs::exists(folder_ / "T-003.png"));
}

TEST_F(OutputFiles, WritersFillTheCreatedFileAndNeverCreateOne) {
    win::BitmapImages images;
    const capture::ImageHandle image = images.createImage();
    // Width and height differ, so a writer that swaps them is caught by the header checks below.
    win::SizeImage(image, 5, 3);
    {
        // Solid colour through a memory DC, so every pixel is known.
        const HDC dc = ::CreateCompatibleDC(nullptr);
        // The previous object is kept and selected back before the DC is deleted, so the bitmap is
        // free again when the writers use it.
        const HGDIOBJ old = ::SelectObject(dc, win::BitmapOf(image));
        const HBRUSH brush = ::CreateSolidBrush(RGB(0x12, 0x34, 0x56));
        const RECT all{0, 0, 5, 3};
        ::FillRect(dc, &all, brush);
        ::DeleteObject(brush);
        ::SelectObject(dc, old);
        ::DeleteDC(dc);
    }
    win::Win32ImageWriters writers;

    const std::string png = PathOf("T-001.png");
    ASSERT_TRUE(files_.tryCreateNew(png));
    writers.savePng(image, png);
    const std::vector<std::uint8_t> pngBytes = ReadBytes(folder_ / "T-001.png");
    // The 8-byte signature and the 25 bytes of the first chunk. Width and height lie in that
    // chunk, at offsets 16 and 20.
    ASSERT_GE(pngBytes.size(), 33u);
    EXPECT_EQ(std::vector<std::uint8_t>(pngBytes.begin(), pngBytes.begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    EXPECT_EQ(Be32(pngBytes, 16), 5u);
    EXPECT_EQ(Be32(pngBytes, 20), 3u);

    // A file of ours that already holds bytes is emptied first, not written over in place.
    const std::string bmp = PathOf("T-001.bmp");
    ASSERT_TRUE(files_.tryCreateNew(bmp));
    // Far more than a 5 by 3 bitmap needs. Bytes left over from it would make the file longer than
    // the size in its header, which is compared below.
    std::ofstream(folder_ / "T-001.bmp", std::ios::binary) << std::string(5000, 'z');
    writers.saveBmp(image, bmp);
    const std::vector<std::uint8_t> bmpBytes = ReadBytes(folder_ / "T-001.bmp");
    const int bpp = win::DescribeBitmap(win::BitmapOf(image)).bitsPerPixel;
    // Two headers of 14 and 40 bytes and at least four bytes of pixels, enough for the offsets
    // read below.
    ASSERT_GE(bmpBytes.size(), 58u);
    EXPECT_EQ(bmpBytes[0], 'B');
    EXPECT_EQ(bmpBytes[1], 'M');
    EXPECT_EQ(Le32(bmpBytes, 2), bmpBytes.size());
    EXPECT_EQ(Le32(bmpBytes, 18), 5u);
    EXPECT_EQ(Le32(bmpBytes, 22), 3u);
    // The depth is asked from the bitmap, and the colour is checked only at 32 bits, where the
    // bytes lie as blue, green, red: 0x56, 0x34, 0x12. The header field at offset 10 says where
    // the pixels begin.
    if (bpp == 32) {
        const std::size_t pixels = Le32(bmpBytes, 10);
        EXPECT_EQ(bmpBytes[pixels], 0x56);
        EXPECT_EQ(bmpBytes[pixels + 1], 0x34);
        EXPECT_EQ(bmpBytes[pixels + 2], 0x12);
    }

    const std::string jpg = PathOf("T-001.jpg");
    ASSERT_TRUE(files_.tryCreateNew(jpg));
    writers.saveJpeg(image, jpg, 70);
    const std::vector<std::uint8_t> jpgBytes = ReadBytes(folder_ / "T-001.jpg");
    ASSERT_GE(jpgBytes.size(), 4u);
    EXPECT_EQ(jpgBytes[0], 0xFF);
    EXPECT_EQ(jpgBytes[1], 0xD8);
    // The end marker FF D9 must be the last two bytes, which shows that the picture was written to
    // its end.
    EXPECT_EQ(jpgBytes[jpgBytes.size() - 2], 0xFF);
    EXPECT_EQ(jpgBytes.back(), 0xD9);

    const std::string gif = PathOf("T-001.gif");
    ASSERT_TRUE(files_.tryCreateNew(gif));
    writers.saveGif(image, gif);
    const std::vector<std::uint8_t> gifBytes = ReadBytes(folder_ / "T-001.gif");
    ASSERT_GE(gifBytes.size(), 10u);
    EXPECT_EQ(std::string(gifBytes.begin(), gifBytes.begin() + 6), "GIF87a");
    // GIF keeps its sizes in two bytes, lowest first, so 05 00 gives 5.
    EXPECT_EQ(gifBytes[6] | gifBytes[7] << 8, 5);
    EXPECT_EQ(gifBytes[8] | gifBytes[9] << 8, 3);

    // A name that was not created by the capture is never created by a writer.
    const std::string stray = PathOf("T-002.png");
    try {
        writers.savePng(image, stray);
        ADD_FAILURE() << "the writer created a file";
    } catch (const Error& e) {
        // rfind with position 0 looks for the text at the very start only, so the result 0 means
        // that the message begins with it. The system's own text after the parenthesis is not
        // compared.
        EXPECT_EQ(std::string(e.what()).rfind("파일을 만들 수 없습니다: " + stray + " (", 0), 0u) << e.what();
    }
    EXPECT_FALSE(fs::exists(folder_ / "T-002.png"));
    images.releaseImage(image);
}
