; An Inno Setup script that lays out an installation (the release information file under the
; install root, the two shortcut programs five components below it), runs add_shortcuts.exe when
; the files are in place and, at uninstall, remove_shortcuts.exe before the files go. It writes
; nothing to the Start menu itself: the programs do.
;
;   ISCC /DPROGRAMS_DIR=<folder of the two programs> /DRELINFO=<relinfo.xml> instutil-example.iss
;
; Optional: /DVERSION=<x.y.z> (1.0.0), /DPER_USER=yes for the per-user variant, and ISCC's own
; /O<output folder> and /F<setup file name>.
;
; Per machine (the default): PrivilegesRequired=admin, so the programs run elevated and work on
; the all-users Start menu. Per user: PrivilegesRequired=lowest, installed into the user's own
; program folder; the programs run as the user, on the user's own Start menu, at install and
; uninstall alike.
;
; Upgrades: Inno Setup installs a new version over the old one without running the old version's
; [UninstallRun], so an older revision's shortcuts would stay. PrepareToInstall therefore runs the
; installed version's uninstaller first, silently, and waits for it: its remove_shortcuts.exe
; reads its own release file before the new files go in.
#ifndef VERSION
  #define VERSION "1.0.0"
#endif
#ifndef PROGRAMS_DIR
  #error Define PROGRAMS_DIR: the folder of add_shortcuts.exe and remove_shortcuts.exe
#endif
#ifndef RELINFO
  #error Define RELINFO: the release information file to lay out
#endif
#ifdef PER_USER
  #define AppId "A3F1C6E2-58B4-4D0F-9C7A-2E6B1D8F4A95"
  #define ProductName "Example Inno Product (per user)"
  ; The user's local application data folder: {userpf} (FOLDERID_UserProgramFiles) would do on
  ; Windows 7 and later, but Wine does not know it and Setup stops with an internal error.
  #define InstallParent "{localappdata}"
#else
  #define AppId "7C2E9B14-3D6A-4F81-B5E0-9A4C8D2F1E63"
  #define ProductName "Example Inno Product"
  ; The 32-bit Program Files folder.
  #define InstallParent "{commonpf}"
#endif
; The installed-programs entry Setup writes (below HKLM per machine, HKCU per user).
#define UninstallKey "Software\Microsoft\Windows\CurrentVersion\Uninstall\{" + AppId + "}_is1"
#define SetupBin "{app}\platform\winx64\setup\bin"

[Setup]
AppId={{{#AppId}}
AppName={#ProductName}
AppVersion={#VERSION}
AppPublisher=Example Vendor
UninstallDisplayName={#ProductName}
#ifdef PER_USER
PrivilegesRequired=lowest
#else
PrivilegesRequired=admin
#endif
DefaultDirName={#InstallParent}\ExampleInnoProduct
DisableProgramGroupPage=yes
DisableDirPage=yes
OutputBaseFilename=instutil-example-setup

[Files]
Source: "{#RELINFO}"; DestDir: "{app}\commonfiles\globalsettings"; DestName: "relinfo.xml"
Source: "{#PROGRAMS_DIR}\add_shortcuts.exe"; DestDir: "{#SetupBin}"
Source: "{#PROGRAMS_DIR}\remove_shortcuts.exe"; DestDir: "{#SetupBin}"

[Run]
; After the files are in place. The programs always end with exit code 0: there is nothing to
; check.
Filename: "{#SetupBin}\add_shortcuts.exe"; Flags: runhidden waituntilterminated

[UninstallRun]
; First, while the program and the release information file are still there.
Filename: "{#SetupBin}\remove_shortcuts.exe"; Flags: runhidden waituntilterminated; RunOnceId: "RemoveShortcuts"

[Code]
// The installed version's uninstaller, from its installed-programs entry (HKA: the machine's per
// machine, the user's per user), run silently to its end before this version's files go in.
function PrepareToInstall(var NeedsRestart: Boolean): String;
var
  Uninstaller: String;
  ResultCode, Waited: Integer;
begin
  Result := '';
  if not RegQueryStringValue(HKA, '{#UninstallKey}', 'UninstallString', Uninstaller) then Exit;
  Uninstaller := RemoveQuotes(Uninstaller);
  if not Exec(Uninstaller, '/VERYSILENT /SUPPRESSMSGBOXES /NORESTART', '', SW_HIDE,
              ewWaitUntilTerminated, ResultCode) or (ResultCode <> 0) then
  begin
    Result := 'The installed version could not be removed first.';
    Exit;
  end;
  // The wait ends when the uninstall is done, but the uninstaller deletes its own program only
  // afterwards. Until it has, this version's uninstaller would be written beside it under
  // another name (unins001.exe), and the old one would stay behind in the folder.
  Waited := 0;
  while FileExists(Uninstaller) and (Waited < 30000) do
  begin
    Sleep(100);
    Waited := Waited + 100;
  end;
end;
