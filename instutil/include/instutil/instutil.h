// instutil: the installer utility library.
//
// Plain functions over wide strings. A string the library hands out, and a buffer a caller
// allocates for a size query, belong to the caller and are released with FreeString.
//
// Size query: an operation that fills a caller's buffer takes the buffer and its size in
// characters; with a null buffer and size 0 it returns the size needed (terminator included)
// and writes nothing; with enough room it copies and returns 0 unless its comment says otherwise.
#ifndef INSTUTIL_INSTUTIL_H
#define INSTUTIL_INSTUTIL_H

#include <windows.h>

#include <instutil/version.h>

// ---- Wide strings, paths and buffers ----

// Returns a new string of the `count` strings that follow joined in order; null ones are skipped.
wchar_t* ConcatStrings(unsigned int count, ...);
// Releases a library or size-query string and nulls the caller's pointer; null is left alone.
void FreeString(wchar_t** string);
// Releases a byte buffer handed out by ReadWholeFile and nulls the caller's pointer.
void FreeString(char** bytes);
// Returns 1 after cutting the path in place behind its last backslash (one trailing one dropped first), 0 if none.
int StripLastPathComponent(wchar_t* path);
// Returns nothing; the destination (as large as the source) holds the source less five components.
void StripPathComponents(const wchar_t* source, wchar_t* destination);
// Size query for the install root (the program path less five components), filled with the empty string when
// those cuts leave a drive's or a share's root or less, or the path is too long; the size is that of the program path.
unsigned int GetInstallRoot(wchar_t* buffer, unsigned int size);
// Size query for the running program's full path.
unsigned int GetModulePath(wchar_t* buffer, unsigned int size);
// Returns 0 after trying to create every level of the directory path, outermost first.
int CreateDirectoryChain(const wchar_t* path);
// Returns 1 if a file or directory exists at the path, else 0.
int PathExists(const wchar_t* path);
// Returns 1 if something exists at the path, else the result of creating the directory (nonzero on success).
int EnsureDirectory(const wchar_t* path);

// ---- Release information ----
// The release information file is install root + "\commonfiles\globalsettings\relinfo.xml"
// (the module form: "relinfo.xml" beside the program). Values are the text between the first two
// double quotes after the key's first occurrence.

// Returns 1 once the file was opened (every sharing mode; created empty when missing) and read to its end, else 0;
// stores a new zero-terminated byte buffer when it was read. Tries again for up to two seconds while another process
// holds the file so that it cannot be read, and then gives 0 with no buffer.
int ReadWholeFile(const wchar_t* path, char** contents);
// Returns 1 when the shared release information file can be read or is missing (the readers then give its values or
// empty ones), 0 when another process keeps it from being read for longer than the readers wait (about two seconds).
int CanReadReleaseInformation();
// Returns the size needed for the start-menu folder name; with a buffer address, also fills it. The buffer must
// hold the size the previous null call returned: prefer ReadStartMenuFolderNameSized.
unsigned int ReadStartMenuFolderName(wchar_t** buffer);
// Returns the size needed for the shortcut revision; with a buffer address, also fills it (see above).
unsigned int ReadShortcutRevision(wchar_t** buffer);
// Returns the size needed for the revision in the relinfo.xml beside the program; with an address, also fills it.
unsigned int ReadModuleShortcutRevision(wchar_t** buffer);
// Returns the size needed for the start-menu folder name and copies it only if it fits in `size`
// (otherwise a nonzero-sized buffer is left empty); the caller compares the result with its size.
unsigned int ReadStartMenuFolderNameSized(wchar_t* buffer, unsigned int size);
// Returns the size needed for the shortcut revision, copying it only if it fits (as above).
unsigned int ReadShortcutRevisionSized(wchar_t* buffer, unsigned int size);
// Returns the size needed for the module's shortcut revision, copying it only if it fits (as above).
unsigned int ReadModuleShortcutRevisionSized(wchar_t* buffer, unsigned int size);
// Size query for the release number "182" (size 4).
unsigned int GetReleaseNumber(wchar_t* buffer, unsigned int size);
// Size query for the version folder name "v182" (size 5).
unsigned int GetVersionFolderName(wchar_t* buffer, unsigned int size);
// Size query for the first word of the media marker file "182-1.dvd" in the directory (size 1
// without one, or when the word has more than 1024 characters).
unsigned int ReadMediaLabel(const wchar_t* directory, wchar_t* buffer, unsigned int size);

// ---- Administrator check ----

// Returns 1 when the calling thread's (or else the process's) token is granted access through the Administrators group.
int IsUserAdministrator();

// ---- Start-menu shortcut creation ----
// A shortcut file lies at programs folder + folder + "\" + name + (" " + revision) + ".lnk".
// The folder begins with a backslash; folder components, name and revision must be plain file
// names (no ".", "..", trailing dot or blank, reserved character), or nothing is created. A
// folder path (programs folder + folder) must stay below 248 characters, the longest directory
// path Windows creates. The "ReleaseRevision" and "ModuleRevision" forms create and delete
// nothing while another process keeps that release information file busy.

// Size query for the Programs folder: all users' for an administrator, the user's own otherwise.
unsigned int GetProgramsFolder(wchar_t* buffer, unsigned int size);
// Returns a new string with the shortcut file path, or null when the programs folder is unknown,
// the folder, name or revision would lead outside it or name a device, the folder path would have
// 248 characters or more, or the path MAX_PATH characters or more. The revision may be empty.
wchar_t* GetShortcutFilePath(const wchar_t* folder, const wchar_t* name, const wchar_t* revision);
// Returns S_OK after writing a shell link whole (creating its folders first, replacing a file there even when it is
// read-only), else the failing HRESULT: of a property the shell link object refuses, or of the write. A failure
// writes nothing, leaves what was at the path, and removes the folders it made.
HRESULT CreateShortcut(const wchar_t* shortcutPath, const wchar_t* target, const wchar_t* arguments,
                       const wchar_t* workingDirectory, const wchar_t* description,
                       const wchar_t* iconPath, int iconIndex, int showCommand);
// Returns 0 after creating the shortcut to "targetDirectory+targetFile" (quoted) in the Start menu.
int CreateStartMenuShortcut(const wchar_t* targetDirectory, const wchar_t* targetFile,
                            const wchar_t* arguments, const wchar_t* iconPath,
                            const wchar_t* workingDirectory, const wchar_t* folder,
                            const wchar_t* name, const wchar_t* description, int showCommand,
                            const wchar_t* revision);
// Returns 0; as CreateStartMenuShortcut with the revision "18.1".
int CreateStartMenuShortcutFixedRevision(const wchar_t* targetDirectory, const wchar_t* targetFile,
                                         const wchar_t* arguments, const wchar_t* iconPath,
                                         const wchar_t* workingDirectory, const wchar_t* folder,
                                         const wchar_t* name, const wchar_t* description,
                                         int showCommand);
// Returns 0; as CreateStartMenuShortcut with the revision of the shared relinfo.xml.
int CreateStartMenuShortcutReleaseRevision(const wchar_t* targetDirectory,
                                           const wchar_t* targetFile, const wchar_t* arguments,
                                           const wchar_t* iconPath,
                                           const wchar_t* workingDirectory, const wchar_t* folder,
                                           const wchar_t* name, const wchar_t* description,
                                           int showCommand);
// Returns 0; as CreateStartMenuShortcut with the revision of the relinfo.xml beside the program.
int CreateStartMenuShortcutModuleRevision(const wchar_t* targetDirectory,
                                          const wchar_t* targetFile, const wchar_t* arguments,
                                          const wchar_t* iconPath,
                                          const wchar_t* workingDirectory, const wchar_t* folder,
                                          const wchar_t* name, const wchar_t* description,
                                          int showCommand);

// ---- Start-menu shortcut and folder removal ----
// The same path rules as creation: parts that would lead outside the programs folder, or an
// unknown programs folder, delete and remove nothing.

// Returns S_OK when the file at the path (even a read-only one), or at the path in double quotes, was deleted, else E_FAIL.
HRESULT DeleteShortcutFile(const wchar_t* path);
// Returns 0 after removing the folder if the shell lists no file items in it (removal may still be
// refused), 0x50 when it lists some, E_FAIL when the path does not exist, or a shell step's HRESULT.
HRESULT RemoveFolderIfNoFiles(const wchar_t* path);
// Returns 0 after removing programs folder + "\" + name if it holds no files, and then each of its
// parents below the programs folder (a nested name) that it leaves holding no files, innermost
// first; never the programs folder itself. An empty name removes nothing.
int RemoveProgramsSubfolder(const wchar_t* name);
// Returns 0 after deleting the shortcut file GetShortcutFilePath names.
int DeleteStartMenuShortcut(const wchar_t* folder, const wchar_t* name, const wchar_t* revision);
// Returns 0; as DeleteStartMenuShortcut with the revision of the shared relinfo.xml.
int DeleteStartMenuShortcutReleaseRevision(const wchar_t* folder, const wchar_t* name);
// Returns 0; as DeleteStartMenuShortcut with the revision "18.1".
int DeleteStartMenuShortcutFixedRevision(const wchar_t* folder, const wchar_t* name);
// Returns 0; as DeleteStartMenuShortcut with no revision.
int DeleteStartMenuShortcutNoRevision(const wchar_t* folder, const wchar_t* name);
// Returns 0; as DeleteStartMenuShortcut with the revision of the relinfo.xml beside the program.
int DeleteStartMenuShortcutModuleRevision(const wchar_t* folder, const wchar_t* name);
// Returns 0 after removing programs folder + folder if it holds no files; a folder naming no
// component (the programs folder itself) removes nothing.
int RemoveStartMenuFolder(const wchar_t* folder);

// ---- Decision reports ----
// One line for each decision, prefixed with the running program's name and ": ", sent through
// OutputDebugStringW to the debugger or a debug-output viewer. The shortcut and removal
// operations report each decision so: created, replaced, refused (and by which rule), deleted,
// removed.

// Returns nothing; sends the `count` parts (null ones skipped) as one decision line.
void ReportDecision(unsigned int count, ...);
// Returns 1 when the install root is known and the shared release information file can be read
// or is missing, else 0; reports (ReportDecision) the install root or why it is unknown, the
// release file and its values or why there are none (naming each key that has no value in
// double quotes), and which Start menu the user gets.
int CheckAndReportInstallation();
// Returns nothing; reports that the run creates nothing (after CheckAndReportInstallation gave 0).
void ReportCreatedNothing();
// Returns nothing; reports that the run deletes and removes nothing (as above).
void ReportDeletedNothing();

// ---- Language selection and per-user language settings ----
// Languages: 0 "en-us", 1 "de", 2 "fr", 3 "ja". The per-user file is
// %APPDATA%\Orbex\v182\languagesettings.txt, the installation's
// <install root>\commonfiles\Language\languagesettings.txt; both hold "lang=" and a code.

// Returns the language index of the user's default locale (English for any locale not listed).
int ClassifyUserLocale();
// Returns the size of the index's code (6 or 3), copying it when it fits; 0 for another index.
unsigned int GetLanguageCode(int index, wchar_t* buffer, unsigned int size);
// Returns the size of the value after the first "=" of the file's first word, copying it when it
// fits; 0 when there is none (also for a first word over 49 characters).
unsigned int ReadKeyValueFile(const wchar_t* path, wchar_t** buffer, unsigned int size);
// Returns nothing; with the flag set, writes the index's code to the per-user file (not without APPDATA).
void WriteLanguageSetting(int index, bool write);
// Returns the index of a known code; otherwise the locale's, which is then written (with the flag).
int LanguageIndexFromCode(const wchar_t* code, bool write);
// Size query for the language code from the per-user file, else the installation's, else the locale.
unsigned int GetLanguageSetting(const wchar_t* installRoot, wchar_t** buffer, unsigned int size);
// Returns the language index to use (0 to 3), rewriting the per-user file for an unknown code.
int ResolveLanguageIndex(bool write, const wchar_t* installRoot);

// ---- Environment variables and registry values ----
// Scope 0 is the user's persistent environment (HKCU "Environment"), scope 1 the machine's
// (HKLM "System\CurrentControlSet\Control\Session Manager\Environment", administrators only).

// Returns S_OK after writing the value (REG_SZ and REG_EXPAND_SZ: a wide string; other types: 4 bytes)
// and announcing it; E_INVALIDARG for another scope, E_FAIL when the key does not open, or the
// registry's failure as an HRESULT. A REG_SZ value is also set in this process's environment.
HRESULT SetEnvironmentVariablePersistent(const wchar_t* name, const void* data, DWORD type, int scope);
// Returns S_OK after deleting the value (in scope 1 the user's value of that name too) and announcing
// it, also when there was none; E_INVALIDARG for another scope; E_FAIL, touching nothing, when the
// scope's key does not open.
HRESULT DeleteEnvironmentVariable(const wchar_t* name, int scope);
// Returns S_OK after deleting the scope's value only (never the user's in scope 1) when it is a string equal to
// `value`, or whatever it is for a null `value`, and announcing it; S_FALSE, touching nothing, when there is none
// or it holds something else; E_INVALIDARG for another scope, E_FAIL when the key does not open.
HRESULT DeleteEnvironmentVariableIfValue(const wchar_t* name, const wchar_t* value, int scope);
// Returns S_OK after adding the entry to the ";"-separated list (position 0 first, 1 last), keeping the value's type
// and the other entries as they are, and announcing it; S_FALSE when an entry names it already (compared without
// letter case and a trailing backslash). A missing variable is created, REG_EXPAND_SZ when the entry holds "%", else
// REG_SZ. E_INVALIDARG for another scope or position, or an entry that is empty, a backslash alone or holds ";";
// E_FAIL when the key does not open; ERROR_UNSUPPORTED_TYPE as an HRESULT for a value that is no string.
HRESULT AddToEnvironmentList(const wchar_t* name, const wchar_t* entry, int position, int scope);
// Returns S_OK after removing every entry that names the entry (compared as above), deleting the value when none is
// left, and announcing it; S_FALSE when none does or there is no value; the failures as AddToEnvironmentList.
HRESULT RemoveFromEnvironmentList(const wchar_t* name, const wchar_t* entry, int scope);
// Size query for the install-root variable TXR_ROOT182; 0 also when it is not set.
unsigned int GetInstallRootVariable(wchar_t* buffer, unsigned int size);
// Returns nothing; output (at least 131 characters) gets the string value, empty when it is missing
// or longer than 260 bytes, and stays untouched when the subkey does not open.
void ReadRegistryString(HKEY root, const wchar_t* subkey, wchar_t* output, const wchar_t* valueName);
// Returns S_OK with a new string (FreeString) of the value, whatever its length: REG_SZ and REG_EXPAND_SZ as text (a
// REG_EXPAND_SZ with its variables expanded when `expand`), REG_DWORD and REG_QWORD in decimal. View 32 or 64 reads
// that registry view, 0 the caller's own. The registry's error as an HRESULT (ERROR_FILE_NOT_FOUND for a missing key
// or value), ERROR_UNSUPPORTED_TYPE for another type; `type`, when not null, gets the value's type. E_INVALIDARG for
// another view.
HRESULT ReadRegistryValue(HKEY root, const wchar_t* subkey, const wchar_t* valueName, int view, bool expand,
                          wchar_t** text, DWORD* type);

// ---- Process control ----
// Command lines are the caller's modifiable buffers, handed on to CreateProcessW as they are.

// Returns 1 after terminating every other process whose executable name contains the pattern
// (case-sensitive) and could be opened, also when none matched; 0 when one termination failed
// or no process list could be taken.
int TerminateProcessesByName(const wchar_t* pattern);
// Returns as TerminateProcessesByName; `ended`, when not null, gets the number of processes terminated.
int TerminateProcessesByNameCounted(const wchar_t* pattern, unsigned int* ended);

// Why TerminateProcessesByImageName or CloseProcessesByName left a process of the name running.
enum class ProcessRefusal {
  kNone,
  kCallerOrAncestor,  // the calling process or one that started it (its parent, that one's parent ...)
  kSystemProcess,     // in session 0, of the LocalSystem, LocalService or NetworkService account, or a program
                      // of the Windows folder (the shell, the desktop window manager ...)
  kUnidentified,      // its session, account or program file could not be read
  kNotEnded,          // it could not be opened or terminated
};
// The first process TerminateProcessesByImageName or CloseProcessesByName left running, and why.
struct ProcessLeftRunning {
  ProcessRefusal reason;
  DWORD processId;
  wchar_t imageName[MAX_PATH];
};
// Returns S_OK after terminating every process whose image name is `imageName`, compared without letter case,
// ".exe" optional ("tool" and "TOOL.EXE" name tool.exe), also when none is running; `ended`, when not null, gets the
// number. Terminates nothing and returns E_ACCESSDENIED when the name is that of the calling process or of one that
// started it (so also its other processes: msiexec's client beside its service), or a match is a system process or
// one that cannot be identified; E_INVALIDARG for an empty name or one holding a path separator; the platform's
// failure when no process list could be taken, or for a match that could not be terminated (the others are).
// `left`, when not null, names the first process left running (reason kNone when there was none). Where the caller's
// token holds SeDebugPrivilege (an elevated administrator's), it is enabled for the call, so that other users' and
// sessions' processes open too, and put back as it was.
HRESULT TerminateProcessesByImageName(const wchar_t* imageName, unsigned int* ended, ProcessLeftRunning* left);
// What CloseProcessesByName did with the processes of the name.
struct ProcessesClosed {
  unsigned int closed;  // ended by themselves within the limit, once asked to close
  unsigned int ended;   // still running at the limit, and terminated
  unsigned int failed;  // still running at the limit, and could not be terminated
};
// Returns S_OK after asking every process of the image name (named and refused as by TerminateProcessesByImageName,
// SeDebugPrivilege likewise) to close, waiting up to timeoutMs milliseconds for all of them, and terminating those
// still running then; `closed`, when not null, gets the counts. A process is asked with WM_CLOSE posted to each of
// its visible unowned top-level windows, or, without one, with WM_QUERYENDSESSION and WM_ENDSESSION
// (ENDSESSION_CLOSEAPP) sent to each of its top-level windows; one whose windows are not on the caller's desktop
// gets nothing. E_ACCESSDENIED or E_INVALIDARG, asking and ending nothing, as TerminateProcessesByImageName; the
// platform's failure for a process not terminated (`left` names the first; the others are).
HRESULT CloseProcessesByName(const wchar_t* imageName, DWORD timeoutMs, ProcessesClosed* closed,
                             ProcessLeftRunning* left);
// Returns S_OK with `count` set to the number of running processes of the image name (compared as by
// TerminateProcessesByImageName; the caller's own, its ancestors' and the system's counted too), ending none;
// E_INVALIDARG for an empty name or one holding a path separator; the platform's failure when no process list
// could be taken.
HRESULT CountProcessesByName(const wchar_t* imageName, unsigned int* count);
// Returns 0. Starts the program with the show mode; unless waitMode is 1, polls it once a second
// and terminates it after the 30th pause.
int RunProcessWithTimeout(const wchar_t* applicationName, wchar_t* commandLine,
                          unsigned short showMode, int waitMode);
// Returns the shell's result (nonzero on success) once the started process has ended.
BOOL ShellRunAndWait(const wchar_t* file, const wchar_t* parameters, unsigned short showMode);
// Returns the shell's result of opening the file (nonzero on success); never waits.
BOOL ShellOpen(const wchar_t* file, const wchar_t* parameters, unsigned short showMode);
// Returns -1 when the hidden process cannot be started, else, after it ended, the result of closing its handle.
int RunHiddenAndWait(wchar_t* commandLine);
// Returns -1 when the hidden process cannot be started, else the result of closing its handle; never waits.
int StartHidden(wchar_t* commandLine);
// Receives, as it arrives, each decision line (debug-output line) of the program RunProgram runs.
typedef void (*ProgramLineSink)(const wchar_t* line, void* context);
// Returns S_OK after running the program (a full path, no arguments, its own folder as the current one, no handles
// inherited) as the caller's user with the caller's rights, never elevating: __COMPAT_LAYER in its environment gets
// RunAsInvoker; hands each decision line to the sink (null: none) and `*exitCode` gets its exit code. Ends it and
// returns HRESULT_FROM_WIN32(ERROR_TIMEOUT) when it runs longer than `timeout` milliseconds (INFINITE: no limit);
// E_INVALIDARG for a path that is not full; else the failed start's error as an HRESULT (a missing program's
// ERROR_FILE_NOT_FOUND, ERROR_BAD_EXE_FORMAT for a script; ERROR_NOT_SUPPORTED for a 64-bit program in a 32-bit
// caller, which Windows lets debug none).
HRESULT RunProgram(const wchar_t* program, DWORD timeout, ProgramLineSink sink, void* context, DWORD* exitCode);

// ---- Messages and dialog text ----
// String-table texts are stored as their UTF-8 bytes, one code-page-1252 character a byte.

// Returns the message box's result (IDOK once closed, 0 if it cannot be shown) for the topmost "INFORMATION" box.
int ShowInformation(const wchar_t* text);
// Returns nothing; shows the system's text for the error number in the information box.
void ShowSystemErrorMessage(DWORD error);
// Returns the result of setting the dialog item's text (0 for a missing item); `ignored` is not used.
BOOL SetDialogItemText(const wchar_t* text, HINSTANCE ignored, HWND dialog, int item);
// Returns one more than the decoded text's size (terminator included) for a size query or a fill,
// 1 when the buffer is too small; string number base + offset of the module.
int LoadResourceText(int base, HINSTANCE module, int offset, wchar_t* buffer, int size);
// Returns nothing; sets the dialog item's text to the decoded string base + offset.
void SetDialogItemResourceText(int base, HINSTANCE module, HWND dialog, int item, int offset);
// Returns nothing; sets the window's text to the decoded string base + offset.
void SetWindowResourceText(int base, HINSTANCE module, HWND window, int offset);

// ---- Platform queries ----

// Nine flags, at most one set by ClassifyWindowsVersion, in this fixed byte order.
struct WindowsVersionFlags {
  unsigned char windows2000;
  unsigned char windowsXP;
  unsigned char windowsServer2003;
  unsigned char windowsVista;
  unsigned char windowsServer2008;
  unsigned char windowsServer2008R2;
  unsigned char windowsHpcServer;
  unsigned char windows7;
  unsigned char windows8;
};

// Returns nothing; fills the flags from the version the system reports (all 0 when it is none of them).
void ClassifyWindowsVersion(WindowsVersionFlags* flags);
// Each returns its flag (0 or 1) of a filled record.
unsigned char IsWindows2000(const WindowsVersionFlags* flags);
unsigned char IsWindowsXP(const WindowsVersionFlags* flags);
unsigned char IsWindowsServer2003(const WindowsVersionFlags* flags);
unsigned char IsWindowsVista(const WindowsVersionFlags* flags);
unsigned char IsWindowsServer2008(const WindowsVersionFlags* flags);
unsigned char IsWindowsServer2008R2(const WindowsVersionFlags* flags);
unsigned char IsWindowsHpcServer(const WindowsVersionFlags* flags);
unsigned char IsWindows7(const WindowsVersionFlags* flags);
unsigned char IsWindows8(const WindowsVersionFlags* flags);
// Returns true when PROCESSOR_IDENTIFIER holds "EM64T", "AMD64" or "Intel64" (case-sensitive).
bool IsProcessor64Bit();
// Returns a new string with the service-pack text (empty without one), also stored through the argument.
wchar_t* GetServicePackText(wchar_t** text);
// Returns true when a subkey name of HKLM\keyPath contains the text, ASCII letters compared upper-cased.
// A missing key is created where the caller may, and gives false.
bool RegistrySubkeyContains(const wchar_t* keyPath, const wchar_t* text, bool view64);
// Returns nothing; copies the source with a-z upper-cased into the destination (length + 1 characters).
void ToUpperAscii(const wchar_t* source, wchar_t* destination);

// ---- Open-access directories ----

// Returns 0. Creates the directory (not its parents) with a DACL of one entry: Everyone may read,
// write, execute, delete and change its permissions, inherited by subdirectories. Anyone can take
// such a directory over: never use it for anything that must be protected.
int CreateOpenAccessDirectory(const wchar_t* path);

#endif
