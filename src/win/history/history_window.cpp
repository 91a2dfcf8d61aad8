#include "win/history/history_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <wincodec.h>
#include <windowsx.h>

#include <algorithm>
#include <cwchar>
#include <utility>

#include "core/error.h"
#include "core/failure.h"
#include "core/history/history_view.h"
#include "core/history/server_delete.h"
#include "core/net/exchange.h"
#include "win/app/app_ui.h"
#include "win/common/com.h"
#include "win/common/error.h"
#include "win/common/text.h"
#include "win/image/dib.h"
#include "win/net/socket_stream.h"
#include "win/online/launcher.h"
#include "win/output/clipboard.h"

namespace tivolen::win {

namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// Sizes at 96 dpi.
constexpr int kClientWidth = 760, kClientHeight = 480, kMargin = 8, kButtonWidth = 104, kButtonHeight = 28;
constexpr int kThumbWidth = 64, kThumbHeight = 40;
constexpr UINT kMsgDeleted = WM_APP + 1;  // no arguments: the outcome waits in the worker
constexpr UINT_PTR kTimerDeleteWatch = 1;
// The POST's own waits are 5 s each; this bounds the whole of it.
constexpr std::chrono::milliseconds kDeleteDeadline{20000};

// CLSID_WICImagingFactory, written out: the program imports no WIC library, it asks COM.
constexpr CLSID kWicFactory = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};

struct Command {
    int id;
    const wchar_t* caption;
};
constexpr Command kCommands[] = {
    {HistoryOpen, L"열기"},
    {HistoryEdit, L"편집"},
    {HistoryOpenFolder, L"폴더 열기"},
    {HistoryCopyLink, L"링크 복사"},
    {HistoryDeleteOnServer, L"서버에서 삭제"},
    {HistoryForget, L"기록에서 지우기"},
};

constexpr const wchar_t* kColumns[] = {L"시각", L"종류", L"대상", L"위치"};
// The first column holds the thumbnail before the time.
constexpr int kColumnWidths[] = {150 + kThumbWidth, 90, 84, 400};

// The default way of deleting on the server: the POST, with the usual time limits.
std::optional<std::string> PostDelete(const std::string& address) {
    const std::optional<history::DeleteRequest> request = history::DeleteRequestFor(address);
    if (!request) return std::string(history::kDeleteFailedText);
    history::DeleteOutcome outcome;
    try {
        SocketTimeouts timeouts;
        timeouts.connectMs = 5000;
        timeouts.readMs = 5000;
        const std::unique_ptr<net::Stream> stream = OpenStream(request->server, timeouts);
        outcome = history::DeleteOutcomeOf(net::Exchange(*stream, request->head));
    } catch (const std::exception& e) {
        outcome = history::UnreachableOutcome(e.what());
    }
    if (outcome.deleted) return std::nullopt;
    return outcome.message;
}

void ShellOpen(const std::string& path) {
    ::ShellExecuteW(nullptr, L"open", Widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The thumbnail's PNG as a bitmap of exactly width x height, the picture centred in it.
BitmapHandle DecodeThumbnail(const std::string& png, int width, int height) {
    ComPtr<IWICImagingFactory> factory;
    CheckHr(::CoCreateInstance(kWicFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                               factory.putVoid()));
    ComPtr<IWICStream> stream;
    CheckHr(factory->CreateStream(stream.put()));
    CheckHr(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(png.data())),
                                         static_cast<DWORD>(png.size())));
    ComPtr<IWICBitmapDecoder> decoder;
    CheckHr(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                             decoder.put()));
    ComPtr<IWICBitmapFrameDecode> frame;
    CheckHr(decoder->GetFrame(0, frame.put()));
    UINT w = 0, h = 0;
    CheckHr(frame->GetSize(&w, &h));
    if (w == 0 || h == 0) throw Error("empty thumbnail");
    // Fitted into the list's image box, proportions kept.
    const double scale = std::min(static_cast<double>(width) / w, static_cast<double>(height) / h);
    const UINT sw = std::max(1u, static_cast<UINT>(w * scale + 0.5)),
               sh = std::max(1u, static_cast<UINT>(h * scale + 0.5));
    ComPtr<IWICBitmapScaler> scaler;
    CheckHr(factory->CreateBitmapScaler(scaler.put()));
    CheckHr(scaler->Initialize(frame.Get(), sw, sh, WICBitmapInterpolationModeFant));
    ComPtr<IWICFormatConverter> converter;
    CheckHr(factory->CreateFormatConverter(converter.put()));
    CheckHr(converter->Initialize(scaler.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                  nullptr, 0.0, WICBitmapPaletteTypeCustom));
    std::uint8_t* bits = nullptr;
    BitmapHandle bitmap = MakeDibSection(width, height, &bits);
    // The box is the list's background (white), the picture opaque inside it.
    std::fill_n(reinterpret_cast<std::uint32_t*>(bits), static_cast<std::size_t>(width) * height,
                0xFFFFFFFFu);
    const int left = (width - static_cast<int>(sw)) / 2, top = (height - static_cast<int>(sh)) / 2;
    auto* first = static_cast<BYTE*>(bits) + (static_cast<std::size_t>(top) * width + left) * 4;
    CheckHr(converter->CopyPixels(nullptr, static_cast<UINT>(width) * 4, static_cast<UINT>(width) * 4 * sh,
                                  first));
    for (UINT y = 0; y < sh; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(first + static_cast<std::size_t>(y) * width * 4);
        for (UINT x = 0; x < sw; ++x) row[x] |= 0xFF000000u;
    }
    return bitmap;
}

}  // namespace

HistoryWindow::HistoryWindow(HistoryRecorder& history, Shell shell)
    : history_(history), shell_(std::move(shell)) {
    if (!shell_.openFile) shell_.openFile = &ShellOpen;
    if (!shell_.showInFolder) shell_.showInFolder = &ShowFileInFolder;
    if (!shell_.openAddress) shell_.openAddress = &OpenInBrowser;
    if (!shell_.deleteOnServer) shell_.deleteOnServer = &PostDelete;
    registerWindowClass(kClassName, 0, SharedAppIcon(), ::LoadCursorW(nullptr, IDC_ARROW),
                        reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    create(kClassName, L"캡쳐 기록", kStyle, WS_EX_CONTROLPARENT, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
           nullptr);
    RECT r{0, 0, scaled(kClientWidth), scaled(kClientHeight)};
    ::AdjustWindowRectExForDpi(&r, kStyle, FALSE, WS_EX_CONTROLPARENT, static_cast<UINT>(dpi()));
    ::SetWindowPos(hwnd(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    createControls();
    applyFont();
    layout();
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::createControls() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex, int id) {
        return ::CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, hwnd(),
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };
    searchLabel_ = make(L"STATIC", L"검색", SS_LEFT | SS_CENTERIMAGE, 0, 0);
    search_ = make(WC_EDITW, L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, HistorySearch);
    ::SendMessageW(search_, EM_SETCUEBANNER, TRUE,
                   reinterpret_cast<LPARAM>(L"시각, 종류, 대상, 위치로 찾기"));
    list_ =
        make(WC_LISTVIEWW, L"", WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
             WS_EX_CLIENTEDGE, HistoryList);
    ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    for (int i = 0; i < 4; ++i) {
        LVCOLUMNW c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        c.pszText = const_cast<wchar_t*>(kColumns[i]);
        c.cx = scaled(kColumnWidths[i]);
        c.iSubItem = i;
        ListView_InsertColumn(list_, i, &c);
    }
    for (const Command& c : kCommands)
        buttons_.push_back(make(WC_BUTTONW, c.caption, WS_TABSTOP | BS_PUSHBUTTON, 0, c.id));
}

void HistoryWindow::applyFont() {
    LOGFONTW lf{};
    ::SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof lf, &lf, 0);
    const int systemDpi = static_cast<int>(::GetDpiForSystem());
    if (systemDpi && dpi() != systemDpi) lf.lfHeight = ::MulDiv(lf.lfHeight, dpi(), systemDpi);
    font_.reset(::CreateFontIndirectW(&lf));
    for (HWND c : {searchLabel_, search_, list_})
        ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    for (HWND b : buttons_) ::SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    // The thumbnails follow the resolution; those already made were for the old one.
    thumbWidth_ = scaled(kThumbWidth);
    thumbHeight_ = scaled(kThumbHeight);
    ImageListHandle images(ImageList_Create(thumbWidth_, thumbHeight_, ILC_COLOR32, 16, 16));
    ListView_SetImageList(list_, images.get(), LVSIL_SMALL);
    images_ = std::move(images);
    thumbIndex_.clear();
    for (int i = 0; i < 4; ++i) ListView_SetColumnWidth(list_, i, scaled(kColumnWidths[i]));
}

void HistoryWindow::layout() {
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    const int m = scaled(kMargin), w = client.right, h = client.bottom;
    const int editHeight = scaled(23), labelWidth = scaled(36);
    ::MoveWindow(searchLabel_, m, m, labelWidth, editHeight, TRUE);
    ::MoveWindow(search_, m + labelWidth, m, std::min(scaled(360), std::max(w - 2 * m - labelWidth, 10)),
                 editHeight, TRUE);
    const int buttonsTop = h - m - scaled(kButtonHeight);
    const int listTop = m + editHeight + m;
    ::MoveWindow(list_, m, listTop, std::max(w - 2 * m, 10), std::max(buttonsTop - m - listTop, 10), TRUE);
    // The last column takes what the others leave, so the list needs no sideways scrolling.
    // (Measured by hand: the list's own autosize would ask for the text of every row.)
    RECT inside{};
    ::GetClientRect(list_, &inside);
    int others = 0;
    for (int i = 0; i < 3; ++i) others += ListView_GetColumnWidth(list_, i);
    ListView_SetColumnWidth(list_, 3, std::max(static_cast<int>(inside.right) - others, scaled(120)));
    int x = m;
    for (HWND b : buttons_) {
        ::MoveWindow(b, x, buttonsTop, scaled(kButtonWidth), scaled(kButtonHeight), TRUE);
        x += scaled(kButtonWidth) + scaled(6);
    }
}

void HistoryWindow::open() {
    history_.store().load();
    refill();
    centreOnFirstShow();
    ::ShowWindow(hwnd(), ::IsIconic(hwnd()) ? SW_RESTORE : SW_SHOW);
    ::SetForegroundWindow(hwnd());
    ::SetFocus(list_);
}

bool HistoryWindow::fileExists(const history::Entry& e) const {
    if (e.path.empty()) return false;
    auto& cache = const_cast<std::map<std::uint64_t, bool>&>(exists_);
    const auto it = cache.find(e.id);
    if (it != cache.end()) return it->second;
    const DWORD attributes = ::GetFileAttributesW(Widen(e.path).c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    cache.emplace(e.id, exists);
    return exists;
}

void HistoryWindow::refill() {
    const std::uint64_t keep = selected() ? selected()->id : 0;
    exists_.clear();
    shown_.clear();
    const std::string query = Narrow(WindowText(search_));
    const std::vector<history::Entry>& entries = history_.store().entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (query.empty() || history::Matches(history::RowFor(*it, fileExists(*it)), query))
            shown_.push_back(it->id);
    ListView_SetItemCountEx(list_, static_cast<int>(shown_.size()), 0);
    int select = shown_.empty() ? -1 : 0;
    for (std::size_t i = 0; i < shown_.size(); ++i)
        if (shown_[i] == keep) select = static_cast<int>(i);
    if (select >= 0) {
        ListView_SetItemState(list_, select, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        ListView_EnsureVisible(list_, select, FALSE);
    }
    ::InvalidateRect(list_, nullptr, TRUE);
    updateButtons();
}

const history::Entry* HistoryWindow::selected() const {
    if (!list_) return nullptr;
    const int i = ListView_GetNextItem(list_, -1, LVNI_SELECTED);
    if (i < 0 || i >= static_cast<int>(shown_.size())) return nullptr;
    return history_.store().find(shown_[static_cast<std::size_t>(i)]);
}

void HistoryWindow::updateButtons() {
    const history::Entry* e = selected();
    const history::EntryActions a = e ? history::ActionsFor(*e, fileExists(*e)) : history::EntryActions{};
    const bool enabled[] = {
        a.open,      a.edit && shell_.edit, a.openFolder, a.copyLink, a.deleteOnServer && !deleter_.running(),
        e != nullptr};
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        // The focus must not stay on a button that goes grey: it would be stuck there.
        if (!enabled[i] && ::GetFocus() == buttons_[i]) ::SetFocus(list_);
        ::EnableWindow(buttons_[i], enabled[i]);
    }
}

int HistoryWindow::thumbnailIndex(const history::Entry& e) {
    if (e.thumbnail.empty()) return -1;
    const auto it = thumbIndex_.find(e.id);
    if (it != thumbIndex_.end()) return it->second;
    int index = -1;
    IgnoreFailure("a thumbnail that can't be read leaves its row without a picture", [&] {
        const std::optional<std::string> png =
            history_.files().read(std::string(history::kThumbnailFolder) + "/" + e.thumbnail);
        if (!png) return;
        const BitmapHandle bitmap = DecodeThumbnail(*png, thumbWidth_, thumbHeight_);
        index = ImageList_Add(images_.get(), bitmap.get(), nullptr);
    });
    thumbIndex_[e.id] = index;
    return index;
}

void HistoryWindow::fillItem(NMLVDISPINFOW& info) {
    LVITEMW& item = info.item;
    if (item.iItem < 0 || item.iItem >= static_cast<int>(shown_.size())) return;
    const history::Entry* e = history_.store().find(shown_[static_cast<std::size_t>(item.iItem)]);
    if (!e) return;
    if (item.mask & LVIF_TEXT && item.pszText && item.cchTextMax > 0) {
        const history::HistoryRow row = history::RowFor(*e, fileExists(*e));
        const std::string* cells[] = {&row.time, &row.kind, &row.target, &row.place};
        const std::wstring text =
            item.iSubItem >= 0 && item.iSubItem < 4 ? Widen(*cells[item.iSubItem]) : std::wstring();
        std::wcsncpy(item.pszText, text.c_str(), static_cast<std::size_t>(item.cchTextMax) - 1);
        item.pszText[item.cchTextMax - 1] = L'\0';
    }
    if (item.mask & LVIF_IMAGE && item.iSubItem == 0) item.iImage = thumbnailIndex(*e);
}

void HistoryWindow::showContextMenu(POINT at) {
    const history::Entry* e = selected();
    if (!e) return;
    const history::EntryActions a = history::ActionsFor(*e, fileExists(*e));
    const bool enabled[] = {a.open, a.edit && shell_.edit, a.openFolder, a.copyLink, a.deleteOnServer, true};
    MenuHandle menu(::CreatePopupMenu());
    for (std::size_t i = 0; i < std::size(kCommands); ++i)
        ::AppendMenuW(menu.get(), MF_STRING | (enabled[i] ? 0 : MF_GRAYED),
                      static_cast<UINT_PTR>(kCommands[i].id), kCommands[i].caption);
    ::SetMenuDefaultItem(menu.get(), HistoryOpen, FALSE);
    const int chosen = static_cast<int>(
        ::TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd(), nullptr));
    if (chosen) run(chosen);
}

void HistoryWindow::run(int command) {
    switch (command) {
        case HistoryOpen:
            openEntry();
            break;
        case HistoryEdit:
            editEntry();
            break;
        case HistoryOpenFolder:
            openFolder();
            break;
        case HistoryCopyLink:
            copyLink();
            break;
        case HistoryDeleteOnServer:
            deleteOnServer();
            break;
        case HistoryForget:
            forget();
            break;
        default:
            break;
    }
}

void HistoryWindow::openEntry() {
    const history::Entry* e = selected();
    if (!e) return;
    const history::EntryActions a = history::ActionsFor(*e, fileExists(*e));
    if (!e->path.empty() && fileExists(*e))
        shell_.openFile(e->path);
    else if (a.copyLink)
        shell_.openAddress(e->viewerAddress);
}

void HistoryWindow::openFolder() {
    const history::Entry* e = selected();
    if (e && fileExists(*e)) shell_.showInFolder(e->path);
}

void HistoryWindow::editEntry() {
    const history::Entry* e = selected();
    if (e && shell_.edit && history::ActionsFor(*e, fileExists(*e)).edit) shell_.edit(e->path);
}

void HistoryWindow::copyLink() {
    const history::Entry* e = selected();
    if (!e || e->viewerAddress.empty()) return;
    CopyTextToClipboard(ToAnsi(Widen(e->viewerAddress)), hwnd());
}

void HistoryWindow::deleteOnServer() {
    const history::Entry* e = selected();
    if (!e || !history::ActionsFor(*e, fileExists(*e)).deleteOnServer) return;
    if (::MessageBoxW(hwnd(), Widen(history::kDeleteAskText).c_str(), AppTitle().c_str(),
                      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    if (deleter_.running()) return;
    deleting_ = e->id;
    std::string address = UnprotectForUser(e->protectedDeleteAddress);
    ::EnableWindow(::GetDlgItem(hwnd(), HistoryDeleteOnServer), FALSE);
    deleter_.start(
        hwnd(), kMsgDeleted, kDeleteDeadline,
        [address = std::move(address), post = shell_.deleteOnServer](const StopToken&) mutable {
            Deleted d;
            d.failure = post(address);
            d.answered = true;
            ::SecureZeroMemory(address.data(), address.size());
            return d;
        },
        kTimerDeleteWatch);
}

void HistoryWindow::deleteFinished() {
    const std::optional<Deleted> d = deleter_.take();
    if (!d) return;
    const std::uint64_t id = std::exchange(deleting_, 0);
    if (!d->answered || d->failure) {
        updateButtons();
        ShowErrorBox(hwnd(), Widen(d->failure.value_or(history::kDeleteFailedText)));
        return;
    }
    history_.store().markDeletedOnServer(id);
    refill();
}

void HistoryWindow::forget() {
    const history::Entry* e = selected();
    if (!e) return;
    const int row = ListView_GetNextItem(list_, -1, LVNI_SELECTED);
    history_.store().remove(e->id);
    refill();
    // The row below takes the place of the one taken out, as in Explorer.
    const int count = static_cast<int>(shown_.size());
    if (count > 0) {
        const int next = std::min(row, count - 1);
        ListView_SetItemState(list_, -1, 0, LVIS_SELECTED);
        ListView_SetItemState(list_, next, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        ListView_EnsureVisible(list_, next, FALSE);
    }
    updateButtons();
}

LRESULT HistoryWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (id == HistorySearch && HIWORD(wParam) == EN_CHANGE) {
                refill();
            } else if (id == IDOK) {
                // Enter, which the dialog keys turn into IDOK: opens the entry from the list.
                if (::GetFocus() == list_) openEntry();
            } else if (id == IDCANCEL) {
                ::ShowWindow(hwnd(), SW_HIDE);
            } else if (reinterpret_cast<HWND>(lParam) && HIWORD(wParam) == BN_CLICKED) {
                run(id);
            }
            return 0;
        }
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (header->hwndFrom != list_) break;
            switch (header->code) {
                case LVN_GETDISPINFOW:
                    fillItem(*reinterpret_cast<NMLVDISPINFOW*>(lParam));
                    return 0;
                case LVN_ITEMCHANGED:
                    updateButtons();
                    return 0;
                case NM_DBLCLK:
                case NM_RETURN:
                    openEntry();
                    return 0;
                case LVN_KEYDOWN:
                    if (reinterpret_cast<NMLVKEYDOWN*>(lParam)->wVKey == VK_DELETE) forget();
                    return 0;
                default:
                    break;
            }
            break;
        }
        case WM_CONTEXTMENU:
            if (reinterpret_cast<HWND>(wParam) == list_) {
                POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                if (p.x == -1 && p.y == -1) {
                    // From the keyboard (Shift+F10, the menu key): at the selected row.
                    RECT r{};
                    const int i = ListView_GetNextItem(list_, -1, LVNI_SELECTED);
                    if (i >= 0 && ListView_GetItemRect(list_, i, &r, LVIR_LABEL)) {
                        p = {r.left, r.bottom};
                        ::ClientToScreen(list_, &p);
                    } else {
                        ::GetCursorPos(&p);
                    }
                }
                showContextMenu(p);
                return 0;
            }
            break;
        case kMsgDeleted:
            // Anyone can post this message; only an outcome our own worker left counts.
            deleteFinished();
            return 0;
        case WM_TIMER:
            if (wParam == kTimerDeleteWatch) deleteFinished();
            return 0;
        case WM_SIZE:
            layout();
            return 0;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize = {scaled(560), scaled(300)};
            return 0;
        }
        case WM_DPICHANGED:
            moveToSuggestedRect(lParam);
            applyFont();
            layout();
            return 0;
        case WM_CLOSE:
            // Made once and kept: closing only hides it.
            ::ShowWindow(hwnd(), SW_HIDE);
            return 0;
        default:
            break;
    }
    return defaultHandling(message, wParam, lParam);
}

}  // namespace tivolen::win
