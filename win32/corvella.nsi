; The per-user installer of corvella.exe (makensis; see win32/CMakeLists.txt).
; Defines from the build: VERSION, EXE, CLI (corvella-cli.exe), CLI_TEXT (its
; manual page as text), MANUAL, ICON, OUTFILE, and LICENSE
; when the sources have one.
Unicode true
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
