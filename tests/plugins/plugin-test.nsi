; The NSIS plug-in's commands from a real installer, for the plug-in tests:
;   plugin-test.exe /S /OUT=file /MODE=mode [/NAME=variable-or-key /VALUE=text /DIR=path /PATTERN=text
;                   /INDEX=n /ROOT=install-root /PLANT=1 /TIMEOUT=milliseconds /PROGRAM=path
;                   /LOG=path]
;   plugin-test.exe /OUT=file /MODE=details /PROGRAM=path   (not silent: the details view)
; writes one line per call to the file (UTF-16): "label=result" or, with the error flag set,
; "label!result". With /PLANT=1 the DLLs beside the installer are copied into $PLUGINSDIR, the
; folder the installer extracts the plug-in to before each call, and each copy that a process
; loaded (it leaves <copy>.loaded) is written afterwards as "loaded <mark>=1"; the mode "control"
; loads ntmarta.dll by its name from $PLUGINSDIR. Built with -DAMD64 for amd64-unicode, and
; -DINSTUTIL_NSIS_PLUGINS naming the build's plug-in folder.
Unicode true
!ifdef AMD64
  Target amd64-unicode
!else
  Target x86-unicode
!endif
!include "FileFunc.nsh"
!include "${PLUGIN_NSH}"

Name "instutil plug-in test"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
; Silent with /S, as the tests run it but in the mode "details", which needs the details view:
; then its one page, the details, closes by itself at the end.
AutoCloseWindow true

Var Out

; Writes "label=$0" or "label!$0" as the error flag says.
!macro Record LABEL
  IfErrors +3
    FileWriteUTF16LE $Out "${LABEL}=$0$\r$\n"
    Goto +2
    FileWriteUTF16LE $Out "${LABEL}!$0$\r$\n"
!macroend

Section
  ${GetParameters} $R0
  ${GetOptions} $R0 "/OUT=" $R1
  ${GetOptions} $R0 "/MODE=" $R2
  ${GetOptions} $R0 "/NAME=" $R3
  ${GetOptions} $R0 "/VALUE=" $R4
  ${GetOptions} $R0 "/DIR=" $R5
  ${GetOptions} $R0 "/PATTERN=" $R6
  ${GetOptions} $R0 "/INDEX=" $R7
  ${GetOptions} $R0 "/ROOT=" $R8
  ${GetOptions} $R0 "/PLANT=" $R9
  ${GetOptions} $R0 "/TIMEOUT=" $6
  ${GetOptions} $R0 "/PROGRAM=" $4
  ${GetOptions} $R0 "/LOG=" $5
  FileOpen $Out $R1 w
  StrCmp $R9 1 0 +3
    InitPluginsDir
    CopyFiles /SILENT "$EXEDIR\*.dll" "$PLUGINSDIR"
  StrCmp $R2 control control
  StrCmp $R2 queries queries
  StrCmp $R2 set set
  StrCmp $R2 delete delete
  StrCmp $R2 terminate terminate
  StrCmp $R2 directory directory
  StrCmp $R2 language language
  StrCmp $R2 errors errors
  StrCmp $R2 processes processes
  StrCmp $R2 registry registry
  StrCmp $R2 close close
  StrCmp $R2 program program
  StrCmp $R2 details details
  StrCmp $R2 lists lists
  StrCmp $R2 values values
  Goto done

control:
  ; LOAD_LIBRARY_SEARCH_USER_DIRS: the folders AddDllDirectory added, $PLUGINSDIR alone.
  System::Call 'kernel32::AddDllDirectory(w "$PLUGINSDIR") p'
  System::Call 'kernel32::LoadLibraryExW(w "ntmarta.dll", p 0, i 0x400) p .r0'
  FileWriteUTF16LE $Out "control=$0$\r$\n"
  Goto done

queries:
  ${instutil_IsUserAdministrator} $0
  !insertmacro Record admin
  ${instutil_ReadRegistryString} HKCU "Environment" $R3 $0
  !insertmacro Record registry
  ${instutil_ResolveLanguageIndex} $R8 0 $0
  !insertmacro Record index
  ${instutil_GetLanguageCode} $0 $0
  !insertmacro Record code
  ${instutil_GetLanguageSetting} $R8 $0
  !insertmacro Record setting
  ${instutil_ClassifyWindowsVersion} $0
  !insertmacro Record version
  ${instutil_IsProcessor64Bit} $0
  !insertmacro Record processor
  ${instutil_GetServicePackText} $0
  !insertmacro Record servicepack
  Goto done

set:
  ${instutil_SetEnvironmentVariablePersistent} "$R3_USER" $R4 REG_SZ user $0
  !insertmacro Record user
  ${instutil_SetEnvironmentVariablePersistent} "$R3_MACHINE" "%SystemRoot%\$R4" REG_EXPAND_SZ machine $0
  !insertmacro Record machine
  ; A program started afterwards gets the string value: the installer's own environment has it.
  ExecWait '"$SYSDIR\cmd.exe" /c echo [%$R3_USER%]> "$R1.env"'
  Goto done

delete:
  ${instutil_DeleteEnvironmentVariable} "$R3_USER" user $0
  !insertmacro Record user
  ${instutil_DeleteEnvironmentVariable} "$R3_MACHINE" machine $0
  !insertmacro Record machine
  Goto done

terminate:
  ${instutil_TerminateProcessesByName} $R6 $0
  !insertmacro Record ended
  Goto done

directory:
  ${instutil_CreateOpenAccessDirectory} $R5 $0
  !insertmacro Record created
  ${instutil_CreateOpenAccessDirectory} $R5 $0
  !insertmacro Record again
  ${instutil_CreateOpenAccessDirectory} "$R5\missing\below" $0
  !insertmacro Record orphan
  Goto done

language:
  ${instutil_WriteLanguageSetting} $R7 $0
  !insertmacro Record write
  Goto done

errors:
  ; Too few arguments: the command finds the stack empty where its second one should be.
  ClearErrors
  instutil::DeleteEnvironmentVariable "$R3"
  Pop $0
  !insertmacro Record fewer
  ${instutil_ReadRegistryString} HKXX "Environment" $R3 $0
  !insertmacro Record root
  ${instutil_SetEnvironmentVariablePersistent} $R3 x REG_SZ everyone $0
  !insertmacro Record scope
  ${instutil_SetEnvironmentVariablePersistent} $R3 x REG_DWORD user $0
  !insertmacro Record type
  ${instutil_GetLanguageCode} 4 $0
  !insertmacro Record index
  ${instutil_TerminateProcessesByName} "" $0
  !insertmacro Record pattern
  ; A result longer than the installer's strings: the message repeats the 1100-character type.
  StrCpy $1 "0123456789"
  StrCpy $1 "$1$1$1$1$1$1$1$1$1$1"
  StrCpy $1 "$1$1$1$1$1$1$1$1$1$1$1"
  ${instutil_SetEnvironmentVariablePersistent} $R3 x $1 user $0
  StrLen $0 $0
  !insertmacro Record long
  ${instutil_SetEnvironmentVariablePersistent} "ADV=B" x REG_SZ user $0
  !insertmacro Record setequals
  ${instutil_SetEnvironmentVariablePersistent} "=" x REG_SZ user $0
  !insertmacro Record setequalsonly
  ${instutil_DeleteEnvironmentVariable} "ADV=B" user $0
  !insertmacro Record deleteequals
  ${instutil_DeleteEnvironmentVariable} "=" machine $0
  !insertmacro Record deleteequalsonly
  ${instutil_GetLanguageSetting} "" $0
  !insertmacro Record settingempty
  ${instutil_GetLanguageSetting} "\commonfiles" $0
  !insertmacro Record settingrooted
  ${instutil_ResolveLanguageIndex} "languages" 0 $0
  !insertmacro Record resolverelative
  ${instutil_CreateOpenAccessDirectory} "instutil-relative" $0
  !insertmacro Record directoryrelative
  ClearErrors
  ${instutil_IsProcessor64Bit} $0
  !insertmacro Record after
  Goto done

processes:
  ; Names that match no program, or programs never ended: the installer itself (its file name
  ; less ".exe"), the test program that started it (NAME), a service of Windows; then the
  ; control, the victims' name as an author writes it (PATTERN).
  ${instutil_TerminateProcessesByName} ".exe" $0
  !insertmacro Record dotexe
  ${instutil_TerminateProcessesByName} "e" $0
  !insertmacro Record e
  ${GetBaseName} $EXEFILE $1
  ${instutil_TerminateProcessesByName} $1 $0
  !insertmacro Record self
  ${instutil_TerminateProcessesByName} $R3 $0
  !insertmacro Record ancestor
  ${instutil_TerminateProcessesByName} "services.exe" $0
  !insertmacro Record system
  ${instutil_TerminateProcessesByName} $R6 $0
  !insertmacro Record ended
  Goto done

close:
  ; The program PATTERN counted, closed within TIMEOUT and counted again; then the refusals: the
  ; installer's own name, a limit longer than ten minutes, an empty name.
  ${instutil_CountProcessesByName} $R6 $0
  !insertmacro Record counted
  ${instutil_CloseProcessesByName} $R6 $6 $0
  !insertmacro Record closed
  ${instutil_CountProcessesByName} $R6 $0
  !insertmacro Record after
  ${GetBaseName} $EXEFILE $1
  ${instutil_CloseProcessesByName} $1 0 $0
  !insertmacro Record self
  ${instutil_CloseProcessesByName} $R6 600001 $0
  !insertmacro Record timeout
  ${instutil_CountProcessesByName} "" $0
  !insertmacro Record countempty
  Goto done

registry:
  ; The values of HKCU\Software\NAME that the test wrote.
  ${instutil_ReadRegistryString} HKCU "Software\$R3" dword $0
  !insertmacro Record dword
  ${instutil_ReadRegistryString} HKCU "Software\$R3" binary $0
  !insertmacro Record binary
  ${instutil_ReadRegistryString} HKCU "Software\$R3" multi $0
  !insertmacro Record multi
  ${instutil_ReadRegistryString} HKCU "Software\$R3" long $0
  !insertmacro Record long
  ${instutil_ReadRegistryString} HKCU "Software\$R3" missing $0
  !insertmacro Record missing
  ${instutil_ReadRegistryString} HKCU "Software\$R3\missing" long $0
  !insertmacro Record nokey
  Goto done

program:
  ; PROGRAM ends with its exit code, PATTERN never ends; a value pushed before the calls
  ; must come back after them: each pops exactly what it was given.
  Push "below the calls"
  ClearErrors
  instutil::RunProgram "/LOG=$5" $4
  Pop $0
  !insertmacro Record exit
  ClearErrors
  instutil::RunProgram /TIMEOUT=1500 "/LOG=$5" $R6
  Pop $0
  !insertmacro Record hang
  ${instutil_RunProgram} "$4.missing.exe" $0
  !insertmacro Record missing
  ${instutil_RunProgram} "hang.exe" $0
  !insertmacro Record relative
  ClearErrors
  instutil::RunProgram /TIMEOUT=soon $4
  Pop $0
  !insertmacro Record timeout
  ClearErrors
  instutil::RunProgram "/LOG=relative.log" $4
  Pop $0
  !insertmacro Record log
  ClearErrors
  Pop $0
  !insertmacro Record stack
  Goto done

details:
  ; How many lines RunProgram of PROGRAM added to the details view (LVM_GETITEMCOUNT), counted
  ; after a first call has put the plug-in in place.
  ${instutil_IsProcessor64Bit} $0
  FindWindow $1 "#32770" "" $HWNDPARENT
  GetDlgItem $1 $1 1016
  SendMessage $1 0x1004 0 0 $2
  ${instutil_RunProgram} $4 $0
  !insertmacro Record exit
  SendMessage $1 0x1004 0 0 $3
  IntOp $3 $3 - $2
  FileWriteUTF16LE $Out "details=$3$\r$\n"
  Goto done

lists:
  ; The list NAME in the machine's scope (as PATH), then the deletions of NAME_* (see the test).
  ${instutil_AddToEnvironmentList} $R3 "C:\New" last machine $0
  !insertmacro Record addlast
  ${instutil_AddToEnvironmentList} $R3 "%ProgramFiles%\First\" first machine $0
  !insertmacro Record addfirst
  ${instutil_AddToEnvironmentList} $R3 "c:\tools" last machine $0
  !insertmacro Record present
  ${instutil_RemoveFromEnvironmentList} $R3 "C:\DUP\" machine $0
  !insertmacro Record remove
  ${instutil_RemoveFromEnvironmentList} $R3 "C:\Absent" machine $0
  !insertmacro Record absent
  ${instutil_AddToEnvironmentList} $R3 "C:\A;B" last machine $0
  !insertmacro Record separator
  ${instutil_AddToEnvironmentList} $R3 "C:\New" middle machine $0
  !insertmacro Record position
  ${instutil_AddToEnvironmentList} "$R3_NEW" "%SystemRoot%\Tool" last user $0
  !insertmacro Record created
  ${instutil_DeleteEnvironmentVariableIfValue} "$R3_SAME" $R4 user $0
  !insertmacro Record same
  ${instutil_DeleteEnvironmentVariableIfValue} "$R3_CHANGED" $R4 user $0
  !insertmacro Record changed
  ${instutil_DeleteEnvironmentVariable} "$R3_MACHINE" machine $0
  !insertmacro Record machine
  ${instutil_DeleteEnvironmentVariable} "$R3_BOTH" machine-and-user $0
  !insertmacro Record both
  Goto done

values:
  ; The values of HKLM\Software\NAME that the test wrote in each registry view.
  ${instutil_ReadRegistryValue} HKLM "Software\$R3" text 32 0 $0
  !insertmacro Record text32
  ${instutil_ReadRegistryValue} HKLM "Software\$R3" text 64 0 $0
  !insertmacro Record text64
  ${instutil_ReadRegistryValue} HKLM "Software\$R3" text default 0 $0
  !insertmacro Record textdefault
  ${instutil_ReadRegistryValue} HKLM "Software\$R3" empty 64 0 $0
  !insertmacro Record empty
  ${instutil_ReadRegistryValue} HKLM "Software\$R3" expand 64 0 $0
  !insertmacro Record expand
  ${instutil_ReadRegistryValue} HKLM "Software\$R3" expand 64 1 $0
  !insertmacro Record expanded
  ${instutil_ReadRegistryValue} HKLM "Software\$R3" dword 32 0 $0
  !insertmacro Record dword
  ${instutil_ReadRegistryValue} HKLM "Software\$R3" qword 64 0 $0
  !insertmacro Record qword
  ${instutil_ReadRegistryValue} HKLM "Software\$R3" binary 64 0 $0
  !insertmacro Record binary
  ${instutil_ReadRegistryValue} HKLM "Software\$R3" missing 64 0 $0
  !insertmacro Record missing
  ${instutil_ReadRegistryValue} HKLM "Software\$R3\missing" text 64 0 $0
  !insertmacro Record nokey
  ${instutil_ReadRegistryValue} HKLM "Software\$R3" only64 32 0 $0
  !insertmacro Record only64in32
  ${instutil_ReadRegistryValue} HKLM "Software\$R3" text 48 0 $0
  !insertmacro Record view
  Goto done

done:
  StrCmp $R9 1 0 loaded_done
  FindFirst $1 $2 "$PLUGINSDIR\*.loaded"
loaded_next:
  StrCmp $2 "" loaded_end
  FileWriteUTF16LE $Out "loaded $2=1$\r$\n"
  FindNext $1 $2
  Goto loaded_next
loaded_end:
  FindClose $1
loaded_done:
  FileClose $Out
SectionEnd
