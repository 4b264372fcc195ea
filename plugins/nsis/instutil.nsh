; The installer utility library in an NSIS script: the plug-in instutil.dll (x86-unicode and
; amd64-unicode) and a macro for each of its commands.
;
;   !include "instutil.nsh"
;   ${instutil_SetEnvironmentVariablePersistent} "EXAMPLE_ROOT" "$INSTDIR" REG_SZ machine $0
;   IfErrors 0 +2
;     DetailPrint "not set: $0"
;
; Each macro clears the error flag, calls the command and pops its result into the last
; argument. On failure the result is a message naming the argument or the step that failed, and
; the error flag is set; a result longer than the installer's string size is cut and flagged.
; The plug-in folders are those beside this file (x86-unicode\, amd64-unicode\); define
; INSTUTIL_NSIS_PLUGINS to a folder that holds both, before the !include, to use another.
; The commands can be called directly too: instutil::<command> arguments..., then Pop.
!ifndef INSTUTIL_NSH
!define INSTUTIL_NSH

!ifndef INSTUTIL_NSIS_PLUGINS
  !define INSTUTIL_NSIS_PLUGINS "${__FILEDIR__}"
!endif
!addplugindir /x86-unicode "${INSTUTIL_NSIS_PLUGINS}\x86-unicode"
!addplugindir /amd64-unicode "${INSTUTIL_NSIS_PLUGINS}\amd64-unicode"

; ${instutil_IsUserAdministrator} RESULT: 1 when the user holds administrator rights, else 0.
!macro instutil_IsUserAdministrator RESULT
  ClearErrors
  instutil::IsUserAdministrator
  Pop ${RESULT}
!macroend
!define instutil_IsUserAdministrator "!insertmacro instutil_IsUserAdministrator"

; ${instutil_SetEnvironmentVariablePersistent} NAME VALUE TYPE SCOPE RESULT: ok; NAME not empty and without "="; TYPE REG_SZ or REG_EXPAND_SZ, SCOPE user or machine.
!macro instutil_SetEnvironmentVariablePersistent NAME VALUE TYPE SCOPE RESULT
  ClearErrors
  instutil::SetEnvironmentVariablePersistent `${NAME}` `${VALUE}` `${TYPE}` `${SCOPE}`
  Pop ${RESULT}
!macroend
!define instutil_SetEnvironmentVariablePersistent "!insertmacro instutil_SetEnvironmentVariablePersistent"

; ${instutil_DeleteEnvironmentVariable} NAME SCOPE RESULT: ok; NAME not empty and without "="; SCOPE user, machine (the machine's value alone: the user's own value of the name stays) or machine-and-user (the user's value goes too, as in earlier releases).
!macro instutil_DeleteEnvironmentVariable NAME SCOPE RESULT
  ClearErrors
  instutil::DeleteEnvironmentVariable `${NAME}` `${SCOPE}`
  Pop ${RESULT}
!macroend
!define instutil_DeleteEnvironmentVariable "!insertmacro instutil_DeleteEnvironmentVariable"

; ${instutil_ReadRegistryString} ROOT SUBKEY VALUENAME RESULT: the REG_SZ or REG_EXPAND_SZ value whole, unexpanded (empty when it or the key is missing; another type is an error naming it); ROOT HKLM, HKCU, HKCR or HKU, in the plug-in's own registry view (x86-unicode the 32-bit one, amd64-unicode the 64-bit one).
!macro instutil_ReadRegistryString ROOT SUBKEY VALUENAME RESULT
  ClearErrors
  instutil::ReadRegistryString `${ROOT}` `${SUBKEY}` `${VALUENAME}`
  Pop ${RESULT}
!macroend
!define instutil_ReadRegistryString "!insertmacro instutil_ReadRegistryString"

; ${instutil_TerminateProcessesByName} PATTERN RESULT: the number of processes ended of the program PATTERN (its whole file name, any letter case, ".exe" optional); the installer's own name, that of a process that started it and Windows's processes are refused, ending nothing.
!macro instutil_TerminateProcessesByName PATTERN RESULT
  ClearErrors
  instutil::TerminateProcessesByName `${PATTERN}`
  Pop ${RESULT}
!macroend
!define instutil_TerminateProcessesByName "!insertmacro instutil_TerminateProcessesByName"

; ${instutil_ResolveLanguageIndex} INSTALLROOT WRITE RESULT: the language index 0 to 3; INSTALLROOT a full path; WRITE 1 rewrites the user's setting when it names no known language.
!macro instutil_ResolveLanguageIndex INSTALLROOT WRITE RESULT
  ClearErrors
  instutil::ResolveLanguageIndex `${INSTALLROOT}` `${WRITE}`
  Pop ${RESULT}
!macroend
!define instutil_ResolveLanguageIndex "!insertmacro instutil_ResolveLanguageIndex"

; ${instutil_GetLanguageCode} INDEX RESULT: en-us, de, fr or ja for the index 0 to 3.
!macro instutil_GetLanguageCode INDEX RESULT
  ClearErrors
  instutil::GetLanguageCode `${INDEX}`
  Pop ${RESULT}
!macroend
!define instutil_GetLanguageCode "!insertmacro instutil_GetLanguageCode"

; ${instutil_GetLanguageSetting} INSTALLROOT RESULT: the user's language code, else the installation's (INSTALLROOT a full path), else the locale's.
!macro instutil_GetLanguageSetting INSTALLROOT RESULT
  ClearErrors
  instutil::GetLanguageSetting `${INSTALLROOT}`
  Pop ${RESULT}
!macroend
!define instutil_GetLanguageSetting "!insertmacro instutil_GetLanguageSetting"

; ${instutil_WriteLanguageSetting} INDEX RESULT: ok after writing the index's code as the user's setting.
!macro instutil_WriteLanguageSetting INDEX RESULT
  ClearErrors
  instutil::WriteLanguageSetting `${INDEX}`
  Pop ${RESULT}
!macroend
!define instutil_WriteLanguageSetting "!insertmacro instutil_WriteLanguageSetting"

; ${instutil_CreateOpenAccessDirectory} PATH RESULT: 1 after creating the directory (PATH a full path) open to Everyone, 0 when a directory was there (left as it is).
!macro instutil_CreateOpenAccessDirectory PATH RESULT
  ClearErrors
  instutil::CreateOpenAccessDirectory `${PATH}`
  Pop ${RESULT}
!macroend
!define instutil_CreateOpenAccessDirectory "!insertmacro instutil_CreateOpenAccessDirectory"

; ${instutil_ClassifyWindowsVersion} RESULT: Windows2000, WindowsXP, ... Windows8, or none.
!macro instutil_ClassifyWindowsVersion RESULT
  ClearErrors
  instutil::ClassifyWindowsVersion
  Pop ${RESULT}
!macroend
!define instutil_ClassifyWindowsVersion "!insertmacro instutil_ClassifyWindowsVersion"

; ${instutil_IsProcessor64Bit} RESULT: 1 on a 64-bit processor, else 0.
!macro instutil_IsProcessor64Bit RESULT
  ClearErrors
  instutil::IsProcessor64Bit
  Pop ${RESULT}
!macroend
!define instutil_IsProcessor64Bit "!insertmacro instutil_IsProcessor64Bit"

; ${instutil_GetServicePackText} RESULT: the service pack text, empty without one.
!macro instutil_GetServicePackText RESULT
  ClearErrors
  instutil::GetServicePackText
  Pop ${RESULT}
!macroend
!define instutil_GetServicePackText "!insertmacro instutil_GetServicePackText"

; ${instutil_CloseProcessesByName} IMAGENAME TIMEOUTMS RESULT: "closed=N ended=N failed=N" for the processes of the program IMAGENAME (named as for TerminateProcessesByName, refused alike): each is asked to close (WM_CLOSE to its windows, or the session's end where it shows none), given up to TIMEOUTMS milliseconds (0 to 600000) in all, and ended if still running then; a process that could not be ended sets the error flag, the counts still first ("closed=0 ended=0 failed=1: could not end ...").
!macro instutil_CloseProcessesByName IMAGENAME TIMEOUTMS RESULT
  ClearErrors
  instutil::CloseProcessesByName `${IMAGENAME}` `${TIMEOUTMS}`
  Pop ${RESULT}
!macroend
!define instutil_CloseProcessesByName "!insertmacro instutil_CloseProcessesByName"

; ${instutil_CountProcessesByName} IMAGENAME RESULT: the number of running processes of the program IMAGENAME (its whole file name, any letter case, ".exe" optional), the installer's own and Windows's counted too; ends nothing.
!macro instutil_CountProcessesByName IMAGENAME RESULT
  ClearErrors
  instutil::CountProcessesByName `${IMAGENAME}`
  Pop ${RESULT}
!macroend
!define instutil_CountProcessesByName "!insertmacro instutil_CountProcessesByName"

; ${instutil_RunProgram} PATH RESULT: the exit code of the program PATH (a full path), run as the installing user with that user's current rights, never elevated (__COMPAT_LAYER=RunAsInvoker), from its own folder, waited for two minutes at most (longer, it is ended and that is an error); each decision line it reports goes into the details view as it comes. The command takes options before the path: instutil::RunProgram [/LOG=<file>] [/TIMEOUT=<ms>] PATH, then Pop; /LOG= appends each line to the file (a full path) as UTF-8, one line each with CRLF; /TIMEOUT= waits 1 to 86400000 milliseconds instead.
!macro instutil_RunProgram PATH RESULT
  ClearErrors
  instutil::RunProgram `${PATH}`
  Pop ${RESULT}
!macroend
!define instutil_RunProgram "!insertmacro instutil_RunProgram"

; ${instutil_AddToEnvironmentList} NAME ENTRY POSITION SCOPE RESULT: added, or present when an entry names ENTRY already (compared without letter case and a trailing backslash), in the ";"-separated list NAME (PATH); POSITION first or last, SCOPE user or machine; the value keeps its type and other entries as they are; a missing variable is created, REG_EXPAND_SZ when ENTRY holds "%".
!macro instutil_AddToEnvironmentList NAME ENTRY POSITION SCOPE RESULT
  ClearErrors
  instutil::AddToEnvironmentList `${NAME}` `${ENTRY}` `${POSITION}` `${SCOPE}`
  Pop ${RESULT}
!macroend
!define instutil_AddToEnvironmentList "!insertmacro instutil_AddToEnvironmentList"

; ${instutil_RemoveFromEnvironmentList} NAME ENTRY SCOPE RESULT: removed (every entry naming ENTRY, compared as above; the value is deleted when none is left), or absent.
!macro instutil_RemoveFromEnvironmentList NAME ENTRY SCOPE RESULT
  ClearErrors
  instutil::RemoveFromEnvironmentList `${NAME}` `${ENTRY}` `${SCOPE}`
  Pop ${RESULT}
!macroend
!define instutil_RemoveFromEnvironmentList "!insertmacro instutil_RemoveFromEnvironmentList"

; ${instutil_DeleteEnvironmentVariableIfValue} NAME VALUE SCOPE RESULT: deleted when the scope's value is the text VALUE, else kept (changed since, or missing); never the other scope's value.
!macro instutil_DeleteEnvironmentVariableIfValue NAME VALUE SCOPE RESULT
  ClearErrors
  instutil::DeleteEnvironmentVariableIfValue `${NAME}` `${VALUE}` `${SCOPE}`
  Pop ${RESULT}
!macroend
!define instutil_DeleteEnvironmentVariableIfValue "!insertmacro instutil_DeleteEnvironmentVariableIfValue"

; ${instutil_ReadRegistryValue} ROOT SUBKEY VALUENAME VIEW EXPAND RESULT: the value whole, REG_SZ and REG_EXPAND_SZ as text (EXPAND 1 expands a REG_EXPAND_SZ's variables), REG_DWORD and REG_QWORD in decimal; VIEW 32, 64 or default (the plug-in's own); a missing key or value sets the error flag with the result missing, another type sets it with a message naming the type.
!macro instutil_ReadRegistryValue ROOT SUBKEY VALUENAME VIEW EXPAND RESULT
  ClearErrors
  instutil::ReadRegistryValue `${ROOT}` `${SUBKEY}` `${VALUENAME}` `${VIEW}` `${EXPAND}`
  Pop ${RESULT}
!macroend
!define instutil_ReadRegistryValue "!insertmacro instutil_ReadRegistryValue"

!endif
