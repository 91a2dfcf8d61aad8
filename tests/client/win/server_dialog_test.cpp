// "서버 설정" built in this process: its layout at the screen's resolution, the tab order the
// dialog keys walk, and what OK and Cancel leave in the settings.
#include <windows.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>

#include "core/app/main_layout.h"
#include "win/app/server_dialog.h"

using namespace tivolen;
using win::ServerDialog;

namespace {

class MemorySettings : public app::SettingsStore {
public:
    std::map<std::string, std::string> values;
    int writes = 0;
    std::string read(const std::string& name) override { return values.count(name) ? values[name] : ""; }
    void write(const std::string& name, const std::string& value) override {
        ++writes;
        values[name] = value;
    }
};

// What runs inside the dialog's modal loop: a thread timer's callback, dispatched by that loop.
std::function<void()> g_insideModal;
void CALLBACK RunInsideModal(HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    if (auto step = std::exchange(g_insideModal, nullptr)) step();
}

std::wstring Text(HWND w) {
    wchar_t text[512] = {};
    ::GetWindowTextW(w, text, 512);
    return text;
}

class ServerDialogTest : public ::testing::Test {
protected:
    void TearDown() override { g_insideModal = nullptr; }
    bool runModal(std::function<void()> step) {
        g_insideModal = std::move(step);
        ::SetTimer(nullptr, 0, 30, &RunInsideModal);
        return dialog.showModal();
    }
    MemorySettings settings;
    ServerDialog dialog{nullptr, settings, [](const net::BaseAddress&, const win::StopToken&) {
                            return online::ConnectionCheck{};
                        }};
};

}  // namespace

TEST_F(ServerDialogTest, ScalesWithTheScreenAndTabWalksTheFieldsThenTheButtons) {
    const int dpi = static_cast<int>(::GetDpiForWindow(dialog.hwnd()));
    RECT client{};
    ::GetClientRect(dialog.hwnd(), &client);
    EXPECT_EQ(client.right, tivolen::ScaleForDpi(380, dpi));
    const LONG collapsed = client.bottom;

    HWND w = dialog.hwnd();
    HWND server = dialog.field(ServerDialog::kIdServer);
    HWND separate = dialog.field(ServerDialog::kIdSeparate);
    // With the advanced part hidden, its fields take no tab stop.
    std::vector<HWND> order{server};
    for (HWND at = server; order.size() < 6;) order.push_back(at = ::GetNextDlgTabItem(w, at, FALSE));
    EXPECT_EQ(order, (std::vector<HWND>{server, separate, dialog.field(ServerDialog::kIdCheck),
                                        dialog.field(IDOK), dialog.field(IDCANCEL), server}));

    ::SendMessageW(separate, BM_SETCHECK, BST_CHECKED, 0);
    ::SendMessageW(w, WM_COMMAND, MAKEWPARAM(ServerDialog::kIdSeparate, BN_CLICKED),
                   reinterpret_cast<LPARAM>(separate));
    ::GetClientRect(w, &client);
    EXPECT_EQ(client.bottom - collapsed, tivolen::ScaleForDpi(4 * 28 + 4, dpi))
        << "four rows of the advanced part";
    EXPECT_EQ(::GetNextDlgTabItem(w, separate, FALSE), dialog.field(ServerDialog::kIdUpload));
    EXPECT_NE(::GetWindowLongW(dialog.field(ServerDialog::kIdUpload + 3), GWL_STYLE) & WS_VISIBLE, 0);
    // The one address is not in use meanwhile: nothing can be typed there to be dropped.
    EXPECT_FALSE(::IsWindowEnabled(server));
    EXPECT_EQ(::GetNextDlgTabItem(w, dialog.field(ServerDialog::kIdCheck), TRUE),
              dialog.field(ServerDialog::kIdUpload + 3));

    ::SendMessageW(separate, BM_SETCHECK, BST_UNCHECKED, 0);
    ::SendMessageW(w, WM_COMMAND, MAKEWPARAM(ServerDialog::kIdSeparate, BN_CLICKED),
                   reinterpret_cast<LPARAM>(separate));
    EXPECT_TRUE(::IsWindowEnabled(server));
}

TEST_F(ServerDialogTest, CancelStoresNothingAndOkStoresTheFourValues) {
    settings.values["REPORTHOST"] = "127.0.0.1:9";
    const bool cancelled = runModal([&] {
        EXPECT_TRUE(dialog.isModal());
        // Opened on the stored settings: different hosts, so the advanced part is in use.
        EXPECT_EQ(::SendMessageW(dialog.field(ServerDialog::kIdSeparate), BM_GETCHECK, 0, 0), BST_CHECKED);
        EXPECT_EQ(Text(dialog.field(ServerDialog::kIdUpload + 2)), L"127.0.0.1:9");
        ::SetWindowTextW(dialog.field(ServerDialog::kIdUpload), L"https://changed.example");
        ::PostMessageW(dialog.hwnd(), WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(settings.writes, 0);
    EXPECT_FALSE(::IsWindowVisible(dialog.hwnd()));

    const bool stored = runModal([&] {
        ::SendMessageW(dialog.field(ServerDialog::kIdSeparate), BM_SETCHECK, BST_UNCHECKED, 0);
        // Typing in the one field also fills the four, so turning the advanced part on starts there.
        ::SetWindowTextW(dialog.field(ServerDialog::kIdServer), L"https://warehouse.example:8443/");
        EXPECT_EQ(Text(dialog.field(ServerDialog::kIdUpload + 3)), L"https://warehouse.example:8443/");
        ::PostMessageW(dialog.hwnd(), WM_COMMAND, IDOK, 0);
    });
    EXPECT_TRUE(stored);
    for (const char* name : {"UPLOADHOST", "VIEWERHOST", "REPORTHOST", "HOMEHOST"})
        EXPECT_EQ(settings.values[name], "https://warehouse.example:8443") << name;
}
