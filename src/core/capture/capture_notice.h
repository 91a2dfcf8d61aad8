#pragma once
// A word after each capture: the notification-area balloon that says where a capture went, and
// the copying of an uploaded image's address. Both are options, off unless the user turns them
// on; which words fit which target is decided here.
#include <string>
#include <string_view>

namespace tivolen::capture {

// Settings, "0"/"1", stored at once like the other menu options; anything but "1" is off.
inline constexpr const char* kNotifyValue = "NOTIFY";      // "캡쳐 후 알림"
inline constexpr const char* kCopyLinkValue = "COPYLINK";  // "업로드 후 링크 복사"

inline constexpr const char* kClipboardNoticeText = "클립보드에 복사했습니다";
inline constexpr const char* kPrintNoticeText = "인쇄했습니다";
inline constexpr const char* kLinkOpenedText = "업로드한 그림의 링크를 열었습니다";
inline constexpr const char* kLinkOpenedAndCopiedText = "업로드한 그림의 링크를 열고 클립보드에 복사했습니다";

struct CaptureNotice {
    std::string text;        // the balloon's words; empty: no balloon for this capture
    std::string selectPath;  // the file a click on the balloon shows in its folder; may be empty
    friend bool operator==(const CaptureNotice&, const CaptureNotice&) = default;
};

// After a capture was delivered. path: the file written (targets 0 to 3), else empty. The
// upload target says nothing here: its word comes when the upload has ended.
CaptureNotice NoticeForCapture(int mode, int target, std::string_view path);

// After a successful upload, whose viewer address was opened (and copied when linkCopied).
CaptureNotice NoticeForUpload(bool linkCopied);

// What a balloon holds: 255 characters (UTF-16 units) and its terminator.
inline constexpr std::size_t kBalloonTextMax = 255;

// The text cut to at most maxUnits UTF-16 units by taking characters out of its middle, where
// "…" then stands; the start and the end, a file's name, stay whole. Never splits a character.
std::string ShortenInTheMiddle(std::string_view text, std::size_t maxUnits);

// The folder part of a path, without the trailing backslash except at a drive's root.
std::string FolderOfPath(std::string_view path);

}  // namespace tivolen::capture
