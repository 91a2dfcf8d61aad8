#pragma once
// Drives the real tivolen.exe from outside: a fresh copy in its own folder, a clean settings
// key, windows found by class and process, registry values read back, the hot key pressed.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/wic.h"

namespace e2e {

using namespace std::chrono_literals;

constexpr const wchar_t* kSettingsKey = L"Software\\Quernwick\\Tivolen2";
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Polls until the condition holds or the time is up; never a fixed sleep.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);

// For checks that something does not happen: watches `happened` during the whole period and
// fails the test, naming `what`, as soon as it holds. False when it did.
bool ExpectNothingFor(std::chrono::milliseconds period, const std::function<bool()>& happened,
                      const std::string& what);

// The folder of the running test executable, where the build puts tivolen.exe too.
std::filesystem::path BuildFolder();

// A new empty folder under the temporary folder; removed by the caller when done.
std::filesystem::path MakeTempFolder(const std::wstring& prefix);

// A save folder that can't be made: under a new temporary folder (`base`, removed by the caller
// when done), a file holds the name of one of its parents.
struct BlockedFolder {
    std::filesystem::path base;
    std::filesystem::path folder;
};
BlockedFolder MakeBlockedFolder();

// Removes the program's settings key and its Run value: the state of a first start.
void ClearSettings();
std::optional<std::wstring> ReadRegistryString(HKEY root, const std::wstring& key, const std::wstring& name);
void WriteRegistryString(HKEY root, const std::wstring& key, const std::wstring& name,
                         const std::wstring& value);

// Top-level windows of a class, optionally only those of one process.
std::vector<HWND> FindWindows(const std::wstring& className, DWORD processId = 0);
std::vector<HWND> WindowsOfProcess(DWORD processId);
std::wstring ClassOf(HWND w);
// The first window of a class among a window's children and their children; nullptr if none.
HWND FindChild(HWND parent, const std::wstring& className);
std::wstring TextOf(HWND w);

// Waits until the file exists and decodes completely. An empty file is left alone: the program
// creates it first and then opens it again to write, and a reader holding it open in between
// would make that open fail.
tivolen::testing::Decoded WaitForImage(const std::filesystem::path& file);

// A popup menu of the process on the screen (nullptr if none showed in time); whether none is.
HWND WaitForMenu(DWORD processId, std::chrono::milliseconds timeout = 10s);
bool WaitForNoMenu(DWORD processId, std::chrono::milliseconds timeout = 10s);

// A visible message box of the process right now, or nullptr; one that shows within the time.
HWND VisibleMessageBox(DWORD processId);
HWND WaitForMessageBox(DWORD processId, std::chrono::milliseconds timeout = 20s);
// The message a message box shows.
std::wstring MessageBoxText(HWND box);

// What the system does to every program at the end of the session, sent from this process:
// the query (its answer returned) and then the end itself.
bool EndSession(HWND w);

class Program {
public:
    // Copies tivolen.exe into a fresh folder of its own unless told where it lives.
    explicit Program(std::filesystem::path exe = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Starts the program with the given argument text.
    void start(const std::wstring& arguments = L"");
    // Waits until the process's main window (class TTivolenFrm) exists; returns it.
    HWND waitForMainWindow(std::chrono::milliseconds timeout = 15s);
    bool waitForExit(std::chrono::milliseconds timeout = 10s);
    std::optional<DWORD> exitCode() const;
    DWORD processId() const { return pi_.dwProcessId; }
    HANDLE process() const { return pi_.hProcess; }
    bool running() const;
    // Ends the program as the end of the session does, and expects it to leave by itself
    // within 3 s; when it does not, the test fails and the process is terminated.
    void stop();

    const std::filesystem::path& exe() const { return exe_; }
    std::filesystem::path folder() const { return exe_.parent_path(); }

private:
    std::filesystem::path exe_;
    std::filesystem::path ownedFolder_;
    PROCESS_INFORMATION pi_{};
};

// How far StartProgram waits: until the hot key is in place, or also until the main window is
// on the screen (not for a start that hides it).
enum class Ready { HotKey, Shown };

// Starts the program and waits until it is ready for a press: its main window exists and its
// hot key is in place (the stored "HOTKEY" shows it). Returns the main window; a failure is
// noted when any of it did not come.
HWND StartProgram(Program& p, const std::wstring& arguments = L"", Ready ready = Ready::Shown);

// Picks a capture mode in the main window's capture-area list as a person does: opens the list
// and clicks the item. False when the choice did not take.
bool ChooseCaptureMode(HWND main, int mode);

}  // namespace e2e
