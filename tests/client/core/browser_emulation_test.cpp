/*
 * Checks which value name browser emulation derives from an executable's path, and that the
 * setting is written when absent and left alone when present.
 */
#include "core/web/browser_emulation.h"

#include <gtest/gtest.h>

using namespace tivolen::web;

TEST(BrowserEmulation, ValueIsNamedAfterTheExecutablesFileName) {
    struct Case {
        const char* path;
        const char* name;
    };
    // A backslash, a slash and a drive's colon end the folder part, so D:t.exe gives t.exe. Letter
    // case is kept, and a path ending in a separator gives an empty name.
    for (const Case& c : {Case{"C:\\Program Files\\Tivolen\\tivolen.exe", "tivolen.exe"},
                          Case{"C:\\Tools\\Renamed Tivolen.EXE", "Renamed Tivolen.EXE"},
                          Case{"\\\\server\\share\\t.exe", "t.exe"}, Case{"D:t.exe", "t.exe"},
                          Case{"C:/mixed/slashes\\x/tivolen.exe", "tivolen.exe"},
                          Case{"tivolen.exe", "tivolen.exe"}, Case{"C:\\folder\\", ""}})
        EXPECT_EQ(BrowserEmulationValueName(c.path), c.name) << c.path;
}

TEST(BrowserEmulation, TheNewestModeAndOnlyWhenAbsent) {
    EXPECT_EQ(kBrowserEmulationMode, 11001u);
    EXPECT_STREQ(kBrowserEmulationKeyPath,
                 "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION");
    EXPECT_TRUE(ShouldWriteBrowserEmulation(false));
    EXPECT_FALSE(ShouldWriteBrowserEmulation(true));
}
