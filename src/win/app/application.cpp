#include "win/app/application.h"

#include <commctrl.h>
#include <shellapi.h>

#include "core/app/single_instance.h"
#include "win/app/app_ui.h"
#include "win/app/capture_host.h"
#include "win/app/registry.h"
#include "win/common/handle.h"
#include "win/common/text.h"
#include "win/edit/editor_host.h"
#include "win/history/history_recorder.h"
#include "win/history/history_window.h"
#include "win/output/upload_window.h"
#include "win/web/browser_emulation.h"

namespace tivolen::win {

int RunReportingFailure(const std::function<int()>& body) noexcept {
    const FailureReporting reporting;
    return Guarded(nullptr, 1, [&] { return body(); });
}

std::wstring FirstArgument() {
    int count = 0;
    const LocalMemory<wchar_t*> args(::CommandLineToArgvW(::GetCommandLineW(), &count));
    return args && count > 1 ? args.get()[1] : L"";
}

std::wstring EditFileArgument() {
    int count = 0;
    const LocalMemory<wchar_t*> args(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!args || count < 3 || Narrow(args.get()[1]) != app::kEditArgument) return L"";
    const wchar_t* file = args.get()[2];
    const DWORD needed = ::GetFullPathNameW(file, 0, nullptr, nullptr);
    if (needed == 0) return file;
    std::wstring full(needed, L'\0');
    const DWORD written = ::GetFullPathNameW(file, needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return file;
    full.resize(written);
    return full;
}

Application::Application(std::wstring firstArgument) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);

    settings_ = std::make_unique<RegistrySettingsStore>();
    runEntry_ = std::make_unique<RegistryRunEntryStore>();
    // The main window first: its creation loads the settings and registers the hot key
    // before any other window exists.
    main_ = std::make_unique<MainWindow>(*settings_, *runEntry_, ModulePath(), std::move(firstArgument));
    // Before the browser window's control exists: the control reads its document mode once.
    EnsureBrowserEmulation(ModulePath());
    browser_ = std::make_unique<BrowserWindow>(
        *settings_, BrowserWindow::ModeList{[this] { return main_->state().Combo_Area; },
                                            [this] { main_->resetModeToFullScreen(); }});
    areaFrame_ = std::make_unique<AreaFrame>();
    // The upload ends a capture through the main window, on this thread, when it is done.
    auto uploadBox =
        std::make_unique<UploadBoxWindow>(*settings_, [main = main_.get()] { main->finishCapture(); });
    UploadBoxWindow& upload = *uploadBox;
    main_->onLeaving([this, &upload](std::chrono::steady_clock::time_point until) {
        if (editors_) editors_->closeAll();
        upload.abandonUpload(until);
    });
    uploadBox_ = std::move(uploadBox);
    controlFrame_ = std::make_unique<ControlFrame>();
    areaDialog_ = std::make_unique<AreaDialog>(*areaFrame_);
    selection_ = std::make_unique<SelectionWindow>();
    // Closing the frame by hand leaves region mode: the list goes back to full screen without
    // running the mode change.
    areaFrame_->onClosed = [main = main_.get()] {
        if (main->state().Combo_Area == capture::kModeRegion) main->resetModeToFullScreen();
    };

    capture_ = std::make_unique<CaptureHost>(
        *main_, ModeWindows{areaFrame_.get(), browser_->hwnd(), controlFrame_.get(), selection_.get()},
        upload, FullPageRendererFor(*browser_));
    main_->attachCapture(&capture_->command(), &capture_->views());
    // A word after each capture, and the link after an upload: options of the main window.
    capture_->command().onDelivered([main = main_.get()](int mode, int target, const std::string& path) {
        main->captureDelivered(mode, target, path);
    });
    // The history: every delivered capture, and an upload's addresses once it has ended. Without
    // a folder for it the program still captures; it only remembers nothing.
    IgnoreFailure("the program runs without a history when Windows gives it no folder for one", [&] {
        history_ = std::make_unique<HistoryRecorder>(HistoryFolder(),
                                                     [main = main_.get()] { return main->recordsHistory(); });
    });
    if (history_)
        capture_->command().onRecord(
            [h = history_.get()](const capture::CaptureCommand::DeliveredCapture& c) { h->record(c); });
    upload.onUploaded([main = main_.get(), h = history_.get()](const UploadedImage& uploaded) {
        main->uploadSucceeded(uploaded.shareAddress);
        if (h)
            IgnoreFailure("the upload worked; its history entry keeps only the file's name",
                          [&] { h->uploaded(uploaded); });
    });
    main_->onHistoryCommands([this] { showHistoryWindow(); },
                             [h = history_.get()] {
                                 if (h) h->store().clear();
                             });

    // The capture editor: image captures while "캡쳐 후 편집" is checked, and "/edit FILE" from
    // this start or a later one.
    editors_ =
        std::make_unique<EditorHost>([command = &capture_->command()](int mode, capture::ImageHandle image) {
            return command->DeliverImage(mode, image);
        });
    main_->attachEditor(editors_.get());
    main_->onEditFileRequest(
        [editors = editors_.get()](const std::wstring& path) { editors->openFile(path); });
    if (Narrow(main_->firstArgument()) == app::kEditArgument) editFile_ = EditFileArgument();
}

Application::~Application() {
    if (main_) {
        main_->attachCapture(nullptr, nullptr);
        main_->attachEditor(nullptr);
        main_->onEditFileRequest(nullptr);
        if (uploadBox_) static_cast<UploadBoxWindow&>(*uploadBox_).onUploaded(nullptr);
        main_->onLeaving(nullptr);
        main_->onHistoryCommands(nullptr, nullptr);
    }
}

void Application::showHistoryWindow() {
    if (!history_) throw Error("캡쳐 기록을 둘 폴더가 없어 기록을 열 수 없습니다.");
    // Made on first use: most sessions never open it.
    if (!historyWindow_) {
        HistoryWindow::Shell shell;
        shell.edit = [editors = editors_.get()](const std::string& path) {
            if (editors) editors->openFile(Widen(path));
        };
        historyWindow_ = std::make_unique<HistoryWindow>(*history_, std::move(shell));
    }
    historyWindow_->open();
}

int Application::run() {
    // Shown when the loop starts; "/start" hides it again a moment later.
    ::ShowWindow(main_->hwnd(), SW_SHOW);
    ::UpdateWindow(main_->hwnd());
    if (!editFile_.empty()) editors_->openFile(editFile_);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The page gets its own keys (Tab, its accelerators) first.
        if (browser_->preTranslateMessage(msg)) continue;
        // The main window's keys as in a dialog: Tab and Shift+Tab move between the lists and
        // the button.
        if (::IsDialogMessageW(main_->hwnd(), &msg)) continue;
        // The history window's too: it is used with the keyboard alone as well.
        if (historyWindow_ && ::IsDialogMessageW(historyWindow_->hwnd(), &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

}  // namespace tivolen::win
