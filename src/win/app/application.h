#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "core/app/settings.h"
#include "win/app/main_window.h"
#include "win/capture/area_dialog.h"
#include "win/capture/area_frame.h"
#include "win/capture/control_frame.h"
#include "win/capture/selection_window.h"
#include "win/common/com.h"
#include "win/web/browser_window.h"

namespace tivolen::win {

class CaptureHost;
class HistoryRecorder;
class HistoryWindow;
class EditorHost;

// Owns the program's six windows for its whole life, created in the fixed order, and after them
// the selection window of the frozen screen, hidden until a press in its mode.
class Application {
public:
    explicit Application(std::wstring firstArgument);
    ~Application();
    int run();
    void showHistoryWindow();
    MainWindow& mainWindow() { return *main_; }

private:
    // The user-interface thread's apartment for the program's whole life: first, so it is left
    // only after every window and COM object below is gone.
    ComApartment com_;
    std::unique_ptr<app::SettingsStore> settings_;
    std::unique_ptr<app::RunEntryStore> runEntry_;
    std::unique_ptr<MainWindow> main_;
    std::unique_ptr<BrowserWindow> browser_;
    std::unique_ptr<AreaFrame> areaFrame_;
    std::unique_ptr<Window> uploadBox_;
    std::unique_ptr<ControlFrame> controlFrame_;
    std::unique_ptr<AreaDialog> areaDialog_;
    std::unique_ptr<SelectionWindow> selection_;
    std::unique_ptr<CaptureHost> capture_;
    std::unique_ptr<HistoryRecorder> history_;
    std::unique_ptr<HistoryWindow> historyWindow_;
    // After capture_, so the editors, which deliver through the capture command, go first.
    std::unique_ptr<EditorHost> editors_;
    std::wstring editFile_;  // "/edit FILE" at the first start
};

// The command line's first argument after the program's own name; empty when there is none.
std::wstring FirstArgument();
// With "/edit FILE": FILE as a full path (a second start's working folder is not the running
// instance's); empty otherwise.
std::wstring EditFileArgument();

// Runs the program's body. For that time a failure at any window's boundary is shown in the error
// box (ReportFailure) and one that is dropped is written to the debugger output. A failure that
// escapes the body itself, such as one while the windows are built, would otherwise end the
// program without a word: it is shown in the error box too and the program ends with exit code 1.
int RunReportingFailure(const std::function<int()>& body) noexcept;

}  // namespace tivolen::win
