/*
 * Checks the message shown after a capture and the path it carries for a later click. A table of
 * mode, target and path runs through NoticeForCapture, and both fields of each result are
 * compared. Upload wording is tested through NoticeForUpload, since outside colour mode an upload
 * gives an empty notice at capture time. The last test covers shortening, first inside a whole
 * notice and then directly.
 */
#include "core/capture/capture_notice.h"

#include <gtest/gtest.h>

#include "core/capture/capture_command.h"

using namespace tivolen::capture;

TEST(CaptureNotice, EachTargetHasItsWordsAndFilesAreShownInTheirFolder) {
    struct Case {
        int mode, target;
        const char* path;
        CaptureNotice expected;
    };
    // The drive root keeps its backslash, because D: alone does not name the root folder; deeper
    // folders are shown without a trailing one.
    const Case cases[] = {
        {kModeFullScreen,
         kTargetPng,
         "C:\\captures\\T-001.png",
         {"T-001.png 파일을 저장했습니다\nC:\\captures", "C:\\captures\\T-001.png"}},
        {kModeActiveWindow,
         kTargetBmp,
         "D:\\T-002.bmp",
         {"T-002.bmp 파일을 저장했습니다\nD:\\", "D:\\T-002.bmp"}},
        {kModeRegion,
         kTargetJpeg,
         "C:\\a b\\T-20240115-507094.jpg",
         {"T-20240115-507094.jpg 파일을 저장했습니다\nC:\\a b", "C:\\a b\\T-20240115-507094.jpg"}},
        {kModeControl,
         kTargetGif,
         "\\\\server\\share\\T-001.gif",
         {"T-001.gif 파일을 저장했습니다\n\\\\server\\share", "\\\\server\\share\\T-001.gif"}},
        {kModeFullScreen, kTargetClipboard, "", {"클립보드에 복사했습니다", ""}},
        {kModeFullScreen, kTargetPrinter, "", {"인쇄했습니다", ""}},
        // The upload speaks when it has ended; no selection delivers nothing and says nothing.
        {kModeFullScreen, kTargetUpload, "C:\\captures\\T-003.png", {}},
        {kModeFullScreen, -1, "", {}},
        // Colour mode copies its text whatever the target.
        {kModeColor, kTargetPng, "", {"클립보드에 복사했습니다", ""}},
        {kModeColor, kTargetUpload, "", {"클립보드에 복사했습니다", ""}},
    };
    for (const Case& c : cases) {
        const CaptureNotice got = NoticeForCapture(c.mode, c.target, c.path);
        EXPECT_EQ(got.text, c.expected.text) << c.mode << "/" << c.target;
        EXPECT_EQ(got.selectPath, c.expected.selectPath) << c.mode << "/" << c.target;
    }
}

TEST(CaptureNotice, UploadSaysTheLinkWasOpenedAndWhetherItWasCopied) {
    EXPECT_EQ(NoticeForUpload(false).text, "업로드한 그림의 링크를 열었습니다");
    EXPECT_EQ(NoticeForUpload(true).text, "업로드한 그림의 링크를 열고 클립보드에 복사했습니다");
}

// The balloon holds 255 characters; a long folder or name loses its middle, never the file's
// name at the end nor the start of the folder.
TEST(CaptureNotice, ALongPathIsShortenedInTheMiddleAndTheNameAlwaysShows) {
    // The 300 letters alone exceed the limit, so this path has to be cut.
    const std::string folder = "C:\\Users\\" + std::string(300, 'a') + "\\사진\\캡쳐";
    const CaptureNotice n = NoticeForCapture(kModeFullScreen, kTargetPng, folder + "\\T-20240115-507094.png");
    std::size_t units = 0;
    // UTF-8 continuation bytes give 0x80 under this mask and are skipped, so a three-byte Korean
    // syllable adds one.
    for (unsigned char c : n.text) units += (c & 0xC0) != 0x80;  // every character here is one UTF-16 unit
    EXPECT_LE(units, kBalloonTextMax);
    // A reverse search from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(n.text.rfind("T-20240115-507094.png 파일을 저장했습니다\nC:\\Users\\aaa", 0), 0u) << n.text;
    EXPECT_TRUE(n.text.ends_with("aaaa\\사진\\캡쳐")) << n.text;
    EXPECT_NE(n.text.find("…"), std::string::npos);
    EXPECT_EQ(n.selectPath, folder + "\\T-20240115-507094.png") << "the click shows the real file";

    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    // The ellipsis takes one unit and the head a third of the rest, rounded down: a max of 7
    // leaves 6, split 2 and 4; a max of 4 leaves 3, split 1 and 2.
    for (const Case& c : {Case{"abcdef", 6, "abcdef"}, Case{"abcdefgh", 7, "ab…efgh"},
                          Case{"abcdefgh", 1, "…"}, Case{"가나다라마바사", 4, "가…바사"},
                          Case{"ab\xF0\x9F\x98\x80"
                               "cdef",
                               5, "a…def"}})
        EXPECT_EQ(ShortenInTheMiddle(c.text, c.max), c.expected) << c.text << " " << c.max;
}
