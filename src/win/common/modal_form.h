#pragma once
// A small form that the program runs modally with its own loop (Window::runModal): the size
// dialog of the region frame, the server dialog. What every such form does alike lives here:
// the outcome of the loop, the close box and Esc that close without accepting, a change of
// resolution that moves the form to the suggested place and lays it out again, and static
// controls painted on the button face.
#include <windows.h>

#include <optional>

#include "win/common/window.h"

namespace tivolen::win {

class ModalForm : public Window {
public:
    ~ModalForm() override;
    bool isModal() const { return modal_; }

protected:
    // Runs the form modally with the focus in `focus`; true when it was closed by accepting.
    // False at once when it already runs.
    bool runForm(HWND focus);
    // Closes the form: ends the modal loop with this outcome, or, when it is not running
    // modally, just hides it.
    void closeForm(bool accepted);
    // Places the controls at the window's resolution.
    virtual void layout() = 0;
    // The answer to the messages every form handles alike; nothing for the rest.
    std::optional<LRESULT> formMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
    bool modal_ = false;
    bool accepted_ = false;
};

}  // namespace tivolen::win
