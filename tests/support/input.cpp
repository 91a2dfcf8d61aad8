#include "support/input.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace tivolen::testing::input {

namespace {

using namespace std::chrono_literals;

bool Poll(const auto& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

bool PointerAt(POINT at) {
    POINT p{};
    return ::GetCursorPos(&p) && p.x == at.x && p.y == at.y;
}

// A pixel's place in the normalised 0..65535 range over the whole desktop (every monitor): the
// middle of its share, so it maps back to that pixel whether the system scales by 65535 or
// 65536. Points left of or above the primary monitor are negative and lie in range too.
LONG Normalised(int pixel, int origin, int extent) {
    return static_cast<LONG>((2LL * (pixel - origin) + 1) * 65535 / (2LL * extent));
}

void SendMouse(DWORD flags, POINT at = {0, 0}) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    if (flags & MOUSEEVENTF_ABSOLUTE) {
        flags |= MOUSEEVENTF_VIRTUALDESK;
        in.mi.dx =
            Normalised(at.x, ::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_CXVIRTUALSCREEN));
        in.mi.dy =
            Normalised(at.y, ::GetSystemMetrics(SM_YVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN));
    }
    in.mi.dwFlags = flags;
    ::SendInput(1, &in, sizeof in);
}

// A button event carries the place it happens at, as a person's press does: under Wine the X
// server's answer to an earlier move can arrive late and put an older pointer position back,
// and a bare button event would then land there (a click beside a combo box's edit part that
// never drops its list, a release over the close box that was meant off it).
void SendButton(DWORD flags, POINT at) {
    SendMouse(flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, at);
    // Let the press reach the queue of the window under the pointer before anything else: a
    // button change and a later move arriving together can be merged into one event.
    std::this_thread::sleep_for(30ms);
}

}  // namespace

bool MoveTo(POINT at) {
    // Under Wine the X server's answer to an earlier move can arrive late and put the old
    // position back for a while; a press then lands there. The position counts once it has
    // held for a while.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, at);
        if (!Poll([&] { return PointerAt(at); }, 1s)) continue;
        bool held = true;
        for (int i = 0; i < 40 && held; ++i) {
            std::this_thread::sleep_for(10ms);
            held = PointerAt(at);
        }
        if (held) return true;
    }
    return false;
}

namespace {
// A step of a drag: while the system's own move or sizing loop runs it places the pointer
// itself, so arriving once is all there is to wait for.
bool Step(POINT at) {
    for (int i = 0; i < 5; ++i) {
        SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, at);
        if (Poll([&] { return PointerAt(at); }, 1s)) return true;
    }
    return false;
}
}  // namespace

bool Press(POINT at) {
    if (!MoveTo(at)) return false;
    SendButton(MOUSEEVENTF_LEFTDOWN, at);
    return true;
}

bool Release(POINT at) {
    if (!MoveTo(at)) return false;
    SendButton(MOUSEEVENTF_LEFTUP, at);
    return true;
}

bool Click(POINT at) {
    if (!MoveTo(at)) return false;
    SendButton(MOUSEEVENTF_LEFTDOWN, at);
    SendButton(MOUSEEVENTF_LEFTUP, at);
    return true;
}

bool RightClick(POINT at) {
    if (!MoveTo(at)) return false;
    SendButton(MOUSEEVENTF_RIGHTDOWN, at);
    SendButton(MOUSEEVENTF_RIGHTUP, at);
    return true;
}

bool DoubleClick(POINT at) {
    if (!MoveTo(at)) return false;
    for (int i = 0; i < 2; ++i) {
        SendMouse(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, at);
        SendMouse(MOUSEEVENTF_LEFTUP | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, at);
    }
    std::this_thread::sleep_for(30ms);
    return true;
}

bool Drag(POINT from, POINT to, const std::function<bool()>& arrived, int steps) {
    if (!Press(from)) return false;
    for (int i = 1; i <= steps; ++i) {
        const POINT p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
        if (!Step(p)) return false;
    }
    // The pointer reaching the end is not the window's move loop having seen it: under load the
    // release can overtake the last move. A person lets go once the window is there.
    if (arrived) Poll(arrived, 5s);
    SendButton(MOUSEEVENTF_LEFTUP, to);
    return true;
}

namespace {
// The keys whose scan code a real keyboard sends behind the 0xE0 prefix: the navigation block
// beside the letters, the right-hand modifiers and a few others. Without the flag a program
// sees the number pad's key of the same scan code (an arrow arrives as keypad 4, 6, 8 or 2).
bool IsExtendedKey(WORD vk) {
    switch (vk) {
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_INSERT:
        case VK_DELETE:
        case VK_RCONTROL:
        case VK_RMENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_APPS:
        case VK_DIVIDE:
        case VK_NUMLOCK:
            return true;
        default:
            return false;
    }
}
}  // namespace

void Key(WORD virtualKey, std::vector<WORD> modifiers) {
    std::vector<INPUT> inputs;
    auto key = [&](WORD vk, bool up) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
        in.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (IsExtendedKey(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
        inputs.push_back(in);
    };
    for (WORD m : modifiers) key(m, false);
    key(virtualKey, false);
    key(virtualKey, true);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) key(*it, true);
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

bool Wheel(POINT at, int notches, std::vector<WORD> modifiers) {
    if (!MoveTo(at)) return false;
    std::vector<INPUT> inputs;
    auto key = [&](WORD vk, bool up) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
        in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(in);
    };
    for (WORD m : modifiers) key(m, false);
    INPUT wheel{};
    wheel.type = INPUT_MOUSE;
    wheel.mi.dwFlags = MOUSEEVENTF_WHEEL;
    wheel.mi.mouseData = static_cast<DWORD>(notches * WHEEL_DELTA);
    inputs.push_back(wheel);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) key(*it, true);
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    return true;
}

void Type(const std::wstring& text) {
    std::vector<INPUT> inputs;
    for (wchar_t c : text)
        for (DWORD up : {DWORD{0}, DWORD{KEYEVENTF_KEYUP}}) {
            INPUT in{};
            in.type = INPUT_KEYBOARD;
            in.ki.wScan = c;
            in.ki.dwFlags = KEYEVENTF_UNICODE | up;
            inputs.push_back(in);
        }
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

POINT CentreOf(HWND w) {
    RECT r{};
    ::GetWindowRect(w, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

POINT ClientPoint(HWND w, int x, int y) {
    POINT p{x, y};
    ::ClientToScreen(w, &p);
    return p;
}

POINT CloseBoxOf(HWND w) {
    RECT r{};
    ::GetWindowRect(w, &r);
    POINT client{0, 0};
    ::ClientToScreen(w, &client);
    const int y = (r.top + client.y) / 2;
    int first = -1, last = -1;
    for (int x = r.left; x < r.right; ++x)
        if (::SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == HTCLOSE) {
            if (first < 0) first = x;
            last = x;
        }
    return {first < 0 ? r.right - 10 : (first + last) / 2, y};
}

namespace {
struct DroppedList {
    DWORD processId;
    HWND found;
};
BOOL CALLBACK FindDroppedList(HWND w, LPARAM lp) {
    auto* s = reinterpret_cast<DroppedList*>(lp);
    wchar_t cls[32] = {};
    ::GetClassNameW(w, cls, 32);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    if (pid == s->processId && ::IsWindowVisible(w) && std::wstring(cls) == L"ComboLBox") {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}
}  // namespace

namespace {
bool ChooseComboItemOnce(HWND combo, int index) {
    DroppedList s{0, nullptr};
    ::GetWindowThreadProcessId(combo, &s.processId);
    // The closed box's height, not the window's, which includes the list.
    RECT r{};
    ::GetWindowRect(combo, &r);
    const int selectionHeight =
        static_cast<int>(::SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
    auto dropped = [&] {
        s.found = nullptr;
        ::EnumWindows(FindDroppedList, reinterpret_cast<LPARAM>(&s));
        return s.found != nullptr;
    };
    const POINT box{(r.left + r.right) / 2, r.top + (selectionHeight + 6) / 2};
    if (!Click(box)) return false;
    // A click that Wine dropped under load leaves the box closed: one more, only while it is.
    if (!Poll(dropped, 5s) && !::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) && !Click(box)) return false;
    if (!Poll(dropped, 5s)) {
        std::fprintf(stderr, "ChooseComboItem: the list did not drop down\n");
        return false;
    }
    const int itemHeight = static_cast<int>(::SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
    const int top = static_cast<int>(::SendMessageW(s.found, LB_GETTOPINDEX, 0, 0));
    RECT list{};
    ::GetClientRect(s.found, &list);
    if (!Click(ClientPoint(s.found, list.right / 2, (index - top) * itemHeight + itemHeight / 2)))
        return false;
    if (Poll(
            [&] { return ::SendMessageW(combo, CB_GETCURSEL, 0, 0) == index && !::IsWindowVisible(s.found); },
            5s))
        return true;
    std::fprintf(stderr, "ChooseComboItem: item %d of %d px at top %d: selection %d, list %s\n", index,
                 itemHeight, top, static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0)),
                 ::IsWindowVisible(s.found) ? "still open" : "closed");
    return false;
}
}  // namespace

bool ChooseComboItem(HWND combo, int index) {
    // Under load Wine has been seen to put an older pointer position back between the move and
    // the press, so the click on the item lands outside the list and only closes it. Nothing is
    // chosen then; the person would simply open the list again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (ChooseComboItemOnce(combo, index)) return true;
        if (::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) ||
            ::SendMessageW(combo, CB_GETCURSEL, 0, 0) == index)
            break;
    }
    return ::SendMessageW(combo, CB_GETCURSEL, 0, 0) == index &&
           !::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0);
}

}  // namespace tivolen::testing::input
