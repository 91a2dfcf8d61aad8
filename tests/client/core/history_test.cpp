/*
 * Runs the capture history store against an in-memory folder and checks what survives a reload, a
 * torn or damaged log and a failing write. In the store tests, a HistoryStore is built on a
 * MemoryFiles, load() is called before any other use, and entries are then added or changed. A
 * second store on the same files reads the result back, so state passes between the two only as
 * file names and bytes. Several tests edit those bytes by hand to stand for damage on the disk.
 * The last two tests cover thumbnail size and time text and need no store.
 */
#include "core/history/history.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/capture/capture_command.h"
#include "core/error.h"
#include "core/failure.h"

using namespace tivolen;
using namespace tivolen::history;

namespace {

// The history folder in memory. A write can be made to fail, or to stop after some bytes as a
// power cut would leave it.
struct MemoryFiles : HistoryFiles {
    // Keyed by name relative to the history folder: the log under kLogName, a thumbnail under
    // "thumbs/<id>.png".
    std::map<std::string, std::string> files;
    bool failAppend = false;
    bool failReplace = false;
    // npos means no tear is armed. The append that trips it also disarms it, so later appends
    // arrive whole.
    std::size_t tearAppendAfter = std::string::npos;  // bytes of the next append that arrive
    // Counts successful replaces only, since failReplace throws before the increment.
    int replaces = 0;

    std::optional<std::string> read(const std::string& name) override {
        const auto it = files.find(name);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    void append(const std::string& name, std::string_view bytes) override {
        if (failAppend) throw Error("disk full");
        if (tearAppendAfter != std::string::npos) {
            // The bytes are kept before the throw, so the caller sees a failure while the file
            // already holds part of the record.
            files[name] += std::string(bytes.substr(0, tearAppendAfter));
            tearAppendAfter = std::string::npos;
            throw Error("power cut");
        }
        files[name] += std::string(bytes);
    }
    void replace(const std::string& name, std::string_view bytes) override {
        if (failReplace) throw Error("disk full");
        ++replaces;
        files[name] = std::string(bytes);
    }
    // Erasing a name that isn't there does nothing, so an entry without a thumbnail can be removed
    // the same way as one with it.
    void remove(const std::string& name) noexcept override { files.erase(name); }
    std::size_t thumbnails() const {
        std::size_t n = 0;
        for (const auto& [name, bytes] : files) n += name.starts_with("thumbs/");
        return n;
    }
};

// Leaves id and thumbnail at their defaults: the store picks the id and returns it from add(), and
// the thumbnail name follows from that id.
Entry Capture(int target, std::string path = {}) {
    Entry e;
    e.time = "2027-01-03 07:22:06";
    e.mode = capture::kModeFullScreen;
    e.target = target;
    e.width = 1920;
    e.height = 1080;
    e.path = std::move(path);
    return e;
}

// Reads through a fresh store, so the result shows what reached the files and not what the store
// under test still holds in memory.
std::vector<Entry> Reloaded(MemoryFiles& files) {
    HistoryStore again(files);
    again.load();
    return again.entries();
}

TEST(History, EveryTargetLeavesAnEntryThatComesBackAfterARestart) {
    MemoryFiles files;
    HistoryStore store(files);
    store.load();
    Entry png = Capture(capture::kTargetPng, "C:\\캡쳐\\T-001.png");
    Entry clipboard = Capture(capture::kTargetClipboard);
    Entry printer = Capture(capture::kTargetPrinter);
    Entry color;
    color.mode = capture::kModeColor;
    color.target = capture::kTargetPng;  // the colour mode ignores the target list
    color.colorText = "FF8000";
    Entry upload = Capture(capture::kTargetUpload, "C:\\캡쳐\\T-002.png");
    // Text that would break a line or a field if it went in unescaped.
    Entry odd = Capture(capture::kTargetGif, "C:\\a\tb\nc%0Ad\\T-003.gif");
    // The expected entries take over the ids the store chose. The colour entry passes no thumbnail
    // bytes, so six entries leave five thumbnail files.
    for (Entry* e : {&png, &clipboard, &printer, &color, &upload, &odd})
        e->id = store.add(*e, e == &color ? "" : "\x89PNG thumb");
    // The length is given because the bytes hold a NUL; without it the string would end after
    // \x01. The value must survive a log that is split into lines.
    ASSERT_TRUE(
        store.setUploaded(upload.id, "http://img.example/?pk=Abc", std::string("\x01\x00\xff", 3), ""));
    // Repeats by hand what setUploaded must have recorded: both addresses are filled in and the
    // local path is emptied.
    upload.viewerAddress = "http://img.example/?pk=Abc";
    upload.protectedDeleteAddress = std::string("\x01\x00\xff", 3);
    upload.path.clear();

    const std::vector<Entry> back = Reloaded(files);
    ASSERT_EQ(back.size(), 6u);
    const std::vector<Entry*> expected{&png, &clipboard, &printer, &color, &upload, &odd};
    for (std::size_t i = 0; i < back.size(); ++i) {
        Entry want = *expected[i];
        // The name is built from the id, so id 3 gives "3.png". The colour entry must come back
        // with an empty name.
        want.thumbnail = want.mode == capture::kModeColor ? "" : std::to_string(want.id) + ".png";
        EXPECT_EQ(back[i], want) << i;
    }
    EXPECT_EQ(files.files.at("thumbs/" + std::to_string(png.id) + ".png"), "\x89PNG thumb");
    EXPECT_EQ(files.thumbnails(), 5u);
}

TEST(History, ATornLastEntryIsSkippedAndTheNextOneStillReads) {
    MemoryFiles files;
    HistoryStore store(files);
    store.load();
    store.add(Capture(capture::kTargetPng, "C:\\T-001.png"), "");
    store.add(Capture(capture::kTargetPng, "C:\\T-002.png"), "");
    const std::string whole = files.files.at(kLogName);
    // Tears the record after 1, 8, 15, 22, 29 and 36 bytes.
    for (std::size_t cut = 1; cut < 40; cut += 7) {
        // Each round starts again from the two whole entries; otherwise T-004 of the round before
        // would still be in the log.
        files.files[kLogName] = whole;
        // Armed before load(), so load() must not append: it would hit the tear itself and throw
        // outside the EXPECT_THROW.
        files.tearAppendAfter = cut;
        HistoryStore s(files);
        s.load();
        EXPECT_THROW(s.add(Capture(capture::kTargetPng, "C:\\T-003.png"), ""), Error);
        // After the power cut: the two whole entries, never the torn third.
        HistoryStore after(files);
        after.load();
        ASSERT_EQ(after.entries().size(), 2u) << cut;
        EXPECT_EQ(after.entries()[1].path, "C:\\T-002.png");
        // The next capture's entry starts on a line of its own, not glued to the torn bytes.
        after.add(Capture(capture::kTargetPng, "C:\\T-004.png"), "");
        const std::vector<Entry> back = Reloaded(files);
        ASSERT_EQ(back.size(), 3u) << cut;
        EXPECT_EQ(back[2].path, "C:\\T-004.png");
        // Ids go on rising after a reload. Thumbnails are named by id, so a repeated id would make
        // two entries share one file.
        EXPECT_GT(back[2].id, back[1].id);
    }
}

TEST(History, ADamagedLineCostsThatLineOnly) {
    MemoryFiles files;
    HistoryStore store(files);
    store.load();
    for (int i = 1; i <= 3; ++i)
        store.add(Capture(capture::kTargetPng, "C:\\T-00" + std::to_string(i) + ".png"), "");
    // A reference into the map, so the change below lands directly in the stored file.
    std::string& log = files.files.at(kLogName);
    const std::size_t second = log.find("T-002");
    // The path stays well formed and the line keeps its length, so the entry can only be dropped
    // if the record itself gives the changed byte away.
    log[second] = 'X';  // one bit flipped on the disk
    const std::vector<Entry> back = Reloaded(files);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].path, "C:\\T-001.png");
    EXPECT_EQ(back[1].path, "C:\\T-003.png");
    files.files[kLogName] = "not a history at all\n\x00\x01garbage";
    // A log without one readable entry loads as an empty history and does not throw.
    EXPECT_TRUE(Reloaded(files).empty());
}

TEST(History, PastAThousandTheOldestGoWithTheirThumbnailsAndTheFileStaysBounded) {
    MemoryFiles files;
    HistoryStore store(files);
    store.load();
    std::uint64_t first = 0;
    // kMaxEntries is 1000 here: 1250 adds number the paths 0 to 1249, and dropping the oldest 250
    // leaves T-250 to T-1249.
    for (std::size_t i = 0; i < kMaxEntries + 250; ++i) {
        const std::uint64_t id =
            store.add(Capture(capture::kTargetPng, "C:\\T-" + std::to_string(i) + ".png"), "png");
        if (i == 0) first = id;
    }
    ASSERT_EQ(store.entries().size(), kMaxEntries);
    EXPECT_EQ(store.entries().front().path, "C:\\T-250.png");
    EXPECT_EQ(store.entries().back().path, "C:\\T-1249.png");
    EXPECT_EQ(files.thumbnails(), kMaxEntries);
    EXPECT_EQ(files.files.count("thumbs/" + std::to_string(first) + ".png"), 0u);
    EXPECT_EQ(files.files.count("thumbs/" + std::to_string(store.entries().front().id) + ".png"), 1u);
    // Rewritten now and then, not on every capture, and never more than the slack above.
    EXPECT_GE(files.replaces, 1 + static_cast<int>(kMaxEntries) + 250);  // thumbnails and compactions
    // Each record ends in one newline. Dropped entries may stay in the log until the next rewrite,
    // so the limit is the cap plus the slack, not the cap alone.
    const std::string& log = files.files.at(kLogName);
    EXPECT_LE(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')),
              kMaxEntries + kCompactSlack);
    const std::vector<Entry> back = Reloaded(files);
    ASSERT_EQ(back.size(), kMaxEntries);
    EXPECT_EQ(back.front().path, "C:\\T-250.png");
}

TEST(History, ChangesAreRecordsOfTheirOwnAndClearEmptiesEverything) {
    MemoryFiles files;
    HistoryStore store(files);
    store.load();
    const std::uint64_t a = store.add(Capture(capture::kTargetUpload, "C:\\T-001.png"), "png");
    const std::uint64_t b = store.add(Capture(capture::kTargetPng, "C:\\T-002.png"), "png");
    // The lookup goes by path and answers only for an upload entry still waiting for its address.
    // Once setUploaded has run, the same path finds nothing.
    EXPECT_EQ(store.pendingUpload("C:\\T-001.png"), a);
    EXPECT_EQ(store.pendingUpload("C:\\T-002.png"), std::nullopt) << "not an upload";
    ASSERT_TRUE(store.setUploaded(a, "http://h/?pk=A", "sealed", ""));
    EXPECT_EQ(store.pendingUpload("C:\\T-001.png"), std::nullopt);
    ASSERT_TRUE(store.markDeletedOnServer(a));
    ASSERT_TRUE(store.remove(b));
    // An id that is already gone or was never given out is reported by false, not by an exception.
    EXPECT_FALSE(store.remove(b));
    EXPECT_FALSE(store.markDeletedOnServer(999));
    // The reload has to apply the upload, the server deletion and the removal from the log, which
    // leaves only the first entry.
    std::vector<Entry> back = Reloaded(files);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0].deletedOnServer);
    EXPECT_EQ(back[0].viewerAddress, "http://h/?pk=A");
    EXPECT_EQ(files.files.count("thumbs/" + std::to_string(b) + ".png"), 0u);

    store.clear();
    EXPECT_TRUE(store.entries().empty());
    EXPECT_TRUE(Reloaded(files).empty());
    EXPECT_EQ(files.thumbnails(), 0u);
    // Ids never come back after a clear within a run.
    EXPECT_GT(store.add(Capture(capture::kTargetPng), ""), b);
}

TEST(History, AnEntryThatCantBeWrittenLeavesNothingBehind) {
    MemoryFiles files;
    HistoryStore store(files);
    store.load();
    // When the log can't be written, add() must throw and keep neither the entry in memory nor a
    // thumbnail file that no entry names.
    files.failAppend = true;
    EXPECT_THROW(store.add(Capture(capture::kTargetPng, "C:\\T-001.png"), "png"), Error);
    EXPECT_TRUE(store.entries().empty());
    EXPECT_EQ(files.thumbnails(), 0u);
    files.failAppend = false;
    // A thumbnail that can't be written: the entry is kept without one, and the failure is told.
    static std::vector<std::string> told;
    // The list is static so that the sink, a lambda without captures, can reach it. It is emptied
    // here because a repeated run in the same process would find the old lines.
    told.clear();
    const FailureSink before = SetFailureSink([](const char* line) noexcept { told.emplace_back(line); });
    files.failReplace = true;
    store.add(Capture(capture::kTargetPng, "C:\\T-002.png"), "png");
    // The earlier sink goes back before the assertions, because a failed ASSERT_EQ leaves the test
    // at once.
    SetFailureSink(before);
    ASSERT_EQ(store.entries().size(), 1u);
    EXPECT_EQ(store.entries()[0].thumbnail, "");
    EXPECT_EQ(told.size(), 1u);
}

TEST(History, PlantedThumbnailNamesAreNeverTakenAsFiles) {
    MemoryFiles files;
    HistoryStore store(files);
    store.load();
    Entry e = Capture(capture::kTargetPng);
    // With id 7, "7.png" is the only name in the list that the store may accept.
    e.id = 7;
    for (const std::string name : {"..\\..\\Documents\\x.png", "../history.log", "7.txt", ".png", "7.png"}) {
        e.thumbnail = name;
        // EntryLine builds a well-formed record around the planted name, so the line itself loads
        // and only the name can be turned down.
        files.files[kLogName] = EntryLine(e) + "\n";
        const std::vector<Entry> back = Reloaded(files);
        ASSERT_EQ(back.size(), 1u);
        // A refused name costs the entry its thumbnail, not its place in the history.
        EXPECT_EQ(back[0].thumbnail, name == "7.png" ? name : "") << name;
    }
}

TEST(History, ThumbnailsFitInAHundredAndSixtyPixels) {
    struct Case {
        Size image, thumb;
    };
    // The longer side shrinks to 160 and the other follows in proportion: 1080 * 160 / 1920 = 90.
    // The result is rounded, as 80 * 160 / 161 = 79.5 gives 80, and doesn't fall below 1, as for
    // 10000x1. Smaller images keep their size, and a zero or negative side gives 0x0.
    for (const Case& c :
         {Case{{1920, 1080}, {160, 90}}, Case{{1080, 1920}, {90, 160}}, Case{{160, 160}, {160, 160}},
          Case{{100, 40}, {100, 40}}, Case{{10000, 1}, {160, 1}}, Case{{161, 80}, {160, 80}},
          Case{{0, 50}, {0, 0}}, Case{{-3, 5}, {0, 0}}})
        EXPECT_EQ(ThumbnailSize(c.image), c.thumb) << c.image.width << "x" << c.image.height;
}

TEST(History, TimeTextIsLocalTimeToTheSecond) {
    // The trailing 999 is cut off, not rounded up to second 07, and one-digit parts are padded to
    // two.
    EXPECT_EQ(TimeText({2027, 1, 3, 7, 22, 6, 999}), "2027-01-03 07:22:06");
}

}  // namespace
