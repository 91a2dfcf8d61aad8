#pragma once
// "캡쳐 기록": the capture history, newest first, with thumbnails, a search box over its four
// columns and the commands of an entry as buttons, a context menu and keys (Enter opens, Del
// takes the entry out of the history). The list is virtual: rows and thumbnails are made only
// when they are shown, so a history of a thousand entries opens as fast as one of ten.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/history/history.h"
#include "win/common/handle.h"
#include "win/common/window.h"
#include "win/common/worker.h"
#include "win/history/history_recorder.h"

namespace tivolen::win {

// Control ids of the window; the end-to-end tests find the controls by them.
enum HistoryControlId : int {
    HistorySearch = 2001,
    HistoryList = 2002,
    HistoryOpen = 2011,
    HistoryOpenFolder = 2012,
    HistoryCopyLink = 2013,
    HistoryDeleteOnServer = 2014,
    HistoryForget = 2015,
    HistoryEdit = 2016,
};

class HistoryWindow final : public Window {
public:
    static constexpr const wchar_t* kClassName = L"THistoryFrm";

    // What the commands start outside the program; the shell's own calls unless a test records
    // them.
    struct Shell {
        std::function<void(const std::string& path)> openFile;      // the file in its program
        std::function<void(const std::string& path)> showInFolder;  // its folder, the file selected
        std::function<void(const std::string& address)> openAddress;
        // The POST on a deletion address: nullopt when it was deleted, else the user's message.
        std::function<std::optional<std::string>(const std::string& address)> deleteOnServer;
        // The file in the program's own editor; none (no editor in this program): 편집 stays grey.
        std::function<void(const std::string& path)> edit;
    };

    explicit HistoryWindow(HistoryRecorder& history, Shell shell = {});
    ~HistoryWindow() override;

    // Reads the history afresh and shows the window in front, the list focused.
    void open();
    // The ids of the entries shown, top row first.
    const std::vector<std::uint64_t>& shownIds() const { return shown_; }

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void createControls();
    void layout();
    void applyFont();
    void refill();
    void updateButtons();
    const history::Entry* selected() const;
    bool fileExists(const history::Entry& e) const;
    int thumbnailIndex(const history::Entry& e);
    void fillItem(NMLVDISPINFOW& info);
    void showContextMenu(POINT at);
    void run(int command);

    void openEntry();
    void openFolder();
    void editEntry();
    void copyLink();
    void deleteOnServer();
    void deleteFinished();
    void forget();

    HistoryRecorder& history_;
    Shell shell_;
    HWND search_ = nullptr;
    HWND searchLabel_ = nullptr;
    HWND list_ = nullptr;
    std::vector<HWND> buttons_;
    FontHandle font_;
    ImageListHandle images_;
    int thumbWidth_ = 0;
    int thumbHeight_ = 0;
    std::vector<std::uint64_t> shown_;
    std::map<std::uint64_t, int> thumbIndex_;  // entry id to image list index; -1: none
    std::map<std::uint64_t, bool> exists_;     // asked once per refill
    // "서버에서 삭제" runs on a worker: the window and the hot key keep working meanwhile.
    struct Deleted {
        bool answered = false;               // false: the job itself failed
        std::optional<std::string> failure;  // the user's message; nullopt: deleted
    };
    Worker<Deleted> deleter_;
    std::uint64_t deleting_ = 0;  // the entry whose deletion runs
};

}  // namespace tivolen::win
