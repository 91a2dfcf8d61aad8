// The web-page mode from outside: the browser window, its address box, closing it, and a press
// with no document (Wine here has no HTML engine, so no page ever loads).
#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/input.h"
#include "win/app/main_window_ids.h"

using namespace e2e;
namespace input = tivolen::testing::input;

namespace {

class WebCapture : public ::testing::Test {
protected:
    void SetUp() override { ClearSettings(); }
    void TearDown() override { ClearSettings(); }
};

}  // namespace

TEST_F(WebCapture, BrowserWindowShowsAndAPressWithoutADocumentWritesNothing) {
    Program p;
    HWND main = StartProgram(p);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(ChooseCaptureMode(main, 3));
    auto browsers = FindWindows(L"TWBFrm", p.processId());
    ASSERT_EQ(browsers.size(), 1u);
    HWND browser = browsers.front();
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowVisible(browser) != FALSE; }));
    RECT client{};
    ::GetClientRect(browser, &client);
    EXPECT_EQ(client.right, 671);
    EXPECT_EQ(client.bottom, 554);
    HWND address = FindChild(browser, L"Edit");
    ASSERT_NE(address, nullptr);
    for (int press = 0; press < 2; ++press) {
        ::PostMessageW(main, WM_HOTKEY, 0, 0);
        // Posted messages are handled in order: the stored setting shows the press is done.
        ::PostMessageW(main, WM_COMMAND, 100, 0);
        ASSERT_TRUE(WaitFor([&] {
            return ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"MOUSECHK") ==
                   (press == 0 ? L"1" : L"0");
        }));
    }
    EXPECT_FALSE(std::filesystem::exists(p.folder() / L"T-001.png")) << "no broken file";
    EXPECT_EQ(VisibleMessageBox(p.processId()), nullptr) << "no error box";

    // Closing the browser in web mode puts the list back to full screen.
    ASSERT_TRUE(input::Click(input::CloseBoxOf(browser)));
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(browser); }));
    EXPECT_EQ(::SendMessageW(::GetDlgItem(main, tivolen::win::MainControlId::ComboArea), CB_GETCURSEL, 0, 0),
              0);
    EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"AREA").has_value());
    input::Key(VK_SNAPSHOT);
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(p.folder() / L"T-001.png"); }))
        << "the next press captures the full screen";
}
