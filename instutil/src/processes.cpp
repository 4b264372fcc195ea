// Process control: closing, ending and counting processes by name, starting programs with and
// without waiting, and running one with the caller's own rights as its debugger, for its
// decision lines.
#include "internal.h"

#include "debuggee.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <vector>

using namespace instutil_detail;

namespace {

// All access rights as defined before Windows Vista, which every Windows version accepts.
constexpr DWORD kAllProcessAccess = 0x1F0FFF;
constexpr int kTimeoutPolls = 30;
constexpr DWORD kPollPause = 1000;

STARTUPINFOW HiddenStartup() {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  return startup;
}

int StartHiddenProcess(wchar_t* commandLine, DWORD flags, bool wait) {
  STARTUPINFOW startup = HiddenStartup();
  PROCESS_INFORMATION started = {};
  if (CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                     &startup, &started) != TRUE) {
    return -1;
  }
  HandleRef thread(started.hThread);
  HandleRef process(started.hProcess);
  if (wait) WaitForSingleObject(process.get(), INFINITE);
  return process.Close();
}

BOOL RunThroughShell(const wchar_t* verb, ULONG mask, const wchar_t* file, const wchar_t* parameters,
                  unsigned short showMode, HANDLE* process) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = mask;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.nShow = showMode;
  BOOL result = ShellExecuteExW(&info);
  if (process != nullptr) *process = result ? info.hProcess : nullptr;
  return result;
}

}  // namespace

int TerminateProcessesByName(const wchar_t* pattern) { return TerminateProcessesByNameCounted(pattern, nullptr); }

int TerminateProcessesByNameCounted(const wchar_t* pattern, unsigned int* ended) {
  if (ended != nullptr) *ended = 0;
  int result = 1;
  DWORD self = GetCurrentProcessId();
  HandleRef snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) continue;
    if (wcsstr(entry.szExeFile, pattern) == nullptr) continue;
    HandleRef process(OpenProcess(kAllProcessAccess, FALSE, entry.th32ProcessID));
    if (process.get() == nullptr) continue;
    const bool terminated = TerminateProcess(process.get(), 0) != FALSE;
    if (terminated && ended != nullptr) ++*ended;
    result *= terminated ? 1 : 0;
  }
  return result;
}

namespace {

// The access that ending by image name needs: reading the session, account, program file and
// start time, and the termination itself.
constexpr DWORD kQueryAccess = PROCESS_QUERY_LIMITED_INFORMATION;
constexpr DWORD kTerminateAccess = PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE;

bool SameTextIgnoringCase(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
  return CompareStringOrdinal(a, static_cast<int>(aLength), b, static_cast<int>(bLength), TRUE) == CSTR_EQUAL;
}

// True when the image is the name, or the name and ".exe", letter case aside.
bool IsImageNamed(const wchar_t* image, const wchar_t* name) {
  const size_t imageLength = wcslen(image);
  const size_t nameLength = wcslen(name);
  if (SameTextIgnoringCase(image, imageLength, name, nameLength)) return true;
  return imageLength == nameLength + 4 && SameTextIgnoringCase(image, nameLength, name, nameLength) &&
         SameTextIgnoringCase(image + nameLength, 4, L".exe", 4);
}

// Every entry of one snapshot of the process list; false when none could be taken.
bool ListProcesses(std::vector<PROCESSENTRY32W>* processes) {
  HandleRef snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    processes->push_back(entry);
  }
  return true;
}

// The time the process started; 0 when it cannot be read.
ULONGLONG StartTime(HANDLE process) {
  FILETIME created = {}, exited = {}, kernel = {}, user = {};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The calling process and those that started it, child before parent. A child's entry keeps its
// parent's identifier after the parent has ended, and the identifier may since belong to a later
// process, which started nothing of the chain: a "parent" started after its child ends the walk.
// One whose start cannot be read is taken for the parent, so that doubt keeps a process running.
std::vector<const PROCESSENTRY32W*> CallerAndAncestors(const std::vector<PROCESSENTRY32W>& processes) {
  std::vector<const PROCESSENTRY32W*> chain;
  DWORD id = GetCurrentProcessId();
  ULONGLONG childStart = StartTime(GetCurrentProcess());
  while (chain.size() < processes.size()) {
    const PROCESSENTRY32W* found = nullptr;
    for (const PROCESSENTRY32W& entry : processes) {
      if (entry.th32ProcessID == id) found = &entry;
    }
    if (found == nullptr || std::find(chain.begin(), chain.end(), found) != chain.end()) break;
    if (!chain.empty()) {
      HandleRef process(OpenProcess(kQueryAccess, FALSE, id));
      const ULONGLONG start = process.get() != nullptr ? StartTime(process.get()) : 0;
      if (start != 0 && childStart != 0 && start > childStart) break;
      childStart = start;
    }
    chain.push_back(found);
    id = found->th32ParentProcessID;
  }
  return chain;
}

bool IsServiceAccount(PSID user) {
  for (WELL_KNOWN_SID_TYPE account : {WinLocalSystemSid, WinLocalServiceSid, WinNetworkServiceSid}) {
    if (IsWellKnownSid(user, account)) return true;
  }
  return false;
}

// True when the path lies in the folder or below it, letter case aside.
bool IsBelow(const std::wstring& path, const std::wstring& folder) {
  return path.size() > folder.size() + 1 && path[folder.size()] == L'\\' &&
         SameTextIgnoringCase(path.c_str(), folder.size(), folder.c_str(), folder.size());
}

// Whether the process is the system's own: its session (0 holds the services), its token's user
// and its program file, the first that tells.
ProcessRefusal SystemRefusal(HANDLE process, DWORD id) {
  DWORD session = 0;
  if (!ProcessIdToSessionId(id, &session)) return ProcessRefusal::kUnidentified;
  if (session == 0) return ProcessRefusal::kSystemProcess;
  HandleRef token;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.out())) return ProcessRefusal::kUnidentified;
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } owner;
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, &owner, sizeof(owner), &size)) return ProcessRefusal::kUnidentified;
  if (IsServiceAccount(owner.user.User.Sid)) return ProcessRefusal::kSystemProcess;
  // Windows's programs in the users' sessions (the shell, the desktop window manager, font and
  // input hosts) run under the users' or their own accounts: their folder tells them.
  std::wstring image(32768, L'\0');
  DWORD length = static_cast<DWORD>(image.size());
  wchar_t windows[MAX_PATH] = L"";
  const UINT windowsLength = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (!QueryFullProcessImageNameW(process, 0, &image[0], &length) || windowsLength == 0 || windowsLength >= MAX_PATH) {
    return ProcessRefusal::kUnidentified;
  }
  image.resize(length);
  return IsBelow(image, windows) ? ProcessRefusal::kSystemProcess : ProcessRefusal::kNone;
}

HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

void NameLeftRunning(ProcessLeftRunning* left, ProcessRefusal reason, const PROCESSENTRY32W& entry) {
  if (left == nullptr || left->reason != ProcessRefusal::kNone) return;
  left->reason = reason;
  left->processId = entry.th32ProcessID;
  wcscpy(left->imageName, entry.szExeFile);
}

// Another user's or another session's process opens for ending only with SeDebugPrivilege
// enabled. An elevated administrator's token holds it, disabled: it is enabled for one call and
// put back as it was when the holder goes. A token without it is left as it is, and the call
// ends what the caller's own rights reach.
class DebugPrivilegeForCall {
 public:
  DebugPrivilegeForCall() {
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token_.out())) return;
    TOKEN_PRIVILEGES enable = {};
    enable.PrivilegeCount = 1;
    enable.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &enable.Privileges[0].Luid)) return;
    DWORD size = 0;
    // Succeeds also where the token lacks the privilege, saying so through the last error.
    adjusted_ = AdjustTokenPrivileges(token_.get(), FALSE, &enable, sizeof(previous_), &previous_, &size) &&
                GetLastError() == ERROR_SUCCESS;
  }
  ~DebugPrivilegeForCall() {
    // The previous state lists the privilege only where this call changed it.
    if (adjusted_) AdjustTokenPrivileges(token_.get(), FALSE, &previous_, 0, nullptr, nullptr);
  }
  DebugPrivilegeForCall(const DebugPrivilegeForCall&) = delete;
  DebugPrivilegeForCall& operator=(const DebugPrivilegeForCall&) = delete;

 private:
  HandleRef token_;
  TOKEN_PRIVILEGES previous_ = {};
  bool adjusted_ = false;
};

// False for a name that names no program file: empty, or holding a path separator.
bool IsImageNameArgument(const wchar_t* imageName) {
  return imageName != nullptr && imageName[0] != L'\0' && wcspbrk(imageName, L"\\/") == nullptr;
}

// A running process of the name: `process` holds the handle with the access the call asked for,
// or, where that was refused (`openError`), one for reading only, or none where neither opened.
struct Match {
  const PROCESSENTRY32W* entry;
  std::unique_ptr<HandleRef> process;
  DWORD openError;
};

// Opens and checks every process of the list with the name, with the access to end it and
// `extraAccess`: S_OK with the matches, or, ending nothing, E_ACCESSDENIED (`left` naming the
// process) where the name is one of the caller's chain or a match is a system process or cannot
// be identified. Every match is opened and checked before the caller touches any; the handles
// keep their identifiers from passing to other processes meanwhile.
HRESULT OpenProcessesNamed(const wchar_t* imageName, DWORD extraAccess, const std::vector<PROCESSENTRY32W>& processes,
                           std::vector<Match>* matches, ProcessLeftRunning* left) {
  // The name of any process of the chain is refused, not only those processes: an installer's
  // other processes of that name (msiexec's client beside the service that runs its actions)
  // are as much the installer.
  for (const PROCESSENTRY32W* own : CallerAndAncestors(processes)) {
    if (IsImageNamed(own->szExeFile, imageName)) {
      NameLeftRunning(left, ProcessRefusal::kCallerOrAncestor, *own);
      return E_ACCESSDENIED;
    }
  }
  for (const PROCESSENTRY32W& entry : processes) {
    if (!IsImageNamed(entry.szExeFile, imageName)) continue;
    Match match{&entry,
                std::make_unique<HandleRef>(OpenProcess(kTerminateAccess | extraAccess, FALSE, entry.th32ProcessID)), 0};
    if (match.process->get() == nullptr) {
      match.openError = GetLastError();
      if (match.openError == ERROR_INVALID_PARAMETER) continue;  // it has ended since the snapshot
      *match.process->out() = OpenProcess(kQueryAccess | extraAccess, FALSE, entry.th32ProcessID);
    }
    const ProcessRefusal refusal = match.process->get() != nullptr ? SystemRefusal(match.process->get(), entry.th32ProcessID)
                                                                    : ProcessRefusal::kUnidentified;
    if (refusal != ProcessRefusal::kNone) {
      NameLeftRunning(left, refusal, entry);
      return E_ACCESSDENIED;
    }
    matches->push_back(std::move(match));
  }
  return S_OK;
}

// The processes of one name, listed and opened for ending (OpenProcessesNamed) with
// SeDebugPrivilege enabled for as long as the holder lives, which is the whole call.
class NamedProcesses {
 public:
  NamedProcesses() = default;
  NamedProcesses(const NamedProcesses&) = delete;
  NamedProcesses& operator=(const NamedProcesses&) = delete;
  HRESULT Open(const wchar_t* imageName, DWORD extraAccess, ProcessLeftRunning* left) {
    if (!ListProcesses(&processes_)) return LastErrorResult();
    return OpenProcessesNamed(imageName, extraAccess, processes_, &matches_, left);
  }
  const std::vector<Match>& matches() const { return matches_; }

 private:
  const DebugPrivilegeForCall debugPrivilege_;
  std::vector<PROCESSENTRY32W> processes_;
  std::vector<Match> matches_;
};

// Terminates the match; false where it could not be, keeping the first such failure in `result`
// and naming the process in `left`.
bool EndMatch(const Match& match, HRESULT* result, ProcessLeftRunning* left) {
  if (match.openError == ERROR_SUCCESS && TerminateProcess(match.process->get(), 0)) return true;
  if (*result == S_OK) *result = match.openError != ERROR_SUCCESS ? HRESULT_FROM_WIN32(match.openError) : LastErrorResult();
  NameLeftRunning(left, ProcessRefusal::kNotEnded, *match.entry);
  return false;
}

// A top-level window of the caller's desktop and the process it belongs to.
struct TopLevelWindow {
  HWND window;
  DWORD processId;
  bool main;  // visible and owned by no other window: one the user closes
};

BOOL CALLBACK AddTopLevelWindow(HWND window, LPARAM windows) {
  DWORD processId = 0;
  if (GetWindowThreadProcessId(window, &processId) != 0) {
    const bool main = IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr;
    reinterpret_cast<std::vector<TopLevelWindow>*>(windows)->push_back({window, processId, main});
  }
  return TRUE;
}

DWORD MillisecondsUntil(ULONGLONG deadline) {
  const ULONGLONG now = GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

// Asks the process to close as the user and the system do: WM_CLOSE, posted, to each of its main
// windows, as the close button does; a process without one (a tray program, a helper with hidden
// windows only) gets what a session's end sends, WM_QUERYENDSESSION and then WM_ENDSESSION with
// ENDSESSION_CLOSEAPP (which the Restart Manager also sends), to each of its top-level windows,
// each waited for no later than the deadline and not at all from a program that does not answer
// (SMTO_ABORTIFHUNG); meanwhile the calling thread answers what is sent to it (a program that
// sends to the installer's window while it answers waits for no one). WM_ENDSESSION says the session ends only where the window agreed; a program
// that refused is ended at the limit all the same. A process whose windows are on another
// desktop or in another session gets nothing here, and is ended at the limit.
void AskToClose(DWORD processId, const std::vector<TopLevelWindow>& windows, ULONGLONG deadline) {
  bool posted = false;
  for (const TopLevelWindow& window : windows) {
    if (window.processId == processId && window.main) posted |= PostMessageW(window.window, WM_CLOSE, 0, 0) != FALSE;
  }
  if (posted) return;
  for (const TopLevelWindow& window : windows) {
    if (window.processId != processId) continue;
    DWORD_PTR agreed = FALSE;
    const UINT flags = SMTO_ABORTIFHUNG;
    if (!SendMessageTimeoutW(window.window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, flags,
                             MillisecondsUntil(deadline), &agreed)) {
      continue;
    }
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window.window, WM_ENDSESSION, agreed != FALSE ? TRUE : FALSE, ENDSESSION_CLOSEAPP, flags,
                        MillisecondsUntil(deadline), &ignored);
  }
}

}  // namespace

HRESULT TerminateProcessesByImageName(const wchar_t* imageName, unsigned int* ended, ProcessLeftRunning* left) {
  if (ended != nullptr) *ended = 0;
  if (left != nullptr) *left = ProcessLeftRunning{ProcessRefusal::kNone, 0, L""};
  if (!IsImageNameArgument(imageName)) return E_INVALIDARG;
  NamedProcesses named;
  const HRESULT opened = named.Open(imageName, 0, left);
  if (FAILED(opened)) return opened;
  HRESULT result = S_OK;
  for (const Match& match : named.matches()) {
    if (EndMatch(match, &result, left) && ended != nullptr) ++*ended;
  }
  return result;
}

HRESULT CloseProcessesByName(const wchar_t* imageName, DWORD timeoutMs, ProcessesClosed* closed,
                             ProcessLeftRunning* left) {
  ProcessesClosed counts = {0, 0, 0};
  if (closed != nullptr) *closed = counts;
  if (left != nullptr) *left = ProcessLeftRunning{ProcessRefusal::kNone, 0, L""};
  if (!IsImageNameArgument(imageName)) return E_INVALIDARG;
  NamedProcesses named;
  const HRESULT opened = named.Open(imageName, SYNCHRONIZE, left);
  if (FAILED(opened)) return opened;
  const std::vector<Match>& matches = named.matches();
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  if (!matches.empty()) {
    std::vector<TopLevelWindow> windows;
    EnumWindows(&AddTopLevelWindow, reinterpret_cast<LPARAM>(&windows));
    for (const Match& match : matches) AskToClose(match.entry->th32ProcessID, windows, deadline);
  }
  HRESULT result = S_OK;
  for (const Match& match : matches) {
    HANDLE process = match.process->get();
    if (process != nullptr && WaitForSingleObject(process, MillisecondsUntil(deadline)) == WAIT_OBJECT_0) {
      ++counts.closed;
    } else if (EndMatch(match, &result, left)) {
      ++counts.ended;
    } else {
      ++counts.failed;
    }
  }
  if (closed != nullptr) *closed = counts;
  return result;
}

HRESULT CountProcessesByName(const wchar_t* imageName, unsigned int* count) {
  if (count != nullptr) *count = 0;
  if (!IsImageNameArgument(imageName)) return E_INVALIDARG;
  std::vector<PROCESSENTRY32W> processes;
  if (!ListProcesses(&processes)) return LastErrorResult();
  for (const PROCESSENTRY32W& entry : processes) {
    if (IsImageNamed(entry.szExeFile, imageName) && count != nullptr) ++*count;
  }
  return S_OK;
}

int RunProcessWithTimeout(const wchar_t* applicationName, wchar_t* commandLine,
                          unsigned short showMode, int waitMode) {
  wchar_t defaultDesktop[] = L"";  // a buffer of our own: the field is not const
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.lpDesktop = defaultDesktop;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = showMode;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(applicationName, commandLine, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                      nullptr, nullptr, &startup, &started)) {
    return 0;
  }
  HandleRef thread(started.hThread);
  HandleRef process(started.hProcess);
  if (waitMode == 1) return 0;
  // The exit code is read before each pause, so the end is seen up to a pause late.
  for (int polls = 1;; ++polls) {
    DWORD exitCode = 0;
    GetExitCodeProcess(process.get(), &exitCode);
    Sleep(kPollPause);
    if (polls >= kTimeoutPolls) {
      TerminateProcess(process.get(), 0);
      break;
    }
    if (exitCode != STILL_ACTIVE) break;
  }
  return 0;
}

BOOL ShellRunAndWait(const wchar_t* file, const wchar_t* parameters, unsigned short showMode) {
  HandleRef process;
  BOOL result = RunThroughShell(nullptr, SEE_MASK_NOCLOSEPROCESS, file, parameters, showMode, process.out());
  if (process.get() != nullptr) WaitForSingleObject(process.get(), INFINITE);
  return result;
}

BOOL ShellOpen(const wchar_t* file, const wchar_t* parameters, unsigned short showMode) {
  return RunThroughShell(L"open", 0, file, parameters, showMode, nullptr);
}

int RunHiddenAndWait(wchar_t* commandLine) { return StartHiddenProcess(commandLine, 0, true); }

int StartHidden(wchar_t* commandLine) {
  return StartHiddenProcess(commandLine, CREATE_NEW_PROCESS_GROUP, false);
}

namespace {

constexpr wchar_t kCompatibilityLayer[] = L"__COMPAT_LAYER";
constexpr wchar_t kRunAsInvoker[] = L"RunAsInvoker";

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The layers already asked for ("WinXPSp3 ..."), with RunAsInvoker once.
std::wstring WithRunAsInvoker(const std::wstring& layers) {
  for (size_t at = 0; at < layers.size();) {
    const size_t end = std::min(layers.find(L' ', at), layers.size());
    if (SameName(layers.substr(at, end - at), kRunAsInvoker)) return layers;
    at = end + 1;
  }
  const size_t kept = layers.find_last_not_of(L' ');
  return kept == std::wstring::npos ? kRunAsInvoker : layers.substr(0, kept + 1) + L" " + kRunAsInvoker;
}

// The caller's environment block with __COMPAT_LAYER holding RunAsInvoker, which Windows reads
// when it starts the program: a manifest's highestAvailable or requireAdministrator then runs it
// with the caller's token instead of failing the start with ERROR_ELEVATION_REQUIRED (an
// administrator's filtered token could be elevated). The variable takes its place in the
// block's order by name, which Windows keeps sorted.
std::vector<wchar_t> InvokerEnvironment() {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsW(block);
  }
  const std::wstring name = kCompatibilityLayer;
  // "=C:=C:\..." entries, the drives' current folders, come first and have no name.
  auto nameOf = [](const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); };
  auto at = entries.begin();
  while (at != entries.end() && ((*at)[0] == L'=' ||
                                 CompareStringOrdinal(nameOf(*at).c_str(), -1, name.c_str(), -1, TRUE) == CSTR_LESS_THAN)) {
    ++at;
  }
  if (at != entries.end() && SameName(nameOf(*at), name)) {
    *at = name + L"=" + WithRunAsInvoker(at->substr(name.size() + 1));
  } else {
    entries.insert(at, name + L"=" + kRunAsInvoker);
  }
  std::vector<wchar_t> environment;
  for (const std::wstring& entry : entries) {
    environment.insert(environment.end(), entry.begin(), entry.end());
    environment.push_back(L'\0');
  }
  environment.push_back(L'\0');
  return environment;
}

}  // namespace

HRESULT RunProgram(const wchar_t* program, DWORD timeout, ProgramLineSink sink, void* context, DWORD* exitCode) {
  if (exitCode != nullptr) *exitCode = 0;
  if (program == nullptr || !IsFullPath(program)) return E_INVALIDARG;
  const std::wstring path = program;
  DWORD binaryType = 0;
  const DWORD problem = ProgramFileProblem(path, &binaryType);
  if (problem != ERROR_SUCCESS) return HRESULT_FROM_WIN32(problem);
  // Its own folder as the current one, never the installer's: a DLL that the program loads by
  // name is not looked for where the installer happened to run from.
  const size_t separator = path.find_last_of(L"\\/");
  const std::wstring folder = path.substr(0, separator == 2 ? 3 : separator);
  std::wstring commandLine = QuotedArgument(path);
  std::vector<wchar_t> environment = InvokerEnvironment();
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  // The program's debugger, for the lines it reports through OutputDebugStringW; no handle of the
  // caller's is inherited, and a console program gets no window of its own.
  const DWORD flags = DEBUG_ONLY_THIS_PROCESS | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;
  if (!CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, flags, environment.data(),
                      folder.c_str(), &startup, &started)) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  HandleRef thread(started.hThread);
  HandleRef process(started.hProcess);
  DWORD code = 0;
  const DWORD followed = FollowDebuggee(started, timeout, [&](const std::wstring& line) {
    if (sink != nullptr) sink(line.c_str(), context);
  }, &code);
  if (followed != ERROR_SUCCESS) return HRESULT_FROM_WIN32(followed);
  if (exitCode != nullptr) *exitCode = code;
  return S_OK;
}
