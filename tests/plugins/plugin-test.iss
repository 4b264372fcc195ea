; The Inno Setup functions from a real setup, for the plug-in tests:
;   plugin-test.exe /VERYSILENT /SUPPRESSMSGBOXES /OUT=file /MODE=mode [/NAME=variable-or-key /VALUE=text
;                   /DIR=path /PATTERN=text /INDEX=n /ROOT=install-root /PLANT=1 /PLANTED=1
;                   /TIMEOUT=milliseconds /PROGRAM=path]
; writes one line per call to the file: "label=result". Every mode but "install" stops the setup
; after its calls; "install" installs, and its uninstaller deletes the user's variable NAME
; through the uninstall-time declarations and writes to file.uninstall. With /PLANT=1 the DLLs
; beside the setup are copied into {tmp}, the folder Setup extracts the plug-in to (and has
; loaded it from by the time the script starts), before the calls, and each copy that a process
; loaded (it leaves <copy>.loaded) is written afterwards as "loaded <mark>=1"; the mode
; "control" loads ntmarta.dll by its name from {tmp}. Installed with /PLANTED=1, the uninstaller
; does the same for DLLs planted in {app} after its calls, then loads ntmarta.dll from {app}.
; Compiled with /DInstutilDll=<the DLL> /DINSTUTIL_ISS=<plugins/inno/instutil.iss>.
[Setup]
AppId=InstutilPluginTest
AppName=instutil plug-in test
AppVersion=1.0
DefaultDirName={autopf}\InstutilPluginTest
PrivilegesRequired=admin
DisableProgramGroupPage=yes
DisableDirPage=yes
Uninstallable=yes

#include INSTUTIL_ISS

[Code]
var
  ResultsFile: String;

procedure Line(Name, Value: String);
begin
  SaveStringToFile(ResultsFile, Name + '=' + Value + #13#10, True);
end;

function Param(Name: String): String;
begin
  Result := ExpandConstant('{param:' + Name + '|}');
end;

function AddDllDirectory(Path: String): Longint; external 'AddDllDirectory@kernel32.dll stdcall';
function LoadLibraryEx(Name: String; Reserved, Flags: Longint): Longint; external 'LoadLibraryExW@kernel32.dll stdcall';

// Copies the files of the pattern from one folder into another.
procedure CopyFiles(Pattern, From, Into: String);
var
  Found: TFindRec;
begin
  if FindFirst(From + '\' + Pattern, Found) then
    try
      repeat
        FileCopy(From + '\' + Found.Name, Into + '\' + Found.Name, False);
      until not FindNext(Found);
    finally
      FindClose(Found);
    end;
end;

// The control: loads ntmarta.dll by its name from the folder alone (LOAD_LIBRARY_SEARCH_USER_DIRS
// searches only what AddDllDirectory added).
procedure LoadFrom(Folder: String);
begin
  AddDllDirectory(Folder);
  Line('control', IntToStr(LoadLibraryEx('ntmarta.dll', 0, $400)));
end;

// Writes "loaded <mark>=1" for each mark that a DLL planted in the folder left.
procedure ReportLoaded(Folder: String);
var
  Found: TFindRec;
begin
  if FindFirst(Folder + '\*.loaded', Found) then
    try
      repeat
        Line('loaded ' + Found.Name, '1');
      until not FindNext(Found);
    finally
      FindClose(Found);
    end;
end;

procedure Queries();
var
  Status: Integer;
  Index: Integer;
  Small: String;
begin
  Line('admin', IntToStr(IsUserAdministrator()));
  Line('registry', InstutilReadRegistryString('HKCU', 'Environment', Param('NAME'), Status));
  Line('registrystatus', IntToStr(Status));
  // A buffer too small: the size needed comes back, and the buffer stays as it was.
  Small := 'xx';
  Status := ReadRegistryString('HKCU', 'Environment', Param('NAME'), Small, 2);
  Line('small', IntToStr(Status) + ':' + Small);
  Index := ResolveLanguageIndex(Param('ROOT'), 0);
  Line('index', IntToStr(Index));
  Line('code', InstutilGetLanguageCode(Index, Status));
  Line('setting', InstutilGetLanguageSetting(Param('ROOT'), Status));
  Line('version', InstutilClassifyWindowsVersion(Status));
  Line('processor', IntToStr(IsProcessor64Bit()));
  Line('servicepack', InstutilGetServicePackText(Status));
end;

procedure Errors();
var
  Status: Integer;
begin
  Status := ReadRegistryString('HKXX', 'Environment', Param('NAME'), '', 0);
  Line('root', IntToStr(Status));
  Line('scope', IntToStr(SetEnvironmentVariablePersistent(Param('NAME'), 'x', 'REG_SZ', 'everyone')));
  Line('type', IntToStr(SetEnvironmentVariablePersistent(Param('NAME'), 'x', 'REG_DWORD', 'user')));
  Line('index', IntToStr(GetLanguageCode(4, '', 0)));
  Line('write', IntToStr(ResolveLanguageIndex(Param('ROOT'), 2)));
  Line('pattern', IntToStr(TerminateProcessesByName('')));
  Line('setequals', IntToStr(SetEnvironmentVariablePersistent('ADV=B', 'x', 'REG_SZ', 'user')));
  Line('setequalsonly', IntToStr(SetEnvironmentVariablePersistent('=', 'x', 'REG_SZ', 'user')));
  Line('deleteequals', IntToStr(DeleteEnvironmentVariable('ADV=B', 'user')));
  Line('deleteequalsonly', IntToStr(DeleteEnvironmentVariable('=', 'machine')));
  Line('settingempty', IntToStr(GetLanguageSetting('', '', 0)));
  Line('settingrooted', IntToStr(GetLanguageSetting('\commonfiles', '', 0)));
  Line('resolverelative', IntToStr(ResolveLanguageIndex('languages', 0)));
  Line('directoryrelative', IntToStr(CreateOpenAccessDirectory('instutil-relative')));
end;

// Names that match no program, or programs never ended: the setup's own process (<name>.tmp),
// its loader (<name>.exe, named without ".exe"), the test program that started the loader
// (NAME), a service of Windows; then the control, the victims' name as an author writes it
// (PATTERN).
procedure Processes();
begin
  Line('dotexe', IntToStr(TerminateProcessesByName('.exe')));
  Line('e', IntToStr(TerminateProcessesByName('e')));
  Line('self', IntToStr(TerminateProcessesByName(ExtractFileName(ParamStr(0)))));
  Line('loader', IntToStr(TerminateProcessesByName(ChangeFileExt(ExtractFileName(ExpandConstant('{srcexe}')), ''))));
  Line('ancestor', IntToStr(TerminateProcessesByName(Param('NAME'))));
  Line('system', IntToStr(TerminateProcessesByName('services.exe')));
  Line('ended', IntToStr(TerminateProcessesByName(Param('PATTERN'))));
end;

// The counts of a closing: "status closed ended failed".
function Closing(Name: String; TimeoutMs: Integer): String;
var
  Closed, Ended, Failed, Status: Integer;
begin
  Closed := -1;
  Ended := -1;
  Failed := -1;
  Status := CloseProcessesByName(Name, TimeoutMs, Closed, Ended, Failed);
  Result := IntToStr(Status) + ' ' + IntToStr(Closed) + ' ' + IntToStr(Ended) + ' ' + IntToStr(Failed);
end;

// The program PATTERN counted, closed within TIMEOUT and counted again; then the refusals: the
// setup's own name, a negative limit, an empty name.
procedure CloseMode();
begin
  Line('counted', IntToStr(CountProcessesByName(Param('PATTERN'))));
  Line('closed', Closing(Param('PATTERN'), StrToInt(Param('TIMEOUT'))));
  Line('after', IntToStr(CountProcessesByName(Param('PATTERN'))));
  Line('self', Closing(ExtractFileName(ParamStr(0)), 0));
  Line('timeout', Closing(Param('PATTERN'), -1));
  Line('countempty', IntToStr(CountProcessesByName('')));
end;

// The values of HKCU\Software\NAME that the test wrote: the status of each read, and the text.
procedure Registry();
var
  Status: Integer;
  Name: String;
  ValueText: String;
begin
  Name := 'Software\' + Param('NAME');
  Line('dword', IntToStr(ReadRegistryString('HKCU', Name, 'dword', '', 0)));
  Line('binary', IntToStr(ReadRegistryString('HKCU', Name, 'binary', '', 0)));
  Line('multi', IntToStr(ReadRegistryString('HKCU', Name, 'multi', '', 0)));
  ValueText := InstutilReadRegistryString('HKCU', Name, 'long', Status);
  Line('long', IntToStr(Status) + ':' + ValueText);
  Line('longsize', IntToStr(ReadRegistryString('HKCU', Name, 'long', '', 0)));
  ValueText := InstutilReadRegistryString('HKCU', Name, 'missing', Status);
  Line('missing', IntToStr(Status) + ':' + ValueText);
end;

// PROGRAM ends with its exit code, PATTERN never ends, PROGRAM.missing.exe is not there; the
// programs' lines go to Setup's log.
procedure Programs();
begin
  Line('exit', IntToStr(InstutilRunProgram(Param('PROGRAM'))));
  Line('hang', IntToStr(InstutilRunProgramWithin(Param('PATTERN'), 1500)));
  Line('missing', IntToStr(InstutilRunProgram(Param('PROGRAM') + '.missing.exe')));
  Line('relative', IntToStr(InstutilRunProgram('hang.exe')));
end;

// The list NAME in the machine's scope (as PATH), then the deletions of NAME_* (see the test).
procedure Lists();
var
  Name: String;
begin
  Name := Param('NAME');
  Line('addlast', IntToStr(AddToEnvironmentList(Name, 'C:\New', 'last', 'machine')));
  Line('addfirst', IntToStr(AddToEnvironmentList(Name, '%ProgramFiles%\First\', 'first', 'machine')));
  Line('present', IntToStr(AddToEnvironmentList(Name, 'c:\tools', 'last', 'machine')));
  Line('remove', IntToStr(RemoveFromEnvironmentList(Name, 'C:\DUP\', 'machine')));
  Line('absent', IntToStr(RemoveFromEnvironmentList(Name, 'C:\Absent', 'machine')));
  Line('separator', IntToStr(AddToEnvironmentList(Name, 'C:\A;B', 'last', 'machine')));
  Line('position', IntToStr(AddToEnvironmentList(Name, 'C:\New', 'middle', 'machine')));
  Line('created', IntToStr(AddToEnvironmentList(Name + '_NEW', '%SystemRoot%\Tool', 'last', 'user')));
  Line('same', IntToStr(DeleteEnvironmentVariableIfValue(Name + '_SAME', Param('VALUE'), 'user')));
  Line('changed', IntToStr(DeleteEnvironmentVariableIfValue(Name + '_CHANGED', Param('VALUE'), 'user')));
  Line('machine', IntToStr(DeleteEnvironmentVariable(Name + '_MACHINE', 'machine')));
  Line('both', IntToStr(DeleteEnvironmentVariable(Name + '_BOTH', 'machine-and-user')));
end;

// The values of HKLM\Software\NAME that the test wrote in each registry view: "status:text".
procedure Values();
var
  Key: String;
  Status: Integer;
  ValueText: String;
begin
  Key := 'Software\' + Param('NAME');
  ValueText := InstutilReadRegistryValue('HKLM', Key, 'text', '32', 0, Status);
  Line('text32', IntToStr(Status) + ':' + ValueText);
  ValueText := InstutilReadRegistryValue('HKLM', Key, 'text', '64', 0, Status);
  Line('text64', IntToStr(Status) + ':' + ValueText);
  ValueText := InstutilReadRegistryValue('HKLM', Key, 'text', 'default', 0, Status);
  Line('textdefault', IntToStr(Status) + ':' + ValueText);
  ValueText := InstutilReadRegistryValue('HKLM', Key, 'empty', '64', 0, Status);
  Line('empty', IntToStr(Status) + ':' + ValueText);
  ValueText := InstutilReadRegistryValue('HKLM', Key, 'expand', '64', 0, Status);
  Line('expand', IntToStr(Status) + ':' + ValueText);
  ValueText := InstutilReadRegistryValue('HKLM', Key, 'expand', '64', 1, Status);
  Line('expanded', IntToStr(Status) + ':' + ValueText);
  ValueText := InstutilReadRegistryValue('HKLM', Key, 'dword', '32', 0, Status);
  Line('dword', IntToStr(Status) + ':' + ValueText);
  ValueText := InstutilReadRegistryValue('HKLM', Key, 'qword', '64', 0, Status);
  Line('qword', IntToStr(Status) + ':' + ValueText);
  ValueText := InstutilReadRegistryValue('HKLM', Key, 'long', '64', 0, Status);
  Line('long', IntToStr(Status) + ':' + ValueText);
  Line('longsize', IntToStr(ReadRegistryValue('HKLM', Key, 'long', '64', 0, '', 0)));
  Line('binary', IntToStr(ReadRegistryValue('HKLM', Key, 'binary', '64', 0, '', 0)));
  Line('missing', IntToStr(ReadRegistryValue('HKLM', Key, 'missing', '64', 0, '', 0)));
  Line('nokey', IntToStr(ReadRegistryValue('HKLM', Key + '\missing', 'text', '64', 0, '', 0)));
  Line('only64in32', IntToStr(ReadRegistryValue('HKLM', Key, 'only64', '32', 0, '', 0)));
  Line('view', IntToStr(ReadRegistryValue('HKLM', Key, 'text', '48', 0, '', 0)));
end;

function InitializeSetup(): Boolean;
var
  Mode: String;
begin
  ResultsFile := Param('OUT');
  Mode := Param('MODE');
  if Param('PLANT') = '1' then CopyFiles('*.dll', ExpandConstant('{src}'), ExpandConstant('{tmp}'));
  if Mode = 'control' then LoadFrom(ExpandConstant('{tmp}'));
  if Mode = 'queries' then Queries();
  if Mode = 'set' then begin
    Line('user', IntToStr(SetEnvironmentVariablePersistent(Param('NAME') + '_USER', Param('VALUE'), 'REG_SZ', 'user')));
    Line('machine', IntToStr(SetEnvironmentVariablePersistent(Param('NAME') + '_MACHINE',
      '%SystemRoot%\' + Param('VALUE'), 'REG_EXPAND_SZ', 'machine')));
  end;
  if Mode = 'delete' then begin
    Line('user', IntToStr(DeleteEnvironmentVariable(Param('NAME') + '_USER', 'user')));
    Line('machine', IntToStr(DeleteEnvironmentVariable(Param('NAME') + '_MACHINE', 'machine')));
  end;
  if Mode = 'terminate' then Line('ended', IntToStr(TerminateProcessesByName(Param('PATTERN'))));
  if Mode = 'directory' then begin
    Line('created', IntToStr(CreateOpenAccessDirectory(Param('DIR'))));
    Line('again', IntToStr(CreateOpenAccessDirectory(Param('DIR'))));
    Line('orphan', IntToStr(CreateOpenAccessDirectory(Param('DIR') + '\missing\below')));
  end;
  if Mode = 'language' then Line('write', IntToStr(WriteLanguageSetting(StrToInt(Param('INDEX')))));
  if Mode = 'errors' then Errors();
  if Mode = 'processes' then Processes();
  if Mode = 'registry' then Registry();
  if Mode = 'close' then CloseMode();
  if Mode = 'program' then Programs();
  if Mode = 'lists' then Lists();
  if Mode = 'values' then Values();
  if Param('PLANT') = '1' then ReportLoaded(ExpandConstant('{tmp}'));
  Result := Mode = 'install';
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssPostInstall then
    SaveStringToFile(ExpandConstant('{app}\test.txt'), ResultsFile + #13#10 + Param('NAME') + #13#10 +
      Param('PLANTED'), False);
end;

procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  Lines: TArrayOfString;
begin
  if CurUninstallStep <> usUninstall then Exit;
  if not LoadStringsFromFile(ExpandConstant('{app}\test.txt'), Lines) then Exit;
  ResultsFile := Lines[0] + '.uninstall';
  Line('admin', IntToStr(UninstIsUserAdministrator()));
  Line('delete', IntToStr(UninstDeleteEnvironmentVariable(Lines[1], 'user')));
  if (GetArrayLength(Lines) > 2) and (Lines[2] = '1') then begin
    ReportLoaded(ExpandConstant('{app}'));
    LoadFrom(ExpandConstant('{app}'));
  end;
  UnloadDLL(ExpandConstant('{app}\instutil.dll'));
  DeleteFile(ExpandConstant('{app}\test.txt'));
end;
