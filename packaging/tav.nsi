; The Windows installer of TAV, built with makensis on any host:
;   makensis -DVERSION=1.0.1.0 -DSOURCE=<folder with the programs> -DOUTFILE=<setup.exe>
;            [-DWITH_WINDOW] packaging/tav.nsi
; TAV.exe and its conversion tool ConvKit.exe (with -DWITH_WINDOW) and
; tav-cli.exe go to Program Files\TAV; the
; Start-menu entry opens TAV.exe; the uninstaller has its entry in the list of
; programs. Silent with /S. The settings, log and access codes live in the
; user's application data (%LOCALAPPDATA%\TAV) when Program Files cannot be
; written; the uninstaller leaves them there.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef SOURCE
  !error "SOURCE is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "TAV-${VERSION}-setup.exe"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TAV"

Name "TAV ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\TAV"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "TAV"
VIAddVersionKey "FileDescription" "TAV installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "The TAV developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "TAV"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${SOURCE}\tav-cli.exe"
!ifdef WITH_WINDOW
  File "${SOURCE}\TAV.exe"
  File "${SOURCE}\ConvKit.exe"
  CreateShortcut "$SMPROGRAMS\TAV.lnk" "$INSTDIR\TAV.exe" "" "$INSTDIR\TAV.exe" 0
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "TAV"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The TAV developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
!ifdef WITH_WINDOW
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\TAV.exe,0"
!else
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tav-cli.exe,0"
!endif
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\TAV.lnk"
  Delete "$INSTDIR\TAV.exe"
  Delete "$INSTDIR\ConvKit.exe"
  Delete "$INSTDIR\tav-cli.exe"
  ; What the programs wrote beside themselves when the folder could be written
  ; (an administrator's run): it belongs to this installation. The copies in
  ; the users' application data stay.
  Delete "$INSTDIR\TAV.ini"
  Delete "$INSTDIR\DebugLog.txt"
  Delete "$INSTDIR\TAV.access"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
