#pragma once
// What every test of the program's online paths starts from: no settings, no browser window left
// by an earlier test, and a notice host that refuses at once, so that the start-up notice check
// never waits on a name look-up or reaches a server the test serves for something else. A test
// then presets the hosts it serves.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/browser_windows.h"
#include "support/harness.h"
#include "support/local_server.h"

namespace e2e {

class OnlineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings();
        tivolen::testing::CloseBrowserWindows();
        preset(L"REPORTHOST", L"127.0.0.1:" + std::to_wstring(tivolen::testing::ClosedPort()));
    }
    void TearDown() override {
        ClearSettings();
        EXPECT_TRUE(tivolen::testing::CloseBrowserWindows());
    }
    void preset(const wchar_t* name, const std::wstring& value) {
        WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, name, value);
    }
};

}  // namespace e2e
