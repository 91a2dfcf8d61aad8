#include "win/edit/editor_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <imm.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "core/edit/flatten.h"
#include "core/failure.h"
#include "win/app/app_ui.h"
#include "win/common/text.h"
#include "win/edit/picture_bitmap.h"
#include "win/image/captured_images.h"
#include "win/output/clipboard.h"

namespace tivolen::win {

namespace {

constexpr std::array<const wchar_t*, kEditorToolCount> kToolLabels{
    L"선택",   L"화살표", L"선",   L"사각형", L"타원",     L"펜",
    L"형광펜", L"글자",   L"번호", L"가리기", L"모자이크", L"자르기",
};
constexpr std::array<const wchar_t*, kEditorToolCount> kToolTips{
    L"선택 (V): 그린 것을 골라 옮기고 크기를 바꿉니다 (Del 지우기, Ctrl+] 앞으로, Ctrl+[ 뒤로)",
    L"화살표 (A)",
    L"선 (L)",
    L"사각형 (R)",
    L"타원 (E)",
    L"펜 (P)",
    L"형광펜 (H)",
    L"글자 (T): 누른 곳에 글자를 씁니다",
    L"번호 (N): 1, 2, 3… 차례 번호",
    L"가리기 (B): 불투명한 상자로 가립니다",
    L"모자이크 (M): 둘레의 색으로 덮어 가립니다",
    L"자르기 (C): 영역을 끌고 Enter",
};
constexpr std::array<const wchar_t*, 8> kColorNames{
    L"빨강", L"주황", L"노랑", L"초록", L"파랑", L"보라", L"검정", L"흰색",
};
constexpr std::array<const wchar_t*, 3> kWidthLabels{L"가는 선", L"중간 선", L"굵은 선"};
constexpr std::array<const wchar_t*, 3> kSizeLabels{L"작은 글자", L"중간 글자", L"큰 글자"};

// Tool bar metrics at 96 dpi.
constexpr int kRowHeight = 30;
constexpr int kButtonHeight = 24;
constexpr int kGap = 4;
constexpr int kToolWidth = 52;
constexpr int kSwatchWidth = 24;
constexpr int kSmallWidth = 56;
constexpr int kActionWidth = 50;
constexpr int kPinWidth = 86;
// The first row: the tools, then "완료" and "복사" at a little distance; "화면에 고정" ends the
// second row, so the bar fits an 800-pixel screen.
constexpr int kToolBarWidth =
    kGap + kEditorToolCount * (kToolWidth + 2) + 3 * kGap + 2 * (kActionWidth + 2) + kGap;

constexpr double kMinZoom = 0.05;
constexpr double kMaxZoom = 16.0;
constexpr double kZoomStep = 1.25;

// The most a repaint buffers at once.
constexpr std::size_t kPaintBandBytes = 4u << 20;

// A handle's square on screen, whatever the zoom, at 96 dpi.
constexpr int kHandleSize = 8;

COLORREF Ref(edit::Color c) {
    return RGB(c.r, c.g, c.b);
}

bool KeyDown(int vk) {
    return (::GetKeyState(vk) & 0x8000) != 0;
}

// The input method's part of user32's world lives in imm32, which the program does not link:
// found at run time, so an installation without it simply types without composition.
struct InputMethod {
    using GetContext = HIMC(WINAPI*)(HWND);
    using ReleaseContext = BOOL(WINAPI*)(HWND, HIMC);
    using GetCompositionString = LONG(WINAPI*)(HIMC, DWORD, LPVOID, DWORD);
    using SetCompositionWindow = BOOL(WINAPI*)(HIMC, LPCOMPOSITIONFORM);

    InputMethod() : module(::LoadLibraryExW(L"imm32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        if (!module) return;
        getContext = Find<GetContext>("ImmGetContext");
        releaseContext = Find<ReleaseContext>("ImmReleaseContext");
        getString = Find<GetCompositionString>("ImmGetCompositionStringW");
        setWindow = Find<SetCompositionWindow>("ImmSetCompositionWindow");
    }
    bool usable() const { return getContext && releaseContext && getString; }

    std::wstring read(HWND w, DWORD which) const {
        std::wstring text;
        if (!usable()) return text;
        HIMC context = getContext(w);
        if (!context) return text;
        const LONG bytes = getString(context, which, nullptr, 0);
        if (bytes > 0) {
            text.resize(static_cast<std::size_t>(bytes) / sizeof(wchar_t));
            getString(context, which, text.data(), static_cast<DWORD>(bytes));
        }
        releaseContext(w, context);
        return text;
    }
    void place(HWND w, POINT at) const {
        if (!usable() || !setWindow) return;
        HIMC context = getContext(w);
        if (!context) return;
        COMPOSITIONFORM form{};
        form.dwStyle = CFS_POINT;
        form.ptCurrentPos = at;
        setWindow(context, &form);
        releaseContext(w, context);
    }

    template <class Fn>
    Fn Find(const char* name) {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module.get(), name)));
    }

    ModuleHandle module;
    GetContext getContext = nullptr;
    ReleaseContext releaseContext = nullptr;
    GetCompositionString getString = nullptr;
    SetCompositionWindow setWindow = nullptr;
};

std::wstring ClipboardText(HWND owner) {
    std::wstring text;
    if (!::IsClipboardFormatAvailable(CF_UNICODETEXT) || !::OpenClipboard(owner)) return text;
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const wchar_t*>(::GlobalLock(data))) {
            text = p;
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

}  // namespace

// ---- the picture view ---------------------------------------------------------------------------

class EditorCanvas : public Window {
public:
    static constexpr const wchar_t* kClassName = L"TEditCanvas";

    EditorCanvas(EditorWindow& frame, image::PixelBuffer picture, const GdiTextRasterizer& text)
        : frame_(frame), editor_(std::move(picture), &text), text_(text) {
        registerWindowClass(kClassName, CS_DBLCLKS, nullptr, nullptr, nullptr);
        Window::create(kClassName, L"", WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | WS_CLIPSIBLINGS,
                       WS_EX_CLIENTEDGE, 0, 0, 10, 10, frame.hwnd());
        ::SetWindowLongPtrW(hwnd(), GWLP_ID, kEditorCanvas);
        rebuild();
    }

    edit::Editor& editor() { return editor_; }
    double zoom() const { return zoom_; }

    // Runs an edit and shows what it changed.
    template <class Edit>
    void edit(Edit&& change) {
        apply(change());
    }
    // Ends typing, so what is delivered or undone is what the user sees.
    void finishTyping() {
        if (editor_.editingText() != edit::kNoObject) apply(editor_.commitText());
    }

    void setZoom(double zoom, POINT anchor) {
        zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
        if (zoom == zoom_) return;
        // The picture pixel under the anchor stays under it.
        const double px = (anchor.x + scrollX_) / zoom_;
        const double py = (anchor.y + scrollY_) / zoom_;
        zoom_ = zoom;
        scrollX_ = static_cast<int>(std::lround(px * zoom_)) - anchor.x;
        scrollY_ = static_cast<int>(std::lround(py * zoom_)) - anchor.y;
        editor_.setSlop(std::max(1, static_cast<int>(std::lround(edit::Editor::kDefaultSlop / zoom_))));
        updateScrollBars();
        invalidate();
        overlay_ = overlayRect();
        frame_.syncToolBar();
    }
    void zoomToFit() {
        RECT client{};
        ::GetClientRect(hwnd(), &client);
        const EdgeRect c = editor_.document().canvas();
        const int w = c.right - c.left, h = c.bottom - c.top;
        if (w <= 0 || h <= 0 || client.right <= 0 || client.bottom <= 0) return;
        const double fit =
            std::min(static_cast<double>(client.right) / w, static_cast<double>(client.bottom) / h);
        setZoom(fit, {0, 0});
        scrollX_ = scrollY_ = 0;
        updateScrollBars();
        invalidate();
    }

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case WM_PAINT:
                FormPaint();
                return 0;
            case WM_ERASEBKGND:
                return 1;
            case WM_SIZE:
                updateScrollBars();
                return 0;
            case WM_HSCROLL:
                scrollBy(scrollDelta(SB_HORZ, LOWORD(wParam)), 0);
                return 0;
            case WM_VSCROLL:
                scrollBy(0, scrollDelta(SB_VERT, LOWORD(wParam)));
                return 0;
            case WM_MOUSEWHEEL: {
                const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
                if (GET_KEYSTATE_WPARAM(wParam) & MK_CONTROL) {
                    POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                    ::ScreenToClient(hwnd(), &at);
                    // Whole notches only; a fine-grained wheel's parts add up to them.
                    zoomWheel_ += delta;
                    const int notches = zoomWheel_ / WHEEL_DELTA;
                    zoomWheel_ -= notches * WHEEL_DELTA;
                    if (notches != 0) setZoom(zoom_ * std::pow(kZoomStep, notches), at);
                } else if (GET_KEYSTATE_WPARAM(wParam) & MK_SHIFT) {
                    scrollBy(-delta * scaled(48) / WHEEL_DELTA, 0);
                } else {
                    scrollBy(0, -delta * scaled(48) / WHEEL_DELTA);
                }
                return 0;
            }
            case WM_LBUTTONDOWN:
                ::SetFocus(hwnd());
                ::SetCapture(hwnd());
                edit([&] { return editor_.pointerDown(pictureAt(lParam), modifiers()); });
                return 0;
            case WM_LBUTTONDBLCLK:
                // The second press of a double click: with the select tool, a text is typed into
                // again; any other tool takes it as a press of its own.
                if (editor_.tool() == edit::Tool::Select) {
                    const int slop =
                        std::max(1, static_cast<int>(std::lround(edit::Editor::kDefaultSlop / zoom_)));
                    const edit::ObjectId hit = edit::HitObject(editor_.document(), pictureAt(lParam), slop);
                    if (hit != edit::kNoObject) {
                        edit([&] { return editor_.editText(hit); });
                        return 0;
                    }
                }
                ::SetFocus(hwnd());
                ::SetCapture(hwnd());
                edit([&] { return editor_.pointerDown(pictureAt(lParam), modifiers()); });
                return 0;
            case WM_MOUSEMOVE:
                if (editor_.dragging())
                    edit([&] { return editor_.pointerMove(pictureAt(lParam), modifiers()); });
                return 0;
            case WM_LBUTTONUP:
                if (editor_.dragging())
                    edit([&] { return editor_.pointerUp(pictureAt(lParam), modifiers()); });
                if (::GetCapture() == hwnd()) ::ReleaseCapture();
                return 0;
            case WM_CAPTURECHANGED:
                if (editor_.dragging()) edit([&] { return editor_.cancelDrag(); });
                return 0;
            case WM_CONTEXTMENU:
                onContextMenu({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                return 0;
            case WM_SETCURSOR:
                if (LOWORD(lParam) == HTCLIENT) {
                    ::SetCursor(cursorHere());
                    return TRUE;
                }
                break;
            case WM_GETDLGCODE:
                return DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_WANTARROWS;
            case WM_KEYDOWN:
                onKeyDown(static_cast<UINT>(wParam));
                return 0;
            case WM_CHAR:
                onChar(static_cast<wchar_t>(wParam));
                return 0;
            case WM_IME_STARTCOMPOSITION:
                // Composition is drawn in place, inside the text, when we can read it.
                if (ime_.usable() && editor_.editingText() != edit::kNoObject) return 0;
                break;
            case WM_IME_COMPOSITION:
                if (ime_.usable() && editor_.editingText() != edit::kNoObject) {
                    onComposition(lParam);
                    return 0;
                }
                break;
            case WM_IME_ENDCOMPOSITION:
                if (!composition_.empty()) {
                    composition_.clear();
                    showTyping();
                }
                break;
            case WM_SETFOCUS:
                placeCaret();
                return 0;
            case WM_KILLFOCUS:
                ::DestroyCaret();
                return 0;
            default:
                break;
        }
        return defaultHandling(message, wParam, lParam);
    }

private:
    edit::Modifiers modifiers() const { return {KeyDown(VK_SHIFT)}; }

    edit::Point pictureAt(LPARAM lParam) const {
        const EdgeRect c = editor_.document().canvas();
        return {c.left + static_cast<int>(std::floor((GET_X_LPARAM(lParam) + scrollX_) / zoom_)),
                c.top + static_cast<int>(std::floor((GET_Y_LPARAM(lParam) + scrollY_) / zoom_))};
    }
    edit::Point pictureAt(POINT client) const { return pictureAt(MAKELPARAM(client.x, client.y)); }

    // A rectangle of picture pixels as the client area shows it.
    RECT clientOf(EdgeRect r) const {
        const EdgeRect c = editor_.document().canvas();
        return {static_cast<LONG>(std::floor((r.left - c.left) * zoom_)) - scrollX_,
                static_cast<LONG>(std::floor((r.top - c.top) * zoom_)) - scrollY_,
                static_cast<LONG>(std::ceil((r.right - c.left) * zoom_)) - scrollX_,
                static_cast<LONG>(std::ceil((r.bottom - c.top) * zoom_)) - scrollY_};
    }
    POINT clientCentre(edit::Point p) const {
        const EdgeRect c = editor_.document().canvas();
        return {static_cast<LONG>(std::floor((p.x - c.left + 0.5) * zoom_)) - scrollX_,
                static_cast<LONG>(std::floor((p.y - c.top + 0.5) * zoom_)) - scrollY_};
    }

    // The canvas shown changed (the opening, a crop and its undo): new scroll ranges, all of it
    // drawn again.
    void rebuild() {
        shown_ = editor_.document().canvas();
        updateScrollBars();
        invalidate();
    }

    // An edit is shown by repainting what it damaged: the paint flattens exactly the pixels it
    // draws, so the editor holds no second copy of the picture.
    void apply(EdgeRect damage) {
        if (editor_.document().canvas() != shown_) {
            rebuild();
        } else if (damage.right > damage.left && damage.bottom > damage.top) {
            RECT r = clientOf(damage);
            ::InflateRect(&r, 1, 1);
            ::InvalidateRect(hwnd(), &r, FALSE);
        }
        syncTyping();
        const RECT now = overlayRect();
        ::InvalidateRect(hwnd(), &overlay_, FALSE);
        ::InvalidateRect(hwnd(), &now, FALSE);
        overlay_ = now;
        placeCaret();
        frame_.syncToolBar();
    }

    // The client pixels the overlay (selection frame, handles, pending crop, caret) covers.
    RECT overlayRect() const {
        RECT all{};
        auto add = [&](EdgeRect r) {
            if (r.right <= r.left || r.bottom <= r.top) return;
            RECT c = clientOf(r);
            ::InflateRect(&c, scaled(kHandleSize), scaled(kHandleSize));
            ::UnionRect(&all, &all, &c);
        };
        add(editor_.selectionFrame());
        if (editor_.pendingCrop()) add(*editor_.pendingCrop());
        if (editor_.editingText() != edit::kNoObject) add(editor_.document().bounds(editor_.editingText()));
        for (const edit::HandleAt& h : editor_.handles()) add({h.at.x, h.at.y, h.at.x + 1, h.at.y + 1});
        return all;
    }

    // ---- typing ----

    void syncTyping() {
        const edit::ObjectId now = editor_.editingText();
        if (now == typingId_) return;
        typingId_ = now;
        composition_.clear();
        typing_.clear();
        if (const edit::Object* o = editor_.document().find(now)) typing_ = Widen(o->text);
    }
    void showTyping() {
        const std::wstring shown = typing_ + composition_;
        apply(editor_.setEditingText(Narrow(shown)));
    }
    void onComposition(LPARAM flags) {
        if (flags & GCS_RESULTSTR) {
            typing_ += ime_.read(hwnd(), GCS_RESULTSTR);
            composition_.clear();
        }
        if (flags & GCS_COMPSTR) composition_ = ime_.read(hwnd(), GCS_COMPSTR);
        showTyping();
    }
    void paste() {
        std::wstring text = ClipboardText(hwnd());
        text.erase(std::remove(text.begin(), text.end(), L'\r'), text.end());
        if (text.empty()) return;
        typing_ += text;
        showTyping();
    }
    // The system caret, which the input method's candidate list follows.
    void placeCaret() {
        if (::GetFocus() != hwnd()) return;
        ::DestroyCaret();
        const edit::ObjectId id = editor_.editingText();
        if (id == edit::kNoObject) return;
        const EdgeRect b = editor_.document().bounds(id);
        const edit::Object* o = editor_.document().find(id);
        if (!o) return;
        const int lineHeight =
            std::max(1, static_cast<int>(std::lround(edit::PixelsOf(o->textSize) * zoom_)));
        const RECT r = clientOf(b);
        std::wstring lastLine = typing_ + composition_;
        if (const auto nl = lastLine.rfind(L'\n'); nl != std::wstring::npos) lastLine.erase(0, nl + 1);
        const int x = r.left + static_cast<int>(std::lround(
                                   text_.lineWidth(lastLine, edit::PixelsOf(o->textSize), false) * zoom_));
        const int y = std::max<int>(r.top, r.bottom - lineHeight);
        ::CreateCaret(hwnd(), nullptr, std::max(1, scaled(2)), lineHeight);
        ::SetCaretPos(x, y);
        ::ShowCaret(hwnd());
        ime_.place(hwnd(), {x, y});
    }

    // ---- the menu of the right button ----

    void onContextMenu(POINT screen) {
        if (editor_.dragging() || editor_.editingText() != edit::kNoObject) return;
        if (screen.x == -1 && screen.y == -1) {
            ::GetCursorPos(&screen);
        } else {
            // What is under the pointer becomes the selection the menu acts on.
            POINT client = screen;
            ::ScreenToClient(hwnd(), &client);
            const int slop = std::max(1, static_cast<int>(std::lround(edit::Editor::kDefaultSlop / zoom_)));
            const edit::ObjectId hit = edit::HitObject(editor_.document(), pictureAt(client), slop);
            if (hit != edit::kNoObject) edit([&] { return editor_.select(hit); });
        }
        enum : UINT { kForward = 1, kBackward, kDelete, kUndo, kRedo };
        MenuHandle menu(::CreatePopupMenu());
        const UINT selected = editor_.selected() != edit::kNoObject ? MF_ENABLED : MF_GRAYED;
        ::AppendMenuW(menu.get(), MF_STRING | selected, kForward, L"앞으로 가져오기\tCtrl+]");
        ::AppendMenuW(menu.get(), MF_STRING | selected, kBackward, L"뒤로 보내기\tCtrl+[");
        ::AppendMenuW(menu.get(), MF_STRING | selected, kDelete, L"삭제\tDel");
        ::AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
        ::AppendMenuW(menu.get(), MF_STRING | (editor_.canUndo() ? MF_ENABLED : MF_GRAYED), kUndo,
                      L"실행 취소\tCtrl+Z");
        ::AppendMenuW(menu.get(), MF_STRING | (editor_.canRedo() ? MF_ENABLED : MF_GRAYED), kRedo,
                      L"다시 실행\tCtrl+Y");
        const UINT chosen =
            static_cast<UINT>(::TrackPopupMenu(menu.get(), TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                                               screen.x, screen.y, 0, hwnd(), nullptr));
        switch (chosen) {
            case kForward:
                edit([&] { return editor_.bringForward(); });
                break;
            case kBackward:
                edit([&] { return editor_.sendBackward(); });
                break;
            case kDelete:
                edit([&] { return editor_.deleteSelected(); });
                break;
            case kUndo:
                edit([&] { return editor_.undo(); });
                break;
            case kRedo:
                edit([&] { return editor_.redo(); });
                break;
            default:
                break;
        }
    }

    // ---- keys ----

    void onKeyDown(UINT vk) {
        const bool ctrl = KeyDown(VK_CONTROL);
        if (editor_.editingText() != edit::kNoObject) {
            if (ctrl && vk == 'V') paste();
            if (ctrl && (vk == 'Z' || vk == 'Y')) {
                finishTyping();
                edit([&] { return vk == 'Z' ? editor_.undo() : editor_.redo(); });
            }
            return;  // the rest arrives as characters
        }
        if (ctrl) {
            switch (vk) {
                case 'Z':
                    edit([&] { return editor_.undo(); });
                    return;
                case 'Y':
                    edit([&] { return editor_.redo(); });
                    return;
                case 'S':
                    frame_.Done();
                    return;
                case 'C':
                    if (editor_.selected() == edit::kNoObject) frame_.Copy();
                    return;
                case '0':
                case VK_NUMPAD0:
                    zoomToFit();
                    return;
                case '1':
                case VK_NUMPAD1:
                    setZoom(1.0, {0, 0});
                    return;
                case VK_OEM_6:  // Ctrl+]
                    edit([&] { return editor_.bringForward(); });
                    return;
                case VK_OEM_4:  // Ctrl+[
                    edit([&] { return editor_.sendBackward(); });
                    return;
                default:
                    return;
            }
        }
        switch (vk) {
            case VK_DELETE:
                edit([&] { return editor_.deleteSelected(); });
                return;
            case VK_RETURN:
                if (editor_.pendingCrop())
                    edit([&] { return editor_.applyCrop(); });
                else
                    frame_.Done();
                return;
            case VK_ESCAPE:
                if (editor_.dragging()) {
                    ::ReleaseCapture();
                } else if (editor_.pendingCrop()) {
                    edit([&] { return editor_.cancelCrop(); });
                } else {
                    frame_.askClose();
                }
                return;
            case VK_LEFT:
            case VK_RIGHT:
            case VK_UP:
            case VK_DOWN: {
                const int step = KeyDown(VK_SHIFT) ? 10 : 1;
                const int dx = vk == VK_LEFT ? -step : vk == VK_RIGHT ? step : 0;
                const int dy = vk == VK_UP ? -step : vk == VK_DOWN ? step : 0;
                edit([&] { return editor_.nudgeSelected(dx, dy); });
                return;
            }
            default:
                if (vk >= 'A' && vk <= 'Z' && !KeyDown(VK_MENU)) {
                    if (const auto tool = edit::ToolForKey(static_cast<char>(vk)))
                        edit([&] { return editor_.setTool(*tool); });
                }
                return;
        }
    }

    void onChar(wchar_t c) {
        if (editor_.editingText() == edit::kNoObject) return;
        switch (c) {
            case L'\x1B':  // Esc ends the typing
                finishTyping();
                return;
            case L'\r':
                if (KeyDown(VK_SHIFT)) {
                    typing_ += L'\n';
                    showTyping();
                } else {
                    finishTyping();
                }
                return;
            case L'\b':
                if (!typing_.empty()) {
                    // A surrogate pair goes as one character.
                    typing_.pop_back();
                    if (!typing_.empty() && typing_.back() >= 0xD800 && typing_.back() < 0xDC00)
                        typing_.pop_back();
                    showTyping();
                }
                return;
            default:
                if (c < L' ' || KeyDown(VK_CONTROL)) return;
                typing_ += c;
                showTyping();
                return;
        }
    }

    // ---- scrolling ----

    Size zoomedSize() const {
        const EdgeRect c = editor_.document().canvas();
        return {static_cast<int>(std::ceil((c.right - c.left) * zoom_)),
                static_cast<int>(std::ceil((c.bottom - c.top) * zoom_))};
    }
    void updateScrollBars() {
        RECT client{};
        ::GetClientRect(hwnd(), &client);
        const Size z = zoomedSize();
        scrollX_ = std::clamp(scrollX_, 0, std::max(0, z.width - static_cast<int>(client.right)));
        scrollY_ = std::clamp(scrollY_, 0, std::max(0, z.height - static_cast<int>(client.bottom)));
        SCROLLINFO si{sizeof si, SIF_ALL, 0, std::max(0, z.width - 1), static_cast<UINT>(client.right),
                      scrollX_,  0};
        ::SetScrollInfo(hwnd(), SB_HORZ, &si, TRUE);
        si.nMax = std::max(0, z.height - 1);
        si.nPage = static_cast<UINT>(client.bottom);
        si.nPos = scrollY_;
        ::SetScrollInfo(hwnd(), SB_VERT, &si, TRUE);
    }
    int scrollDelta(int bar, UINT code) const {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_ALL;
        ::GetScrollInfo(hwnd(), bar, &si);
        const int line = scaled(32);
        switch (code) {
            case SB_LINEUP:
                return -line;
            case SB_LINEDOWN:
                return line;
            case SB_PAGEUP:
                return -static_cast<int>(si.nPage);
            case SB_PAGEDOWN:
                return static_cast<int>(si.nPage);
            case SB_THUMBTRACK:
            case SB_THUMBPOSITION:
                return si.nTrackPos - si.nPos;
            case SB_TOP:
                return -si.nPos;
            case SB_BOTTOM:
                return si.nMax - si.nPos;
            default:
                return 0;
        }
    }
    void scrollBy(int dx, int dy) {
        const int oldX = scrollX_, oldY = scrollY_;
        scrollX_ += dx;
        scrollY_ += dy;
        updateScrollBars();
        const int movedX = scrollX_ - oldX, movedY = scrollY_ - oldY;
        if (movedX == 0 && movedY == 0) return;
        // The shown pixels move with the picture; only the strip that comes into view is drawn.
        ::ScrollWindowEx(hwnd(), -movedX, -movedY, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
        ::OffsetRect(&overlay_, -movedX, -movedY);
        placeCaret();
    }

    // ---- painting ----

    void FormPaint() {
        PAINTSTRUCT ps;
        const HDC dc = ::BeginPaint(hwnd(), &ps);
        const RECT paint = ps.rcPaint;
        const int w = paint.right - paint.left;
        if (dc && w > 0 && paint.bottom > paint.top) {
            // Through a buffer of a band of rows at a time: the overlay is never seen half drawn,
            // and a whole 4K view costs a few megabytes of buffer, not a second copy of the
            // picture.
            const int band =
                std::max(1, static_cast<int>(kPaintBandBytes / (static_cast<std::size_t>(w) * 4)));
            MemoryDc memory(::CreateCompatibleDC(dc));
            BitmapHandle buffer(
                ::CreateCompatibleBitmap(dc, w, std::min<int>(band, paint.bottom - paint.top)));
            if (memory && buffer) {
                SelectGuard select(memory.get(), buffer.get());
                for (int top = paint.top; top < paint.bottom; top += band) {
                    const RECT rc{paint.left, top, paint.right, std::min<LONG>(paint.bottom, top + band)};
                    // Drawn in client coordinates; only this band is in the buffer.
                    ::SetViewportOrgEx(memory.get(), -rc.left, -rc.top, nullptr);
                    ::FillRect(memory.get(), &rc, ::GetSysColorBrush(COLOR_APPWORKSPACE));
                    paintPicture(memory.get(), rc);
                    paintOverlay(memory.get());
                    ::SetViewportOrgEx(memory.get(), 0, 0, nullptr);
                    ::BitBlt(dc, rc.left, rc.top, w, rc.bottom - rc.top, memory.get(), 0, 0, SRCCOPY);
                }
            }
        }
        ::EndPaint(hwnd(), &ps);
    }

    void paintPicture(HDC dc, const RECT& rc) {
        const int cw = shown_.right - shown_.left, ch = shown_.bottom - shown_.top;
        const int sx0 = std::clamp(static_cast<int>(std::floor((rc.left + scrollX_) / zoom_)), 0, cw);
        const int sy0 = std::clamp(static_cast<int>(std::floor((rc.top + scrollY_) / zoom_)), 0, ch);
        const int sx1 = std::clamp(static_cast<int>(std::ceil((rc.right + scrollX_) / zoom_)), 0, cw);
        const int sy1 = std::clamp(static_cast<int>(std::ceil((rc.bottom + scrollY_) / zoom_)), 0, ch);
        if (sx0 >= sx1 || sy0 >= sy1) return;
        // The picture's pixels of this band, flattened now.
        std::uint8_t* bits = nullptr;
        const BitmapHandle pixels = MakeDibSection(sx1 - sx0, sy1 - sy0, &bits);
        const int left = shown_.left + sx0, top = shown_.top + sy0;
        edit::FlattenArea(
            editor_.document(), {left, top, shown_.left + sx1, shown_.top + sy1},
            {bits, sx1 - sx0, sy1 - sy0, static_cast<std::ptrdiff_t>(sx1 - sx0) * 4, left, top});
        MemoryDc source(::CreateCompatibleDC(dc));
        if (!source) return;
        SelectGuard select(source.get(), pixels.get());
        const int dx0 = static_cast<int>(std::lround(sx0 * zoom_)) - scrollX_;
        const int dy0 = static_cast<int>(std::lround(sy0 * zoom_)) - scrollY_;
        const int dx1 = static_cast<int>(std::lround(sx1 * zoom_)) - scrollX_;
        const int dy1 = static_cast<int>(std::lround(sy1 * zoom_)) - scrollY_;
        if (zoom_ == 1.0) {
            ::BitBlt(dc, dx0, dy0, sx1 - sx0, sy1 - sy0, source.get(), 0, 0, SRCCOPY);
        } else {
            ::SetStretchBltMode(dc, zoom_ < 1.0 ? HALFTONE : COLORONCOLOR);
            ::SetBrushOrgEx(dc, 0, 0, nullptr);
            ::StretchBlt(dc, dx0, dy0, dx1 - dx0, dy1 - dy0, source.get(), 0, 0, sx1 - sx0, sy1 - sy0,
                         SRCCOPY);
        }
    }

    void frameRect(HDC dc, RECT r, int style) {
        PenHandle white(::CreatePen(PS_SOLID, 1, RGB(255, 255, 255)));
        PenHandle dark(::CreatePen(style, 1, RGB(0, 90, 200)));
        SelectGuard brush(dc, ::GetStockObject(NULL_BRUSH));
        {
            SelectGuard pen(dc, white.get());
            ::Rectangle(dc, r.left - 1, r.top - 1, r.right + 1, r.bottom + 1);
        }
        SelectGuard pen(dc, dark.get());
        ::SetBkMode(dc, TRANSPARENT);
        ::Rectangle(dc, r.left - 1, r.top - 1, r.right + 1, r.bottom + 1);
    }

    void paintOverlay(HDC dc) {
        if (const auto crop = editor_.pendingCrop()) frameRect(dc, clientOf(*crop), PS_DASH);
        const EdgeRect frame = editor_.selectionFrame();
        if (frame.right > frame.left && frame.bottom > frame.top) frameRect(dc, clientOf(frame), PS_DOT);
        const int half = scaled(kHandleSize) / 2;
        PenHandle edge(::CreatePen(PS_SOLID, 1, RGB(0, 90, 200)));
        SelectGuard pen(dc, edge.get());
        SelectGuard brush(dc, ::GetStockObject(WHITE_BRUSH));
        for (const edit::HandleAt& h : editor_.handles()) {
            const POINT c = clientCentre(h.at);
            ::Rectangle(dc, c.x - half, c.y - half, c.x + half + 1, c.y + half + 1);
        }
    }

    HCURSOR cursorHere() const {
        POINT p{};
        ::GetCursorPos(&p);
        ::ScreenToClient(hwnd(), &p);
        const edit::Point at = pictureAt(p);
        const LPCWSTR arrow = IDC_ARROW;
        LPCWSTR shape = arrow;
        switch (editor_.hover(at)) {
            case edit::Hover::Handle:
                switch (editor_.hoverHandle(at)) {
                    case edit::Handle::TopLeft:
                    case edit::Handle::BottomRight:
                        shape = IDC_SIZENWSE;
                        break;
                    case edit::Handle::TopRight:
                    case edit::Handle::BottomLeft:
                        shape = IDC_SIZENESW;
                        break;
                    case edit::Handle::Top:
                    case edit::Handle::Bottom:
                        shape = IDC_SIZENS;
                        break;
                    case edit::Handle::Left:
                    case edit::Handle::Right:
                        shape = IDC_SIZEWE;
                        break;
                    default:
                        shape = IDC_CROSS;
                        break;
                }
                break;
            case edit::Hover::Body:
                shape = IDC_SIZEALL;
                break;
            case edit::Hover::Canvas:
                shape = editor_.tool() == edit::Tool::Text     ? IDC_IBEAM
                        : editor_.tool() == edit::Tool::Select ? arrow
                                                               : IDC_CROSS;
                break;
            case edit::Hover::Nothing:
                break;
        }
        return ::LoadCursorW(nullptr, shape);
    }

    EditorWindow& frame_;
    edit::Editor editor_;
    const GdiTextRasterizer& text_;
    EdgeRect shown_;
    double zoom_ = 1.0;
    int zoomWheel_ = 0;  // wheel movement with Ctrl held, not yet a whole notch
    int scrollX_ = 0;
    int scrollY_ = 0;
    RECT overlay_{};
    edit::ObjectId typingId_ = edit::kNoObject;
    std::wstring typing_;
    std::wstring composition_;
    InputMethod ime_;
};

// ---- the frame and its tool bar ----------------------------------------------------------------

EditorWindow::EditorWindow(image::PixelBuffer picture, int mode, HMONITOR monitor, std::wstring name,
                           const GdiTextRasterizer& text, EditorServices services)
    : mode_(mode), name_(std::move(name)), services_(std::move(services)) {
    registerWindowClass(kClassName, 0, SharedAppIcon(), nullptr, ::GetSysColorBrush(COLOR_BTNFACE));
    const int pictureWidth = picture.width(), pictureHeight = picture.height();
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (!monitor || !::GetMonitorInfoW(monitor, &mi)) {
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &mi.rcWork, 0);
    }
    // Made on the capture's monitor, so the resolution it is laid out for is that monitor's.
    create(kClassName, AppTitle(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, mi.rcWork.left, mi.rcWork.top,
           400, 300, nullptr);
    canvas_ = std::make_unique<EditorCanvas>(*this, std::move(picture), text);
    createToolBar();
    applyFont();

    // Big enough for the picture at 100 % and the tool bar, but never beyond the work area: the
    // width first, then the height for as many tool bar rows as that width gives.
    const int workW = mi.rcWork.right - mi.rcWork.left, workH = mi.rcWork.bottom - mi.rcWork.top;
    auto outer = [&](int clientWidth, int clientHeight) {
        RECT r{0, 0, clientWidth, clientHeight};
        ::AdjustWindowRectExForDpi(&r, WS_OVERLAPPEDWINDOW, FALSE, 0, static_cast<UINT>(dpi()));
        return SIZE{std::min<LONG>(r.right - r.left, workW), std::min<LONG>(r.bottom - r.top, workH)};
    };
    const SIZE wide =
        outer(std::max(scaled(kToolBarWidth), pictureWidth + ::GetSystemMetrics(SM_CXVSCROLL) + 4), 0);
    ::SetWindowPos(hwnd(), nullptr, 0, 0, wide.cx, scaled(200), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const int toolBar = layout();
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    const SIZE size = outer(client.right, toolBar + pictureHeight + ::GetSystemMetrics(SM_CYHSCROLL) + 4);
    ::SetWindowPos(hwnd(), nullptr, mi.rcWork.left + (workW - size.cx) / 2,
                   mi.rcWork.top + (workH - size.cy) / 2, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    layout();
    syncToolBar();
    ::ShowWindow(hwnd(), SW_SHOW);
    ::SetForegroundWindow(hwnd());
    ::SetFocus(canvas_->hwnd());
}

EditorWindow::~EditorWindow() = default;

const edit::Editor& EditorWindow::editor() const {
    return canvas_->editor();
}

void EditorWindow::createToolBar() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    auto make = [&](const wchar_t* text, DWORD style, int id) {
        return ::CreateWindowExW(0, WC_BUTTONW, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, hwnd(),
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };
    for (int i = 0; i < kEditorToolCount; ++i)
        tools_[static_cast<std::size_t>(i)] = make(kToolLabels[static_cast<std::size_t>(i)],
                                                   BS_PUSHLIKE | BS_RADIOBUTTON, kEditorToolFirst + i);
    for (int i = 0; i < 8; ++i)
        swatches_[static_cast<std::size_t>(i)] =
            make(kColorNames[static_cast<std::size_t>(i)], BS_OWNERDRAW, kEditorColorFirst + i);
    moreColors_ = make(L"다른 색…", BS_PUSHBUTTON, kEditorMoreColors);
    for (int i = 0; i < 3; ++i) {
        widths_[static_cast<std::size_t>(i)] = make(kWidthLabels[static_cast<std::size_t>(i)],
                                                    BS_PUSHLIKE | BS_RADIOBUTTON, kEditorWidthFirst + i);
        sizes_[static_cast<std::size_t>(i)] = make(kSizeLabels[static_cast<std::size_t>(i)],
                                                   BS_PUSHLIKE | BS_RADIOBUTTON, kEditorSizeFirst + i);
    }
    done_ = make(L"완료", BS_PUSHBUTTON, kEditorDone);
    copy_ = make(L"복사", BS_PUSHBUTTON, kEditorCopy);
    pin_ = make(L"화면에 고정", BS_PUSHBUTTON, kEditorPin);

    tooltip_ =
        ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd(), nullptr, instance, nullptr);
    auto tip = [&](HWND button, const std::wstring& text) {
        TTTOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        ti.hwnd = hwnd();
        ti.uId = reinterpret_cast<UINT_PTR>(button);
        ti.lpszText = const_cast<wchar_t*>(text.c_str());
        ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    };
    for (int i = 0; i < kEditorToolCount; ++i)
        tip(tools_[static_cast<std::size_t>(i)], kToolTips[static_cast<std::size_t>(i)]);
    for (int i = 0; i < 8; ++i)
        tip(swatches_[static_cast<std::size_t>(i)], kColorNames[static_cast<std::size_t>(i)]);
    tip(moreColors_, L"다른 색을 고릅니다");
    for (int i = 0; i < 3; ++i) {
        tip(widths_[static_cast<std::size_t>(i)],
            std::wstring(L"선 굵기: ") + kWidthLabels[static_cast<std::size_t>(i)]);
        tip(sizes_[static_cast<std::size_t>(i)],
            std::wstring(L"글자 크기: ") + kSizeLabels[static_cast<std::size_t>(i)]);
    }
    tip(done_, L"완료 (Enter, Ctrl+S): 저장형식대로 보내고 닫습니다");
    tip(copy_, L"복사 (Ctrl+C): 클립보드에 복사합니다");
    tip(pin_, L"화면에 고정: 항상 위에 떠 있는 창으로 띄웁니다");
}

void EditorWindow::applyFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                                      static_cast<UINT>(dpi())))
        ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    font_.reset(::CreateFontIndirectW(&metrics.lfMessageFont));
    for (HWND child = ::GetWindow(hwnd(), GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
    ::SendMessageW(tooltip_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
}

int EditorWindow::layout() {
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    const int gap = scaled(kGap), bh = scaled(kButtonHeight), row = scaled(kRowHeight), step = scaled(2);
    const int right = std::max<int>(client.right - gap, gap + 1);
    int x = gap, y = gap;
    // A group of buttons goes on the row it starts on when it fits there; a window too narrow
    // for the two rows (a large text scale on a small screen) takes more rows instead of
    // hiding buttons past its edge.
    using Group = std::vector<std::pair<HWND, int>>;
    auto place = [&](const Group& group, int space) {
        int width = -step;
        for (const auto& [w, units] : group) width += scaled(units) + step;
        if (x > gap) x += space;
        if (x > gap && x + width > right) {
            x = gap;
            y += row;
        }
        for (const auto& [w, units] : group) {
            if (x > gap && x + scaled(units) > right) {
                x = gap;
                y += row;
            }
            ::MoveWindow(w, x, y, scaled(units), bh, TRUE);
            x += scaled(units) + step;
        }
    };
    Group tools, colors, widths, sizes;
    for (HWND t : tools_) tools.emplace_back(t, kToolWidth);
    for (HWND c : swatches_) colors.emplace_back(c, kSwatchWidth);
    colors.emplace_back(moreColors_, kSmallWidth);
    for (HWND w : widths_) widths.emplace_back(w, kSmallWidth);
    for (HWND z : sizes_) sizes.emplace_back(z, kSmallWidth);
    place(tools, 0);
    place({{done_, kActionWidth}, {copy_, kActionWidth}}, gap * 3);
    x = gap;
    y += row;
    place(colors, 0);
    place(widths, gap * 2);
    place(sizes, gap * 2);
    place({{pin_, kPinWidth}}, gap * 2);
    const int top = y + row;
    ::MoveWindow(canvas_->hwnd(), 0, top, client.right, std::max(0, static_cast<int>(client.bottom) - top),
                 TRUE);
    return top;
}

void EditorWindow::syncToolBar() {
    const edit::Editor& e = editor();
    for (int i = 0; i < kEditorToolCount; ++i)
        ::SendMessageW(tools_[static_cast<std::size_t>(i)], BM_SETCHECK,
                       static_cast<int>(e.tool()) == i ? BST_CHECKED : BST_UNCHECKED, 0);
    for (int i = 0; i < 3; ++i) {
        ::SendMessageW(widths_[static_cast<std::size_t>(i)], BM_SETCHECK,
                       static_cast<int>(e.lineWidth()) == i ? BST_CHECKED : BST_UNCHECKED, 0);
        ::SendMessageW(sizes_[static_cast<std::size_t>(i)], BM_SETCHECK,
                       static_cast<int>(e.textSize()) == i ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    for (HWND s : swatches_) ::InvalidateRect(s, nullptr, FALSE);
    const int percent = static_cast<int>(std::lround(canvas_->zoom() * 100));
    const std::wstring title = AppTitle() + L" 편집 - " + (name_.empty() ? std::wstring(L"캡쳐") : name_) +
                               L" (" + std::to_wstring(percent) + L"%)" + (e.modified() ? L" *" : L"");
    if (WindowText(hwnd()) != title) ::SetWindowTextW(hwnd(), title.c_str());
}

void EditorWindow::drawSwatch(const DRAWITEMSTRUCT& item) {
    const int index = static_cast<int>(item.CtlID) - kEditorColorFirst;
    if (index < 0 || index >= 8) return;
    const edit::Color color = edit::kPaletteColors[static_cast<std::size_t>(index)];
    RECT r = item.rcItem;
    ::FillRect(item.hDC, &r, ::GetSysColorBrush(COLOR_BTNFACE));
    const bool current = editor().color() == color;
    // The colour in use stands out with a dark frame around it.
    if (current) ::FillRect(item.hDC, &r, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
    ::InflateRect(&r, -scaled(current ? 3 : 2), -scaled(current ? 3 : 2));
    BrushHandle fill(::CreateSolidBrush(Ref(color)));
    ::FillRect(item.hDC, &r, fill.get());
    ::FrameRect(item.hDC, &r, static_cast<HBRUSH>(::GetStockObject(GRAY_BRUSH)));
}

void EditorWindow::chooseOtherColor() {
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = hwnd();
    cc.rgbResult = Ref(editor().color());
    cc.lpCustColors = customColors_.data();
    cc.Flags = CC_FULLOPEN | CC_RGBINIT;
    if (!::ChooseColorW(&cc)) return;
    const edit::Color picked{GetRValue(cc.rgbResult), GetGValue(cc.rgbResult), GetBValue(cc.rgbResult)};
    canvas_->edit([&] { return canvas_->editor().setColor(picked); });
}

void EditorWindow::onCommand(int id, int code) {
    if (code != BN_CLICKED) return;
    // The keys belong to the picture again after any click on the tool bar.
    ::SetFocus(canvas_->hwnd());
    edit::Editor& e = canvas_->editor();
    if (id >= kEditorToolFirst && id < kEditorToolFirst + kEditorToolCount) {
        canvas_->edit([&] { return e.setTool(static_cast<edit::Tool>(id - kEditorToolFirst)); });
    } else if (id >= kEditorColorFirst && id < kEditorColorFirst + 8) {
        const edit::Color c = edit::kPaletteColors[static_cast<std::size_t>(id - kEditorColorFirst)];
        canvas_->edit([&] { return e.setColor(c); });
    } else if (id >= kEditorWidthFirst && id < kEditorWidthFirst + 3) {
        canvas_->edit([&] { return e.setLineWidth(static_cast<edit::LineWidth>(id - kEditorWidthFirst)); });
    } else if (id >= kEditorSizeFirst && id < kEditorSizeFirst + 3) {
        canvas_->edit([&] { return e.setTextSize(static_cast<edit::TextSize>(id - kEditorSizeFirst)); });
    } else if (id == kEditorMoreColors) {
        chooseOtherColor();
    } else if (id == kEditorDone) {
        Done();
    } else if (id == kEditorCopy) {
        Copy();
    } else if (id == kEditorPin) {
        Pin();
    }
}

image::PixelBuffer EditorWindow::finished() {
    canvas_->finishTyping();
    return edit::Flatten(editor().document());
}

void EditorWindow::Done() {
    image::PixelBuffer picture = finished();
    CapturedBitmap holder;
    holder.bitmap = BitmapFromPicture(picture);
    if (!services_.deliver || !services_.deliver(mode_, HandleOf(holder))) {
        ShowMessage(hwnd(), kDeliveryBusyText);
        return;
    }
    delivered_ = true;
    ::DestroyWindow(hwnd());
}

void EditorWindow::Copy() {
    const image::PixelBuffer picture = finished();
    const BitmapHandle bitmap = BitmapFromPicture(picture);
    CopyImageToClipboard(bitmap.get(), hwnd());
}

void EditorWindow::Pin() {
    const image::PixelBuffer picture = finished();
    RECT r{};
    ::GetWindowRect(canvas_->hwnd(), &r);
    if (services_.pin) services_.pin(picture, {r.left + scaled(24), r.top + scaled(24)});
}

void EditorWindow::askClose() {
    if (!delivered_ && editor().modified() &&
        ::MessageBoxW(hwnd(), kDiscardQuestion, AppTitle().c_str(),
                      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    ::DestroyWindow(hwnd());
}

LRESULT EditorWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            onCommand(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_DRAWITEM:
            drawSwatch(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        case WM_SIZE:
            if (canvas_) layout();
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE && canvas_) ::SetFocus(canvas_->hwnd());
            return 0;
        case WM_CLOSE:
            askClose();
            return 0;
        case WM_DPICHANGED:
            moveToSuggestedRect(lParam);
            applyFont();
            layout();
            return 0;
        case WM_NCDESTROY: {
            const LRESULT result = defaultHandling(message, wParam, lParam);
            if (services_.closed) services_.closed();
            return result;
        }
        default:
            break;
    }
    return defaultHandling(message, wParam, lParam);
}

}  // namespace tivolen::win
