#pragma once
// TAreaDialogFrm "영역범위": two spin fields for the inner width and height of the region frame
// and "확인", opened modally by a press on the frame's size label. The field rules (value,
// limits, key filter, clamping) are the core's (core/capture/region_frame.h).
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include <string>

#include "core/capture/region_frame.h"
#include "win/common/handle.h"
#include "win/common/modal_form.h"

namespace tivolen::win {

class AreaFrame;

class AreaDialog : public ModalForm {
public:
    static constexpr const wchar_t* kClassName = L"TAreaDialogFrm";
    static constexpr int kIdButton1 = IDOK;  // so Enter on the focused button and IsDialogMessage agree
    static constexpr int kIdEdit1 = 101;
    static constexpr int kIdEdit2 = 102;
    static constexpr int kIdSpin1 = 111;
    static constexpr int kIdSpin2 = 112;

    // Created hidden and owned by the frame (so it has no taskbar button of its own and stays
    // above it). The fields' maxima are the primary screen's size now; they never change after.
    // Takes over the frame's onLabelPressed.
    explicit AreaDialog(AreaFrame& frame);
    ~AreaDialog() override;

    // What a press on the size label does: the fields get the frame's inner size, then the
    // dialog runs modally. True when "확인" applied the fields.
    bool openFromLabel();
    // Runs the dialog modally: every other window of this thread is disabled until it closes.
    bool showModal();
    // Fills the fields as decimal text.
    void fill(int innerWidth, int innerHeight);

    HWND widthField() const { return edit1_; }
    HWND heightField() const { return edit2_; }
    HWND okButton() const { return button1_; }
    const capture::SpinLimits& widthLimits() const { return widthLimits_; }
    const capture::SpinLimits& heightLimits() const { return heightLimits_; }
    int widthValue() const;
    int heightValue() const;

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Button1Click();
    void createControls();
    void layout() override;
    void onSpin(const NMUPDOWN& change);
    static LRESULT CALLBACK fieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                      DWORD_PTR self);
    LRESULT fieldMessage(HWND field, UINT message, WPARAM wParam, LPARAM lParam);
    const capture::SpinLimits& limitsOf(HWND field) const;
    void stepField(HWND field, int delta);

    AreaFrame& frame_;
    capture::SpinLimits widthLimits_;
    capture::SpinLimits heightLimits_;
    char32_t decimalSeparator_ = U'.';
    HWND label1_ = nullptr;
    HWND label2_ = nullptr;
    HWND edit1_ = nullptr;
    HWND edit2_ = nullptr;
    HWND spin1_ = nullptr;
    HWND spin2_ = nullptr;
    HWND button1_ = nullptr;
    FontHandle font_;
};

}  // namespace tivolen::win
