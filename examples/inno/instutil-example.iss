; An Inno Setup script that lays out an installation (the release information file under the
; install root, the two shortcut programs four folders below it), runs add_shortcuts.exe when the
; files are in place and, at uninstall, remove_shortcuts.exe before the files go, both through the
; library's InstutilRunProgram, which writes their decision lines into Setup's log (/LOG=<file>).
; It writes nothing to the Start menu itself: the programs do.
;
;   ISCC /DAPP_ID=<GUID> /DPROGRAMS_DIR=<folder of the two programs> /DRELINFO=<relinfo.xml> instutil-example.iss
;
; Optional: /DVERSION=<x.y.z> (1.0.0), /DPER_USER=yes for the per-user variant, and ISCC's own
; /O<output folder> and /F<setup file name>.
;
; The library's functions come from the archive's plugins\inno folder, found from this file's own
; folder (..\..\plugins\inno: instutil.iss and the 32-bit instutil.dll); /DINSTUTIL_INNO=<folder>
; takes both from another, /DInstutilDll=<path of instutil.dll> the DLL alone. The setup sets the
; persistent variable EXAMPLE_INNO_PRODUCT_ROOT to the install root once the files are in place
; (the machine's; the user's in the per-user variant; with the settings-change broadcast), and the
; uninstaller deletes it. A variable that cannot be set is said in the log with its HRESULT and in
; a message (a silent run with /SUPPRESSMSGBOXES passes over it), and the setup, installed
; otherwise, ends with exit code 1603 (ERROR_INSTALL_FAILURE), which deployment tools take for a
; failed install. Before an upgrade removes the installed version, the setup closes the product's
; running processes, those of the program PRODUCT_PROCESS (/DPRODUCT_PROCESS=<name>,
; ExampleInnoProduct.exe by default; the whole file name, in any letter case, ".exe" optional),
; whoever started them: each is asked to close, as its close button would, and ended if it still
; runs after CLOSE_TIMEOUT milliseconds (/DCLOSE_TIMEOUT=, 5000 by default). One that cannot be
; ended, and a name that is the setup's own or one of Windows's, stops the setup (exit code 7)
; before anything changes, naming the program.
;
; Before you ship a copy of it, make it your product's:
; - AppId: a GUID of your own, without braces, given as /DAPP_ID=... (one for the per-machine
;   setup, another for the per-user one). Setup knows a product by its AppId alone: two products
;   that share one are one product to it, and installing either silently removes the other.
; - Names: ProductName below (the installed-programs entry and Setup's windows).
; - Publisher: AppPublisher.
; - Install folder: DefaultDirName's "ExampleInnoProduct".
; - Start-menu folder: startMenuFolderName in relinfo.xml, where the programs put the shortcuts.
;
; Per machine (the default): PrivilegesRequired=admin, so the programs run elevated and work on
; the all-users Start menu. Per user: PrivilegesRequired=lowest, installed into the user's own
; program folder; the programs run as the user, on the user's own Start menu, at install and
; uninstall alike.
;
; Upgrades remove the old version before the new one is installed: PrepareToInstall runs the
; installed version's uninstaller silently and waits for it, so that its remove_shortcuts.exe
; reads its own release file (the old revision's shortcut names) before the new files go in.
; The price: a new install that is cancelled or fails after that leaves neither version, and
; running the setup again installs the new one whole. Inno Setup offers no safer order. Its own
; upgrade installs the new version over the old one, and then runs none of the old version's
; [UninstallRun] (the old revision's shortcuts would stay); a cancel or a failure there is no
; safer either, since Setup's rollback deletes only the files that the install added and leaves
; those it replaced replaced, a mix of the two versions.
;
; The old uninstaller is found through the installed-programs entry. Where the entry names a
; file that is missing (the folder was deleted by hand), or one that is not an uninstaller in
; the installation's own folder (per user, the entry lies in the user's part of the registry,
; which any of the user's programs can write, and Setup may run elevated), the setup says so in
; its log, runs the old installation's remove_shortcuts.exe where it is still there, and goes
; on. An uninstaller that fails stops the setup (exit code 7) with its path and exit code.
#ifndef VERSION
  #define VERSION "1.0.0"
#endif
#ifndef APP_ID
  #error Define APP_ID: a GUID of your own product, without braces (/DAPP_ID=...); never reuse another product's
#endif
#ifndef PROGRAMS_DIR
  #error Define PROGRAMS_DIR: the folder of add_shortcuts.exe and remove_shortcuts.exe
#endif
#ifndef RELINFO
  #error Define RELINFO: the release information file to lay out
#endif
#ifndef INSTUTIL_INNO
  #define INSTUTIL_INNO AddBackslash(SourcePath) + "..\..\plugins\inno"
#endif
#ifndef PRODUCT_PROCESS
  #define PRODUCT_PROCESS "ExampleInnoProduct.exe"
#endif
#ifndef CLOSE_TIMEOUT
  #define CLOSE_TIMEOUT 5000
#endif
#if PRODUCT_PROCESS == ""
  #error PRODUCT_PROCESS is empty: name the product's program
#endif
#define RootVariable "EXAMPLE_INNO_PRODUCT_ROOT"
#ifdef PER_USER
  #define ProductName "Example Inno Product (per user)"
  ; The user's local application data folder: {userpf} (FOLDERID_UserProgramFiles) would do on
  ; Windows 7 and later, but Wine does not know it and Setup stops with an internal error.
  #define InstallParent "{localappdata}"
  #define RootScope "user"
#else
  #define ProductName "Example Inno Product"
  ; The 32-bit Program Files folder.
  #define InstallParent "{commonpf}"
  #define RootScope "machine"
#endif
; The installed-programs entry Setup writes (below HKLM per machine, HKCU per user).
#define UninstallKey "Software\Microsoft\Windows\CurrentVersion\Uninstall\{" + APP_ID + "}_is1"
#define SetupBin "{app}\platform\winx64\setup\bin"

[Setup]
AppId={{{#APP_ID}}
AppName={#ProductName}
AppVersion={#VERSION}
AppPublisher=Example Vendor
UninstallDisplayName={#ProductName}
#ifdef PER_USER
PrivilegesRequired=lowest
; The installation's own folder is always the default one, never a folder read back from the
; user's part of the registry.
UsePreviousAppDir=no
#else
PrivilegesRequired=admin
#endif
DefaultDirName={#InstallParent}\ExampleInnoProduct
DisableProgramGroupPage=yes
DisableDirPage=yes
OutputBaseFilename=instutil-example-setup

; The library's functions, and instutil.dll in the setup and in {app} for the uninstaller.
#include AddBackslash(INSTUTIL_INNO) + "instutil.iss"

[Files]
Source: "{#RELINFO}"; DestDir: "{app}\commonfiles\globalsettings"; DestName: "relinfo.xml"
Source: "{#PROGRAMS_DIR}\add_shortcuts.exe"; DestDir: "{#SetupBin}"
Source: "{#PROGRAMS_DIR}\remove_shortcuts.exe"; DestDir: "{#SetupBin}"

[Code]
var
  RootVariableFailed: Boolean;

// A library status as the log and the messages show it: HRESULT 0x80070005.
function HresultText(Status: Integer): String;
begin
  Result := 'HRESULT 0x' + Format('%.8x', [Status]);
end;

// Runs one of the shortcut programs through the library, not [Run] or Exec: as the user Setup runs
// as, with that user's rights and never elevated (a highestAvailable program that Setup starts
// itself fails to start for an administrator whose Setup is not elevated), and with the program's
// decision lines (which shortcuts it made or removed, and why not) in Setup's log (/LOG=<file>).
// The programs always end with exit code 0: there is nothing more to check. Where the
// uninstaller's copy of instutil.dll is gone (deleted by hand, quarantined), the program still
// runs, through Exec, without its lines.
procedure RunShortcutProgram(const Path: String);
var
  Status: Integer;
begin
  try
    Status := InstutilRunProgram(Path);
  except
    Log('instutil.dll could not be called (' + GetExceptionMessage + '): running ' + Path + ' through Exec');
    if not Exec(Path, '', ExtractFileDir(Path), SW_HIDE, ewWaitUntilTerminated, Status) then
      Log(Path + ' could not be started: ' + SysErrorMessage(Status));
    Exit;
  end;
  if Status < 0 then
    Log(Path + ' could not be run (' + HresultText(Status) + ')')
  else
    Log(Path + ' ended with exit code ' + IntToStr(Status));
end;

// The install root in the persistent variable and the shortcuts, once the files are in place.
procedure CurStepChanged(CurStep: TSetupStep);
var
  Status: Integer;
  Failure: String;
begin
  if CurStep <> ssPostInstall then Exit;
  Status := SetEnvironmentVariablePersistent('{#RootVariable}', ExpandConstant('{app}'), 'REG_SZ', '{#RootScope}');
  if Status < 0 then
  begin
    RootVariableFailed := True;
    Failure := '{#RootVariable} could not be set to ' + ExpandConstant('{app}') + ' (' + HresultText(Status) + ').';
    Log(Failure);
    SuppressibleMsgBox(Failure, mbCriticalError, MB_OK, IDOK);
  end;
  RunShortcutProgram(ExpandConstant('{#SetupBin}\add_shortcuts.exe'));
end;

// The install is otherwise whole, but the product cannot find itself: not a success.
function GetCustomSetupExitCode: Integer;
begin
  Result := 0;
  if RootVariableFailed then Result := 1603;
end;

// First the shortcuts, while the program and the release information file are still there; then
// the variable deleted while it still names this installation (one set since to another folder
// stays), and the uninstaller's copy of the DLL unloaded, so that it goes with the files. A
// failure leaves only the variable behind: logged, and the uninstall goes on.
procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  Status: Integer;
begin
  if CurUninstallStep <> usUninstall then Exit;
  RunShortcutProgram(ExpandConstant('{#SetupBin}\remove_shortcuts.exe'));
  try
    Status := UninstDeleteEnvironmentVariableIfValue('{#RootVariable}', ExpandConstant('{app}'), '{#RootScope}');
    if Status < 0 then Log('{#RootVariable} was not deleted (' + HresultText(Status) + ')');
  except
    Log('{#RootVariable} was not deleted: ' + GetExceptionMessage);
  end;
  UnloadDLL(ExpandConstant('{app}\instutil.dll'));
end;

// True for a program Setup may run as the old version's uninstaller: an uninstaller Setup
// wrote (unins*.exe) in this installation's own folder.
function IsOwnUninstaller(const Path: String): Boolean;
var
  Name: String;
begin
  Name := Lowercase(ExtractFileName(Path));
  Result := (CompareText(ExtractFileDir(Path), ExpandConstant('{app}')) = 0) and
            (Copy(Name, 1, 5) = 'unins') and (Copy(Name, Length(Name) - 3, 4) = '.exe');
end;

// Where the old version's uninstaller cannot be run: its remove_shortcuts.exe, where it is still
// there, so that the old revision's shortcuts go all the same.
procedure RemoveOldShortcuts;
var
  Remover: String;
begin
  Remover := ExpandConstant('{#SetupBin}\remove_shortcuts.exe');
  if not FileExists(Remover) then Exit;
  Log('Running the old installation''s ' + Remover);
  RunShortcutProgram(Remover);
end;

// The installed version's uninstaller, from its installed-programs entry (HKA: the machine's per
// machine, the user's per user), run silently to its end before this version's files go in.
function PrepareToInstall(var NeedsRestart: Boolean): String;
var
  Uninstaller: String;
  ResultCode, Waited, Status, Closed, Ended, Failed: Integer;
begin
  Result := '';
  if not RegQueryStringValue(HKA, '{#UninstallKey}', 'UninstallString', Uninstaller) then Exit;
  // The product's running programs would keep their files: closed first, so that they can save
  // their work, and ended where they still run at the limit.
  Status := CloseProcessesByName('{#PRODUCT_PROCESS}', {#CLOSE_TIMEOUT}, Closed, Ended, Failed);
  if Status < 0 then
  begin
    Result := 'The running processes of "{#PRODUCT_PROCESS}" could not all be closed or ended (' +
              HresultText(Status) + '): close them and run the setup again.';
    Exit;
  end;
  Log('Closed ' + IntToStr(Closed) + ' and ended ' + IntToStr(Ended) +
      ' running process(es) of "{#PRODUCT_PROCESS}"');
  Uninstaller := RemoveQuotes(Uninstaller);
  if not FileExists(Uninstaller) then
  begin
    Log('The installed version''s uninstaller "' + Uninstaller + '" is missing: going on without it');
    RemoveOldShortcuts;
    Exit;
  end;
  if not IsOwnUninstaller(Uninstaller) then
  begin
    Log('The installed version''s uninstaller "' + Uninstaller + '" is not an uninstaller in ' +
        ExpandConstant('{app}') + ': not run, going on without it');
    RemoveOldShortcuts;
    Exit;
  end;
  if not Exec(Uninstaller, '/VERYSILENT /SUPPRESSMSGBOXES /NORESTART', '', SW_HIDE,
              ewWaitUntilTerminated, ResultCode) then
  begin
    Result := 'The installed version''s uninstaller "' + Uninstaller + '" could not be started: ' +
              SysErrorMessage(ResultCode) + ' (error ' + IntToStr(ResultCode) + ').';
    Exit;
  end;
  if ResultCode <> 0 then
  begin
    Result := 'The installed version''s uninstaller "' + Uninstaller + '" failed with exit code ' +
              IntToStr(ResultCode) + '.';
    Exit;
  end;
  // The uninstaller returns when its copy has done the uninstall, but the copy deletes the
  // uninstaller's own file only afterwards (a second or two later under Wine). Until it has, this
  // version's uninstaller would be written beside it under another name (unins001.exe), and the
  // old one would stay behind in the folder.
  Waited := 0;
  while FileExists(Uninstaller) and (Waited < 30000) do
  begin
    Sleep(100);
    Waited := Waited + 100;
  end;
end;
