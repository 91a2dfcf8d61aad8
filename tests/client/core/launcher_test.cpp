/*
 * Checks how OpenInBrowser chooses a way to open an address, without starting a real browser.
 * FakeStarters implements both ways: each call is logged and then throws if its flag is off. The
 * tests set the flags, make the call and compare the log, which shows which starters ran, in what
 * order and with what address. An empty log means the address was refused before either starter
 * was reached.
 */
#include "core/online/launcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"

using namespace tivolen;
using namespace tivolen::online;

namespace {

struct FakeStarters : BrowserStarters {
    bool automationWorks = true;
    bool defaultWorks = true;
    std::vector<std::string> log;
    void openWithAutomation(const std::string& address) override {
        // Logged before the throw, so a failed attempt still shows up in the log.
        log.push_back("automation " + address);
        if (!automationWorks) throw Error("Class not registered");
    }
    void openWithDefaultBrowser(const std::string& address) override {
        log.push_back("default " + address);
        if (!defaultWorks)
            throw Error("No application is associated with the specified file for this operation.");
    }
};

using Log = std::vector<std::string>;
const std::string kAddress = "http://example.com/?VER=2.15";

}  // namespace

TEST(Launcher, AutomationFirstAndNothingElseWhenItWorks) {
    FakeStarters s;
    OpenInBrowser(kAddress, s);
    EXPECT_EQ(s.log, (Log{"automation " + kAddress}));
}

TEST(Launcher, DefaultBrowserWhenAutomationFails) {
    FakeStarters s;
    s.automationWorks = false;
    EXPECT_NO_THROW(OpenInBrowser(kAddress, s));
    EXPECT_EQ(s.log, (Log{"automation " + kAddress, "default " + kAddress}));
}

TEST(Launcher, ErrorOnlyWhenBothFail) {
    FakeStarters s;
    s.automationWorks = false;
    s.defaultWorks = false;
    try {
        OpenInBrowser(kAddress, s);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // When both ways fail, the caller gets the second error, from the default browser, and not
        // automation's "Class not registered".
        EXPECT_STREQ(e.what(), "No application is associated with the specified file for this operation.");
    }
    EXPECT_EQ(s.log.size(), 2u);

    FakeStarters onlyDefaultBroken;
    onlyDefaultBroken.defaultWorks = false;
    EXPECT_NO_THROW(OpenInBrowser(kAddress, onlyDefaultBroken));
    EXPECT_EQ(onlyDefaultBroken.log, (Log{"automation " + kAddress}));
}

TEST(Launcher, AnAddressThatIsNotAWebAddressOpensNothingOnEitherPath) {
    const std::vector<std::string> refused = {"",
                                              "file:///C:/Windows/notepad.exe",
                                              "C:\\Windows\\notepad.exe",
                                              "calc",
                                              "javascript:alert(1)",
                                              "http://",
                                              "http:///x",
                                              "http://a b",
                                              "http://a\tb",
                                              "http://a\r\nb",
                                              std::string("http://a\0b", 10),
                                              "ftp://example.com/",
                                              "mailto:x@y"};
    for (const std::string& bad : refused) {
        // With automation failing as well, this shows that a refused address is not handed to the
        // fallback either.
        for (bool automationWorks : {true, false}) {
            FakeStarters s;
            s.automationWorks = automationWorks;
            EXPECT_THROW(OpenInBrowser(bad, s), Error) << bad;
            EXPECT_TRUE(s.log.empty()) << bad;
        }
    }
    // Each control character becomes one question mark, so the CR LF pair gives two and the
    // message stays on one line.
    EXPECT_EQ(NotAWebAddressText("http://a\r\nb"), "Not a web address: http://a??b");
}

TEST(Launcher, BothSchemesInAnyCaseAreOpened) {
    for (const std::string good : {"http://127.0.0.1:8080/x?y=1", "HTTPS://Example.com", "hTtP://h/?pk="}) {
        FakeStarters s;
        // Automation has to fail here so that the log shows the address reaching both starters
        // with its letter case unchanged.
        s.automationWorks = false;
        OpenInBrowser(good, s);
        EXPECT_EQ(s.log, (Log{"automation " + good, "default " + good}));
    }
}
