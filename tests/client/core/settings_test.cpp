/*
 * Checks how stored texts become the state of the main window, and what loading does to the entry
 * that starts the program with Windows. Fake stores stand in for the registry: one holds prepared
 * values and logs reads and writes, the other logs its calls in order. Most tests go through Load,
 * which sets up both fakes and returns the loaded state; tests that look at the logs call
 * LoadSettings themselves. The last tests check the small path and text helpers directly.
 */
#include "core/app/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace tivolen::app;

namespace {

// The folder of this path is the save folder expected whenever SAVEDIR is absent.
constexpr const char* kExe = "C:\\Program Files\\Tivolen\\tivolen.exe";

// The registry key as a map; remembers the order of reads and every write.
struct FakeSettings : SettingsStore {
    std::map<std::string, std::string> values;
    std::vector<std::string> reads;
    std::vector<std::string> writes;
    std::string read(const std::string& name) override {
        // Logged before the lookup, so names that have no value are recorded as well.
        reads.push_back(name);
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
    // Only logs the write and leaves values alone, so a later read would still give the prepared
    // text.
    void write(const std::string& name, const std::string& value) override {
        writes.push_back(name + "=" + value);
    }
};

// Records calls in one list, so a test can check their order too. Adding and removing don't change
// present; the test alone sets it.
struct FakeRunEntry : RunEntryStore {
    bool present = false;
    std::vector<std::string> log;
    bool query() override {
        log.push_back("query");
        return present;
    }
    // Logs the full text made by RunEntryData, so the expected log shows the quotes and the
    // argument.
    void add(const std::string& exePath) override { log.push_back("add " + RunEntryData(exePath)); }
    void remove() override { log.push_back("remove"); }
};

// Loads from the given values with no run entry present, so Chk_Boot stays off in tests that use
// this.
MainState Load(std::map<std::string, std::string> values, FakeSettings* out = nullptr) {
    FakeSettings settings;
    settings.values = std::move(values);
    FakeRunEntry run;
    MainState s = LoadSettings(settings, run, kExe);
    if (out) *out = settings;
    return s;
}

TEST(LoadSettings, FirstStartGivesTheDefaultsAndWritesNothing) {
    FakeSettings settings;
    FakeRunEntry run;
    const MainState s = LoadSettings(settings, run, kExe);

    // Compares the whole list in order: a setting that is added, read twice or moved fails here
    // until the list is changed.
    EXPECT_EQ(settings.reads, (std::vector<std::string>{"SAVETO", "JPGQUALITY", "SAVEDIR", "HOTKEY", "SNDCHK",
                                                        "MOUSECHK", "AREA", "EXTKIND", "ALLMONITORS"}));
    EXPECT_TRUE(settings.writes.empty());
    // Without an entry there is only the question. Loading must not register the program by
    // itself.
    EXPECT_EQ(run.log, (std::vector<std::string>{"query"}));

    EXPECT_EQ(s.Combo_SaveTo, 0);   // PNG
    EXPECT_EQ(s.Combo_JPGQUAL, 2);  // 80
    EXPECT_EQ(s.Combo_Area, 0);     // full screen
    EXPECT_EQ(s.SaveDir, "C:\\Program Files\\Tivolen");
    EXPECT_EQ(s.HotKeyChoice, 0);  // Print Screen
    EXPECT_FALSE(s.Snd_None);
    EXPECT_TRUE(s.Snd_Before);
    EXPECT_FALSE(s.Snd_After);
    EXPECT_FALSE(s.Mouse_Capture);
    EXPECT_FALSE(s.All_Monitors);
    EXPECT_TRUE(s.Ext_Append);
    EXPECT_FALSE(s.Ext_DateTime);
    EXPECT_FALSE(s.Chk_Boot);
}

TEST(LoadSettings, StoredValuesAreTrimmedOfSpacesAndControlBytes) {
    const MainState s = Load({{"SAVETO", " 3\t"},
                              {"JPGQUALITY", "\r\n4 "},
                              {"SAVEDIR", "  D:\\캡쳐 모음 \x01"},
                              {"HOTKEY", " 2"},
                              {"SNDCHK", "2 "},
                              {"MOUSECHK", "\t1"},
                              {"AREA", " 1 "},
                              {"EXTKIND", " 1"}});
    EXPECT_EQ(s.Combo_SaveTo, 3);
    EXPECT_EQ(s.Combo_JPGQUAL, 4);
    EXPECT_EQ(s.SaveDir, "D:\\캡쳐 모음");  // the bytes of Korean text are above 32 and stay
    EXPECT_EQ(s.HotKeyChoice, 2);
    EXPECT_TRUE(s.Snd_After);
    EXPECT_TRUE(s.Mouse_Capture);
    EXPECT_EQ(s.Combo_Area, 1);
    EXPECT_TRUE(s.Ext_DateTime);
    EXPECT_FALSE(s.Ext_Append);
}

TEST(LoadSettings, OnlySpacesCountAsAbsent) {
    // All four are empty once trimmed, so the defaults apply. Untrimmed, the EXTKIND byte would be
    // an unknown text, and those check neither name kind.
    const MainState s = Load({{"SAVETO", "   "}, {"SAVEDIR", " \t "}, {"SNDCHK", "  "}, {"EXTKIND", "\x1f"}});
    EXPECT_EQ(s.Combo_SaveTo, 0);
    EXPECT_EQ(s.SaveDir, "C:\\Program Files\\Tivolen");
    EXPECT_TRUE(s.Snd_Before);
    EXPECT_TRUE(s.Ext_Append);
}

// A number field that is not a whole number is taken as absent: the default applies.
struct NumberCase {
    const char* name;
    const char* stored;
    int expected;
};
class NumberValues : public ::testing::TestWithParam<NumberCase> {};

// Names other than the first three fall through to the hot key, so a row for a new setting needs
// its own line here.
int Field(const MainState& s, const std::string& name) {
    if (name == "SAVETO") return s.Combo_SaveTo;
    if (name == "JPGQUALITY") return s.Combo_JPGQUAL;
    if (name == "AREA") return s.Combo_Area;
    return s.HotKeyChoice;
}

TEST_P(NumberValues, GiveTheIndexNoSelectionOrTheDefault) {
    const NumberCase& c = GetParam();
    EXPECT_EQ(Field(Load({{c.name, c.stored}}), c.name), c.expected) << c.name << " = \"" << c.stored << "\"";
}

// The valid indexes are 0 to 6 for SAVETO and AREA and 0 to 4 for JPGQUALITY. A whole number
// outside them gives no selection: "007" is read as 7, one too many. 99999999999 doesn't fit an
// int, so it counts as no number and gives the default instead. JPGQUALITY suits the bad texts
// well because its default is 2: "+-0" must give 2, where a lenient reader would give 0.
INSTANTIATE_TEST_SUITE_P(
    Settings, NumberValues,
    ::testing::Values(
        // in range
        NumberCase{"SAVETO", "6", 6}, NumberCase{"JPGQUALITY", "0", 0}, NumberCase{"AREA", "5", 5},
        NumberCase{"AREA", "005", 5}, NumberCase{"AREA", "+1", 1},
        // out of range: no selection
        NumberCase{"SAVETO", "7", kNoSelection}, NumberCase{"SAVETO", "007", kNoSelection},
        NumberCase{"SAVETO", "-1", kNoSelection}, NumberCase{"JPGQUALITY", "5", kNoSelection},
        NumberCase{"AREA", "6", 6}, NumberCase{"AREA", "7", kNoSelection},
        NumberCase{"AREA", "-3", kNoSelection},
        // not whole numbers: the default
        NumberCase{"SAVETO", "abc", 0}, NumberCase{"JPGQUALITY", "3x", 2}, NumberCase{"JPGQUALITY", "1.0", 2},
        NumberCase{"AREA", "0x1", 0}, NumberCase{"AREA", "1 2", 0}, NumberCase{"SAVETO", "99999999999", 0},
        NumberCase{"SAVETO", "+", 0}, NumberCase{"SAVETO", "--1", 0},
        // One sign only: "+-1" is not -1 (which would leave the list without selection).
        NumberCase{"SAVETO", "+-1", 0}, NumberCase{"JPGQUALITY", "+-0", 2}, NumberCase{"AREA", "++1", 0},
        // the hot key keeps any whole number; the table maps unknown ones to Print Screen
        NumberCase{"HOTKEY", "3", 3}, NumberCase{"HOTKEY", "9", 9}, NumberCase{"HOTKEY", "F11", 0}));

struct ChoiceCase {
    const char* sound;
    bool none, before, after;
};
class SoundChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SoundChoice, ChecksExactlyTheNamedItem) {
    const ChoiceCase& c = GetParam();
    const MainState s = Load({{"SNDCHK", c.sound}});
    EXPECT_EQ(s.Snd_None, c.none);
    EXPECT_EQ(s.Snd_Before, c.before);
    EXPECT_EQ(s.Snd_After, c.after);
}

// The value is compared as text, not as a number: "01" isn't "1" and checks nothing. An unknown
// text also differs from an absent one, which checks Snd_Before.
INSTANTIATE_TEST_SUITE_P(
    Settings, SoundChoice,
    ::testing::Values(ChoiceCase{"0", true, false, false}, ChoiceCase{"1", false, true, false},
                      ChoiceCase{"2", false, false, true}, ChoiceCase{"3", false, false, false},
                      ChoiceCase{"01", false, false, false}, ChoiceCase{"x", false, false, false}));

TEST(LoadSettings, CursorAndNameKindNeedTheExactText) {
    EXPECT_FALSE(Load({{"MOUSECHK", "0"}}).Mouse_Capture);
    EXPECT_FALSE(Load({{"MOUSECHK", "01"}}).Mouse_Capture);
    EXPECT_FALSE(Load({{"MOUSECHK", "true"}}).Mouse_Capture);
    // An unknown kind leaves both unchecked, while an absent one would check Ext_Append.
    const MainState other = Load({{"EXTKIND", "2"}});
    EXPECT_FALSE(other.Ext_Append);
    EXPECT_FALSE(other.Ext_DateTime);
}

TEST(LoadSettings, AllMonitorsIsCheckedOnlyByOne) {
    struct Case {
        const char* stored;
        bool checked;
    };
    for (const Case& c : {Case{"1", true}, Case{" 1\t", true}, Case{"0", false}, Case{"", false},
                          Case{"01", false}, Case{"2", false}, Case{"yes", false}})
        EXPECT_EQ(Load({{"ALLMONITORS", c.stored}}).All_Monitors, c.checked) << '"' << c.stored << '"';
}

TEST(LoadSettings, ExistingRunEntryIsRewrittenWithThisExecutable) {
    FakeSettings settings;
    FakeRunEntry run;
    run.present = true;  // whatever it holds, even another program's path
    const MainState s = LoadSettings(settings, run, "E:\\새 폴더\\tivolen.exe");
    EXPECT_TRUE(s.Chk_Boot);
    // The old entry is removed before the new one is added, and the new one holds the path passed
    // in, not the one found.
    EXPECT_EQ(run.log,
              (std::vector<std::string>{"query", "remove", "add \"E:\\새 폴더\\tivolen.exe\" /start"}));
    EXPECT_EQ(s.SaveDir, "E:\\새 폴더");
}

TEST(Settings, RunEntryDataQuotesThePathAndAddsTheStartArgument) {
    // The quotes keep a path with spaces in one piece when Windows splits the command line.
    EXPECT_EQ(RunEntryData("C:\\A B\\t.exe"), "\"C:\\A B\\t.exe\" /start");
}

TEST(Settings, ExeFolderDropsTheFileNameAndKeepsADriveRoot) {
    EXPECT_EQ(ExeFolder("C:\\Program Files\\Tivolen\\tivolen.exe"), "C:\\Program Files\\Tivolen");
    // The root keeps its backslash, because "C:" alone means the current folder of that drive. A
    // name without any folder gives empty text.
    EXPECT_EQ(ExeFolder("C:\\tivolen.exe"), "C:\\");
    EXPECT_EQ(ExeFolder("\\\\server\\share\\tivolen.exe"), "\\\\server\\share");
    EXPECT_EQ(ExeFolder("C:tivolen.exe"), "C:");
    EXPECT_EQ(ExeFolder("tivolen.exe"), "");
}

TEST(Settings, TrimControlStripsOnlyBytesUpToSpace) {
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end. Of its 9 bytes the first two and the last three go; 0x7f stays, being above 32, and so
    // does the inner space.
    EXPECT_EQ(TrimControl(std::string("\0 a b\x7f \x20\x01", 9)), "a b\x7f");
    EXPECT_EQ(TrimControl("   "), "");
    EXPECT_EQ(TrimControl(""), "");
}

}  // namespace
