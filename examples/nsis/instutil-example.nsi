; An NSIS installer that lays out an installation (the release information file under the
; install root, the two shortcut programs four folders below it), runs add_shortcuts.exe
; when the files are in place and, in the uninstaller, remove_shortcuts.exe before the files go,
; both through the library's RunProgram, which shows their decision lines in the details view.
;
;   makensis -DPROGRAMS_DIR=<folder of the two programs> -DRELINFO=<relinfo.xml> instutil-example.nsi
;
; The library's NSIS plug-in comes from the archive's plugins\nsis folder, found from this file's
; own folder (..\..\plugins\nsis: instutil.nsh and its x86-unicode\ and amd64-unicode\ DLLs);
; -DINSTUTIL_NSIS_PLUGINS=<a folder that holds x86-unicode\ and amd64-unicode\> takes the DLLs
; from another. The installer sets the machine's persistent variable EXAMPLE_NSIS_PRODUCT_ROOT to
; the install root (with the settings-change broadcast), and the uninstaller deletes it; before
; an upgrade it closes the product's running processes, those of the program PRODUCT_PROCESS
; (-DPRODUCT_PROCESS=<name>, ExampleNsisProduct.exe by default; the whole file name, in any
; letter case, ".exe" optional), whoever started them: each is asked to close, as its close
; button would, and ended if it still runs after CLOSE_TIMEOUT milliseconds (-DCLOSE_TIMEOUT=,
; 5000 by default); one that cannot be ended, and a name that is the installer's own or one of
; Windows's, stops the install before anything changes.
;
; Optional: -DTARGET=amd64-unicode (a 64-bit installer; the default x86-unicode suits the 32-bit
; programs), -DOUTFILE=<installer path>, -DVERSION=<x.y.z> (1.0.0). Without -DRELINFO no release
; information file is laid out: the programs then create it empty and name the shortcuts without
; a revision.
;
; The installer writes the installed-programs entry (DisplayName, DisplayVersion, Publisher,
; InstallLocation, UninstallString, QuietUninstallString) and the uninstaller removes it.
;
; Upgrades remove the installed version first, so that its remove_shortcuts.exe reads its own
; release file (the old revision's shortcut names) before the new files go in, and install into
; its folder. The old uninstaller is run in place, "uninstall.exe /S _?=<folder>", and waited
; for: _?= (the last argument, unquoted) makes it work on that folder and wait for its own end.
; Without _?= it copies itself away and returns at once, and the copy runs beside the new
; install, deleting the new files and shortcuts while the old revision's shortcuts stay. Run in
; place it cannot delete its own file: the installer does. Where the entry names a folder
; without an uninstaller (deleted by hand), the old installation's remove_shortcuts.exe runs
; where it is still there, and the install goes on; an uninstaller that fails stops the install
; (exit code 2) before anything changes, naming the uninstaller and its exit code.
Unicode true
!include LogicLib.nsh
!addincludedir "${__FILEDIR__}\..\..\plugins\nsis"
!include instutil.nsh
!define ROOT_VARIABLE EXAMPLE_NSIS_PRODUCT_ROOT
!ifndef PRODUCT_PROCESS
  !define PRODUCT_PROCESS ExampleNsisProduct.exe
!endif
!ifndef CLOSE_TIMEOUT
  !define CLOSE_TIMEOUT 5000
!endif
!if "${PRODUCT_PROCESS}" == ""
  !error "PRODUCT_PROCESS is empty: name the product's program"
!endif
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
; An upgrade installs into the installed version's folder (/D= on the command line still wins).
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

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

; Runs one of the shortcut programs through the library rather than ExecWait: as the installing
; user with that user's current rights, never elevated, and with each decision line the program
; reports (which shortcut it made or removed, and why not) in the details view. The programs
; always end with exit code 0: there is nothing more to check.
!macro RUN_SHORTCUT_PROGRAM PROGRAM
  ${instutil_RunProgram} "${PROGRAM}" $0
  ${If} ${Errors}
    DetailPrint "${PROGRAM} could not be run: $0"
  ${Else}
    DetailPrint "${PROGRAM} ended with exit code $0"
  ${EndIf}
!macroend

; The installed version, removed before this one is laid out (see the top of the file).
Function RemoveInstalledVersion
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 == ""
    Return
  ${EndIf}
  ; Its running programs would keep their files: closed first, so that they can save their work,
  ; and ended where they still run at the limit. One that could not be ended stops the install
  ; (exit code 2) before anything changes, rather than going on over it.
  ${instutil_CloseProcessesByName} "${PRODUCT_PROCESS}" ${CLOSE_TIMEOUT} $R1
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "The running ${PRODUCT_PROCESS} could not all be closed or ended: $R1" /SD IDOK
    Abort
  ${EndIf}
  DetailPrint "${PRODUCT_PROCESS}: $R1"
  ${IfNot} ${FileExists} "$R0\uninstall.exe"
    DetailPrint `The installed version's uninstaller "$R0\uninstall.exe" is missing: going on without it`
    ${If} ${FileExists} "$R0\platform\winx64\setup\bin\remove_shortcuts.exe"
      !insertmacro RUN_SHORTCUT_PROGRAM "$R0\platform\winx64\setup\bin\remove_shortcuts.exe"
    ${EndIf}
    Return
  ${EndIf}
  ClearErrors
  ExecWait '"$R0\uninstall.exe" /S _?=$R0' $R1
  ${If} ${Errors}
  ${OrIf} $R1 != 0
    MessageBox MB_ICONSTOP `The installed version's uninstaller "$R0\uninstall.exe" failed (exit code $R1).` /SD IDOK
    Abort
  ${EndIf}
  Delete "$R0\uninstall.exe"
  RMDir "$R0"
FunctionEnd

Section "Install"
  Call RemoveInstalledVersion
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
  ${instutil_SetEnvironmentVariablePersistent} "${ROOT_VARIABLE}" "$INSTDIR" REG_SZ machine $0
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "${ROOT_VARIABLE} could not be set: $0" /SD IDOK
    Abort
  ${EndIf}
  !insertmacro RUN_SHORTCUT_PROGRAM "${SETUP_BIN}\add_shortcuts.exe"
SectionEnd

Section "Uninstall"
  ; First, while the program and the release information file are still there.
  !insertmacro RUN_SHORTCUT_PROGRAM "${SETUP_BIN}\remove_shortcuts.exe"
  ; The layout is the installer's own, relinfo.xml included (the programs create it if missing).
  RMDir /r "$INSTDIR\platform"
  RMDir /r "$INSTDIR\commonfiles"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Gone with the product, unless it names another folder by now (set since by someone else);
  ; a failure leaves nothing else behind, so the uninstall goes on.
  ${instutil_DeleteEnvironmentVariableIfValue} "${ROOT_VARIABLE}" "$INSTDIR" machine $0
  ${If} ${Errors}
    DetailPrint "${ROOT_VARIABLE} was not deleted: $0"
  ${EndIf}
SectionEnd
