// The size dialog TAreaDialogFrm "영역범위" with a real region frame: its window and fields,
// the key filter, stepping and clamping, and the modal run a press on the size label starts.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "support/capture_windows.h"
#include "win/capture/area_dialog.h"
#include "win/capture/area_frame.h"

using namespace tivolen;
using namespace capture_test;
using win::AreaDialog;
using win::AreaFrame;

namespace {

// Drives a live dialog by sending window messages to its fields, spin buttons and OK button, then
// reads the results back from control text, window rectangles and the frame's label. Most tests
// work on the hidden dialog directly. The modal ones go through pressLabelThen, which stores a
// step in g_insideModal and arms a thread timer before pressing the frame's label. The modal loop
// dispatches that timer, so the step runs while the dialog is open and has to close it, after
// which the press returns and the frame can be checked.
SIZE SizeOf(const RECT& r) {
    return {r.right - r.left, r.bottom - r.top};
}

// What runs inside the dialog's modal loop: a thread timer's callback, dispatched by that loop.
std::function<void()> g_insideModal;
// The timer belongs to no window, so it is identified only by the id passed in, and it has to be
// killed here because Windows timers repeat until killed.
void CALLBACK RunInsideModal(HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    // The slot is emptied before the step runs, so a second tick arriving while the step itself
    // dispatches messages finds nothing to run.
    if (auto step = std::exchange(g_insideModal, nullptr)) step();
}

class AreaDialogTest : public ::testing::Test {
protected:
    // The step is dropped before pumping. A leftover timer message would otherwise call a lambda
    // holding references to locals of a test body that has already returned.
    void TearDown() override {
        g_insideModal = nullptr;
        Pump();
    }
    // Runs `step` once the modal loop runs, then presses the size label with `button`.
    void pressLabelThen(UINT button, std::function<void()> step) {
        // The step must be stored and the timer armed before the press, because SendMessageW does
        // not return until the modal run has ended. That also keeps the locals captured by
        // reference alive while the step runs.
        g_insideModal = std::move(step);
        ::SetTimer(nullptr, 0, 30, &RunInsideModal);
        ::SendMessageW(frame.labelWindow(), button, 0, MAKELPARAM(2, 2));
    }
    // Puts the caret behind the text before sending the character. Setting the text leaves the
    // caret at the front, where typing 5 into 12 would give 512 instead of 125.
    void type(HWND field, const std::wstring& text, wchar_t ch) {
        ::SetWindowTextW(field, text.c_str());
        ::SendMessageW(field, EM_SETSEL, text.size(), text.size());
        ::SendMessageW(field, WM_CHAR, ch, 1);
    }
    // Declared before the dialog, which is built from it, so the frame is constructed first and
    // destroyed last.
    AreaFrame frame;
    AreaDialog dialog{frame};
};

}  // namespace

TEST_F(AreaDialogTest, IsAHiddenTopmostWindowOwnedByTheFrame) {
    EXPECT_EQ(ClassOf(dialog.hwnd()), L"TAreaDialogFrm");
    EXPECT_EQ(TextOf(dialog.hwnd()), L"영역범위");
    EXPECT_FALSE(::IsWindowVisible(dialog.hwnd()));
    EXPECT_EQ(::GetWindow(dialog.hwnd(), GW_OWNER), frame.hwnd());
    const LONG_PTR style = ::GetWindowLongPtrW(dialog.hwnd(), GWL_STYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_FALSE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(::GetWindowLongPtrW(dialog.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    // A client rectangle starts at 0, 0, so its right and bottom are the client width and height.
    RECT client{};
    ::GetClientRect(dialog.hwnd(), &client);
    EXPECT_EQ(client.right, 108);
    EXPECT_EQ(client.bottom, 107);
}

TEST_F(AreaDialogTest, FieldsAndButtonSitWhereTheyShould) {
    const RECT edit1 = RectInParent(dialog.widthField());
    const RECT edit2 = RectInParent(dialog.heightField());
    const RECT button = RectInParent(dialog.okButton());
    EXPECT_EQ(edit1.left, 40);
    EXPECT_EQ(edit1.top, 8);
    EXPECT_EQ(edit2.left, 40);
    EXPECT_EQ(edit2.top, 32);
    EXPECT_EQ(button.left, 8);
    EXPECT_EQ(button.top, 72);
    EXPECT_EQ(button.right - button.left, 89);
    EXPECT_EQ(button.bottom - button.top, 25);
    EXPECT_EQ(TextOf(dialog.okButton()), L"확인");
    // The labels are found by their captions among the direct children. The count matters because
    // a caption that matched nothing would skip its position checks without failing.
    int labels = 0;
    for (HWND child = ::GetWindow(dialog.hwnd(), GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (TextOf(child) == L"가로 :") {
            const RECT r = RectInParent(child);
            EXPECT_EQ(r.left, 8);
            EXPECT_EQ(r.top, 8);
            ++labels;
        } else if (TextOf(child) == L"세로 :") {
            const RECT r = RectInParent(child);
            EXPECT_EQ(r.left, 8);
            EXPECT_EQ(r.top, 32);
            ++labels;
        }
    }
    EXPECT_EQ(labels, 2);
}

// The minimums agree with the smallest frame: 72 x 29 outside less 12 and 28 for the border leaves
// 60 x 1 inside.
TEST_F(AreaDialogTest, LimitsAreTheScreenTakenAtCreation) {
    EXPECT_EQ(dialog.widthLimits().minimum, 60);
    EXPECT_EQ(dialog.widthLimits().maximum, ::GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(dialog.heightLimits().minimum, 1);
    EXPECT_EQ(dialog.heightLimits().maximum, ::GetSystemMetrics(SM_CYSCREEN));
}

TEST_F(AreaDialogTest, TypingRefusesLettersAndEnter) {
    type(dialog.widthField(), L"12", L'a');
    EXPECT_EQ(TextOf(dialog.widthField()), L"12");
    type(dialog.widthField(), L"12", L' ');
    EXPECT_EQ(TextOf(dialog.widthField()), L"12");
    type(dialog.widthField(), L"12", L'\r');
    EXPECT_EQ(TextOf(dialog.widthField()), L"12");
    type(dialog.widthField(), L"12", L'5');
    EXPECT_EQ(TextOf(dialog.widthField()), L"125");
    // A sign is accepted into an empty field, so the text need not be a complete number while it
    // is being typed.
    type(dialog.heightField(), L"", L'-');
    EXPECT_EQ(TextOf(dialog.heightField()), L"-");
    type(dialog.heightField(), L"", L'+');
    EXPECT_EQ(TextOf(dialog.heightField()), L"+");
    // Backspace also arrives as WM_CHAR, so the filter has to let this control character through
    // or the field could not be corrected.
    type(dialog.heightField(), L"7", L'\b');
    EXPECT_EQ(TextOf(dialog.heightField()), L"");
}

TEST_F(AreaDialogTest, UpAndDownKeysStepWithinTheLimits) {
    const int maxWidth = ::GetSystemMetrics(SM_CXSCREEN);
    ::SetWindowTextW(dialog.widthField(), std::to_wstring(maxWidth).c_str());
    ::SendMessageW(dialog.widthField(), WM_KEYDOWN, VK_UP, 1);
    // At the upper limit a step up leaves the text as it is, and the step down that follows gives
    // one less than the limit.
    EXPECT_EQ(TextOf(dialog.widthField()), std::to_wstring(maxWidth));
    ::SendMessageW(dialog.widthField(), WM_KEYDOWN, VK_DOWN, 1);
    EXPECT_EQ(TextOf(dialog.widthField()), std::to_wstring(maxWidth - 1));
    ::SetWindowTextW(dialog.heightField(), L"1");
    ::SendMessageW(dialog.heightField(), WM_KEYDOWN, VK_DOWN, 1);
    EXPECT_EQ(TextOf(dialog.heightField()), L"1");
    ::SetWindowTextW(dialog.heightField(), L"x");
    ::SendMessageW(dialog.heightField(), WM_KEYDOWN, VK_UP, 1);
    // Text that is not a number steps as if the field held the minimum height: 1 plus 1 gives 2.
    EXPECT_EQ(TextOf(dialog.heightField()), L"2");
}

// Sends the notification a spin button gives its parent before it moves. The nonzero answer stops
// the control from changing its own position, so the number in the field is what counts.
TEST_F(AreaDialogTest, ArrowButtonsStepTheirField) {
    ::SetWindowTextW(dialog.widthField(), L"100");
    NMUPDOWN change{};
    change.hdr.hwndFrom = ::GetDlgItem(dialog.hwnd(), AreaDialog::kIdSpin1);
    change.hdr.idFrom = AreaDialog::kIdSpin1;
    change.hdr.code = UDN_DELTAPOS;
    change.iDelta = 1;
    EXPECT_TRUE(
        ::SendMessageW(dialog.hwnd(), WM_NOTIFY, AreaDialog::kIdSpin1, reinterpret_cast<LPARAM>(&change)));
    EXPECT_EQ(TextOf(dialog.widthField()), L"101");
    // Two steps down from 101 give 99, which shows that each notification starts from the current
    // text of the field.
    change.iDelta = -1;
    ::SendMessageW(dialog.hwnd(), WM_NOTIFY, AreaDialog::kIdSpin1, reinterpret_cast<LPARAM>(&change));
    ::SendMessageW(dialog.hwnd(), WM_NOTIFY, AreaDialog::kIdSpin1, reinterpret_cast<LPARAM>(&change));
    EXPECT_EQ(TextOf(dialog.widthField()), L"99");
    ::SetWindowTextW(dialog.heightField(), L"5");
    // The same structure now names the second spin button. The delta is still -1, so the height
    // goes from 5 to 4 while the width must stay at 99.
    change.hdr.hwndFrom = ::GetDlgItem(dialog.hwnd(), AreaDialog::kIdSpin2);
    change.hdr.idFrom = AreaDialog::kIdSpin2;
    ::SendMessageW(dialog.hwnd(), WM_NOTIFY, AreaDialog::kIdSpin2, reinterpret_cast<LPARAM>(&change));
    EXPECT_EQ(TextOf(dialog.heightField()), L"4");
    EXPECT_EQ(TextOf(dialog.widthField()), L"99");
}

// Here the control produces its own notifications. A press 2 pixels from the top hits the up arrow
// and one 2 pixels from the bottom hits the down arrow. Each press is released at once so that
// auto-repeat adds no further steps.
TEST_F(AreaDialogTest, ClickingTheRealArrowsStepsTheField) {
    const HWND spin = ::GetDlgItem(dialog.hwnd(), AreaDialog::kIdSpin2);
    RECT r{};
    ::GetClientRect(spin, &r);
    ::SetWindowTextW(dialog.heightField(), L"300");
    ::SendMessageW(spin, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.right / 2, 2));
    ::SendMessageW(spin, WM_LBUTTONUP, 0, MAKELPARAM(r.right / 2, 2));
    EXPECT_EQ(TextOf(dialog.heightField()), L"301");
    ::SendMessageW(spin, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.right / 2, r.bottom - 2));
    ::SendMessageW(spin, WM_LBUTTONUP, 0, MAKELPARAM(r.right / 2, r.bottom - 2));
    EXPECT_EQ(TextOf(dialog.heightField()), L"300");
    Pump();
}

// WM_KILLFOCUS is sent directly, so no real focus change is needed. Too small a value rises to the
// minimum, too large a one falls to the screen height, and 250 within the limits stays untouched.
TEST_F(AreaDialogTest, LeavingAFieldClampsIt) {
    ::SetWindowTextW(dialog.widthField(), L"10");
    ::SendMessageW(dialog.widthField(), WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(TextOf(dialog.widthField()), L"60");
    ::SetWindowTextW(dialog.heightField(), L"99999");
    ::SendMessageW(dialog.heightField(), WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(TextOf(dialog.heightField()), std::to_wstring(::GetSystemMetrics(SM_CYSCREEN)));
    ::SetWindowTextW(dialog.heightField(), L"250");
    ::SendMessageW(dialog.heightField(), WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(TextOf(dialog.heightField()), L"250");
}

TEST_F(AreaDialogTest, LabelPressOpensModallyAndOkSetsTheExactInnerSize) {
    frame.showFrame();
    bool sawModal = false;
    pressLabelThen(WM_LBUTTONDOWN, [&] {
        // These states exist only during the modal run, so they are recorded here and checked
        // after the press returns. A modal dialog keeps its owner disabled until it ends.
        sawModal = dialog.isModal() && ::IsWindowVisible(dialog.hwnd()) && !::IsWindowEnabled(frame.hwnd());
        // Opening fills the fields from the frame's present inner size: 473 - 12 = 461 and 421 -
        // 28 = 393.
        EXPECT_EQ(TextOf(dialog.widthField()), L"461");
        EXPECT_EQ(TextOf(dialog.heightField()), L"393");
        ::SetWindowTextW(dialog.widthField(), L"200");
        ::SetWindowTextW(dialog.heightField(), L"150");
        ::SendMessageW(dialog.okButton(), BM_CLICK, 0, 0);
    });
    EXPECT_TRUE(sawModal);
    EXPECT_FALSE(dialog.isModal());
    EXPECT_FALSE(::IsWindowVisible(dialog.hwnd()));
    EXPECT_TRUE(::IsWindowEnabled(frame.hwnd()));
    // The entered numbers are the inner size, so the window grows by the border: 200 + 12 = 212
    // and 150 + 28 = 178.
    const SIZE size = SizeOf(frame.outerRect());
    EXPECT_EQ(size.cx, 212);
    EXPECT_EQ(size.cy, 178);
    EXPECT_EQ(frame.labelText(), L"200 x 150");
    frame.closeFrame();
}

TEST_F(AreaDialogTest, AnyMouseButtonOnTheLabelOpensIt) {
    // Both rounds use the same dialog, so the second also shows that it opens again after being
    // closed. The step must close it, or the press would never return.
    for (UINT button : {WM_RBUTTONDOWN, WM_MBUTTONDOWN}) {
        bool opened = false;
        pressLabelThen(button, [&] {
            opened = dialog.isModal();
            ::SendMessageW(dialog.hwnd(), WM_CLOSE, 0, 0);
        });
        EXPECT_TRUE(opened);
    }
}

// The height is clamped by an explicit focus loss, while the width still holds 10 in the focused
// field when OK is clicked. OK must therefore apply 60, not 10, giving an outer size of 60 + 12 =
// 72 by 1 + 28 = 29.
TEST_F(AreaDialogTest, OkClampsTheFocusedFieldFirst) {
    frame.showFrame();
    pressLabelThen(WM_LBUTTONDOWN, [&] {
        ::SetFocus(dialog.widthField());
        ::SetWindowTextW(dialog.widthField(), L"10");
        ::SetWindowTextW(dialog.heightField(), L"0");
        ::SendMessageW(dialog.heightField(), WM_KILLFOCUS, 0, 0);
        ::SendMessageW(dialog.okButton(), BM_CLICK, 0, 0);
    });
    const SIZE size = SizeOf(frame.outerRect());
    EXPECT_EQ(size.cx, 72);
    EXPECT_EQ(size.cy, 29);
    EXPECT_EQ(frame.labelText(), L"60 x 1");
    frame.closeFrame();
}

// Covers the window's close message and the cancel command. Had the typed 300 been applied, the
// frame would be 312 wide instead of 473.
TEST_F(AreaDialogTest, ClosingAnyOtherWayChangesNothing) {
    pressLabelThen(WM_LBUTTONDOWN, [&] {
        ::SetWindowTextW(dialog.widthField(), L"300");
        ::SendMessageW(dialog.hwnd(), WM_CLOSE, 0, 0);
    });
    SIZE size = SizeOf(frame.outerRect());
    EXPECT_EQ(size.cx, 473);
    EXPECT_EQ(size.cy, 421);
    pressLabelThen(WM_LBUTTONDOWN, [&] {
        ::SetWindowTextW(dialog.widthField(), L"300");
        ::SendMessageW(dialog.hwnd(), WM_COMMAND, IDCANCEL, 0);
    });
    size = SizeOf(frame.outerRect());
    EXPECT_EQ(size.cx, 473);
}

TEST_F(AreaDialogTest, IsCentredTheFirstTimeItIsShown) {
    // Filled inside the modal run and checked afterwards. It is the whole window rectangle,
    // caption and border included, that is centred, not the client area.
    RECT r{};
    pressLabelThen(WM_LBUTTONDOWN, [&] {
        ::GetWindowRect(dialog.hwnd(), &r);
        ::SendMessageW(dialog.hwnd(), WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(r.left, (::GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2);
    EXPECT_EQ(r.top, (::GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2);
}
