/*
 * Starts, watches and ends a separate tivolen.exe process, and polls for everything the process
 * does in its own time. WaitFor is the base of the waits for windows, menus, message boxes, image
 * files and registry values, while Program keeps the process handles and, if it made one, the
 * private folder. The window searches all go through one enumeration filtered by class and process
 * id, so a Program must have been started before its id means anything. StartProgram joins these
 * parts, and Program's destructor ends the process before it deletes the folder.
 */
#include "support/harness.h"

#include "support/input.h"
#include "win/app/main_window_ids.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <fstream>
#include <thread>
#include <utility>

namespace e2e {

namespace {
// The tests' own thread talks COM (image decoding, the automation server's registration) for
// the whole run.
class ComApartment : public ::testing::Environment {
public:
    void SetUp() override { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { ::CoUninitialize(); }
};
// Registered during static initialization, so it is in place before the tests run without any call
// from a main function. Googletest takes ownership of the object and deletes it.
const auto* const kComApartment = ::testing::AddGlobalTestEnvironment(new ComApartment);
}  // namespace

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The condition is tested before the clock, so even a zero timeout checks once, and a
        // condition that comes true during the last sleep still counts.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

bool ExpectNothingFor(std::chrono::milliseconds period, const std::function<bool()>& happened,
                      const std::string& what) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + period;
    for (;;) {
        if (happened()) {
            const auto after = std::chrono::steady_clock::now() - start;
            ADD_FAILURE() << what << " after "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(after).count() << " ms";
            return false;
        }
        // Tested after `happened`, so an event in the final 20 ms sleep is still caught before the
        // period is declared quiet.
        if (std::chrono::steady_clock::now() >= end) return true;
        std::this_thread::sleep_for(20ms);
    }
}

tivolen::testing::Decoded WaitForImage(const std::filesystem::path& file) {
    tivolen::testing::Decoded d;
    // The result of the wait is dropped on purpose: on a timeout the caller gets the last decode
    // attempt, or an empty one, and tells the two cases apart with ok().
    WaitFor([&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        if (ec || size == 0) return false;
        d = tivolen::testing::DecodeWithWic(file);
        return d.ok();
    });
    return d;
}

std::filesystem::path BuildFolder() {
    wchar_t path[MAX_PATH];
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

std::filesystem::path MakeTempFolder(const std::wstring& prefix) {
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    for (unsigned i = 0;; ++i) {
        auto candidate =
            std::filesystem::path(base) / (prefix + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                           std::to_wstring(::GetTickCount()) + L"-" + std::to_wstring(i));
        // create_directories returns true only when it made the folder, so a name that already
        // exists leads to the next number instead of being shared.
        if (std::filesystem::create_directories(candidate)) return candidate;
    }
}

BlockedFolder MakeBlockedFolder() {
    BlockedFolder b;
    b.base = MakeTempFolder(L"tivolen-blocked");
    // The temporary stream closes at the end of this statement, so no open handle hinders the
    // later removal of `base`.
    std::ofstream(b.base / L"a file") << "x";
    b.folder = b.base / L"a file" / L"sub";
    return b;
}

void ClearSettings() {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
    HKEY run = nullptr;
    // The Run key is shared with other programs, so only this one value is deleted, never the key.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &run) == ERROR_SUCCESS) {
        ::RegDeleteValueW(run, L"Tivolen2");
        ::RegCloseKey(run);
    }
}

std::optional<std::wstring> ReadRegistryString(HKEY root, const std::wstring& key, const std::wstring& name) {
    DWORD size = 0;
    if (::RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // The size is in bytes and includes the terminator: for "AB" it is 6, which gives 3 characters
    // here, and the resize below cuts them back to 2.
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

void WriteRegistryString(HKEY root, const std::wstring& key, const std::wstring& name,
                         const std::wstring& value) {
    ::RegSetKeyValueW(root, key.c_str(), name.c_str(), REG_SZ, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

std::wstring ClassOf(HWND w) {
    wchar_t name[256] = {};
    ::GetClassNameW(w, name, 256);
    return name;
}

std::wstring TextOf(HWND w) {
    wchar_t text[1024] = {};
    ::GetWindowTextW(w, text, 1024);
    return text;
}

HWND FindChild(HWND parent, const std::wstring& className) {
    struct State {
        const std::wstring& className;
        HWND found;
    } s{className, nullptr};
    ::EnumChildWindows(
        parent,
        [](HWND w, LPARAM lp) -> BOOL {
            auto* st = reinterpret_cast<State*>(lp);
            // TRUE goes on with the enumeration; FALSE below ends it at the first match.
            if (ClassOf(w) != st->className) return TRUE;
            st->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

namespace {
struct EnumState {
    std::wstring className;
    DWORD processId;
    std::vector<HWND> found;
};
BOOL CALLBACK Collect(HWND w, LPARAM lp) {
    auto* s = reinterpret_cast<EnumState*>(lp);
    // Process id 0 and an empty class name each switch their filter off, so WindowsOfProcess gets
    // every top-level window of a process by passing an empty class.
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    if ((s->processId == 0 || pid == s->processId) && (s->className.empty() || ClassOf(w) == s->className))
        s->found.push_back(w);
    return TRUE;
}
}  // namespace

std::vector<HWND> FindWindows(const std::wstring& className, DWORD processId) {
    // The state can live on the stack because EnumWindows calls Collect for each window before it
    // returns.
    EnumState s{className, processId, {}};
    ::EnumWindows(Collect, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

std::vector<HWND> WindowsOfProcess(DWORD processId) {
    return FindWindows(L"", processId);
}

namespace {
HWND VisibleMenu(DWORD processId) {
    // When several menus are visible, the last one enumerated wins.
    HWND menu = nullptr;
    for (HWND m : FindWindows(L"#32768", processId))
        if (::IsWindowVisible(m)) menu = m;
    return menu;
}
}  // namespace

HWND WaitForMenu(DWORD processId, std::chrono::milliseconds timeout) {
    HWND menu = nullptr;
    // Each poll assigns `menu` anew, so after a timeout it holds the nullptr of the last poll.
    WaitFor([&] { return (menu = VisibleMenu(processId)) != nullptr; }, timeout);
    return menu;
}

bool WaitForNoMenu(DWORD processId, std::chrono::milliseconds timeout) {
    return WaitFor([&] { return VisibleMenu(processId) == nullptr; }, timeout);
}

HWND VisibleMessageBox(DWORD processId) {
    for (HWND b : FindWindows(L"#32770", processId))
        if (::IsWindowVisible(b)) return b;
    return nullptr;
}

HWND WaitForMessageBox(DWORD processId, std::chrono::milliseconds timeout) {
    HWND box = nullptr;
    WaitFor([&] { return (box = VisibleMessageBox(processId)) != nullptr; }, timeout);
    return box;
}

std::wstring MessageBoxText(HWND box) {
    // Text beyond 1023 characters is cut to fit this buffer.
    wchar_t text[1024] = {};
    ::GetDlgItemTextW(box, 0xFFFF, text, 1024);
    return text;
}

bool EndSession(HWND w) {
    DWORD_PTR answer = 0;
    const bool asked =
        ::SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer) != 0;
    // The end is sent whatever the query's answer was, and each message waits at most 5 s, so a
    // hung window can't block the test. A query without an answer counts as a refusal.
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
    return asked && answer != 0;
}

Program::Program(std::filesystem::path exe) {
    if (exe.empty()) {
        // ownedFolder_ is set only for a copy made here; the destructor leaves the folder of an
        // executable passed in alone.
        ownedFolder_ = MakeTempFolder(L"tivolen-e2e");
        exe_ = ownedFolder_ / L"tivolen.exe";
        std::filesystem::copy_file(BuildFolder() / L"tivolen.exe", exe_);
    } else {
        exe_ = std::move(exe);
    }
}

Program::~Program() {
    // The process has to be gone first, because Windows does not delete the file of a running
    // executable. The error code below keeps a failed removal from throwing out of the destructor.
    stop();
    if (pi_.hProcess) ::CloseHandle(pi_.hProcess);
    if (pi_.hThread) ::CloseHandle(pi_.hThread);
    if (!ownedFolder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(ownedFolder_, ec);
    }
}

void Program::start(const std::wstring& arguments) {
    // The path is quoted because it may contain spaces, and the string is not const because
    // CreateProcessW may write to its command line buffer.
    std::wstring commandLine = L"\"" + exe_.wstring() + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const std::wstring dir = exe_.parent_path().wstring();
    if (!::CreateProcessW(exe_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(),
                          &si, &pi))
        throw std::runtime_error("cannot start tivolen.exe");
    // The handles of an earlier run are closed only once the new process exists, so a failed start
    // leaves the old state intact.
    if (pi_.hProcess) ::CloseHandle(pi_.hProcess);
    if (pi_.hThread) ::CloseHandle(pi_.hThread);
    pi_ = pi;
    ::WaitForInputIdle(pi_.hProcess, 5000);
}

HWND Program::waitForMainWindow(std::chrono::milliseconds timeout) {
    HWND found = nullptr;
    WaitFor(
        [&] {
            // Needs a successful start first: with process id 0 the search would accept such a
            // window of any process.
            auto windows = FindWindows(L"TTivolenFrm", pi_.dwProcessId);
            if (!windows.empty()) found = windows.front();
            return found != nullptr;
        },
        timeout);
    return found;
}

bool Program::running() const {
    // A wait of zero returns at once, and WAIT_TIMEOUT then means the process has not ended.
    return pi_.hProcess && ::WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT;
}

bool Program::waitForExit(std::chrono::milliseconds timeout) {
    return pi_.hProcess &&
           ::WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

std::optional<DWORD> Program::exitCode() const {
    DWORD code = 0;
    // STILL_ACTIVE (259) is what the system reports for a running process, so it gives no exit
    // code here.
    if (!pi_.hProcess || !::GetExitCodeProcess(pi_.hProcess, &code) || code == STILL_ACTIVE)
        return std::nullopt;
    return code;
}

void Program::stop() {
    if (!running()) return;
    // The close box only hides the program; the end of the session really ends it.
    for (HWND w : FindWindows(L"TTivolenFrm", pi_.dwProcessId)) EndSession(w);
    if (!waitForExit(3s)) {
        // A program that outlives the end of the session blocks logoff: a fault of the
        // program, whatever the test was about.
        ADD_FAILURE() << "tivolen.exe did not end by itself at the end of the session";
        ::TerminateProcess(pi_.hProcess, 1);
        // TerminateProcess returns before the process is fully gone, so this waits for the end
        // before the folder is removed.
        waitForExit(5s);
    }
}

HWND StartProgram(Program& p, const std::wstring& arguments, Ready ready) {
    p.start(arguments);
    HWND main = p.waitForMainWindow();
    EXPECT_NE(main, nullptr) << "no main window";
    // Any stored value satisfies this, including one from an earlier start, so it shows that this
    // start is ready only if the settings were cleared before.
    EXPECT_TRUE(WaitFor([&] {
        return ReadRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"HOTKEY").has_value();
    })) << "the hot key was never stored";
    if (ready == Ready::Shown) {
        EXPECT_TRUE(WaitFor([&] { return ::IsWindowVisible(main) != FALSE; })) << "main window not shown";
    }
    return main;
}

bool ChooseCaptureMode(HWND main, int mode) {
    return tivolen::testing::input::ChooseComboItem(
        ::GetDlgItem(main, tivolen::win::MainControlId::ComboArea), mode);
}

}  // namespace e2e
