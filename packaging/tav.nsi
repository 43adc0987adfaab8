; The Windows installer of TAV, built with makensis on any host:
;   makensis -DVERSION=1.0.1.0 -DSOURCE=<folder with the programs> -DOUTFILE=<setup.exe>
;            [-DWITH_WINDOW] packaging/tav.nsi
; TAV.exe and its conversion tool ConvKit.exe (with -DWITH_WINDOW) and
; tav-cli.exe go to Program Files\TAV; the
; Start-menu entry opens TAV.exe; the uninstaller has its entry in the list of
; programs. Silent with /S; /D=FOLDER (the last argument, unquoted, blanks and
; any characters allowed) installs elsewhere. The settings, log and access
; codes live in the user's application data (%LOCALAPPDATA%\TAV) when Program
; Files cannot be written; the uninstaller leaves them there.
;
; One installation at a time: where the list of programs names one whose
; folder still holds its uninstaller, the installer offers to replace it in
; that folder (silently: replaces it), whatever /D= says, and otherwise ends
; without a change. The programs are replaced; TAV.ini, TAV.access and the
; log beside them stay.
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

!include LogicLib.nsh

Name "TAV ${VERSION}"
Caption "TAV ${VERSION} Setup"
UninstallCaption "TAV ${VERSION} Uninstall"
BrandingText "TAV ${VERSION}"
DirText "Setup will install TAV ${VERSION} into the following folder."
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

Var InstalledDir  ; the folder of the installation being replaced; empty for a new one

Function .onInit
  ReadRegStr $InstalledDir HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $InstalledDir == ""
  ${OrIfNot} ${FileExists} "$InstalledDir\uninstall.exe"
    StrCpy $InstalledDir ""
    Return
  ${EndIf}
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  MessageBox MB_YESNO|MB_ICONQUESTION "TAV $0 is installed in$\r$\n$InstalledDir$\r$\n$\r$\nReplace it with TAV ${VERSION} in that folder? Its settings (TAV.ini) and access codes (TAV.access) stay.$\r$\n$\r$\nNo ends the setup without a change: a second installation elsewhere could not be removed." /SD IDYES IDYES replace
  Abort
replace:
  StrCpy $INSTDIR $InstalledDir
FunctionEnd

; The folder is that of the installation being replaced: no choice to make.
Function SkipDirectoryWhenReplacing
  ${If} $InstalledDir != ""
    Abort
  ${EndIf}
FunctionEnd

Page directory SkipDirectoryWhenReplacing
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
