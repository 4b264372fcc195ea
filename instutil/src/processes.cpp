// Process control: ending processes by name, starting programs with and without waiting.
#include "internal.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <cwchar>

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
