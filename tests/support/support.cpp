/*
 * Gives GoogleTest programs running under Wine their helpers for files, child processes, installed
 * trees, user tokens and import hooks. Run, RunAsDebuggee and Started start children through
 * StartProcess, and the first two read the output through OutputPipe while they wait.
 * RunLinuxCommand builds on Run but learns of its command's end from a status file, and
 * RunThroughWineLoader builds on RunLinuxCommand. Installation fills an InstallTree with the two
 * shortcut programs and relinfo.xml, and on destruction removes the Start menu folders. Names made
 * here carry the process ID, which keeps test processes running side by side apart and lets
 * Appeared leave out another process's files.
 */
#include "support.h"

#include <objbase.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace support {

// "C:\a\b.exe" gives "b.exe", and a path without a backslash comes back whole. Forward slashes do
// not count as separators, and a trailing backslash gives an empty string.
std::wstring LastPathPart(const std::wstring& path) {
  size_t separator = path.find_last_of(L'\\');
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

std::wstring Widen(const std::string& utf8) {
  // The conversion call reports an error for a length of 0, so empty text is answered here.
  if (utf8.empty()) return std::wstring();
  // The first call only measures. Since the byte count is passed instead of -1, no terminator is
  // counted, and the string ends up exactly as long as its text.
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  // As in Widen, a length of 0 would be an error to the conversion call.
  if (wide.empty()) return std::string();
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &narrow[0], length,
                      nullptr, nullptr);
  return narrow;
}

// The current directory belongs to the whole process, so scopes that overlap must end in reverse
// order, or a later one restores a directory that an earlier one had set.
CurrentDirectoryScope::CurrentDirectoryScope(const std::wstring& path) {
  wchar_t previous[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, previous);
  previous_ = previous;
  // EXPECT rather than ASSERT, since a fatal assertion returns from its function and cannot be
  // used in a constructor.
  EXPECT_TRUE(SetCurrentDirectoryW(path.c_str())) << Narrow(path);
}

CurrentDirectoryScope::~CurrentDirectoryScope() { SetCurrentDirectoryW(previous_.c_str()); }

TempDir::TempDir() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  static unsigned int counter = 0;
  // CreateDirectoryW fails on a name that exists, so leaving the loop means this object made the
  // directory itself and may delete it later. If process 312 finds instutil-312-1 left by an
  // earlier process with the same ID, it goes on to instutil-312-2.
  for (;;) {
    wchar_t name[64];
    swprintf(name, 64, L"instutil-%lu-%u", GetCurrentProcessId(), ++counter);
    path_ = std::wstring(temp) + name;
    if (CreateDirectoryW(path_.c_str(), nullptr)) break;
  }
}

TempDir::~TempDir() { DeleteTree(path_); }

// Replaces a file that exists. A failed ASSERT leaves only this function: the test is marked as
// failed, but the caller goes on unless it checks.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  // Checked after CloseHandle, because a failing ASSERT returns at once and would leave the handle
  // open.
  ASSERT_EQ(written, bytes.size());
}

// A file that cannot be opened and an empty file both give an empty string, so a caller that must
// tell them apart needs Exists. Opening also fails while another handle has the file open for
// writing.
std::string ReadBytes(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char chunk[4096];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0) bytes.append(chunk, read);
  CloseHandle(file);
  return bytes;
}

// True for directories as well as files.
bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeDirectories(const std::wstring& path) {
  // Starting at index 3 skips the root of a drive path. For "C:\a\b" the first backslash found is
  // at 4, so "C:\a" is made here and "C:\a\b" after the loop. Calls for directories that already
  // exist fail, and that is ignored.
  size_t at = path.find(L'\\', 3);
  while (at != std::wstring::npos) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    at = path.find(L'\\', at + 1);
  }
  CreateDirectoryW(path.c_str(), nullptr);
}

// Works depth first, because RemoveDirectoryW takes only an empty directory. A missing path is no
// error, which lets destructors call this for folders that may never have been made. Failed
// deletions are not reported.
void DeleteTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // DeleteFileW refuses a read-only file, so the attributes are reset first.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
    return;
  }
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      // Following "." or ".." would recurse without end or climb out of the tree.
      if (name != L"." && name != L"..") DeleteTree(path + L"\\" + name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

// Gives full paths of files and directories below the root, without the root itself. A directory
// that cannot be searched adds nothing beyond its own entry. Two such listings, taken before and
// after an action, are what Appeared compares.
std::set<std::wstring> ListTree(const std::wstring& root) {
  std::set<std::wstring> found;
  std::vector<std::wstring> pending{root};
  while (!pending.empty()) {
    std::wstring dir = pending.back();
    pending.pop_back();
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = dir + L"\\" + name;
      found.insert(full);
      bool isLink = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      // A link to a directory is listed but not entered, since it may lead out of the tree or back
      // into it and keep the walk from ending.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !isLink) pending.push_back(full);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  return found;
}

namespace {

// True when a component of the path is named by another process's TempDir ("instutil-PID-N")
// or UniqueName ("instutil-test-PID-...").
bool InAnotherTestsFolder(const std::wstring& path) {
  // The shorter prefix also matches "\instutil-test-312-x", but there wcstoul meets "test", reads
  // no digits and leaves end equal to digits, so only the longer prefix judges that name.
  for (const wchar_t* prefix : {L"\\instutil-test-", L"\\instutil-"}) {
    // The search goes on after a match, as this process's own folder may hold a component named by
    // another one.
    for (size_t at = path.find(prefix); at != std::wstring::npos; at = path.find(prefix, at + 1)) {
      const wchar_t* digits = path.c_str() + at + wcslen(prefix);
      wchar_t* end = nullptr;
      unsigned long pid = wcstoul(digits, &end, 10);
      // With "\instutil-312-1" the number read is 312 and the next character is '-', so the path
      // counts as foreign unless this process is 312. Without the '-' check, names that merely
      // begin with digits would be dropped too.
      if (end != digits && *end == L'-' && pid != GetCurrentProcessId()) return true;
    }
  }
  return false;
}

}  // namespace

// Paths of other test processes are left out, since they may come up between the two listings
// without the tested program having made them.
std::set<std::wstring> Appeared(const std::set<std::wstring>& before,
                                const std::set<std::wstring>& after) {
  std::set<std::wstring> appeared;
  for (const std::wstring& path : after) {
    if (before.count(path) == 0 && !InAnotherTestsFolder(path)) appeared.insert(path);
  }
  return appeared;
}

// Any build name other than "win64" means the win32 folder.
std::wstring BuildProgram(const std::wstring& build, const std::wstring& exeName) {
  if (build == L"win64") return HelperPath(exeName);
  // The win32 build's folder, a Linux path, as Wine's drive Z: shows it; INSTUTIL_WIN32_PROGRAMS
  // names another one (the signing test's signed copies).
  wchar_t other[1024] = L"";
  DWORD length = GetEnvironmentVariableW(L"INSTUTIL_WIN32_PROGRAMS", other, 1024);
  // The call returns 0 when the variable is unset and the size needed when the buffer is too
  // small, so a value of 1024 characters or more falls back to the built-in folder. A folder
  // "/out/w32" becomes "Z:\out\w32".
  std::wstring dir = L"Z:" + (length > 0 && length < 1024 ? std::wstring(other) : Widen(WIN32_PROGRAMS_DIR));
  for (wchar_t& c : dir) {
    if (c == L'/') c = L'\\';
  }
  return dir + L"\\" + exeName;
}

// Looks beside the running test program, whatever the current directory is. The + 1 keeps the
// backslash before the name.
std::wstring HelperPath(const std::wstring& exeName) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self);
  return dir.substr(0, dir.find_last_of(L'\\') + 1) + exeName;
}

// root_ is computed from dir_, so dir_ has to be declared before it in the class: members are
// initialised in the order of declaration. An empty rootName makes the directory itself the root.
InstallTree::InstallTree(const std::wstring& rootName)
    : root_(rootName.empty() ? dir_.path() : dir_ / rootName) {
  MakeDirectories(root_ + L"\\commonfiles\\globalsettings");
  MakeDirectories(programDir());
}

std::wstring InstallTree::relinfo() const { return root_ + L"\\commonfiles\\globalsettings\\relinfo.xml"; }

std::wstring InstallTree::programDir() const { return root_ + L"\\bin\\a\\b\\c"; }

void InstallTree::WriteRelinfo(const std::string& bytes) const { WriteBytes(relinfo(), bytes); }

std::wstring InstallTree::Install(const std::wstring& exeName) const {
  return InstallFrom(HelperPath(exeName));
}

// Overwrites an earlier copy, as the last argument of CopyFileW is FALSE. The target path is
// returned even if the copy failed; the test is then already marked as failed.
std::wstring InstallTree::InstallFrom(const std::wstring& source) const {
  std::wstring target = programDir() + L"\\" + LastPathPart(source);
  EXPECT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE)) << Narrow(target);
  return target;
}

namespace {

// Says in the test's output that a process start failed in Wine and is tried once more, and
// counts it in the file that the test command reports: the Linux path in INSTUTIL_START_RETRIES,
// or else the one beside the prefix (WINEPREFIX + ".retries").
void RecordStartRetry(const std::string& what) {
  printf("support: a Wine start failure, tried once more: %s\n", what.c_str());
  // Flushed so that the message comes out before anything the second attempt writes.
  fflush(stdout);
  wchar_t file[1024] = L"";
  DWORD length = GetEnvironmentVariableW(L"INSTUTIL_START_RETRIES", file, 1024);
  std::wstring path = file;
  // A length of 0 means unset or empty, and 1024 or more means that the value did not fit. With
  // neither variable usable, the retry is only printed and not counted.
  if (length == 0 || length >= 1024) {
    length = GetEnvironmentVariableW(L"WINEPREFIX", file, 1024);
    if (length == 0 || length >= 1024) return;
    path = std::wstring(file) + L".retries";
  }
  path = L"Z:" + path;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  // Append mode lets test processes add to the same file without erasing each other's lines.
  FILE* log = _wfopen(path.c_str(), L"a");
  if (log == nullptr) return;
  fprintf(log, "support: %s\n", what.c_str());
  fclose(log);
}

// Closes the file handles a debug event hands to the debugger.
void CloseEventFiles(const DEBUG_EVENT& event) {
  if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && event.u.CreateProcessInfo.hFile != nullptr) {
    CloseHandle(event.u.CreateProcessInfo.hFile);
  }
  if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && event.u.LoadDll.hFile != nullptr) {
    CloseHandle(event.u.LoadDll.hFile);
  }
}

// The processes whose parent is this one.
std::set<DWORD> ChildProcesses() {
  std::set<DWORD> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId()) children.insert(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return children;
}

// Ends a process of a start that reported failure, and stops debugging it; says which it was.
std::string EndLeftover(DWORD processId, const char* how) {
  // Detaching comes first, since a debugged process stops at its exit event until the debugger
  // answers, and the wait below would run out. For a process that is not being debugged the call
  // fails, and that is ignored.
  DebugActiveProcessStop(processId);
  HANDLE leftover = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
  if (leftover != nullptr) {
    TerminateProcess(leftover, 0xDEAD);
    WaitForSingleObject(leftover, 5000);
    CloseHandle(leftover);
  }
  return "process " + std::to_string(processId) + " (" + how + ") ";
}

// What a failed start left behind, ended: child processes that are not among `earlier` and,
// when the start was a debuggee's, the processes whose debug events arrive. Empty when nothing
// was left.
std::string EndLeftovers(const std::set<DWORD>& earlier, bool debugged) {
  Sleep(200);  // for a child that is still being set up to show
  std::string left;
  // A debuggee is also a child, so it can turn up in both loops; the set keeps it from being ended
  // and reported twice.
  std::set<DWORD> ended;
  for (DWORD child : ChildProcesses()) {
    if (earlier.count(child) == 0 && ended.insert(child).second) left += EndLeftover(child, "a child");
  }
  DEBUG_EVENT event = {};
  // Stops after 100 ms without an event. For a start without debugging, the wait is never entered.
  while (debugged && WaitForDebugEvent(&event, 100)) {
    CloseEventFiles(event);
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
    if (ended.insert(event.dwProcessId).second) left += EndLeftover(event.dwProcessId, "a debuggee");
  }
  return left;
}

// Starts the command line (as the token's user, when given); says why when it cannot. Wine's
// CreateProcessW now and then fails with ERROR_INTERNAL_ERROR when several processes start at
// once. Such a start is tried once more, said in the output and counted, only when nothing of
// it is left: no child process of this one that was not there before, and, for a debuggee, no
// debug event. Whatever is left is ended and the test fails, since it may have run and changed
// the test's files.
bool StartProcess(const std::wstring& commandLine, HANDLE token, DWORD flags, BOOL inherit,
                  STARTUPINFOW* startup, PROCESS_INFORMATION* process) {
  // Taken before the first attempt, so that children still running from earlier, such as one held
  // by a Started, are not taken for leftovers and ended.
  const std::set<DWORD> earlierChildren = ChildProcesses();
  for (int attempt = 0; attempt < 2; ++attempt) {
    // CreateProcessW may write to its command line, so each attempt gets a fresh, writable copy
    // with its own terminator.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    BOOL started = token != nullptr
                       ? CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, inherit, flags,
                                              nullptr, nullptr, startup, process)
                       : CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit, flags, nullptr,
                                        nullptr, startup, process);
    DWORD error = GetLastError();
    if (started) return true;
    // On the first attempt only ERROR_INTERNAL_ERROR goes further; on the second every error ends
    // here, so the loop never runs out.
    if (error != ERROR_INTERNAL_ERROR || attempt == 1) {
      ADD_FAILURE() << "could not start " << Narrow(commandLine) << ": " << error;
      return false;
    }
    std::string leftovers = EndLeftovers(earlierChildren, (flags & DEBUG_ONLY_THIS_PROCESS) != 0);
    if (!leftovers.empty()) {
      ADD_FAILURE() << "CreateProcessW gave ERROR_INTERNAL_ERROR (1359) for " << Narrow(commandLine)
                    << " but left " << leftovers << "behind (ended now): not tried again";
      return false;
    }
    RecordStartRetry("CreateProcessW gave ERROR_INTERNAL_ERROR (1359) for " + Narrow(commandLine) +
                     ", and nothing of it was left");
  }
  return false;
}

// A pipe for a child's standard output and error, read while the child runs, so that what a
// process it started keeps open does not hold the test.
class OutputPipe {
 public:
  OutputPipe() {
    // CreatePipe has one inheritance setting for both ends. The child needs the writing end, so
    // both are made inheritable and the reading end is taken back below.
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    if (!CreatePipe(&readEnd_, &writeEnd_, &inheritable, 0)) {
      ADD_FAILURE() << "CreatePipe failed";
      // Both ends are null after a failure, which ok() reports and CloseWriteEnd and the
      // destructor respect.
      readEnd_ = writeEnd_ = nullptr;
      return;
    }
    SetHandleInformation(readEnd_, HANDLE_FLAG_INHERIT, 0);
  }
  ~OutputPipe() {
    CloseWriteEnd();
    if (readEnd_ != nullptr) CloseHandle(readEnd_);
  }
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  bool ok() const { return readEnd_ != nullptr; }
  // Starts the command line (as the token's user, when given) with the pipe as its output and
  // error, then leaves the writing end to the child.
  bool Start(const std::wstring& commandLine, HANDLE token, DWORD flags, HANDLE input,
             PROCESS_INFORMATION* process) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd_;
    startup.hStdError = writeEnd_;
    startup.hStdInput = input;
    // Inheritance has to be on, or the handles in startup would mean nothing in the child.
    bool started = StartProcess(commandLine, token, flags, TRUE, &startup, process);
    // Closed after a failed start as well. While this process kept a writing end, the pipe could
    // never report that its writers were gone. It also means that one OutputPipe serves one start.
    CloseWriteEnd();
    return started;
  }
  void CloseWriteEnd() {
    if (writeEnd_ != nullptr) CloseHandle(writeEnd_);
    writeEnd_ = nullptr;
  }
  // Appends what the child has written so far, without waiting for more.
  void Drain(std::string* output) const {
    char chunk[4096];
    DWORD available = 0, read = 0;
    // Peeking first means that ReadFile is called only when bytes are waiting, so it does not
    // block even if a grandchild keeps the pipe open. With 5000 bytes waiting, the rounds append
    // 4096 and then 904.
    while (PeekNamedPipe(readEnd_, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ReadFile(readEnd_, chunk, sizeof(chunk), &read, nullptr) && read > 0) {
      output->append(chunk, read);
    }
  }

 private:
  HANDLE readEnd_ = nullptr;
  HANDLE writeEnd_ = nullptr;
};

}  // namespace

ProcessResult Run(const std::wstring& commandLine, HANDLE token, DWORD seconds) {
  ProcessResult result;
  OutputPipe pipe;
  if (!pipe.ok()) return result;
  PROCESS_INFORMATION process = {};
  if (!pipe.Start(commandLine, token, 0, GetStdHandle(STD_INPUT_HANDLE), &process)) {
    // Stands for "never started"; the reason has been reported by StartProcess.
    result.exitCode = 0xFFFFFFFF;
    return result;
  }
  // The ull suffix makes the product 64 bits wide, so a large number of seconds cannot overflow a
  // DWORD.
  ULONGLONG deadline = GetTickCount64() + seconds * 1000ull;
  // Draining every 50 ms keeps the pipe from filling up. A child that writes more than the pipe
  // holds would otherwise block and never end.
  while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
    pipe.Drain(&result.output);
    if (GetTickCount64() > deadline) {
      TerminateProcess(process.hProcess, 0xDEAD);
      WaitForSingleObject(process.hProcess, 5000);
      ADD_FAILURE() << Narrow(commandLine) << " did not end within " << seconds << " s";
      break;
    }
  }
  // Picks up what was written between the last round and the end of the process. After a timeout
  // the exit code read next is 0xDEAD.
  pipe.Drain(&result.output);
  GetExitCodeProcess(process.hProcess, &result.exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // An exception or loader status (a missing DLL is 0xC0000135): the process may have died
  // before any of its code ran, so what Wine wrote goes into the test's output.
  if (result.exitCode >= 0xC0000000u) {
    printf("support: %s ended with status 0x%08lX; it wrote: %s\n", Narrow(commandLine).c_str(),
           static_cast<unsigned long>(result.exitCode), result.output.c_str());
  }
  return result;
}

// Starts the program and is its debugger at once, so that debug strings and unhandled exceptions
// can be collected. Starting, waiting and continuing must all stay on this thread, since Windows
// delivers debug events only to the thread that started the debuggee.
DebuggedResult RunAsDebuggee(const std::wstring& commandLine, DWORD seconds) {
  DebuggedResult result;
  OutputPipe pipe;
  if (!pipe.ok()) return result;
  PROCESS_INFORMATION process = {};
  if (!pipe.Start(commandLine, nullptr, DEBUG_ONLY_THIS_PROCESS | DETACHED_PROCESS, nullptr, &process)) {
    result.exitCode = 0xFFFFFFFF;
    return result;
  }
  ULONGLONG deadline = GetTickCount64() + seconds * 1000ull;
  for (bool running = true; running;) {
    DEBUG_EVENT event = {};
    // No event within 50 ms is the chance to drain the pipe and check the time. A child blocked on
    // a full pipe raises no events, so it is sure to reach this branch and be released.
    if (!WaitForDebugEvent(&event, 50)) {
      pipe.Drain(&result.output);
      if (GetTickCount64() > deadline) {
        TerminateProcess(process.hProcess, 0xDEAD);
        ADD_FAILURE() << Narrow(commandLine) << " did not end within " << seconds << " s";
        // The loop must still run until the exit event of the ended process arrives. The highest
        // possible deadline keeps the failure from being reported again meanwhile.
        deadline = ~0ull;
      }
      continue;
    }
    if (event.dwProcessId != process.dwProcessId) {
      // This thread debugs only the process it started: another's events come from an earlier
      // start that was never ended, which must not be taken for this one's.
      CloseEventFiles(event);
      ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
      ADD_FAILURE() << "a debug event of " << EndLeftover(event.dwProcessId, "not the debuggee")
                    << "while " << Narrow(commandLine) << " ran";
      continue;
    }
    DWORD continueStatus = DBG_CONTINUE;
    CloseEventFiles(event);
    switch (event.dwDebugEventCode) {
      case OUTPUT_DEBUG_STRING_EVENT: {
        // The event holds only an address in the debuggee's memory. The text has to be copied
        // before ContinueDebugEvent, while the process is stopped and the string still exists.
        const OUTPUT_DEBUG_STRING_INFO& text = event.u.DebugString;
        std::string bytes;
        SIZE_T read = 0;
        if (text.fUnicode) {
          std::wstring wide(text.nDebugStringLength, L'\0');
          ReadProcessMemory(process.hProcess, text.lpDebugStringData, &wide[0],
                            wide.size() * sizeof(wchar_t), &read);
          // Cuts the text to what was really copied; read counts bytes, hence the division. If
          // nothing could be read, an empty line is recorded.
          wide.resize(read / sizeof(wchar_t));
          bytes = Narrow(wide);
        } else {
          bytes.assign(text.nDebugStringLength, '\0');
          ReadProcessMemory(process.hProcess, text.lpDebugStringData, &bytes[0], bytes.size(), &read);
          bytes.resize(read);
        }
        while (!bytes.empty() && (bytes.back() == '\0' || bytes.back() == '\n')) bytes.pop_back();
        result.debugLines.push_back(bytes);
        break;
      }
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_DEBUG_INFO& exception = event.u.Exception;
        // Windows raises a breakpoint in a process that starts under a debugger. First-chance
        // breakpoints therefore keep DBG_CONTINUE, while other first-chance exceptions are handed
        // back to the program.
        DWORD code = exception.ExceptionRecord.ExceptionCode;
        if (exception.dwFirstChance == 0) {
          // Unhandled: end the process as Windows does without a crash debugger.
          result.unhandledException = code;
          // The process ends with the exception code, which then comes back as exitCode through
          // the exit event.
          TerminateProcess(process.hProcess, code);
        } else if (code != EXCEPTION_BREAKPOINT) {
          continueStatus = DBG_EXCEPTION_NOT_HANDLED;  // the process's own handlers come first
        }
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        result.exitCode = event.u.ExitProcess.dwExitCode;
        running = false;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
  }
  // At its exit event the process is still held; it finishes only after the ContinueDebugEvent
  // that closes the last round. So the wait and the final drain belong after the loop.
  WaitForSingleObject(process.hProcess, 5000);
  pipe.Drain(&result.output);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

// Returns while the program is still running. There is no pipe, so its output is not captured.
Started::Started(const std::wstring& commandLine) : commandLine_(commandLine) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  StartProcess(commandLine, nullptr, 0, FALSE, &startup, &process_);
}

// Keeps the child from outliving the object. After an explicit Wait this returns at once, because
// process_ has been cleared.
Started::~Started() { Wait(); }

// Only the first call gives the real exit code; it closes the handles, and later calls give
// 0xFFFFFFFF, as they do when no process is held. A program that overruns its time is ended, and
// its code is then 0xDEAD.
DWORD Started::Wait(DWORD seconds) {
  DWORD exitCode = 0xFFFFFFFF;
  if (process_.hProcess == nullptr) return exitCode;
  if (WaitForSingleObject(process_.hProcess, seconds * 1000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << Narrow(commandLine_) << " did not end within " << seconds << " s";
    TerminateProcess(process_.hProcess, 0xDEAD);
    WaitForSingleObject(process_.hProcess, 5000);
  }
  GetExitCodeProcess(process_.hProcess, &exitCode);
  CloseHandle(process_.hThread);
  CloseHandle(process_.hProcess);
  // Without this, a second Wait or the destructor would use handles already closed.
  process_ = {};
  return exitCode;
}

// The quotes keep a program path with spaces together as one word.
DWORD RunProgram(const std::wstring& program, HANDLE token, DWORD seconds) {
  return Run(L"\"" + program + L"\" --ignored /arguments", token, seconds).exitCode;
}

// Gives the shell's status of the command, or 0xFFFFFFFF when none appears in time. The status
// file has the same name for each call in a process, so calls must not overlap.
DWORD RunLinuxCommand(const std::wstring& command, DWORD seconds) {
  // Wine starts a Linux program from a Windows one, but gives no exit code and no wait for it:
  // the shell writes the command's status to a file of its own when it is done.
  const std::wstring status = UniqueName(L"linux-status");
  const std::wstring statusFile = L"Z:\\tmp\\" + status;
  // Removes a file left by an earlier call, which the polling loop would otherwise take for this
  // command's result.
  DeleteFileW(statusFile.c_str());
  // One argument of a Windows command line: backslashes count double only before a quote.
  std::wstring quoted;
  size_t backslashes = 0;
  for (wchar_t c : command) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes 2 * 1 + 1 = 3 backslashes and the quote, which the
    // receiving side reads as a backslash and a literal quote. Before any other character the
    // backslashes go in unchanged.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes, L'\\');  // followed by the command's own ")", not a quote
  // The parentheses run the command in a subshell, so an "exit 3" inside it still lets the status
  // be written. Writing to ".part" and then renaming means that the loop below never sees the file
  // before its content is complete.
  Run(L"Z:\\bin\\sh -c \"(" + quoted + L"); echo $? >/tmp/" + status + L".part; mv /tmp/" + status +
      L".part /tmp/" + status + L"\"");
  ULONGLONG deadline = GetTickCount64() + seconds * 1000ull;
  while (!Exists(statusFile)) {
    if (GetTickCount64() > deadline) {
      ADD_FAILURE() << Narrow(command) << " did not end within " << seconds << " s";
      return 0xFFFFFFFF;
    }
    Sleep(50);
  }
  std::string code = ReadBytes(statusFile);
  DeleteFileW(statusFile.c_str());
  // The file holds a number and a newline; strtoul stops at the newline, so "127\n" gives 127.
  return static_cast<DWORD>(strtoul(code.c_str(), nullptr, 10));
}

// Turns a path on drive C into one double-quoted word for sh: C:\a b\$x becomes
// "$WINEPREFIX/drive_c/a b/\$x". The shell fills in the prefix, and the quotes keep the space
// inside the word.
std::wstring LinuxPathWord(const std::wstring& windowsPath) {
  EXPECT_EQ(_wcsnicmp(windowsPath.c_str(), L"C:\\", 3), 0) << Narrow(windowsPath);
  std::wstring path = L"\"$WINEPREFIX/drive_c/";
  for (wchar_t c : windowsPath.substr(3)) {
    // These characters keep a special meaning within double quotes, so each gets a backslash. The
    // path's own backslashes all turn into slashes and need none.
    if (c == L'"' || c == L'$' || c == L'`') path += L'\\';
    path += c == L'\\' ? L'/' : c;
  }
  return path + L"\"";
}

DWORD RunThroughWineLoader(const std::wstring& program, const std::wstring& arguments,
                           const std::wstring& environment, DWORD seconds) {
  // The loader of the program's own architecture: Wine's 64-bit loader, handing an i386 program
  // on to the 32-bit one, crashes on program paths longer than MAX_PATH.
  std::string image = ReadBytes(program);
  WORD machine = 0;
  LONG header = 0;
  // A PE file stores the offset of its header at 0x3C, so 0x40 bytes must be there to read it. The
  // machine field follows the 4-byte signature: with a header at 0x80 it lies at 0x84, and the
  // file needs at least 0x86 bytes. A file that is missing or too short leaves machine at 0 and
  // gets the 64-bit loader.
  if (image.size() >= 0x40) memcpy(&header, image.data() + 0x3C, sizeof(header));
  if (header > 0 && image.size() >= static_cast<size_t>(header) + 6) {
    memcpy(&machine, image.data() + header + 4, sizeof(machine));
  }
  const wchar_t* loader = machine == IMAGE_FILE_MACHINE_I386 ? L"/usr/lib/wine/wine" : L"/usr/lib/wine/wine64";
  // Single quotes keep the backslashes of the Windows path from the shell, so the path must not
  // contain a single quote itself. The environment and arguments are left to the shell to split
  // and expand; a caller quotes them where needed, for instance with LinuxPathWord.
  return RunLinuxCommand(environment + L" " + loader + L" '" + program + L"' " + arguments, seconds);
}

// A shortcut named "Tool" gives "Tool 7.lnk" for revision "7" and "Tool.lnk" for an empty
// revision.
std::wstring ClientShortcutFile(const ClientShortcut& shortcut, const std::wstring& revision) {
  return shortcut.name + (revision.empty() ? L"" : L" " + revision) + L".lnk";
}

std::set<std::wstring> ClientShortcutFiles(const std::wstring& revision) {
  std::set<std::wstring> files;
  for (const ClientShortcut& shortcut : kClientShortcuts) files.insert(ClientShortcutFile(shortcut, revision));
  return files;
}

// Both programs are copied into the tree while the members are initialised, so tree must stay
// declared before add and remove. An empty build takes the programs from beside the test; any
// other value goes through BuildProgram.
Installation::Installation(const std::wstring& folderName, const std::string& revision, const std::wstring& build,
                           const std::wstring& rootName)
    : tree(rootName),
      folderName(folderName),
      add(tree.InstallFrom(build.empty() ? HelperPath(L"add_shortcuts.exe") : BuildProgram(build, L"add_shortcuts.exe"))),
      remove(tree.InstallFrom(build.empty() ? HelperPath(L"remove_shortcuts.exe")
                                            : BuildProgram(build, L"remove_shortcuts.exe"))) {
  tree.WriteRelinfo(ReleaseInfoXml(folderName, revision));
}

// Clears the folder for all users and the one for the current user, whichever was filled. The
// whole folder goes, so folderName must be one that belongs to the test alone.
Installation::~Installation() {
  DeleteTree(product(CSIDL_COMMON_PROGRAMS));
  DeleteTree(product(CSIDL_PROGRAMS));
}

std::wstring Installation::product(int csidl) const { return SpecialFolder(csidl) + L"\\" + folderName; }

std::wstring Installation::client(int csidl) const { return product(csidl) + L"\\" + kClientFolder; }

std::wstring Installation::shortcut(int csidl, const std::wstring& file) const {
  return client(csidl) + L"\\" + file;
}

void ExpectClientShortcuts(const std::wstring& installRoot, const std::wstring& productFolder,
                           const std::wstring& revision) {
  for (const ClientShortcut& e : kClientShortcuts) {
    std::wstring file = productFolder + L"\\" + kClientFolder + L"\\" + ClientShortcutFile(e, revision);
    ShortcutProperties shortcut = ReadShortcutFile(file);
    // A shortcut that cannot be loaded ends the check here, as its properties would mean nothing.
    // The comparisons below are EXPECTs, so one run shows every property that differs.
    ASSERT_TRUE(shortcut.loaded) << Narrow(file);
    EXPECT_EQ(shortcut.target, installRoot + L"\\commonfiles\\tools\\winx64\\orbexlm_relutil.exe");
    EXPECT_EQ(shortcut.arguments, e.arguments);
    // Compared as literal text: the shortcut must store the variable unexpanded.
    EXPECT_EQ(shortcut.workingDirectory, L"%USERPROFILE%");
    // The revision is joined directly to the description, unlike in the file name, where a space
    // goes between them.
    EXPECT_EQ(shortcut.description, revision + e.description);
    EXPECT_EQ(shortcut.iconPath, L"");
    EXPECT_EQ(shortcut.iconIndex, 0);
    EXPECT_EQ(shortcut.showCommand, SW_SHOWNORMAL);
  }
}

// Both values go into the attributes as they are, so characters that are special in XML must
// already be escaped by the caller.
std::string ReleaseInfoXml(const std::wstring& folderName, const std::string& revision) {
  return "<release>\n  <startMenuFolderName value=\"" + Narrow(folderName) +
         "\"/>\n  <startMenuShortcutAppendRevision value=\"" + revision + "\"/>\n</release>\n";
}

std::string Field(const std::string& output, const std::string& name) {
  // The added newline lets a field on the first line match like the others, while the newline in
  // the key keeps "b" from matching inside "ab=". For "a=1\r\nb=2", the field "a" gives "1", as
  // the value ends at the first \r or \n. The first match counts.
  std::string text = "\n" + output;
  std::string key = "\n" + name + "=";
  size_t at = text.find(key);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << name << " in output:\n" << output;
    return std::string();
  }
  size_t start = at + key.size();
  size_t end = text.find_first_of("\r\n", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The caller owns the returned handle and closes it; it is null if the restricted token could not
// be made.
HANDLE CreateStandardUserToken() {
  HANDLE processToken = nullptr;
  HANDLE restricted = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &processToken);
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                           0, 0, 0, 0, 0, 0, &administrators);
  // A deny-only group still matches entries that deny access but no longer grants any, so rights
  // that come only from the Administrators group are gone.
  SID_AND_ATTRIBUTES denyOnly = {administrators, 0};
  if (!CreateRestrictedToken(processToken, 0, 1, &denyOnly, 0, nullptr, 0, nullptr, &restricted)) {
    ADD_FAILURE() << "CreateRestrictedToken failed: " << GetLastError();
  }
  // denyOnly points at this SID, so it may be freed only after CreateRestrictedToken.
  FreeSid(administrators);
  CloseHandle(processToken);
  return restricted;
}

// Affects only the current thread, so the object must also be destroyed on that thread. Other
// threads keep the process's token, and so does a child started without a token of its own.
StandardUserScope::StandardUserScope() {
  HANDLE primary = CreateStandardUserToken();
  HANDLE impersonation = nullptr;
  // A thread can take only an impersonation token, while the restricted one is a primary token
  // like the process token it came from.
  DuplicateToken(primary, SecurityImpersonation, &impersonation);
  EXPECT_TRUE(SetThreadToken(nullptr, impersonation));
  // The thread holds its own reference to the token, so both handles can go now.
  CloseHandle(impersonation);
  CloseHandle(primary);
}

StandardUserScope::~StandardUserScope() { RevertToSelf(); }

// Walks the import table of the test program itself and puts the replacement in the slot through
// which it calls the function. Calls made from inside DLLs go through their own tables and are not
// affected.
ImportReplacement::ImportReplacement(const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
  for (; descriptor->Name != 0; ++descriptor) {
    if (lstrcmpiA(reinterpret_cast<char*>(base + descriptor->Name), dll) != 0) continue;
    // The two arrays run in parallel: this one still holds the names, while the loader has
    // overwritten the other with addresses. Advancing both together makes the slot found belong to
    // the name compared.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name, and following its value as an address would read the
      // wrong memory.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<char*>(byName->Name), function) != 0) continue;
      slot_ = reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  if (slot_ == nullptr) {
    ADD_FAILURE() << "the test program does not import " << dll << "!" << function;
    return;
  }
  DWORD protection = 0;
  // The import table can be read-only once loaded, so the page is opened for the write and then
  // given back its former protection.
  VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &protection);
  original_ = *slot_;
  *slot_ = replacement;
  VirtualProtect(slot_, sizeof(void*), protection, &protection);
}

// Puts back the address found at construction, so replacements of the same function must be undone
// in reverse order.
ImportReplacement::~ImportReplacement() {
  if (slot_ == nullptr) return;
  DWORD protection = 0;
  VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &protection);
  *slot_ = original_;
  VirtualProtect(slot_, sizeof(void*), protection, &protection);
}

namespace {

// Kept outside the class because the replacement has to be a plain function with fgetc's signature
// and gets no object. There is one counter for the process, so CountedReads objects should not
// overlap.
int charactersRead = 0;
decltype(&fgetc) realFgetc = nullptr;
int __cdecl CountedFgetc(FILE* file) {
  ++charactersRead;
  return realFgetc(file);
}

}  // namespace

CountedReads::CountedReads()
    : replaced_("msvcrt.dll", "fgetc", reinterpret_cast<void*>(&CountedFgetc)) {
  // replaced_ has already redirected fgetc by now, and realFgetc starts as null, so no read may
  // happen before this line.
  replaced_.StoreOriginal(&realFgetc);
  charactersRead = 0;
}

int CountedReads::count() const { return charactersRead; }

std::wstring SpecialFolder(int csidl) {
  wchar_t path[MAX_PATH] = L"";
  SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE);
  return path;
}

// Makes test processes that use the same fixed path take turns, through a mutex found by name. It
// must be released on the thread that took it, so the object has to be destroyed there.
FixedPathLock::FixedPathLock(const std::wstring& path) {
  std::wstring name = L"instutil-test-lock-" + path;
  for (wchar_t& c : name) {
    if (c == L'\\') c = L'/';  // a backslash would name a kernel object namespace
  }
  // Windows paths ignore case but mutex names do not. In upper case, "c:\x" and "C:\X" both give
  // "INSTUTIL-TEST-LOCK-C:/X" and share one lock.
  CharUpperW(&name[0]);
  // Created without ownership, since a request for it is ignored when the mutex already exists.
  // The wait below takes it in both cases.
  mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex_ == nullptr) {
    ADD_FAILURE() << "CreateMutexW failed: " << GetLastError();
    return;
  }
  WaitForSingleObject(mutex_, INFINITE);  // an abandoned lock is taken over as well
}

FixedPathLock::~FixedPathLock() {
  if (mutex_ == nullptr) return;
  ReleaseMutex(mutex_);
  CloseHandle(mutex_);
}

std::wstring FullPath(const std::wstring& path) {
  // The measuring call counts the terminator but the second one does not: for "C:\a\b.c" they
  // return 9 and 8, and the resize drops the extra character.
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::wstring();
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
  // A length not below size means that the result no longer fitted, as when the current directory
  // changed between the calls; the answer is then empty.
  full.resize(length < size ? length : 0);
  return full;
}

// In process 312 the part "x" gives "instutil-test-312-x", the same on each call, so different
// uses within a process need different parts. InAnotherTestsFolder reads the number back, so the
// ID must stay right after the prefix and be followed by '-'.
std::wstring UniqueName(const std::wstring& part) {
  return L"instutil-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + part;
}

}  // namespace support
