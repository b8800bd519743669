; The per-user installer of corvella.exe (makensis; see win32/CMakeLists.txt).
; Defines from the build: VERSION, EXE, CLI (corvella-cli.exe), CLI_TEXT (its
; manual page as text), MANUAL, ICON, OUTFILE, and LICENSE
; when the sources have one.
Unicode true
!include LogicLib.nsh
; A 64-bit installer: the default 32-bit one does nothing under a wine
; without 32-bit support, and still exits 0.
Target amd64-unicode
SetCompressor /SOLID lzma

!define APP "Corvella"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
; No administrator rights needed: everything goes to the current user.
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${APP}"
; An upgrade goes into the folder already in use (a /D= still wins).
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show

VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP} LAN chat setup"
VIAddVersionKey "CompanyName" "The Corvella developers"
VIAddVersionKey "LegalCopyright" "The Corvella developers"

!ifdef LICENSE
LicenseData "${LICENSE}"
Page license
!endif
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  ; One install at a time: there is one Start menu entry and one uninstall
  ; entry. An earlier install, in this folder or another, is taken away
  ; first by its own uninstaller, which keeps the user's own files and
  ; preferences, so that neither an upgrade nor a move leaves an orphan.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    DetailPrint "Removing the earlier install in $0"
    ; _?= runs it in place, and so waits for it.
    ExecWait '"$0\uninstall.exe" /S _?=$0' $1
    ${If} ${Errors}
    ${OrIf} $1 != 0
      MessageBox MB_ICONSTOP "The earlier install in $0 could not be removed." /SD IDOK
      Abort
    ${EndIf}
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "/oname=corvella.exe" "${EXE}"
  File "/oname=corvella-cli.exe" "${CLI}"
  File "/oname=corvella-cli.txt" "${CLI_TEXT}"
  File "/oname=manual.html" "${MANUAL}"
!ifdef LICENSE
  File "/oname=LICENSE.txt" "${LICENSE}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The shortcut's working folder is the current output folder, $INSTDIR:
  ; Help > User Manual opens manual.html from there.
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\corvella.exe" "" "$INSTDIR\corvella.exe" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Corvella developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvella.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Exactly what the installer put there. The folder goes only when empty:
; files the user added stay. The preferences (HKCU\Software\Vek Program
; Settings\Corvella) are the user's and stay too.
Section "Uninstall"
  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "$INSTDIR\corvella.exe"
  Delete "$INSTDIR\corvella-cli.exe"
  Delete "$INSTDIR\corvella-cli.txt"
  Delete "$INSTDIR\manual.html"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
