#pragma once
// A person's mouse and keyboard for the tests: every action goes through SendInput, so it
// takes the path real input takes (the system's input queue, hit testing, capture, activation,
// menus' modal loops) to whichever window lies under the pointer on the test run's desktop.
// Coordinates are screen pixels, read by the caller from the windows themselves, on any monitor.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace tivolen::testing::input {

// Moves the pointer and waits until the system reports it there. False when it never arrived.
bool MoveTo(POINT at);

// Left button down and up at a point.
bool Click(POINT at);
bool RightClick(POINT at);
bool DoubleClick(POINT at);

// The two halves of a click, for presses that end somewhere else.
bool Press(POINT at);
bool Release(POINT at);

// Presses at `from`, moves to `to` in steps with the button held, and releases there once
// `arrived` holds (or after 5 s), as a person lets go when the thing dragged is in place.
bool Drag(POINT from, POINT to, const std::function<bool()>& arrived = {}, int steps = 8);

// Presses and releases a key, holding the modifiers (VK_CONTROL, VK_SHIFT, VK_MENU) around it.
// Keys a real keyboard marks as extended (arrows, Home/End, Insert/Delete, Page Up/Down, the
// right Ctrl and Alt...) carry the mark here too.
void Key(WORD virtualKey, std::vector<WORD> modifiers = {});

// Turns the wheel by `notches` (positive: away from the user) with the pointer at `at`, holding
// the modifiers around it.
bool Wheel(POINT at, int notches, std::vector<WORD> modifiers = {});

// Types the text as characters, whatever the keyboard layout.
void Type(const std::wstring& text);

// A window's centre, or a point of its client area, on the screen.
POINT CentreOf(HWND w);
POINT ClientPoint(HWND w, int x, int y);

// The middle of a window's title-bar close box, found by asking the window what lies where.
POINT CloseBoxOf(HWND w);

// Opens a drop-down list with a click and clicks the item at `index` in the list that drops
// down. False when the list did not open or the choice did not take.
bool ChooseComboItem(HWND combo, int index);

}  // namespace tivolen::testing::input
