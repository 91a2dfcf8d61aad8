/*
 * Places one content window inside a child window, either stretched over the client area without
 * bars or at its own size, shifted by a scroll offset. WM_SIZE realigns the content or recomputes
 * the bars, depending on aligned_, and scroll messages change offset_ in one direction. The
 * content's top-left corner sits at the negative of offset_, so a changed offset has to be
 * followed by moving the window. Call releaseContent before setContentSize, as an aligned box
 * stretches the content again on its next resize.
 */
#include "win/web/scroll_box.h"

#include <algorithm>

namespace tivolen::win {

ScrollBox::ScrollBox(HWND parent, int x, int y, int width, int height) {
    registerWindowClass(kClassName, 0, nullptr, nullptr, ::GetSysColorBrush(COLOR_BTNFACE));
    create(kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, x, y, width, height,
           parent);
}

void ScrollBox::setContent(HWND content) {
    content_ = content;
    if (aligned_)
        alignContent();
    else
        updateScrollBars();
}

void ScrollBox::alignContent() {
    aligned_ = true;
    // A leftover offset would shift the content again once it is released and given a size.
    offset_ = {0, 0};
    updating_ = true;
    ::ShowScrollBar(hwnd(), SB_BOTH, FALSE);
    updating_ = false;
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    if (content_)
        ::SetWindowPos(content_, nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

void ScrollBox::releaseContent() {
    // Only the flag changes: size, position and bars stay until setContentSize or the next
    // WM_SIZE.
    aligned_ = false;
}

void ScrollBox::setContentSize(int width, int height) {
    if (!content_) return;
    ::SetWindowPos(content_, nullptr, -offset_.x, -offset_.y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    updateScrollBars();
}

SIZE ScrollBox::contentSize() const {
    RECT r{};
    if (content_) ::GetWindowRect(content_, &r);
    return {r.right - r.left, r.bottom - r.top};
}

void ScrollBox::placeContent() {
    if (!content_) return;
    ::SetWindowPos(content_, nullptr, -offset_.x, -offset_.y, 0, 0,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
}

void ScrollBox::updateScrollBars() {
    // Setting a range can show or hide a bar, which resizes the client area and sends WM_SIZE back
    // here; updating_ stops that nested run.
    if (aligned_ || !content_ || updating_) return;
    updating_ = true;
    // Showing one bar narrows the client area and may call for the other; two rounds settle it.
    for (int round = 0; round < 2; ++round) {
        RECT client{};
        ::GetClientRect(hwnd(), &client);
        const SIZE size = contentSize();
        offset_.x =
            std::clamp(static_cast<int>(offset_.x), 0, std::max(0, static_cast<int>(size.cx - client.right)));
        offset_.y = std::clamp(static_cast<int>(offset_.y), 0,
                               std::max(0, static_cast<int>(size.cy - client.bottom)));
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
        // Ranges are inclusive: 1000 pixels of content in a 300-pixel client area give nMax 999
        // and nPage 300, so the last position is 999 - 300 + 1 = 700, the same limit as the clamp
        // above.
        si.nMax = std::max(0, static_cast<int>(size.cx) - 1);
        si.nPage = static_cast<UINT>(client.right);
        si.nPos = offset_.x;
        ::SetScrollInfo(hwnd(), SB_HORZ, &si, TRUE);
        si.nMax = std::max(0, static_cast<int>(size.cy) - 1);
        si.nPage = static_cast<UINT>(client.bottom);
        si.nPos = offset_.y;
        ::SetScrollInfo(hwnd(), SB_VERT, &si, TRUE);
    }
    placeContent();
    updating_ = false;
}

void ScrollBox::scroll(int bar, WORD request) {
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ::GetScrollInfo(hwnd(), bar, &si);
    const int line = 16;
    const int page = std::max(1, static_cast<int>(si.nPage));
    int pos = si.nPos;
    switch (request) {
        case SB_LINEUP:
            pos -= line;
            break;
        case SB_LINEDOWN:
            pos += line;
            break;
        case SB_PAGEUP:
            pos -= page;
            break;
        case SB_PAGEDOWN:
            pos += page;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            // nTrackPos holds the full 32-bit position; the message itself carries only 16 bits.
            pos = si.nTrackPos;
            break;
        case SB_TOP:
            pos = si.nMin;
            break;
        case SB_BOTTOM:
            pos = si.nMax;
            break;
        default:
            return;
    }
    // SB_BOTTOM asks for nMax, which lies past the last position that still fills a page; the
    // clamp pulls it back.
    pos = std::clamp(pos, si.nMin, std::max(si.nMin, si.nMax - page + 1));
    si.fMask = SIF_POS;
    si.nPos = pos;
    ::SetScrollInfo(hwnd(), bar, &si, TRUE);
    (bar == SB_HORZ ? offset_.x : offset_.y) = pos;
    placeContent();
}

LRESULT ScrollBox::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            if (aligned_)
                alignContent();
            else
                updateScrollBars();
            return 0;
        case WM_HSCROLL:
            scroll(SB_HORZ, LOWORD(wParam));
            return 0;
        case WM_VSCROLL:
            scroll(SB_VERT, LOWORD(wParam));
            return 0;
        default:
            break;
    }
    return defaultHandling(message, wParam, lParam);
}

}  // namespace tivolen::win
