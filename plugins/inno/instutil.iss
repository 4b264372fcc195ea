; The installer utility library in an Inno Setup script: the 32-bit instutil.dll and the
; declarations of its functions, in two forms: at setup time (the DLL from the setup itself) and,
; prefixed Uninst, at uninstall time (the copy installed as {app}\instutil.dll, which the include
; installs; call UnloadDLL(ExpandConstant('{app}\instutil.dll')) before it is removed, in
; CurUninstallStepChanged at usUninstall, or it stays behind).
;
;   #define InstutilDll "path\to\instutil.dll"   ; else the instutil.dll beside this file
;   #include "instutil.iss"
;
; Results follow the library: a status is an HRESULT (0 S_OK, negative on failure, E_INVALIDARG
; for an argument that is refused); a string comes through the caller's buffer with its size in
; characters: the result is 0 after the copy, or the size needed (terminator included) with
; nothing written when the buffer is smaller; the Instutil... functions at the end do both calls.
#ifndef InstutilDll
  ; SourcePath is the main script's folder, not this file's.
  #define InstutilDll AddBackslash(ExtractFileDir(__PATHFILENAME__)) + "instutil.dll"
#endif

[Files]
Source: "{#InstutilDll}"; Flags: dontcopy
Source: "{#InstutilDll}"; DestDir: "{app}"; Flags: ignoreversion

[Code]
// IsUserAdministrator: 1 when the user holds administrator rights, else 0.
function IsUserAdministrator: Integer;
  external 'IsUserAdministrator@files:instutil.dll stdcall setuponly';
// SetEnvironmentVariablePersistent: S_OK (0); Name not empty and without '=', ValueType 'REG_SZ' or 'REG_EXPAND_SZ', Scope 'user' or 'machine'; E_INVALIDARG (negative) for another.
function SetEnvironmentVariablePersistent(Name, Value, ValueType, Scope: String): Integer;
  external 'SetEnvironmentVariablePersistent@files:instutil.dll stdcall setuponly';
// DeleteEnvironmentVariable: S_OK (0); Name not empty and without '='; Scope 'user', 'machine' (the machine's value alone: the user's own value of the name stays) or 'machine-and-user' (the user's value goes too, as in earlier releases).
function DeleteEnvironmentVariable(Name, Scope: String): Integer;
  external 'DeleteEnvironmentVariable@files:instutil.dll stdcall setuponly';
// ReadRegistryString: the size query for a REG_SZ or REG_EXPAND_SZ value whole, unexpanded (empty when it or the key is missing); another type gives ERROR_UNSUPPORTED_TYPE as an HRESULT; Root 'HKLM', 'HKCU', 'HKCR' or 'HKU', in the 32-bit registry view.
function ReadRegistryString(Root, Subkey, ValueName: String; Buffer: String; Size: Integer): Integer;
  external 'ReadRegistryString@files:instutil.dll stdcall setuponly';
// TerminateProcessesByName: the number of processes ended of the program Pattern (its whole file name, any letter case, '.exe' optional); E_ACCESSDENIED, ending nothing, for the setup's own name (<setup>.tmp, its loader <setup>.exe), that of a process that started it, or a process of Windows; negative when one could not be ended.
function TerminateProcessesByName(Pattern: String): Integer;
  external 'TerminateProcessesByName@files:instutil.dll stdcall setuponly';
// ResolveLanguageIndex: the language index 0 to 3 (InstallRoot a full path; WriteSetting 1 rewrites the user's setting when it names no known language).
function ResolveLanguageIndex(InstallRoot: String; WriteSetting: Integer): Integer;
  external 'ResolveLanguageIndex@files:instutil.dll stdcall setuponly';
// GetLanguageCode: the size query for 'en-us', 'de', 'fr' or 'ja'.
function GetLanguageCode(Index: Integer; Buffer: String; Size: Integer): Integer;
  external 'GetLanguageCode@files:instutil.dll stdcall setuponly';
// GetLanguageSetting: the size query for the user's language code, else the installation's (InstallRoot a full path), else the locale's.
function GetLanguageSetting(InstallRoot: String; Buffer: String; Size: Integer): Integer;
  external 'GetLanguageSetting@files:instutil.dll stdcall setuponly';
// WriteLanguageSetting: S_OK (0) after writing the index's code as the user's setting.
function WriteLanguageSetting(Index: Integer): Integer;
  external 'WriteLanguageSetting@files:instutil.dll stdcall setuponly';
// CreateOpenAccessDirectory: S_OK (0) after creating the directory (Path a full path) open to Everyone, S_FALSE (1) when a directory was there (left as it is).
function CreateOpenAccessDirectory(Path: String): Integer;
  external 'CreateOpenAccessDirectory@files:instutil.dll stdcall setuponly';
// ClassifyWindowsVersion: the size query for 'Windows2000' ... 'Windows8', or 'none'.
function ClassifyWindowsVersion(Buffer: String; Size: Integer): Integer;
  external 'ClassifyWindowsVersion@files:instutil.dll stdcall setuponly';
// IsProcessor64Bit: 1 on a 64-bit processor, else 0.
function IsProcessor64Bit: Integer;
  external 'IsProcessor64Bit@files:instutil.dll stdcall setuponly';
// GetServicePackText: the size query for the service pack text.
function GetServicePackText(Buffer: String; Size: Integer): Integer;
  external 'GetServicePackText@files:instutil.dll stdcall setuponly';
// CloseProcessesByName: S_OK (0) after asking each process of the program ImageName (named as for TerminateProcessesByName, refused alike) to close (WM_CLOSE to its windows, or the session's end where it shows none), waiting up to TimeoutMs milliseconds (0 to 600000) in all, and ending those still running then; Closed, Ended and Failed get the counts (0 where the name is refused); negative when one could not be ended.
function CloseProcessesByName(ImageName: String; TimeoutMs: Integer; var Closed, Ended, Failed: Integer): Integer;
  external 'CloseProcessesByName@files:instutil.dll stdcall setuponly';
// CountProcessesByName: the number of running processes of the program ImageName (named as for TerminateProcessesByName), the setup's own and Windows's counted too; ends nothing.
function CountProcessesByName(ImageName: String): Integer;
  external 'CountProcessesByName@files:instutil.dll stdcall setuponly';
// RunProgram: used through InstutilRunProgram below, which hands it the callback that logs each line.
function RunProgram(Path: String; Timeout: Integer; Callback: Longword): Integer;
  external 'RunProgram@files:instutil.dll stdcall setuponly';
// AddToEnvironmentList: S_OK (0) after adding Entry to the ';'-separated list Name (PATH), S_FALSE (1) when an entry names it already (compared without letter case and a trailing backslash); Position 'first' or 'last', Scope 'user' or 'machine'; the value keeps its type and other entries; a missing variable is created, REG_EXPAND_SZ when Entry holds '%'.
function AddToEnvironmentList(Name, Entry, Position, Scope: String): Integer;
  external 'AddToEnvironmentList@files:instutil.dll stdcall setuponly';
// RemoveFromEnvironmentList: S_OK (0) after removing every entry naming Entry (the value is deleted when none is left), S_FALSE (1) when none did.
function RemoveFromEnvironmentList(Name, Entry, Scope: String): Integer;
  external 'RemoveFromEnvironmentList@files:instutil.dll stdcall setuponly';
// DeleteEnvironmentVariableIfValue: S_OK (0) after deleting the scope's value when it is the text Value, S_FALSE (1) when it holds another (changed since) or is missing; never the other scope's value.
function DeleteEnvironmentVariableIfValue(Name, Value, Scope: String): Integer;
  external 'DeleteEnvironmentVariableIfValue@files:instutil.dll stdcall setuponly';
// ReadRegistryValue: the size query for the value whole, REG_SZ and REG_EXPAND_SZ as text (Expand 1 expands a REG_EXPAND_SZ's variables), REG_DWORD and REG_QWORD in decimal; View '32', '64' or 'default' (the 32-bit one); HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing key or value, of ERROR_UNSUPPORTED_TYPE for another type.
function ReadRegistryValue(Root, Subkey, ValueName, View: String; Expand: Integer; Buffer: String; Size: Integer): Integer;
  external 'ReadRegistryValue@files:instutil.dll stdcall setuponly';

// The same functions at uninstall time, loaded at their first call (delayload): imported when the
// uninstaller starts, a DLL that is missing (deleted, quarantined) would stop it before it
// removes anything; so, the call raises an exception that the script can catch.
function UninstIsUserAdministrator: Integer;
  external 'IsUserAdministrator@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstSetEnvironmentVariablePersistent(Name, Value, ValueType, Scope: String): Integer;
  external 'SetEnvironmentVariablePersistent@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstDeleteEnvironmentVariable(Name, Scope: String): Integer;
  external 'DeleteEnvironmentVariable@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstReadRegistryString(Root, Subkey, ValueName: String; Buffer: String; Size: Integer): Integer;
  external 'ReadRegistryString@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstTerminateProcessesByName(Pattern: String): Integer;
  external 'TerminateProcessesByName@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstResolveLanguageIndex(InstallRoot: String; WriteSetting: Integer): Integer;
  external 'ResolveLanguageIndex@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstGetLanguageCode(Index: Integer; Buffer: String; Size: Integer): Integer;
  external 'GetLanguageCode@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstGetLanguageSetting(InstallRoot: String; Buffer: String; Size: Integer): Integer;
  external 'GetLanguageSetting@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstWriteLanguageSetting(Index: Integer): Integer;
  external 'WriteLanguageSetting@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstCreateOpenAccessDirectory(Path: String): Integer;
  external 'CreateOpenAccessDirectory@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstClassifyWindowsVersion(Buffer: String; Size: Integer): Integer;
  external 'ClassifyWindowsVersion@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstIsProcessor64Bit: Integer;
  external 'IsProcessor64Bit@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstGetServicePackText(Buffer: String; Size: Integer): Integer;
  external 'GetServicePackText@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstCloseProcessesByName(ImageName: String; TimeoutMs: Integer; var Closed, Ended, Failed: Integer): Integer;
  external 'CloseProcessesByName@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstCountProcessesByName(ImageName: String): Integer;
  external 'CountProcessesByName@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstRunProgram(Path: String; Timeout: Integer; Callback: Longword): Integer;
  external 'RunProgram@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstAddToEnvironmentList(Name, Entry, Position, Scope: String): Integer;
  external 'AddToEnvironmentList@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstRemoveFromEnvironmentList(Name, Entry, Scope: String): Integer;
  external 'RemoveFromEnvironmentList@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstDeleteEnvironmentVariableIfValue(Name, Value, Scope: String): Integer;
  external 'DeleteEnvironmentVariableIfValue@{app}\instutil.dll stdcall uninstallonly delayload';
function UninstReadRegistryValue(Root, Subkey, ValueName, View: String; Expand: Integer; Buffer: String; Size: Integer): Integer;
  external 'ReadRegistryValue@{app}\instutil.dll stdcall uninstallonly delayload';

// The string results as Pascal strings, through the size query; on failure, the empty string
// and the failing HRESULT in Status.
function InstutilReadRegistryString(Root, Subkey, ValueName: String; var Status: Integer): String;
var
  Buffer: String;
begin
  Status := ReadRegistryString(Root, Subkey, ValueName, '', 0);
  Result := '';
  if Status > 0 then begin
    Buffer := StringOfChar(#0, Status);
    Status := ReadRegistryString(Root, Subkey, ValueName, Buffer, Length(Buffer));
    if Status = 0 then Result := Copy(Buffer, 1, Pos(#0, Buffer) - 1);
  end;
end;

function InstutilGetLanguageCode(Index: Integer; var Status: Integer): String;
var
  Buffer: String;
begin
  Status := GetLanguageCode(Index, '', 0);
  Result := '';
  if Status > 0 then begin
    Buffer := StringOfChar(#0, Status);
    Status := GetLanguageCode(Index, Buffer, Length(Buffer));
    if Status = 0 then Result := Copy(Buffer, 1, Pos(#0, Buffer) - 1);
  end;
end;

function InstutilGetLanguageSetting(InstallRoot: String; var Status: Integer): String;
var
  Buffer: String;
begin
  Status := GetLanguageSetting(InstallRoot, '', 0);
  Result := '';
  if Status > 0 then begin
    Buffer := StringOfChar(#0, Status);
    Status := GetLanguageSetting(InstallRoot, Buffer, Length(Buffer));
    if Status = 0 then Result := Copy(Buffer, 1, Pos(#0, Buffer) - 1);
  end;
end;

function InstutilClassifyWindowsVersion(var Status: Integer): String;
var
  Buffer: String;
begin
  Status := ClassifyWindowsVersion('', 0);
  Result := '';
  if Status > 0 then begin
    Buffer := StringOfChar(#0, Status);
    Status := ClassifyWindowsVersion(Buffer, Length(Buffer));
    if Status = 0 then Result := Copy(Buffer, 1, Pos(#0, Buffer) - 1);
  end;
end;

function InstutilGetServicePackText(var Status: Integer): String;
var
  Buffer: String;
begin
  Status := GetServicePackText('', 0);
  Result := '';
  if Status > 0 then begin
    Buffer := StringOfChar(#0, Status);
    Status := GetServicePackText(Buffer, Length(Buffer));
    if Status = 0 then Result := Copy(Buffer, 1, Pos(#0, Buffer) - 1);
  end;
end;

// Copies a program's line from the DLL's memory: a String parameter of a callback cannot take it.
function InstutilCopyLine(Destination: String; Source: Longword; Size: Integer): Longword;
  external 'lstrcpynW@kernel32.dll stdcall';

// Writes one line that the program reports into Setup's log (/LOG=<file>), as it arrives.
procedure InstutilLogProgramLine(Line: Longword; Length: Integer);
var
  Text: String;
begin
  Text := StringOfChar(#0, Length + 1);
  InstutilCopyLine(Text, Line, Length + 1);
  Log(Copy(Text, 1, Length));
end;

// InstutilRunProgramWithin: the exit code of the program Path (a full path), run as the user that
// runs Setup with that user's current rights, never elevated (__COMPAT_LAYER=RunAsInvoker), from
// its own folder; each decision line it reports goes into Setup's log (/LOG=<file>) as it comes.
// Waits Timeout milliseconds at most (0: two minutes): longer, it is ended and the result is
// HRESULT_FROM_WIN32(ERROR_TIMEOUT). A failure is a negative HRESULT (a missing program's
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), E_INVALIDARG for a path that is not full); so is an
// exit code of $80000000 or more. At setup and at uninstall time alike.
function InstutilRunProgramWithin(const Path: String; Timeout: Integer): Integer;
begin
  if IsUninstaller then
    Result := UninstRunProgram(Path, Timeout, CreateCallback(@InstutilLogProgramLine))
  else
    Result := RunProgram(Path, Timeout, CreateCallback(@InstutilLogProgramLine));
end;

// InstutilRunProgram: as InstutilRunProgramWithin, waiting two minutes at most.
function InstutilRunProgram(const Path: String): Integer;
begin
  Result := InstutilRunProgramWithin(Path, 0);
end;

// ReadRegistryValue as a Pascal string (setup time): asked again while the value grows between the
// size query and the copy; on failure, the empty string and the failing HRESULT in Status
// (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), -2147024894, for a missing key or value).
function InstutilReadRegistryValue(Root, Subkey, ValueName, View: String; Expand: Integer; var Status: Integer): String;
var
  Buffer: String;
begin
  Result := '';
  Status := ReadRegistryValue(Root, Subkey, ValueName, View, Expand, '', 0);
  while Status > 0 do begin
    Buffer := StringOfChar(#0, Status);
    Status := ReadRegistryValue(Root, Subkey, ValueName, View, Expand, Buffer, Length(Buffer));
    if Status = 0 then Result := Copy(Buffer, 1, Pos(#0, Buffer) - 1);
  end;
end;
