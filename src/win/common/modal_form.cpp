#include "win/common/modal_form.h"

namespace tivolen::win {

ModalForm::~ModalForm() {
    if (modal_) closeForm(false);
}

bool ModalForm::runForm(HWND focus) {
    if (modal_) return false;
    modal_ = true;
    accepted_ = false;
    runModal(focus, modal_);
    modal_ = false;
    return accepted_;
}

void ModalForm::closeForm(bool accepted) {
    if (!modal_) {
        ::ShowWindow(hwnd(), SW_HIDE);
        return;
    }
    accepted_ = accepted;
    modal_ = false;
    // Wakes the modal loop when this was called from outside a message it dispatched.
    ::PostMessageW(hwnd(), WM_NULL, 0, 0);
}

std::optional<LRESULT> ModalForm::formMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            closeForm(false);
            return 0;
        case WM_DPICHANGED:
            // The size is the form's own layout at the new resolution; only the place is taken.
            moveToSuggestedRect(lParam);
            layout();
            return 0;
        case WM_CTLCOLORSTATIC: {
            const HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
        }
        default:
            return std::nullopt;
    }
}

}  // namespace tivolen::win
