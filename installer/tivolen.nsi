; The per-user installer of 티볼렌 (Tivolen). Built by scripts/package, which defines:
;   VERSION  version text ("2.15")          EXE      the stripped tivolen.exe to ship
;   EXE_KB   its size in KiB, for Programs and Features          OUTFILE  the setup.exe to write
; No administrator rights: everything goes under the user's own profile and HKCU.

; 64-bit like the program it installs: it runs on every Windows that runs tivolen.exe.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tivolen2"
!define SETTINGS_KEY "Software\Quernwick\Tivolen2"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SHORTCUT "$SMPROGRAMS\티볼렌.lnk"
; The program sets its browser control's document mode here, under its executable's name.
!define EMULATION_KEY "Software\Microsoft\Internet Explorer\Main\FeatureControl\FEATURE_BROWSER_EMULATION"

Name "티볼렌 (Tivolen) ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tivolen"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "티볼렌 ${VERSION}"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1042 "ProductName" "티볼렌"
VIAddVersionKey /LANG=1042 "CompanyName" "Quernwick"
VIAddVersionKey /LANG=1042 "FileDescription" "티볼렌 설치 프로그램"
VIAddVersionKey /LANG=1042 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1042 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1042 "LegalCopyright" "Quernwick"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEPAGE_TITLE "$(WelcomeTitle)"
!define MUI_WELCOMEPAGE_TEXT "$(WelcomeText)"
!define MUI_FINISHPAGE_RUN "$INSTDIR\tivolen.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(RunNow)"

!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; Korean first: it is the installer's language wherever the user's own is neither of the two.
!insertmacro MUI_LANGUAGE "Korean"
!insertmacro MUI_LANGUAGE "English"

LangString WelcomeTitle ${LANG_KOREAN} "티볼렌 ${VERSION} 설치"
LangString WelcomeTitle ${LANG_ENGLISH} "Tivolen ${VERSION} Setup"
LangString WelcomeText ${LANG_KOREAN} "티볼렌은 알림 영역에 머물면서 단축키(기본 Print Screen)를 누를 때마다 화면을 캡쳐하는 프로그램입니다.$\r$\n$\r$\n관리자 권한 없이 이 사용자에게만 설치합니다. 캡쳐한 그림은 사진 폴더의 '티볼렌' 폴더에 저장됩니다.$\r$\n$\r$\n실행 중인 티볼렌은 설치 전에 종료됩니다.$\r$\n$\r$\nTivolen captures the screen each time you press its hot key (Print Screen by default). It installs for this user only, without administrator rights."
LangString WelcomeText ${LANG_ENGLISH} "Tivolen (티볼렌) stays in the notification area and captures the screen each time you press its hot key (Print Screen by default).$\r$\n$\r$\nIt installs for this user only, without administrator rights. Captures are saved in the 'Tivolen' (티볼렌) folder of your Pictures folder.$\r$\n$\r$\nA running Tivolen is closed before the installation."
LangString RunNow ${LANG_KOREAN} "티볼렌 실행 (Start Tivolen)"
LangString RunNow ${LANG_ENGLISH} "Start Tivolen"
LangString ForeignFolder ${LANG_KOREAN} "이 폴더에는 다른 프로그램의 uninstall.exe가 있습니다. 티볼렌을 설치할 다른 폴더를 고르세요.$\r$\n$\r$\nThis folder holds another program's uninstall.exe. Choose another folder for Tivolen."
LangString ForeignFolder ${LANG_ENGLISH} "This folder holds another program's uninstall.exe. Choose another folder for Tivolen."
LangString ExeInUse ${LANG_KOREAN} "티볼렌(tivolen.exe)을 지울 수 없습니다. 다른 곳에서 아직 실행 중인 것 같습니다. 티볼렌을 모두 종료한 다음 다시 제거하세요. 아무것도 지우지 않았습니다.$\r$\n$\r$\nTivolen (tivolen.exe) can't be removed: a copy still seems to run. Close every Tivolen and uninstall again. Nothing was removed."
LangString ExeInUse ${LANG_ENGLISH} "Tivolen (tivolen.exe) can't be removed: a copy still seems to run. Close every Tivolen and uninstall again. Nothing was removed."
LangString BadServer ${LANG_KOREAN} "/SERVER= 에 준 주소가 올바르지 않아 서버 설정을 저장하지 않았습니다.$\r$\n예: /SERVER=https://warehouse.example.com$\r$\n$\r$\nThe address given with /SERVER= is not a server address; the server settings were not written."
LangString BadServer ${LANG_ENGLISH} "The address given with /SERVER= is not a server address (for example /SERVER=https://warehouse.example.com); the server settings were not written."
LangString RemoveSettings ${LANG_KOREAN} "티볼렌의 설정도 지울까요?$\r$\n캡쳐한 그림 파일은 지우지 않습니다.$\r$\n$\r$\nAlso remove Tivolen's settings? Captured pictures are never deleted."
LangString RemoveSettings ${LANG_ENGLISH} "Also remove Tivolen's settings?$\r$\nCaptured pictures are never deleted."

; A program that has just ended may keep its executable mapped for a moment: retry for up to
; five seconds before giving up on the file.
!macro DeleteWithRetry FILE
  Push $R9
  StrCpy $R9 0
  ${Do}
    ClearErrors
    Delete "${FILE}"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    IntOp $R9 $R9 + 1
    ${If} $R9 >= 50
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
  Pop $R9
!macroend

; /SERVER=address: the image warehouse's address for this user, as the program's "서버 설정"
; dialog would store it (upload, viewer, notice and homepage hosts alike). Without it no server
; setting is written.
Var Server
Var ServerGiven

Function .onInit
  SetShellVarContext current
  StrCpy $ServerGiven 0
  StrCpy $Server ""
  ; GetOptions cannot be used: it ends a value at the next "/", and an address has "//". The
  ; option starts the command line or follows a blank or an opening quote; its value runs to the
  ; next blank or quote. The letters of "/SERVER=" may be in any case (NSIS compares so).
  ${GetParameters} $R0
  StrLen $R2 $R0
  StrCpy $R1 0
  ${Do}
    ${If} $R1 >= $R2
      ${Break}
    ${EndIf}
    StrCpy $R3 $R0 8 $R1
    StrCpy $R4 " "
    ${If} $R1 > 0
      IntOp $R5 $R1 - 1
      StrCpy $R4 $R0 1 $R5
    ${EndIf}
    ${If} $R4 != " "
    ${AndIf} $R4 != '"'
      StrCpy $R3 ""
    ${EndIf}
    ${If} $R3 == "/SERVER="
      IntOp $R1 $R1 + 8
      ${Do}
        ${If} $R1 >= $R2
          ${Break}
        ${EndIf}
        StrCpy $R3 $R0 1 $R1
        ${If} $R3 == " "
        ${OrIf} $R3 == '"'
          ${Break}
        ${EndIf}
        StrCpy $Server "$Server$R3"
        IntOp $R1 $R1 + 1
      ${Loop}
      StrCpy $ServerGiven 1
      ${Break}
    ${EndIf}
    IntOp $R1 $R1 + 1
  ${Loop}
FunctionEnd

; Writing our uninstaller over another program's would leave that program without its own.
; A folder counts as ours when our uninstall entry names it, or when it holds no uninstall.exe.
; Sets $0 to 1 for a folder that holds someone else's.
Function CheckForeignUninstaller
  StrCpy $0 0
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    ReadRegStr $1 HKCU "${UNINST_KEY}" "InstallLocation"
    ${If} $1 != "$INSTDIR"
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
FunctionEnd

Function DirectoryLeave
  Call CheckForeignUninstaller
  ${If} $0 == 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(ForeignFolder)"
    Abort
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Tivolen"
  ; A silent install has no directory page: the same check, and nothing is written on refusal.
  Call CheckForeignUninstaller
  ${If} $0 == 1
    MessageBox MB_OK|MB_ICONSTOP "$(ForeignFolder)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  ; End a running copy (this one or an older one, wherever it was started from) the way its own
  ; exit command does; the new executable asks, and returns once that copy has gone.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\tivolen.exe" "${EXE}"
  ExecWait '"$PLUGINSDIR\tivolen.exe" /exit'

  SetOutPath "$INSTDIR"
  !insertmacro DeleteWithRetry "$INSTDIR\tivolen.exe"
  File "/oname=tivolen.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\tivolen.exe" "" "$INSTDIR\tivolen.exe" 0

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "티볼렌 (Tivolen)"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "Quernwick"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\tivolen.exe"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" ${EXE_KB}
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1

  ; Left to itself the program saves next to its executable, a folder users never open. An
  ; installed copy saves into Pictures instead, unless the user already chose a folder.
  ClearErrors
  ReadRegStr $0 HKCU "${SETTINGS_KEY}" "SAVEDIR"
  ${If} ${Errors}
  ${OrIf} $0 == ""
    CreateDirectory "$PICTURES\티볼렌"
    WriteRegStr HKCU "${SETTINGS_KEY}" "SAVEDIR" "$PICTURES\티볼렌"
  ${EndIf}

  ; The program itself checks the address and writes the four values, so the installer takes
  ; exactly what its dialog takes. A bad address writes nothing and fails the installation's
  ; exit code, so a deployment script sees it.
  ${If} $ServerGiven == 1
    ExecWait '"$INSTDIR\tivolen.exe" "/server=$Server"' $0
    ${If} $0 != 0
      SetErrorLevel 2
      MessageBox MB_OK|MB_ICONSTOP "$(BadServer)" /SD IDOK
    ${EndIf}
  ${EndIf}
SectionEnd

Section "Uninstall"
  ${If} ${FileExists} "$INSTDIR\tivolen.exe"
    ExecWait '"$INSTDIR\tivolen.exe" /exit'
  ${EndIf}
  ; Only what the installer put there: captures and any other file stay, and so does the
  ; folder unless it is empty now.
  !insertmacro DeleteWithRetry "$INSTDIR\tivolen.exe"
  ; A copy that still runs (in another session, or one that did not answer) keeps its file:
  ; stop here with everything in place, the entry too, so the user can uninstall again later.
  ${If} ${FileExists} "$INSTDIR\tivolen.exe"
    MessageBox MB_OK|MB_ICONSTOP "$(ExeInUse)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  Delete "$INSTDIR\uninstall.exe"
  Delete "${SHORTCUT}"
  DeleteRegValue HKCU "${RUN_KEY}" "Tivolen2"
  DeleteRegValue HKCU "${EMULATION_KEY}" "tivolen.exe"
  DeleteRegKey HKCU "${UNINST_KEY}"
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(RemoveSettings)" /SD IDNO IDNO keepSettings
    DeleteRegKey HKCU "${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKCU "Software\Quernwick"
    ; The capture history goes with the settings; kept settings keep it too.
    RMDir /r "$LOCALAPPDATA\Quernwick\Tivolen2\History"
    RMDir "$LOCALAPPDATA\Quernwick\Tivolen2"
    RMDir "$LOCALAPPDATA\Quernwick"
  keepSettings:
  RMDir "$INSTDIR"
SectionEnd
