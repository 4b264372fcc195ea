; An NSIS installer that lays out an installation (the release information file under the
; install root, the two shortcut programs five components below it), runs add_shortcuts.exe
; when the files are in place and, in the uninstaller, remove_shortcuts.exe before the files go.
;
;   makensis -DPROGRAMS_DIR=<folder of the two programs> -DRELINFO=<relinfo.xml> instutil-example.nsi
;
; Optional: -DTARGET=amd64-unicode (a 64-bit installer; the default x86-unicode suits the 32-bit
; programs), -DOUTFILE=<installer path>. Without -DRELINFO no release information file is laid
; out: the programs then create it empty and name the shortcuts without a revision.
Unicode true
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

Section "Install"
  SetOutPath "$INSTDIR\commonfiles\globalsettings"
!ifdef RELINFO
  File "/oname=relinfo.xml" "${RELINFO}"
!endif
  SetOutPath "${SETUP_BIN}"
  File "${PROGRAMS_DIR}/add_shortcuts.exe"
  File "${PROGRAMS_DIR}/remove_shortcuts.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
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
SectionEnd
