/*
 * Pins down how a save path is built from folder, extension, naming kind and clock, with the disk
 * replaced by in-memory functions. Naming asks an existence function about one candidate after
 * another; the sequential kind takes the lowest free number, while the date-time kind stamps one
 * clock reading and counts up behind it when the name is taken. Creation then tries to make the
 * named file and moves on when that is refused. The fakes count their calls, so the query cost is
 * tested too. An optional listing saves queries, but a name must still pass the existence test.
 */
#include "core/output/file_naming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"

using namespace tivolen::output;

namespace {

// A save folder as a set of existing file paths; counts the existence queries it answers.
struct Folder {
    // Full paths, compared exactly: a different case or a missing backslash is a different file
    // here.
    std::set<std::string> files;
    int queries = 0;
    std::vector<LocalTime> clockReadings;

    // The returned function holds a pointer to this object, so the folder must stay alive and in
    // place while it is used. Files added later are seen by the next query.
    FileExists exists() {
        return [this](const std::string& p) {
            ++queries;
            return files.count(p) != 0;
        };
    }
    // Both ends are included. The head carries the folder and the "T-", so 7 with "jpg" becomes
    // head + "007.jpg". The padding comes from SequentialPart, whose own results are checked
    // separately below.
    void addSequence(const std::string& head, int from, int to, const std::string& ext) {
        for (int n = from; n <= to; ++n) files.insert(head + SequentialPart(n) + "." + ext);
    }
};

// Gives the same moment on each call. When a counter is passed it must outlive the clock, since
// only its address is kept.
Clock FixedClock(LocalTime t, int* reads = nullptr) {
    return [t, reads] {
        if (reads) ++*reads;
        return t;
    };
}

// A reading is recorded as a test failure but does not throw, so the naming call still finishes.
// The return type has to be written out because an empty brace list gives the lambda nothing to
// deduce it from.
const Clock kNoClock = []() -> LocalTime {
    ADD_FAILURE() << "the sequential kind must not read the clock";
    return {};
};

// ---- names as users have always seen them ------------------------------------------------------

struct NameCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* label;
    std::string folder;
    std::vector<std::string> existing;
    std::string extension;
    NameKind kind;
    LocalTime time;
    std::string expected;
};

class MakeFileNameExamples : public ::testing::TestWithParam<NameCase> {};

TEST_P(MakeFileNameExamples, GivesTheExpectedPath) {
    const NameCase& c = GetParam();
    Folder folder;
    folder.files.insert(c.existing.begin(), c.existing.end());
    // The date-time kind gets the row's moment; the sequential kind gets the clock that reports
    // any reading, so the empty times in those rows have no effect.
    const Clock clock = c.kind == NameKind::DateTime ? FixedClock(c.time) : kNoClock;
    EXPECT_EQ(MakeFileName(c.folder, c.extension, c.kind, clock, folder.exists()), c.expected);
}

// Builds the paths through a temporary Folder so that tables and tests number files the same way.
// The result is in string order, which does not matter because it ends up in a set again.
std::vector<std::string> Seq(const std::string& head, int from, int to, const std::string& ext) {
    Folder f;
    f.addSequence(head, from, to, ext);
    return {f.files.begin(), f.files.end()};
}

// The date-time rows can be worked out by hand: 14:05:09 is 50709 seconds into the day, times ten
// is 507090, and the units digit of 734 milliseconds adds 4, giving 507094. A folder that already
// ends in a backslash is joined without a second one.
INSTANTIATE_TEST_SUITE_P(
    Naming, MakeFileNameExamples,
    ::testing::Values(
        NameCase{"SeventhJpeg",
                 "D:\\Shots",
                 Seq("D:\\Shots\\T-", 1, 6, "jpg"),
                 "jpg",
                 NameKind::Sequential,
                 {},
                 "D:\\Shots\\T-007.jpg"},
        NameCase{"EmptyFolderStartsAtOne",
                 "D:\\Shots",
                 {},
                 "png",
                 NameKind::Sequential,
                 {},
                 "D:\\Shots\\T-001.png"},
        NameCase{"LowestFreeWhateverHigherExist",
                 "D:\\S",
                 {"D:\\S\\T-002.png", "D:\\S\\T-500.png"},
                 "png",
                 NameKind::Sequential,
                 {},
                 "D:\\S\\T-001.png"},
        NameCase{"DeletedNumberIsReused",
                 "D:\\S",
                 {"D:\\S\\T-001.png", "D:\\S\\T-003.png"},
                 "png",
                 NameKind::Sequential,
                 {},
                 "D:\\S\\T-002.png"},
        NameCase{"AfterNineHundredNinetyNine",
                 "D:\\S",
                 Seq("D:\\S\\T-", 1, 999, "png"),
                 "png",
                 NameKind::Sequential,
                 {},
                 "D:\\S\\T-1000.png"},
        NameCase{"EachExtensionCountsOnItsOwn",
                 "D:\\S",
                 {"D:\\S\\T-001.png", "D:\\S\\T-002.png"},
                 "jpg",
                 NameKind::Sequential,
                 {},
                 "D:\\S\\T-001.jpg"},
        NameCase{
            "DriveRootGetsNoSecondBackslash", "C:\\", {}, "bmp", NameKind::Sequential, {}, "C:\\T-001.bmp"},
        NameCase{"DateTimeExample",
                 "D:\\Shots\\",
                 {},
                 "png",
                 NameKind::DateTime,
                 {2024, 1, 15, 14, 5, 9, 734},
                 "D:\\Shots\\T-20240115-507094.png"},
        NameCase{"JustAfterMidnight",
                 "D:\\S",
                 {},
                 "gif",
                 NameKind::DateTime,
                 {2025, 3, 2, 0, 0, 0, 50},
                 "D:\\S\\T-20250302-000000.gif"},
        NameCase{"LastMomentOfTheDay",
                 "D:\\S",
                 {},
                 "png",
                 NameKind::DateTime,
                 {2025, 12, 31, 23, 59, 59, 999},
                 "D:\\S\\T-20251231-863999.png"},
        NameCase{"KoreanFolderIsUsedUnchanged",
                 "C:\\사진 모음",
                 {"C:\\사진 모음\\T-001.png"},
                 "png",
                 NameKind::Sequential,
                 {},
                 "C:\\사진 모음\\T-002.png"}),
    [](const auto& p) { return std::string(p.param.label); });

// Three digits are a minimum width, not a limit: 42 is padded to 042, while 1000 keeps its four
// digits.
TEST(FileNaming, NumberPartsAreFormattedLikePrintf) {
    EXPECT_EQ(SequentialPart(1), "001");
    EXPECT_EQ(SequentialPart(42), "042");
    EXPECT_EQ(SequentialPart(1000), "1000");
    EXPECT_EQ(SequentialPart(999999), "999999");
    EXPECT_EQ(TimeField({2024, 1, 15, 14, 5, 9, 734}), 507094);
    // Year and time field are padded as well: 987 becomes 0987, and 01:02:03 is 3723 seconds, so
    // 37230 plus the 6 of 456 milliseconds is written as 037236.
    EXPECT_EQ(DateTimePart({987, 7, 4, 1, 2, 3, 456}), "09870704-037236");
}

// Clock fields out of their ranges would stamp a name that sorts as if it were real (hour 24
// looks like the next day) or overflow the time field: naming fails with its message instead.
struct ClockCase {
    const char* name;
    LocalTime time;
    const char* part;  // nullptr: refused
};

class DateTimeClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(DateTimeClock, StampsOnlyARealClockReading) {
    const ClockCase& c = GetParam();
    Folder folder;
    // An accepted reading is checked twice, as the bare stamp and inside a whole path, so the two
    // can't drift apart.
    if (c.part) {
        EXPECT_EQ(DateTimePart(c.time), c.part);
        EXPECT_EQ(MakeFileName("D:\\S", "png", NameKind::DateTime, FixedClock(c.time), folder.exists()),
                  std::string("D:\\S\\T-") + c.part + ".png");
        return;
    }
    // The refusal must come from the lowest function up, so that no caller can get a stamp by
    // going round the range check.
    EXPECT_THROW(TimeField(c.time), tivolen::Error);
    EXPECT_THROW(DateTimePart(c.time), tivolen::Error);
    // Caught by hand because the message matters as well as the type; the failure line is reached
    // only if no exception was thrown.
    try {
        MakeFileName("D:\\S", "png", NameKind::DateTime, FixedClock(c.time), folder.exists());
        ADD_FAILURE() << "a name was made";
    } catch (const tivolen::Error& e) {
        EXPECT_STREQ(e.what(), kBadClockMessage);
    }
    // The clock reading is judged before the folder is asked about any candidate.
    EXPECT_EQ(folder.queries, 0);
}

// The accepted rows are the two ends, year 0 at midnight and the last millisecond of a day. The
// refused ones sit just past a limit, such as second 60 or millisecond 1000, or are so large that
// multiplying an int hour or minute into seconds would overflow before a later check could notice.
INSTANTIATE_TEST_SUITE_P(
    Naming, DateTimeClock,
    ::testing::Values(ClockCase{"FirstMoment", {0, 1, 1, 0, 0, 0, 0}, "00000101-000000"},
                      ClockCase{"LastMomentOfTheDay", {2025, 12, 31, 23, 59, 59, 999}, "20251231-863999"},
                      ClockCase{"HourTwentyFour", {2025, 3, 2, 24, 0, 0, 0}, nullptr},
                      ClockCase{"HourIntMax", {2025, 3, 2, INT_MAX, 0, 0, 0}, nullptr},
                      ClockCase{"MinuteIntMax", {2025, 3, 2, 0, INT_MAX, 0, 0}, nullptr},
                      ClockCase{"SecondSixty", {2025, 3, 2, 0, 0, 60, 0}, nullptr},
                      ClockCase{"NegativeSecond", {2025, 3, 2, 0, 0, -1, 0}, nullptr},
                      ClockCase{"MillisecondIntMin", {2025, 3, 2, 0, 0, 0, INT_MIN}, nullptr},
                      ClockCase{"MillisecondThousand", {2025, 3, 2, 0, 0, 0, 1000}, nullptr},
                      ClockCase{"MonthThirteen", {2025, 13, 2, 0, 0, 0, 0}, nullptr},
                      ClockCase{"DayZero", {2025, 3, 0, 0, 0, 0, 0}, nullptr},
                      ClockCase{"NegativeYear", {-1, 3, 2, 0, 0, 0, 0}, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FileNaming, SequentialSearchAsksOncePerTakenNumberPlusOne) {
    Folder folder;
    folder.addSequence("D:\\S\\T-", 1, 250, "png");
    EXPECT_EQ(MakeFileName("D:\\S", "png", NameKind::Sequential, kNoClock, folder.exists()),
              "D:\\S\\T-251.png");
    // Numbers 1 to 250 each cost one query that says taken, and 251 costs the one that says free.
    EXPECT_EQ(folder.queries, 251);
}

// Two readings could fall on either side of midnight and join the old date to the new day's time.
TEST(FileNaming, DateTimeReadsTheClockOnce) {
    Folder folder;
    int reads = 0;
    MakeFileName("D:\\S", "png", NameKind::DateTime, FixedClock({2024, 1, 15, 14, 5, 9, 734}, &reads),
                 folder.exists());
    EXPECT_EQ(reads, 1);
}

// An empty folder joined with a backslash would give "\T-001.png", which Windows resolves against
// the root of the current drive. The error has to come before the first existence query.
TEST(FileNaming, EmptyFolderIsAnErrorNotTheDriveRoot) {
    Folder folder;
    EXPECT_THROW(MakeFileName("", "png", NameKind::Sequential, kNoClock, folder.exists()), tivolen::Error);
    EXPECT_EQ(folder.queries, 0);
}

// ---- never overwrite ------------------------------------------------------------------------

TEST(NeverOverwrite, TakenDateTimeNameCountsUpBehindTheStamp) {
    Folder folder;
    const Clock clock = FixedClock({2024, 1, 15, 14, 5, 9, 734});
    // The plain stamp counts as the first name, so the first suffix is 2. Once that is taken too,
    // the same clock reading leads to 3.
    folder.files = {"D:\\S\\T-20240115-507094.png"};
    EXPECT_EQ(MakeFileName("D:\\S", "png", NameKind::DateTime, clock, folder.exists()),
              "D:\\S\\T-20240115-507094-2.png");
    folder.files.insert("D:\\S\\T-20240115-507094-2.png");
    EXPECT_EQ(MakeFileName("D:\\S", "png", NameKind::DateTime, clock, folder.exists()),
              "D:\\S\\T-20240115-507094-3.png");
    // Another extension with the same stamp is free.
    EXPECT_EQ(MakeFileName("D:\\S", "jpg", NameKind::DateTime, clock, folder.exists()),
              "D:\\S\\T-20240115-507094.jpg");
}

TEST(NeverOverwrite, FullSequentialNumberingIsReportedNotReused) {
    int queries = 0;
    // Says taken to every candidate, so the search can end only by running out of numbers.
    const FileExists everythingTaken = [&](const std::string&) {
        ++queries;
        return true;
    };
    try {
        MakeFileName("D:\\S", "png", NameKind::Sequential, kNoClock, everythingTaken);
        FAIL() << "expected an error";
    } catch (const tivolen::Error& e) {
        EXPECT_STREQ(e.what(), kNoFreeSequentialNameMessage);
    }
    // Each number is asked about exactly once: the search neither stops early nor wraps round to
    // try the low numbers again.
    EXPECT_EQ(queries, kLastSequentialNumber);
}

TEST(NeverOverwrite, LastSequentialNumberIsStillUsed) {
    // Everything but the last number is taken, which guards the upper end of the search against
    // being off by one.
    const FileExists allButLast = [](const std::string& p) { return p != "D:\\S\\T-999999.png"; };
    EXPECT_EQ(MakeFileName("D:\\S", "png", NameKind::Sequential, kNoClock, allButLast),
              "D:\\S\\T-999999.png");
}

// Another process creates files between our existence test and our creation.
struct RacingFolder : Folder {
    std::set<std::string> snatchedByOthers;  // appear just before we try to create them
    std::set<std::string> directories;       // not files, but block creation
    std::vector<std::string> createAttempts;

    // True means the path was free and now belongs to the caller; false means something already
    // stands there. Other failures are reported by throwing, which this fake does not do.
    TryCreateNew tryCreate() {
        return [this](const std::string& p) {
            createAttempts.push_back(p);
            // Erasing makes the snatch happen once. The path then joins the ordinary files, so the
            // next existence query sees it and naming can move on.
            if (snatchedByOthers.erase(p)) {
                files.insert(p);
                return false;
            }
            // Directories are looked up here but not in exists(), so such a path looks free and is
            // still refused.
            if (files.count(p) || directories.count(p)) return false;
            files.insert(p);
            return true;
        };
    }
};

TEST(NeverOverwrite, LostRaceForSequentialNameTakesTheNextOne) {
    RacingFolder folder;
    folder.addSequence("D:\\S\\T-", 1, 4, "png");
    // Numbers 1 to 4 are taken and 5 looks free, but creating it fails. By then 5 exists, so the
    // second round settles on 6.
    folder.snatchedByOthers = {"D:\\S\\T-005.png"};
    EXPECT_EQ(
        CreateUniqueFile("D:\\S", "png", NameKind::Sequential, kNoClock, folder.exists(), folder.tryCreate()),
        "D:\\S\\T-006.png");
    EXPECT_EQ(folder.createAttempts, (std::vector<std::string>{"D:\\S\\T-005.png", "D:\\S\\T-006.png"}));
    EXPECT_EQ(folder.files.count("D:\\S\\T-006.png"), 1u);
}

TEST(NeverOverwrite, LostRaceForDateTimeNameGetsASuffix) {
    RacingFolder folder;
    // The stamp looks free until creation is tried. The clock stands still, so the second name has
    // the same stamp and differs by its suffix.
    folder.snatchedByOthers = {"D:\\S\\T-20240115-507094.png"};
    EXPECT_EQ(CreateUniqueFile("D:\\S", "png", NameKind::DateTime, FixedClock({2024, 1, 15, 14, 5, 9, 734}),
                               folder.exists(), folder.tryCreate()),
              "D:\\S\\T-20240115-507094-2.png");
}

TEST(NeverOverwrite, FolderWithAFileNameIsSkipped) {
    // The existence test ignores folders, but creation can't put a file there.
    RacingFolder folder;
    // Asking the existence test again would offer T-001 again, so creation has to step past the
    // refused name by itself.
    folder.directories = {"D:\\S\\T-001.png"};
    EXPECT_EQ(
        CreateUniqueFile("D:\\S", "png", NameKind::Sequential, kNoClock, folder.exists(), folder.tryCreate()),
        "D:\\S\\T-002.png");
}

TEST(NeverOverwrite, CreationThatNeverSucceedsEndsInAnError) {
    int attempts = 0;
    // With every name looking free and every creation refused, nothing but the attempt limit can
    // end the loop.
    const TryCreateNew refuses = [&](const std::string&) {
        ++attempts;
        return false;
    };
    const FileExists nothing = [](const std::string&) { return false; };
    EXPECT_THROW(CreateUniqueFile("D:\\S", "png", NameKind::Sequential, kNoClock, nothing, refuses),
                 tivolen::Error);
    EXPECT_EQ(attempts, kMaxCreateAttempts);
}

TEST(NeverOverwrite, CreationFailureOtherThanExistingPropagates) {
    // Throwing is kept apart from returning false: false asks for another name, while an exception
    // must reach the caller. The return type is spelled out because a body that only throws would
    // be deduced as void.
    const TryCreateNew denied = [](const std::string&) -> bool { throw tivolen::Error("Access is denied."); };
    const FileExists nothing = [](const std::string&) { return false; };
    EXPECT_THROW(CreateUniqueFile("D:\\S", "png", NameKind::Sequential, kNoClock, nothing, denied),
                 tivolen::Error);
}

}  // namespace

namespace {

// ---- the directory listing as a shortcut ------------------------------------------------------

TEST(ListedNames, OnlyThisProgramsSpellingCounts) {
    struct Case {
        const char* name;
        // Zero stands for a name that does not count, which is unambiguous because numbering
        // starts at 1.
        int n;
    };
    // A number counts only in the exact form SequentialPart would write: 7 must be 007, so both
    // T-7 and T-0007 are refused. Zero, numbers above 999999, another extension, a lower-case
    // prefix and trailing text give 0 too.
    for (const Case c :
         {Case{"T-001.png", 1}, Case{"T-042.png", 42}, Case{"T-1000.png", 1000}, Case{"T-999999.png", 999999},
          Case{"T-7.png", 0}, Case{"T-0007.png", 0}, Case{"T-000.png", 0}, Case{"T-1000000.png", 0},
          Case{"T-001.jpg", 0}, Case{"T-001.png.bak", 0}, Case{"t-001.png", 0}, Case{"T-00a.png", 0},
          Case{"T-001png", 0}, Case{"T-.png", 0}, Case{"T-20240115-507094.png", 0}}) {
        EXPECT_EQ(SequentialNumberOf(c.name, "png"), c.n) << c.name;
    }
}

// Lists the folder as it is at the moment of the call, as bare names without the prefix. The
// extension is ignored, so other kinds of file may be in the result and the caller must filter
// them. The folder is held by reference and must outlive the function.
ListFileNames NamesIn(const Folder& folder) {
    return [&folder](const std::string& prefix, std::string_view) {
        std::vector<std::string> names;
        for (const std::string& f : folder.files) {
            if (f.starts_with(prefix)) names.push_back(f.substr(prefix.size()));
        }
        return names;
    };
}

TEST(ListedNames, TenThousandCapturesCostOneListingAndOneQuery) {
    Folder folder;
    folder.addSequence("D:\\S\\T-", 1, 10000, "png");
    folder.files.erase("D:\\S\\T-4321.png");
    const ListFileNames list = NamesIn(folder);
    EXPECT_EQ(MakeFileName("D:\\S", "png", NameKind::Sequential, kNoClock, folder.exists(), list),
              "D:\\S\\T-4321.png");
    // The listing rules out the 4320 numbers below the gap without asking, leaving one query to
    // confirm that 4321 is free.
    EXPECT_EQ(folder.queries, 1);
}

TEST(ListedNames, GiveTheSameNameAsAskingOneByOne) {
    // Names the listing can't know about (a case variant, a file created after the listing)
    // are still found by the existence test.
    Folder folder;
    folder.files = {"D:\\S\\T-001.png", "D:\\S\\T-002.png", "D:\\S\\T-004.png", "D:\\S\\T-1000.png"};
    // T-002 exists but is not listed, and T-2 is listed but is not a valid spelling. The listing
    // therefore suggests 2, the existence test refuses it, and 3 is the answer.
    std::vector<std::string> listing = {"T-001.png", "T-004.png", "T-1000.png", "desktop.ini", "T-2.png"};
    const ListFileNames stale = [&](const std::string&, std::string_view) { return listing; };
    const std::string oneByOne =
        MakeFileName("D:\\S", "png", NameKind::Sequential, kNoClock, folder.exists());
    EXPECT_EQ(oneByOne, "D:\\S\\T-003.png");
    EXPECT_EQ(MakeFileName("D:\\S", "png", NameKind::Sequential, kNoClock, folder.exists(), stale), oneByOne);

    // An empty listing rules nothing out, so the search falls back to asking number by number.
    const ListFileNames nothing = [](const std::string&, std::string_view) {
        return std::vector<std::string>{};
    };
    EXPECT_EQ(MakeFileName("D:\\S", "png", NameKind::Sequential, kNoClock, folder.exists(), nothing),
              oneByOne);
}

TEST(ListedNames, AListingThatStillNamesADeletedFileNeverGivesAnExistingName) {
    // T-002 was deleted after the listing was read: its number stays taken for this call, and
    // the name is the lowest number neither listed nor existing.
    struct Case {
        std::vector<std::string> files;    // what exists now (numbers)
        std::vector<std::string> listing;  // what the listing says
        const char* expected;
    };
    // In the second row 1 exists unlisted, 2 is listed but gone, and 3 exists unlisted, so 4 is
    // the first number that passes both tests.
    for (const Case& c : {Case{{"001", "003"}, {"T-001.png", "T-002.png", "T-003.png"}, "D:\\S\\T-004.png"},
                          Case{{"001", "003"}, {"T-002.png"}, "D:\\S\\T-004.png"},
                          Case{{}, {"T-001.png"}, "D:\\S\\T-002.png"},
                          Case{{"002"}, {"T-001.png", "T-003.png"}, "D:\\S\\T-004.png"}}) {
        Folder folder;
        for (const std::string& n : c.files) folder.files.insert("D:\\S\\T-" + n + ".png");
        const ListFileNames listing = [&](const std::string&, std::string_view) { return c.listing; };
        const std::string name =
            MakeFileName("D:\\S", "png", NameKind::Sequential, kNoClock, folder.exists(), listing);
        EXPECT_EQ(name, c.expected);
        EXPECT_EQ(folder.files.count(name), 0u);
    }
}

TEST(ListedNames, ListingIsAskedForTheFolderWithItsBackslash) {
    Folder folder;
    std::string askedFolder;
    std::string askedExtension;
    const ListFileNames spy = [&](const std::string& prefix, std::string_view ext) {
        askedFolder = prefix;
        // Copies the characters, so the text can be compared after the view's source is gone.
        askedExtension = ext;
        return std::vector<std::string>{};
    };
    MakeFileName("D:\\S", "gif", NameKind::Sequential, kNoClock, folder.exists(), spy);
    EXPECT_EQ(askedFolder, "D:\\S\\");
    EXPECT_EQ(askedExtension, "gif");
}

}  // namespace
