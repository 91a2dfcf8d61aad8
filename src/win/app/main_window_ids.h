#pragma once
// Identifiers of the main window's controls and popup-menu items. Other programs (and the
// end-to-end tests) find the controls by these numbers, so they are part of the window's face.
#include <windows.h>

namespace tivolen::win {

// Control identifiers, as GetDlgItem and WM_COMMAND see them. Unscoped so they pass as the int
// a control id is; write them qualified, MainControlId::ComboArea.
enum MainControlId : int {
    ComboArea = 1001,
    ComboSaveTo = 1002,
    ComboJpgQuality = 1003,
    FolderButton = 1004,
    HomepageLabel = 1005,
};

// Menu command identifiers of PopupMenu1. The shared handlers of a submenu read the item's
// number (its help-context number) from the item's data, not from the identifier; each
// submenu's identifiers follow one another in the order of its items.
inline constexpr UINT kMenuIncludeCursor = 100;
inline constexpr UINT kMenuRunAtLogon = 101;
inline constexpr UINT kMenuAllMonitors = 102;
inline constexpr UINT kMenuHotKeyPrintScreen = 110;
inline constexpr UINT kMenuHotKeyCtrlP = 111;
inline constexpr UINT kMenuHotKeyF11 = 112;
inline constexpr UINT kMenuHotKeyF12 = 113;
inline constexpr UINT kMenuSoundNone = 120;
inline constexpr UINT kMenuSoundBefore = 121;
inline constexpr UINT kMenuSoundAfter = 122;
inline constexpr UINT kMenuNamesNumbered = 130;
inline constexpr UINT kMenuNamesDateTime = 131;
inline constexpr UINT kMenuSaveFolder = 140;
inline constexpr UINT kMenuHomepage = 141;
inline constexpr UINT kMenuExit = 142;
inline constexpr UINT kMenuNotify = 150;    // "캡쳐 후 알림"
inline constexpr UINT kMenuCopyLink = 151;  // "업로드 후 링크 복사"
// "지연 캡쳐": none, 3, 5 and 10 seconds, numbers 0 to 3.
inline constexpr UINT kMenuDelayNone = 160;
inline constexpr UINT kMenuDelay3 = 161;
inline constexpr UINT kMenuDelay5 = 162;
inline constexpr UINT kMenuDelay10 = 163;
inline constexpr UINT kMenuServerSettings = 152;  // "서버 설정..."
inline constexpr UINT kMenuEditAfter = 153;       // "캡쳐 후 편집"
inline constexpr UINT kMenuHistory = 170;         // "캡쳐 기록": opens the history window
inline constexpr UINT kMenuRecordHistory = 171;   // "기록 남기기"
inline constexpr UINT kMenuClearHistory = 172;    // "기록 지우기"

}  // namespace tivolen::win
