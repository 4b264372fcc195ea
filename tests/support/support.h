// Test support: real files in the Wine prefix, processes, tokens and import replacement. Defined
// by job: files.cpp (files, trees, names, locks), installations.cpp (the builds' programs,
// install trees, installations, the shortcuts' table), processes.cpp (processes, debuggees,
// Wine's start failures), linux.cpp (Linux commands, Wine's loader), decisions.cpp (the
// programs' decision lines), planted.cpp (planted DLLs), images.cpp (PE images' mitigations),
// tokens.cpp, imports.cpp.
#ifndef INSTUTIL_TEST_SUPPORT_H
#define INSTUTIL_TEST_SUPPORT_H

#include <windows.h>

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "shortcut_reader.h"

namespace support {

// Makes `path` the current directory for the holder's lifetime, then restores the one before.
// Declared after the TempDir it enters, so that the directory is left before it is deleted.
class CurrentDirectoryScope {
 public:
  explicit CurrentDirectoryScope(const std::wstring& path);
  ~CurrentDirectoryScope();
  CurrentDirectoryScope(const CurrentDirectoryScope&) = delete;
  CurrentDirectoryScope& operator=(const CurrentDirectoryScope&) = delete;

 private:
  std::wstring previous_;
};

// A fresh directory under the prefix's temporary folder, deleted with all it holds.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& relative) const { return path_ + L"\\" + relative; }

 private:
  std::wstring path_;
};

void WriteBytes(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);
bool Exists(const std::wstring& path);
void MakeDirectories(const std::wstring& path);
void DeleteTree(const std::wstring& path);
// A file or folder, with all it holds, deleted when the holder goes: what a test makes, or has a
// program make, outside its own TempDir, taken once it is known not to have been there before.
class OwnedTree {
 public:
  explicit OwnedTree(const std::wstring& path) : path_(path) {}
  ~OwnedTree() { DeleteTree(path_); }
  OwnedTree(const OwnedTree&) = delete;
  OwnedTree& operator=(const OwnedTree&) = delete;

 private:
  std::wstring path_;
};
// Every file and directory below `root`, as full paths.
std::set<std::wstring> ListTree(const std::wstring& root);
// The paths that are in `after` but not in `before`, less those inside another test process's
// own folders (see TempDir and UniqueName), which tests running beside this one make.
std::set<std::wstring> Appeared(const std::set<std::wstring>& before,
                                const std::set<std::wstring>& after);

// A program built beside the test executable.
std::wstring HelperPath(const std::wstring& exeName);
// The process tests' helper program (proc_helper.exe) copied into `dir` as `name`, a name no
// other process has, so that its processes can be told from every other's.
std::wstring CopyHelper(const TempDir& dir, const std::wstring& name);
// One of the two programs of a build: "win64" (beside the tests) or "win32" (the deliverable, in
// build/win32/bin or the Linux folder that INSTUTIL_WIN32_PROGRAMS names).
std::wstring BuildProgram(const std::wstring& build, const std::wstring& exeName);

// An install root with the shared release information directory, and programs copied five
// components below it (root\bin\a\b\c\name), where the library finds the root from. The root
// is a fresh temporary folder, or a folder of the given name inside one.
class InstallTree {
 public:
  explicit InstallTree(const std::wstring& rootName = L"");
  const std::wstring& root() const { return root_; }
  std::wstring relinfo() const;
  void WriteRelinfo(const std::string& bytes) const;
  // Copies a helper program, or the program at `source`, into the program directory and returns
  // its new path.
  std::wstring Install(const std::wstring& exeName) const;
  std::wstring InstallFrom(const std::wstring& source) const;
  std::wstring programDir() const;

 private:
  TempDir dir_;
  std::wstring root_;
};

// The last component of a path: the file name of "C:\a\b.exe".
std::wstring LastPathPart(const std::wstring& path);

// The client folder add_shortcuts makes in the product folder, and its two shortcuts with the
// properties that vary between them: one table for every test that names or checks them.
constexpr wchar_t kClientFolder[] = L"ORBEX Client Licensing";
struct ClientShortcut {
  const wchar_t* name;
  const wchar_t* arguments;
  const wchar_t* description;  // after the revision
};
constexpr ClientShortcut kClientShortcuts[] = {
    {L"Client ORBLIC_ADMIN Utility", L" -client_licutil", L" ORBEX, Inc. Client Licensing Administration Utility"},
    {L"User License Preferences", L" -userprefs", L" ORBEX User License Preferences"},
};
// The shortcut's file name for the revision: "Client ORBLIC_ADMIN Utility 18.1.lnk", or without
// " 18.1" for no revision.
std::wstring ClientShortcutFile(const ClientShortcut& shortcut, const std::wstring& revision);
// Both file names for the revision.
std::set<std::wstring> ClientShortcutFiles(const std::wstring& revision);

// An installation: an install tree in a fresh folder, a release file that names the product
// folder (a name of the test's own, from UniqueName) and the revision, and both programs of a
// build ("win64", "win32", or the ones beside the test program when empty) copied in; the
// install root a folder of `rootName` when given (see InstallTree). The product folder is deleted
// from both Start menus when the installation goes.
// Made with kNoReleaseFile, it has no release file and no product folder: the programs then use
// the client folder in the programs folder itself, a path all such runs share, which a test
// takes under the lock of kOutsideOwnFolders and deletes itself.
struct NoReleaseFile {};
constexpr NoReleaseFile kNoReleaseFile{};
class Installation {
 public:
  explicit Installation(const std::wstring& folderName, const std::string& revision = "18.1",
                        const std::wstring& build = L"", const std::wstring& rootName = L"");
  explicit Installation(NoReleaseFile, const std::wstring& build = L"");
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;
  // The product folder in the all-users (CSIDL_COMMON_PROGRAMS) or the user's Start menu (the
  // programs folder itself without a release file), its client folder, and a file in that.
  std::wstring product(int csidl) const;
  std::wstring client(int csidl) const;
  std::wstring shortcut(int csidl, const std::wstring& file) const;

  InstallTree tree;
  const std::wstring folderName;
  const std::wstring add;
  const std::wstring remove;
};

// Runs `start`, a process start (true when it started), and tries it once more where it failed
// with ERROR_INTERNAL_ERROR (1359), as Wine's CreateProcessW now and then does when several
// processes start at once, and nothing of it is left: no child process of this one that was not
// there before and, for a debuggee, no debug event. Such a retry is said in the output and
// counted; whatever was left is ended and the test fails, since it may have run and changed the
// test's files. Every start of the harness goes through it, and a test's own start of code under
// test may.
bool StartTriedOnceMore(const std::string& what, bool debuggee, const std::function<bool()>& start);
// The processes whose parent is this one.
std::set<DWORD> ChildProcesses();
// How many processes run the program of this file name.
int ProcessesNamed(const std::wstring& exeName);
struct ProcessResult {
  DWORD exitCode = 0;
  std::string output;
};
// Runs the command line to its end and that of every process it starts, capturing standard
// output; with a primary token, as that user. Processes still running after `seconds` are ended
// and reported as a failure.
ProcessResult Run(const std::wstring& commandLine, HANDLE token = nullptr, DWORD seconds = 50);
// A run as a debuggee: what the process wrote, its debug-output lines, and the exception that
// ended it (0 when none did).
struct DebuggedResult {
  DWORD exitCode = 0;
  std::string output;
  std::vector<std::string> debugLines;
  DWORD unhandledException = 0;
};
// Runs the command line as a process this one debugs, without a console, so that an unhandled
// exception ends it at once (no crash debugger starts) and its debug output is read.
DebuggedResult RunAsDebuggee(const std::wstring& commandLine, DWORD seconds = 50);
// A process started and not waited for, started as Run starts its processes (Wine's start
// failures handled alike); waited for when the holder goes.
class Started {
 public:
  explicit Started(const std::wstring& commandLine);
  ~Started();
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  // Waits for its end, ending it and failing the test after `seconds`; returns its exit code
  // (0xFFFFFFFF when it never started or was waited for already).
  DWORD Wait(DWORD seconds = 60);
  HANDLE process() const { return process_.hProcess; }

 private:
  std::wstring commandLine_;
  PROCESS_INFORMATION process_ = {};
};
// A program with a window (window_probe.exe copied into the folder as `exeName`, once for every
// probe of that name), started in a mode ("closes", "ignores" or "hidden": see
// tests/helpers/window_probe.cpp) and waited for until its window exists. It is ended when the
// holder goes, if it still runs.
class WindowProbe {
 public:
  WindowProbe(const TempDir& dir, const std::wstring& exeName, const std::wstring& mode);
  ~WindowProbe();
  WindowProbe(const WindowProbe&) = delete;
  WindowProbe& operator=(const WindowProbe&) = delete;
  // The messages it received, one line each ("WM_CLOSE\n" ...).
  std::string Received() const { return ReadBytes(marker_); }
  bool EndedWithin(DWORD milliseconds) const;

 private:
  std::wstring marker_;
  std::unique_ptr<Started> running_;
};
// Runs one of the two programs with arguments it must ignore; returns its exit code.
DWORD RunProgram(const std::wstring& program, HANDLE token = nullptr, DWORD seconds = 50);
// Runs a command of the Linux shell (sh -c) to its end and returns its exit status. Wine passes
// the process's environment on, WINEPREFIX among it.
DWORD RunLinuxCommand(const std::wstring& command, DWORD seconds = 50);
// The Linux path of a path on the prefix's drive C:, as a shell word in double quotes.
std::wstring LinuxPathWord(const std::wstring& windowsPath);
// The Windows path (on drive Z:) of an absolute Linux path.
std::wstring WindowsPathOfLinux(const std::wstring& linuxPath);
// Runs a program through Wine's own loader, started from the Linux side as a user would, with the
// arguments (single-quoted for the shell) and the Linux environment settings given ("NAME='value'
// ..."); returns its exit code. Wine's CreateProcessW refuses a program path of MAX_PATH
// characters or more, and a child's Wine settings (WINEDLLOVERRIDES) come from the Linux side.
DWORD RunThroughWineLoader(const std::wstring& program, const std::wstring& arguments,
                           const std::wstring& environment = L"", DWORD seconds = 50);
// Copies of the test DLL that marks its loading (planted_marker.dll, or planted_marker32.dll for
// 32-bit processes) planted under the names of DLLs that Windows loads on demand, none of them a
// KnownDLL; a copy that a process loads leaves "<its path>.loaded" and refuses to load. The
// copies and their marks are deleted when the holder goes.
class PlantedDlls {
 public:
  explicit PlantedDlls(bool x86) : x86_(x86) {}
  ~PlantedDlls();
  PlantedDlls(const PlantedDlls&) = delete;
  PlantedDlls& operator=(const PlantedDlls&) = delete;
  // Plants a copy under each name in the folder; false, with a failure, when one is not written.
  bool PlantIn(const std::wstring& folder);
  // The Linux environment for RunThroughWineLoader in which Wine searches for the planted names
  // as Windows does (the program's folder first) instead of taking its own built-in DLLs.
  std::wstring environment() const;
  // The paths of the copies loaded since the last call; their marks are deleted.
  std::vector<std::string> TakeLoaded();

 private:
  bool x86_;
  std::vector<std::wstring> planted_;
};
// Checks what every binary of the project carries: the width (PE32+ or PE32), address
// randomisation with its relocations, no executable data, high-entropy addresses exactly on
// x86_64, no section both writable and executable, the stack protector's handler, and imports
// of KnownDLLs only (on Windows never taken from beside the binary), none delay-loaded; for a
// program also Terminal Server awareness.
void ExpectHardenedImage(const std::wstring& path, bool pe32Plus, bool program);
// Checks every property of the two shortcuts add_shortcuts writes for the install root, under
// productFolder\ORBEX Client Licensing, with the revision in their names and descriptions.
void ExpectClientShortcuts(const std::wstring& installRoot, const std::wstring& productFolder,
                           const std::wstring& revision);
// A relinfo.xml naming the start-menu folder and the shortcut revision.
std::string ReleaseInfoXml(const std::wstring& folderName, const std::string& revision);
// The value of "name=" in a helper's output lines.
std::string Field(const std::string& output, const std::string& name);
// The lines of `lines` that the program at `program` wrote: those that start with its name and
// ": " ("add_shortcuts: ...").
std::vector<std::string> OwnLinesOf(const std::vector<std::string>& lines, const std::wstring& program);
// The lines, each on a line of its own and indented, for a failure message.
std::string Joined(const std::vector<std::string>& lines);

// A primary token of the current user with the Administrators group deny-only: a standard user,
// closed when the holder goes.
class StandardUserToken {
 public:
  StandardUserToken();
  ~StandardUserToken();
  StandardUserToken(const StandardUserToken&) = delete;
  StandardUserToken& operator=(const StandardUserToken&) = delete;
  HANDLE get() const { return token_; }

 private:
  HANDLE token_;
};
// Impersonates a standard user on the calling thread for the holder's lifetime.
class StandardUserScope {
 public:
  StandardUserScope();
  ~StandardUserScope();
  StandardUserScope(const StandardUserScope&) = delete;
  StandardUserScope& operator=(const StandardUserScope&) = delete;
};

// Replaces a function the test executable imports from `dll` for the holder's lifetime.
class ImportReplacement {
 public:
  ImportReplacement(const char* dll, const char* function, void* replacement);
  ~ImportReplacement();
  ImportReplacement(const ImportReplacement&) = delete;
  ImportReplacement& operator=(const ImportReplacement&) = delete;
  // Stores the replaced function in `function`, typed, for a replacement that calls on to it.
  template <typename Function>
  void StoreOriginal(Function* function) const {
    *function = reinterpret_cast<Function>(original_);
  }

 private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};

// Counts the characters read through the runtime's fgetc, by any code of the test program, for
// the holder's lifetime.
class CountedReads {
 public:
  CountedReads();
  int count() const;

 private:
  ImportReplacement replaced_;
};

std::wstring SpecialFolder(int csidl);

// Holds a named mutex for the holder's lifetime, so that tests which must use one fixed path (a
// Start-menu folder the programs always use, a folder at the drive's root) or another thing all
// processes share take turns with each other when ctest runs them side by side.
class FixedPathLock {
 public:
  explicit FixedPathLock(const std::wstring& path);
  ~FixedPathLock();
  FixedPathLock(const FixedPathLock&) = delete;
  FixedPathLock& operator=(const FixedPathLock&) = delete;

 private:
  HANDLE mutex_;
};
// The lock of every test that writes outside its own uniquely named folders (a fixed Start-menu
// folder, the drive's root, an installer's fixed folder) or lists the whole drive: what one of
// them writes would show in another's listing.
constexpr wchar_t kOutsideOwnFolders[] = L"paths outside the tests' own folders";

// The full path that the platform makes of `path`, as Win32 resolves it.
std::wstring FullPath(const std::wstring& path);

// A name no other test or user uses: a prefix, the process id and the given part.
std::wstring UniqueName(const std::wstring& part);
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

// A registry key in one view: HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, the 32- or 64-bit view.
struct RegistryKey {
  HKEY root;
  REGSAM view;
  std::wstring path;
  // A string value of the key, or "(none)".
  std::wstring Value(const wchar_t* name) const;
  // The install root an installed-programs entry names (InstallLocation, less its final backslash).
  std::wstring InstallRoot() const;
};
// The installed-programs entries (the Uninstall keys of both registry views, as the list reads
// them) below HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER whose DisplayName is `name`.
std::vector<RegistryKey> InstalledProgramsEntries(HKEY root, const std::wstring& name);
// Deletes those entries (a test's clean-up; an entry has no subkeys).
void DeleteInstalledProgramsEntries(HKEY root, const std::wstring& name);
// Runs an uninstall command line (as the token's user, when given) as the installed-programs list
// does, then waits until the folder is gone and `entryGone` says the installed-programs entry is
// too; true when both went. Neither uninstaller is done when it returns (measured under Wine):
// NSIS's, started without _?=, copies itself away and returns at once, before it has removed
// anything, and its script removes the entry after the folder; Inno Setup's returns once its copy
// has done the uninstall, entry included, all but its own program file, which the copy deletes,
// with the emptied folder, a second or two later (the Inno Setup example's upgrade waits for it).
bool RunAndAwaitUninstall(const std::wstring& commandLine, const std::wstring& folder,
                          const std::function<bool()>& entryGone, HANDLE token = nullptr);
// Runs an installer's or uninstaller's command line as Run does, with a limit of 150 s: the
// installer and the programs it starts, 32-bit processes that go through an emulator on some
// machines, took more than Run's 50 s on a machine busy with much else.
ProcessResult RunInstaller(const std::wstring& commandLine, HANDLE token = nullptr);
// Takes away what an installer test leaves, also when it stopped half way: when the test failed,
// it runs the uninstall commands (as the token's user, when given), which find nothing to do
// where the test got as far as its own uninstall; then it deletes the folders.
struct InstallerLeftovers {
  ~InstallerLeftovers();
  std::vector<std::wstring> folders;
  std::vector<std::wstring> uninstalls;
  HANDLE token = nullptr;
};
// A persistent environment variable's registry value: its type and text, REG_NONE when it is
// not set.
struct VariableValue {
  DWORD type = REG_NONE;
  std::wstring text;
  bool operator==(const VariableValue& other) const { return type == other.type && text == other.text; }
  friend void PrintTo(const VariableValue& value, std::ostream* out) {
    *out << (value.type == REG_NONE ? "(none)" : std::to_string(value.type) + " " + Narrow(value.text));
  }
};
const VariableValue kNoVariableValue;
// The persistent environment's keys, where Windows keeps them: the user's under
// HKEY_CURRENT_USER, the machine's under HKEY_LOCAL_MACHINE.
constexpr wchar_t kUserEnvironment[] = L"Environment";
constexpr wchar_t kMachineEnvironment[] = L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";
// The persistent variable an installer example sets, in the machine's or the user's environment
// (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER), put back as the test found it when the holder goes:
// every installation of an example uses the one name.
class PersistentVariable {
 public:
  PersistentVariable(HKEY root, const wchar_t* name);
  ~PersistentVariable() { Write(found_); }
  PersistentVariable(const PersistentVariable&) = delete;
  PersistentVariable& operator=(const PersistentVariable&) = delete;
  VariableValue Read() const;
  void Write(const VariableValue& value) const;
  const VariableValue& found() const { return found_; }

 private:
  HKEY root_;
  const wchar_t* subkey_;
  const wchar_t* name_;
  VariableValue found_;
};
// A list variable as a PATH may hold: a REG_EXPAND_SZ's %SystemRoot% unexpanded, an entry with a
// trailing backslash, an empty entry and a duplicate.
constexpr wchar_t kPathLikeList[] = L"%SystemRoot%\\system32;C:\\Tools\\;;C:\\Dup;C:\\Dup";
// HKEY_LOCAL_MACHINE\Software\<name> in both registry views, deleted from both with the holder:
// in each a value of every kind a read meets ("text" and "dword" differ by view; "only64" is in
// the 64-bit view only), "empty" an empty string, "after1" the text "unset, missing".
struct ValuesInBothViews {
  explicit ValuesInBothViews(const std::wstring& name);
  ~ValuesInBothViews();
  ValuesInBothViews(const ValuesInBothViews&) = delete;
  ValuesInBothViews& operator=(const ValuesInBothViews&) = delete;
  std::wstring subkey;
  std::wstring longText;  // the value "long": 5,000 characters
};
// The product's running program, which an upgrade must close: a window probe under the
// program's name (WindowProbe, "closes": it ends when asked), in a folder of its own, running
// from each Start until something asks it to close or ends it, so that only the upgrade does;
// what is left of it is ended with the holder.
class ProductProgram {
 public:
  explicit ProductProgram(const std::wstring& name) : name_(name) {}
  void Start();
  // Whether the last one started has ended within the time.
  bool EndedWithin(DWORD milliseconds) const;
  // What the last one started received: "WM_CLOSE\n" once it was asked to close.
  std::string Received() const;

 private:
  TempDir folder_;
  std::wstring name_;
  std::unique_ptr<WindowProbe> running_;
};
// Another vendor's entry in the all-users programs folder, which no uninstall may touch.
struct OtherVendorEntry {
  OtherVendorEntry();
  ~OtherVendorEntry();
  OtherVendorEntry(const OtherVendorEntry&) = delete;
  OtherVendorEntry& operator=(const OtherVendorEntry&) = delete;
  bool untouched() const;
  const std::wstring folder, file;
};
// The file names in the client folder below the product folder.
std::set<std::wstring> ClientShortcuts(const std::wstring& product);
// What the folder holds at its top, as full paths.
std::set<std::wstring> TopLevel(const std::wstring& folder);

}  // namespace support

#endif
