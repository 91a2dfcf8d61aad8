#include "core/output/file_naming.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/error.h"

namespace tivolen::output {

namespace {

constexpr std::string_view kPrefix = "T-";

std::string Join(const std::string& head, std::string_view numberPart, std::string_view suffix,
                 std::string_view extension) {
    std::string path;
    path.reserve(head.size() + numberPart.size() + suffix.size() + extension.size() + 1);
    path += head;
    path += numberPart;
    path += suffix;
    path += '.';
    path += extension;
    return path;
}

// Numbers the listing shows as taken, ascending.
std::vector<int> ListedNumbers(const std::string& folderPrefix, std::string_view extension,
                               const ListFileNames& listFileNames) {
    std::vector<int> numbers;
    if (!listFileNames) return numbers;
    for (const std::string& name : listFileNames(folderPrefix, extension)) {
        if (const int n = SequentialNumberOf(name, extension)) numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

std::string SequentialName(const std::string& folderPrefix, std::string_view extension,
                           const FileExists& fileExists, const ListFileNames& listFileNames) {
    const std::vector<int> listed = ListedNumbers(folderPrefix, extension, listFileNames);
    auto next = listed.begin();
    const std::string head = folderPrefix + std::string(kPrefix);
    for (int n = kFirstSequentialNumber; n <= kLastSequentialNumber; ++n) {
        if (next != listed.end() && *next == n) {
            ++next;
            continue;
        }
        std::string candidate = Join(head, SequentialPart(n), {}, extension);
        if (!fileExists(candidate)) return candidate;
    }
    throw Error(kNoFreeSequentialNameMessage);
}

std::string DateTimeName(const std::string& head, std::string_view extension, const Clock& clock,
                         const FileExists& fileExists) {
    const std::string stamp = DateTimePart(clock());
    std::string candidate = Join(head, stamp, {}, extension);
    if (!fileExists(candidate)) return candidate;
    // The clock was set back, or two captures fell on the same second and last millisecond
    // digit: keep the stamp (so the files still sort together) and count up behind it.
    for (int k = 2; k <= kLastDuplicateSuffix; ++k) {
        std::string suffix = "-";
        suffix += std::to_string(k);
        candidate = Join(head, stamp, suffix, extension);
        if (!fileExists(candidate)) return candidate;
    }
    throw Error(kNoFreeNameMessage);
}

}  // namespace

std::string FolderPrefix(std::string_view folder) {
    std::string head(folder);
    if (head.empty() || head.back() != '\\') head += '\\';
    return head;
}

std::string SequentialPart(int n) {
    char buf[16];
    // "%0.3d": the zero flag is void next to a precision, so this is "%.3d".
    std::snprintf(buf, sizeof buf, "%.3d", n);
    return buf;
}

void RequireValidClock(const LocalTime& t) {
    // A clock reading outside these ranges would make a name that sorts among the others as if
    // it were real (hour 24 looks like the next day), or overflow the time field altogether.
    const bool valid = t.year >= 0 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
                       t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
                       t.second <= 59 && t.millisecond >= 0 && t.millisecond <= 999;
    if (!valid) throw Error(kBadClockMessage);
}

int TimeField(const LocalTime& t) {
    RequireValidClock(t);
    return t.hour * 36000 + t.minute * 600 + t.second * 10 + t.millisecond % 10;
}

std::string DateTimePart(const LocalTime& t) {
    RequireValidClock(t);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.4d%.2d%.2d-%.6d", t.year, t.month, t.day, TimeField(t));
    return buf;
}

int SequentialNumberOf(std::string_view fileName, std::string_view extension) {
    if (fileName.size() < kPrefix.size() + 1 + extension.size() || !fileName.starts_with(kPrefix)) return 0;
    fileName.remove_prefix(kPrefix.size());
    if (!fileName.ends_with(extension)) return 0;
    fileName.remove_suffix(extension.size());
    if (!fileName.ends_with('.')) return 0;
    fileName.remove_suffix(1);
    if (fileName.size() < 3 || fileName.size() > 6) return 0;
    int n = 0;
    for (const char c : fileName) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    // Only the spelling we would have made for n: zeros pad to three digits and no further.
    if (n < kFirstSequentialNumber || (fileName.size() > 3 && fileName.front() == '0')) return 0;
    return n;
}

std::string MakeFileName(std::string_view folder, std::string_view extension, NameKind kind,
                         const Clock& clock, const FileExists& fileExists) {
    return MakeFileName(folder, extension, kind, clock, fileExists, ListFileNames{});
}

std::string MakeFileName(std::string_view folder, std::string_view extension, NameKind kind,
                         const Clock& clock, const FileExists& fileExists,
                         const ListFileNames& listFileNames) {
    // An empty folder would turn into "\T-001.png", the root of whatever drive is current.
    if (folder.empty()) throw Error(kEmptyFolderMessage);
    const std::string folderPrefix = FolderPrefix(folder);
    if (kind == NameKind::Sequential)
        return SequentialName(folderPrefix, extension, fileExists, listFileNames);
    return DateTimeName(folderPrefix + std::string(kPrefix), extension, clock, fileExists);
}

std::string CreateUniqueFile(std::string_view folder, std::string_view extension, NameKind kind,
                             const Clock& clock, const FileExists& fileExists,
                             const TryCreateNew& tryCreateNew, const ListFileNames& listFileNames) {
    // Names that lost a race stay taken for this call even if the existence test disagrees
    // (for instance a folder of that name, which does not count as a file but blocks creation).
    std::set<std::string> lost;
    const FileExists taken = [&](const std::string& path) {
        return lost.count(path) != 0 || fileExists(path);
    };
    for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
        std::string path = MakeFileName(folder, extension, kind, clock, taken, listFileNames);
        if (tryCreateNew(path)) return path;
        lost.insert(std::move(path));
    }
    throw Error(kNoFreeNameMessage);
}

}  // namespace tivolen::output
