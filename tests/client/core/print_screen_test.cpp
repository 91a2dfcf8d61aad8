#include "core/app/print_screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace tivolen::app;

namespace {

constexpr std::optional<std::uint32_t> kAbsent = std::nullopt;

TEST(PrintScreenDecision, AsksOnlyForPrintScreenWhileTheSystemTakesIt) {
    struct Case {
        int number;
        std::uint32_t build;
        std::optional<std::uint32_t> value;
        bool ask;
    };
    const Case cases[] = {
        // Absent: the build's default decides; 24H2 (26100) and later are on.
        {0, 22631, kAbsent, false},
        {0, 26099, kAbsent, false},
        {0, 26100, kAbsent, true},
        {0, 26200, kAbsent, true},
        // Present: the value decides whatever the build.
        {0, 19045, 1u, true},
        {0, 22631, 1u, true},
        {0, 26100, 0u, false},
        {0, 26100, 1u, true},
        {0, 22631, 2u, true},
        // Other keys are never asked about; unknown numbers mean Print Screen.
        {1, 26100, 1u, false},
        {2, 26100, kAbsent, false},
        {3, 26100, 1u, false},
        {7, 26100, 1u, true},
        {-1, 22631, kAbsent, false},
        {-1, 22631, 1u, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShouldAskAboutPrintScreen(c.number, c.build, c.value), c.ask)
            << "key " << c.number << ", build " << c.build << ", value "
            << (c.value ? std::to_string(*c.value) : std::string("absent"));
}

// The main window, the system's hot keys and the keyboard setting as one log.
struct FakeSystem : HotKeyHost, SettingsStore, SnippingKeyHost {
    std::vector<std::string> log;
    bool keyFree = true;
    bool answerYes = true;
    std::uint32_t build = 26100;
    std::optional<std::uint32_t> value;

    std::int16_t keyScanP() override { return 0x50; }
    void uncheckHotKeyItems() override {}
    void checkHotKeyItem(int) override {}
    void unregisterHotKey() override {}
    bool registerHotKey(unsigned modifiers, std::int32_t virtualKey) override {
        char buf[64];
        std::snprintf(buf, sizeof buf, "register %u %X", modifiers, static_cast<unsigned>(virtualKey));
        log.push_back(buf);
        return keyFree;
    }
    void showMessage(const char* text) override { log.push_back(std::string("message ") + text); }
    void popupMenuAtCursor() override { log.push_back("popup"); }
    std::string read(const std::string&) override { return {}; }
    void write(const std::string& name, const std::string& v) override {
        log.push_back("write " + name + "=" + v);
    }
    std::uint32_t windowsBuild() override { return build; }
    std::optional<std::uint32_t> snippingValue() override { return value; }
    void turnSnippingOff() override {
        log.push_back("setting 0");
        value = 0;
    }
    bool askYesNo(const char* text) override {
        log.push_back(std::string("ask ") + text);
        return answerYes;
    }
};

const std::string kAsk = std::string("ask ") + kSnippingQuestion;

}  // namespace

TEST(PrintScreenStartup, YesTurnsTheSettingOffBeforeRegisteringAndSaysItWorks) {
    FakeSystem s;
    s.value = 1;
    EXPECT_TRUE(ApplyStartupHotKeyChecked(0, s, s, s));
    EXPECT_EQ(s.log, (std::vector<std::string>{kAsk, "setting 0", "write HOTKEY=0", "register 0 2C",
                                               std::string("message ") + kSnippingOffWorksMessage}));
}

TEST(PrintScreenStartup, YesWhileTheSystemStillHoldsTheKeyTellsToSignInAgainAndOffersTheMenu) {
    FakeSystem s;  // absent on 24H2: on by default
    s.keyFree = false;
    EXPECT_FALSE(ApplyStartupHotKeyChecked(0, s, s, s));
    EXPECT_EQ(s.log,
              (std::vector<std::string>{kAsk, "setting 0", "write HOTKEY=0", "register 0 2C",
                                        std::string("message ") + kSnippingOffNeedsSignInMessage, "popup"}));
}

TEST(PrintScreenStartup, NoKeepsTheSettingAndOffersTheOtherKeys) {
    FakeSystem s;
    s.value = 1;
    s.answerYes = false;
    ApplyStartupHotKeyChecked(0, s, s, s);
    EXPECT_EQ(s.log, (std::vector<std::string>{kAsk, "write HOTKEY=0", "register 0 2C", "popup"}));
    EXPECT_EQ(s.value, std::optional<std::uint32_t>(1));
}

TEST(PrintScreenStartup, NoQuestionWhenTheSystemLeavesTheKeyOrAnotherKeyIsChosen) {
    FakeSystem off;
    off.value = 0;
    EXPECT_TRUE(ApplyStartupHotKeyChecked(0, off, off, off));
    EXPECT_EQ(off.log, (std::vector<std::string>{"write HOTKEY=0", "register 0 2C"}));

    FakeSystem f12;
    f12.value = 1;
    f12.keyFree = false;
    EXPECT_FALSE(ApplyStartupHotKeyChecked(3, f12, f12, f12));
    // The ordinary conflict path, untouched.
    EXPECT_EQ(f12.log,
              (std::vector<std::string>{"write HOTKEY=3", "register 0 7B",
                                        std::string("message ") + kStartupHotKeyConflictMessage, "popup"}));
}

TEST(PrintScreenMenu, ChoosingPrintScreenAsksYesSaysItWorksNoAppliesQuietly) {
    FakeSystem yes;
    yes.value = 1;
    EXPECT_TRUE(Hot_PrintClickChecked(0, yes, yes, yes));
    EXPECT_EQ(yes.log, (std::vector<std::string>{kAsk, "setting 0", "write HOTKEY=0", "register 0 2C",
                                                 std::string("message ") + kSnippingOffWorksMessage}));

    FakeSystem no;
    no.value = 1;
    no.answerYes = false;
    Hot_PrintClickChecked(0, no, no, no);
    EXPECT_EQ(no.log, (std::vector<std::string>{kAsk, "write HOTKEY=0", "register 0 2C"}));
    EXPECT_EQ(no.value, std::optional<std::uint32_t>(1));

    FakeSystem other;
    other.value = 1;
    other.keyFree = false;
    EXPECT_FALSE(Hot_PrintClickChecked(2, other, other, other));
    EXPECT_EQ(other.log, (std::vector<std::string>{"write HOTKEY=2", "register 0 7A",
                                                   std::string("message ") + kMenuHotKeyConflictMessage}));
}
