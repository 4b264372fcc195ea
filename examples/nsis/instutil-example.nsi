; An NSIS installer that lays out an installation (the release information file under the
; install root, the two shortcut programs five components below it), runs add_shortcuts.exe
; when the files are in place and, in the uninstaller, remove_shortcuts.exe before the files go.
;
;   makensis -DPROGRAMS_DIR=<folder of the two programs> -DRELINFO=<relinfo.xml> instutil-example.nsi
;
; Optional: -DTARGET=amd64-unicode (a 64-bit installer; the default x86-unicode suits the 32-bit
; programs), -DOUTFILE=<installer path>, -DVERSION=<x.y.z> (1.0.0). Without -DRELINFO no release
; information file is laid out: the programs then create it empty and name the shortcuts without
; a revision.
;
; The installer writes the installed-programs entry (DisplayName, DisplayVersion, Publisher,
; UninstallString, QuietUninstallString) and the uninstaller removes it. An upgrade runs the
; installed uninstaller's remove_shortcuts first (with the old release file) before it lays out
; the new files; this example installs one version at a time.
Unicode true
!include LogicLib.nsh
!ifndef TARGET
  !define TARGET x86-unicode
!endif
Target ${TARGET}
!ifndef OUTFILE
  !define OUTFILE instutil-example-setup.exe
!endif
OutFile "${OUTFILE}"
Name "Example NSIS Product"
; Elevated, so that the programs work on the all-users Start menu.
RequestExecutionLevel admin
InstallDir "$PROGRAMFILES\ExampleNsisProduct"

!define SETUP_BIN "$INSTDIR\platform\winx64\setup\bin"
!ifndef VERSION
  !define VERSION 1.0.0
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ExampleNsisProduct"

; RequestExecutionLevel admin asks for elevation, but where elevation is off (UAC disabled, an
; older Windows) the installer still starts as a standard user: the shortcuts would then go to
; that user's own Start menu and the uninstaller run by an administrator would not find them.
; Stop instead; a silent install ends with exit code 740 (ERROR_ELEVATION_REQUIRED).
!macro REQUIRE_ADMINISTRATOR
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP "Administrator rights are needed for Example NSIS Product." /SD IDOK
    SetErrorLevel 740
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro REQUIRE_ADMINISTRATOR
FunctionEnd

Function un.onInit
  !insertmacro REQUIRE_ADMINISTRATOR
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR\commonfiles\globalsettings"
!ifdef RELINFO
  File "/oname=relinfo.xml" "${RELINFO}"
!endif
  SetOutPath "${SETUP_BIN}"
  File "${PROGRAMS_DIR}/add_shortcuts.exe"
  File "${PROGRAMS_DIR}/remove_shortcuts.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Example NSIS Product"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Example Vendor"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; The programs always end with exit code 0: there is nothing to check.
  ExecWait '"${SETUP_BIN}\add_shortcuts.exe"'
SectionEnd

Section "Uninstall"
  ; First, while the program and the release information file are still there.
  ExecWait '"${SETUP_BIN}\remove_shortcuts.exe"'
  ; The layout is the installer's own, relinfo.xml included (the programs create it if missing).
  RMDir /r "$INSTDIR\platform"
  RMDir /r "$INSTDIR\commonfiles"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
