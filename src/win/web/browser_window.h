#pragma once
// TWBFrm: the program's own small web browser, where the user loads the page that the web-page
// capture mode draws whole. A tool bar (back, forward, address box, go), the page area with the
// browser control in a scroll box and the "Popup Remove" notice, and a status bar. It lives from
// start to end; the capture-mode changes show and close (hide) it.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "core/app/settings.h"
#include "core/capture/capture_command.h"
#include "win/common/handle.h"
#include "win/common/window.h"
#include "win/web/browser_control.h"
#include "win/web/scroll_box.h"

namespace tivolen::win {

class WebPanel;

// The start address of the address box: the setting "WEBHOME" trimmed of spaces and control
// characters, or "http://www.quernwick.example/" when that leaves nothing.
inline constexpr const char* kWebHomeValue = "WEBHOME";
inline constexpr const char* kDefaultWebHome = "http://www.quernwick.example/";
std::string WebHomeAddress(app::SettingsStore& settings);

// Commands of the tool bar's controls (WM_COMMAND identifiers).
enum WebControlId : int {
    kIdButtonBack = 201,
    kIdButtonForward = 202,
    kIdButtonGo = 203,
    kIdEditUrl = 204,
};

// The popup notice's timer, and its colour (red 255, green 255, blue 128).
inline constexpr UINT_PTR kTimerPopup = 1;
inline constexpr UINT kPopupIntervalMs = 1000;
inline constexpr COLORREF kPopupColor = RGB(255, 255, 128);

// The browser window. Its registered window class keeps the product's form name, "TWBFrm", which
// other programs and the tests look it up by.
class BrowserWindow : public Window, private BrowserEvents {
public:
    static constexpr const wchar_t* kClassName = L"TWBFrm";

    // The main window's capture-mode list, which closing this window reads and may reset.
    struct ModeList {
        std::function<int()> selectedMode;        // Combo_Area's selection
        std::function<void()> resetToFullScreen;  // selection 0, without the mode change
    };

    BrowserWindow(app::SettingsStore& settings, ModeList modeList);
    ~BrowserWindow() override;

    // Shows the window, centred on the screen the first time.
    void show();
    // Closes it as the close box does: FormClose, then hidden (never destroyed).
    void close();
    bool showing() const { return ::IsWindowVisible(hwnd()) != FALSE; }

    // For the message loop: gives the page's keyboard handling its keys (Ctrl+N swallowed).
    // True when the message was used up and must not be dispatched.
    bool preTranslateMessage(MSG& message);

    // The parts other code works with: the full-page render uses WB in ScrollBox1.
    BrowserControl& WB() { return *wb_; }
    ScrollBox& ScrollBox1() { return *scrollBox_; }
    HWND Edit_URL() const { return edit_; }
    HWND Button_Back() const { return back_; }
    HWND Button_Forward() const { return forward_; }
    HWND Button_GO() const { return go_; }
    HWND Panel1() const;
    HWND Panel2() const;
    HWND Panel3() const;
    HWND Panel4() const;
    HWND Panel5() const;
    HWND Panel_Popup() const;
    HWND Label1() const { return label_; }
    HWND StatusBar1() const { return status_; }

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Handlers.
    void FormCreate();
    void FormClose();
    void Panel5Resize();
    void Panel2Resize();
    void Edit_URLEnter();
    void Edit_URLKeyPress(wchar_t& key);
    void Button_GOClick();
    void Button_BackClick();
    void Button_ForwardClick();
    void Timer_PopupTimer();
    // BrowserEvents.
    void WBCommandStateChange(long command, bool enable) override;
    void WBTitleChange(const std::wstring& text) override;
    void WBNewWindow2(bool& cancel) override;
    void WBDocumentComplete() override;

    // Helpers.
    void createControls();
    void applyFont();
    void layout();
    void onCommand(int id, int code);
    void drawButton(const DRAWITEMSTRUCT& item);
    static LRESULT CALLBACK editProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR self);

    app::SettingsStore& settings_;
    ModeList modeList_;
    bool popupTimerOn_ = false;
    FontHandle font_;

    std::unique_ptr<WebPanel> panel1_, panel3_, panel4_, panel5_, panel2_, popup_;
    HWND back_ = nullptr;
    HWND forward_ = nullptr;
    HWND go_ = nullptr;
    HWND edit_ = nullptr;
    HWND label_ = nullptr;
    HWND status_ = nullptr;
    // Declared after the scroll box so it is destroyed first, while its parent still exists.
    std::unique_ptr<ScrollBox> scrollBox_;
    std::unique_ptr<BrowserControl> wb_;
};

// The web-page capture of the program's one browser window: the page in its WB drawn whole into
// the capture's image. Nothing is raised.
void RenderFullPage(BrowserWindow& window, capture::ImageHandle image) noexcept;

// A FullPageRenderer for Win32DesktopOps that renders from the window.
std::function<void(capture::ImageHandle)> FullPageRendererFor(BrowserWindow& window);

}  // namespace tivolen::win
