; Kelvora-Setup.exe: a per-user installer, no administrator rights. Built by
; packaging/windows/CMakeLists.txt with makensis (Debian's nsis), which
; passes VERSION, APPDIR (the built app's folder), SCRIPTS (this folder) and
; OUTFILE.
; The app is x64 only, and so is its installer.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Kelvora"
!define IDENTIFIER "tr.kelvora.desktop"
!define EXE "kelvora-desktop.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\kelvora"
; The Evergreen WebView2 runtime's client id (Microsoft's documented check).
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
Icon "${APPDIR}\icons\icon.ico"
UninstallIcon "${APPDIR}\icons\icon.ico"
VIProductVersion "1.0.0.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "kelvora"
VIAddVersionKey "FileDescription" "${PRODUCT} kurulumu"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "kelvora"
VIAddVersionKey "ProductVersion" "${VERSION}"

!include "MUI2.nsh"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Turkish"

; True when a WebView2 runtime is registered for the machine or this user.
!macro WebView2Present result
  StrCpy ${result} ""
  SetRegView 64
  ReadRegStr ${result} HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} ${result} == ""
  ${OrIf} ${result} == "0.0.0.0"
    ReadRegStr ${result} HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} ${result} == "0.0.0.0"
    StrCpy ${result} ""
  ${EndIf}
!macroend

Section "Kelvora"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${APPDIR}\${EXE}"
  File "${APPDIR}\WebView2Loader.dll"
  File "${APPDIR}\WebView2Loader.LICENSE.txt"
  File "${SCRIPTS}\get-model.ps1"
  File "${MODELS}\whisper-tiny.sha256"
  File "${CONVERTER}"
  SetOutPath "$INSTDIR\icons"
  File "${APPDIR}\icons\*.png"
  File "${APPDIR}\icons\icon.ico"
  ; The speech model comes with the installer (checked when it was made):
  ; nothing is downloaded. get-model.ps1 stays, to replace a damaged one.
  SetOutPath "$INSTDIR\models"
  File /oname=ggml-tiny.bin "${MODEL}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The kelvora: scheme, for this user: the link is the only argument.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:Kelvora"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  ; Apps & features.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "kelvora"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  !insertmacro WebView2Present $1
  ${If} $1 == ""
    DetailPrint "Microsoft Edge WebView2 Runtime bulunamadı."
    MessageBox MB_OK|MB_ICONEXCLAMATION "Kelvora'nın penceresi Microsoft Edge WebView2 Runtime ister; bu bilgisayarda bulunamadı.$\r$\nŞu adresten indirip kurun, sonra Kelvora'yı açın:$\r$\n${WEBVIEW2_URL}" /SD IDOK
  ${EndIf}
SectionEnd

; Everything the installer put there goes; the user's data (the webview's
; folder under %LOCALAPPDATA%\${IDENTIFIER}) stays unless asked for with
; /DELETEDATA, or the user says so when asked.
Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2Loader.LICENSE.txt"
  Delete "$INSTDIR\get-model.ps1"
  Delete "$INSTDIR\whisper-tiny.sha256"
  Delete "$INSTDIR\kelvora-convert-model.exe"
  Delete "$INSTDIR\models\ggml-tiny.bin"
  Delete "$INSTDIR\models\ggml-tiny.bin.part"
  Delete "$INSTDIR\models\ggml-tiny.bin.part.partial"
  RMDir /r "$INSTDIR\models\ggml-tiny.bin.checkpoint"
  RMDir "$INSTDIR\models"
  RMDir /r "$INSTDIR\icons"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${SCHEME_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DELETEDATA" $1
  ${IfNot} ${Errors}
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION "Kelvora'nın bu bilgisayardaki verileri de silinsin mi?" /SD IDNO IDNO keep
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
    keep:
  ${EndIf}
SectionEnd
