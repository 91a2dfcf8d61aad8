#pragma once
// Names of the output files: save folder + "T-" + number part + "." + extension.
//
// The clock, the file-exists test and the exclusive creation of a file are parameters, so the
// whole naming policy is decided here and the Win32 layer only supplies three primitives.
//
// Unlike the program this one replaces, no existing file is ever overwritten:
//  - a date-and-time name that is already taken gets "-2", "-3", ... before the extension
//    (T-20240115-507094.png, then T-20240115-507094-2.png, ...);
//  - when every sequential number 1..999999 of an extension is taken, naming fails with
//    tivolen::Error(kNoFreeSequentialNameMessage) rather than inventing a name outside the
//    numbering: the folder is effectively full, and every later capture would again pay for a
//    million existence checks before landing on yet another odd name;
//  - CreateUniqueFile() closes the window between naming and writing: it creates the file
//    exclusively and, when another process got there first, asks for the next name.
//
// Speed: the lowest free sequential number needs one existence query per taken number, which
// for a folder of 10,000 captures costs tens of milliseconds natively and far more where each
// query is a system call through an emulation layer. One directory listing tells which numbers
// are certainly taken; only the others are asked about, so a folder of earlier captures costs
// one listing and one query. The listing is trusted for what it names: checking each listed
// number again would cost exactly the queries the listing saves.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tivolen::output {

// The file-name kind of the tray menu ("EXTKIND").
enum class NameKind { Sequential = 0, DateTime = 1 };

// Local date and time with milliseconds, as the system clock reports it.
struct LocalTime {
    int year = 2000;
    int month = 1;        // 1..12
    int day = 1;          // 1..31
    int hour = 0;         // 0..23
    int minute = 0;       // 0..59
    int second = 0;       // 0..59
    int millisecond = 0;  // 0..999
};

using Clock = std::function<LocalTime()>;
// True when a file (not a folder) exists at the path.
using FileExists = std::function<bool(const std::string& path)>;
// Creates an empty file at the path only if nothing exists there yet (CREATE_NEW / O_EXCL).
// Returns true when it created the file, false when the path is already taken (a file or a
// folder). Any other failure throws tivolen::Error with the system's message.
using TryCreateNew = std::function<bool(const std::string& path)>;
// Names (without the folder) of the regular files in the folder whose names look like
// "T-*.<extension>" (FindFirstFile with that pattern). Extra names are harmless, they are
// filtered; names of folders must not be listed. An unreadable or missing folder gives an
// empty list. A number the list does not name is still checked with the existence test, so a
// short list costs time only; a number it names is taken as taken, so a list that still names
// a deleted file leaves that number unused. Neither ever yields an existing name.
using ListFileNames =
    std::function<std::vector<std::string>(const std::string& folderPrefix, std::string_view extension)>;

inline constexpr int kFirstSequentialNumber = 1;
inline constexpr int kLastSequentialNumber = 999999;
// Highest "-N" suffix tried for a taken date-and-time name before giving up.
inline constexpr int kLastDuplicateSuffix = 999999;
// How often CreateUniqueFile asks for a new name after losing a race before it gives up.
inline constexpr int kMaxCreateAttempts = 100;

inline constexpr const char* kNoFreeSequentialNameMessage =
    "저장 폴더의 순차 번호(T-001 ~ T-999999)가 모두 사용중입니다\r\r"
    "저장 폴더나 파일 이름 방식을 바꿔주시길 바랍니다.";
inline constexpr const char* kEmptyFolderMessage =
    "저장 폴더가 지정되지 않았습니다\r\r저장 폴더를 다시 선택해주시길 바랍니다.";
inline constexpr const char* kBadClockMessage =
    "시스템 시계의 날짜나 시간이 올바르지 않습니다\r\r시계를 확인해주시길 바랍니다.";
inline constexpr const char* kNoFreeNameMessage =
    "새 파일을 만들 수 있는 이름을 찾지 못했습니다\r\r저장 폴더를 확인해주시길 바랍니다.";

// The folder with exactly one trailing backslash added when it does not already end in one.
std::string FolderPrefix(std::string_view folder);

// "%0.3d": at least three digits ("001", "042", "1000", "123456").
std::string SequentialPart(int n);

// The clock fields must lie in the ranges LocalTime names (year 0 or later); otherwise the two
// below throw tivolen::Error(kBadClockMessage).
void RequireValidClock(const LocalTime& t);

// hour*36000 + minute*600 + second*10 + (millisecond mod 10): 000000..863999. The last digit is
// the units digit of the milliseconds, not the tenth of a second; that is how names have
// always been stamped and users sort by them.
int TimeField(const LocalTime& t);

// "%0.4d%0.2d%0.2d-%0.6d": "20240115-507094".
std::string DateTimePart(const LocalTime& t);

// The path of the next output file. Sequential: the lowest n in 1..999999 whose file does not
// exist (found anew on every call). Date and time: the stamp of clock(), with "-2", "-3", ...
// when that name exists. Creates nothing. Throws tivolen::Error for an empty folder and when no
// free name is left.
std::string MakeFileName(std::string_view folder, std::string_view extension, NameKind kind,
                         const Clock& clock, const FileExists& fileExists);
// The same, with a directory listing that lets the sequential kind skip the numbers it shows
// as taken without asking about each. The result is the lowest number that the listing does
// not name and that does not exist: the same as without the listing as long as the listing is
// current. A file deleted after the listing was read keeps its number taken for this call, so
// the name may then lie above a free number; it is never an existing name either way.
std::string MakeFileName(std::string_view folder, std::string_view extension, NameKind kind,
                         const Clock& clock, const FileExists& fileExists,
                         const ListFileNames& listFileNames);

// The sequential number of a file name "T-<n>.<extension>" exactly as this program formats it
// ("T-007.png" -> 7, "T-1000.png" -> 1000); 0 for any other name ("T-7.png", "T-0007.png").
int SequentialNumberOf(std::string_view fileName, std::string_view extension);

// MakeFileName followed by an exclusive creation of the file. When tryCreateNew finds the name
// taken (another process created it after our existence test), that name is treated as taken
// and the next one is chosen. Returns the path of the newly created, empty file, which the
// caller then fills; an existing file is never opened for writing.
std::string CreateUniqueFile(std::string_view folder, std::string_view extension, NameKind kind,
                             const Clock& clock, const FileExists& fileExists,
                             const TryCreateNew& tryCreateNew, const ListFileNames& listFileNames = {});

}  // namespace tivolen::output
