#pragma once
// A child window holding one content window. Normally the content fills it (it is "aligned to
// the client area"); released from that alignment, the content keeps whatever size it is given
// and the box shows scroll bars to reach the parts that do not fit. The full-page render uses
// this to grow the browser control to the page's size for a moment.
#include <windows.h>

#include "win/common/window.h"

namespace tivolen::win {

class ScrollBox : public Window {
public:
    static constexpr const wchar_t* kClassName = L"TivolenScrollBox";

    ScrollBox(HWND parent, int x, int y, int width, int height);

    void setContent(HWND content);
    HWND content() const { return content_; }

    // Aligned: the content fills the client area (no scroll bars) and follows its size.
    void alignContent();
    // Released: the content keeps its own size from now on.
    void releaseContent();
    bool contentAligned() const { return aligned_; }
    // Gives the released content a size; the scroll bars follow.
    void setContentSize(int width, int height);
    SIZE contentSize() const;

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void updateScrollBars();
    void scroll(int bar, WORD request);
    void placeContent();

    HWND content_ = nullptr;
    bool aligned_ = true;
    bool updating_ = false;
    POINT offset_{0, 0};
};

}  // namespace tivolen::win
