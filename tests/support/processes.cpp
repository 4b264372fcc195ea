// Test support: processes, debuggees and their output, with the handling of Wine's start failures.
#include "support.h"

#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "debuggee.h"

using instutil_detail::CloseEventFiles;
using instutil_detail::ReadDebugString;

namespace support {

namespace {

// Says in the test's output that a process start failed in Wine and is tried once more, and
// counts it in the file that the test command reports: the Linux path in INSTUTIL_START_RETRIES,
// or else the one beside the prefix (WINEPREFIX + ".retries").
void RecordStartRetry(const std::string& what) {
  printf("support: a Wine start failure, tried once more: %s\n", what.c_str());
  fflush(stdout);
  wchar_t file[1024] = L"";
  DWORD length = GetEnvironmentVariableW(L"INSTUTIL_START_RETRIES", file, 1024);
  std::wstring path = file;
  if (length == 0 || length >= 1024) {
    length = GetEnvironmentVariableW(L"WINEPREFIX", file, 1024);
    if (length == 0 || length >= 1024) return;
    path = std::wstring(file) + L".retries";
  }
  FILE* log = _wfopen(WindowsPathOfLinux(path).c_str(), L"a");
  if (log == nullptr) return;
  fprintf(log, "support: %s\n", what.c_str());
  fclose(log);
}

}  // namespace

std::set<DWORD> ChildProcesses() {
  std::set<DWORD> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId()) children.insert(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return children;
}

int ProcessesNamed(const std::wstring& exeName) {
  int count = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return count;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, exeName.c_str()) == 0) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

namespace {

// Ends a process of a start that reported failure, and stops debugging it; says which it was.
std::string EndLeftover(DWORD processId, const char* how) {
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
  std::set<DWORD> ended;
  for (DWORD child : ChildProcesses()) {
    if (earlier.count(child) == 0 && ended.insert(child).second) left += EndLeftover(child, "a child");
  }
  DEBUG_EVENT event = {};
  while (debugged && WaitForDebugEvent(&event, 100)) {
    CloseEventFiles(event);
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
    if (ended.insert(event.dwProcessId).second) left += EndLeftover(event.dwProcessId, "a debuggee");
  }
  return left;
}

// How many processes of the job are still running (none when that cannot be told, which fails
// the test).
DWORD ActiveProcesses(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof(accounting),
                                 nullptr)) {
    ADD_FAILURE() << "QueryInformationJobObject failed: " << GetLastError();
    return 0;
  }
  return accounting.ActiveProcesses;
}

// The job's processes, " (still running: <id> <program> ...)", for a run that outlived its
// limit: which of the processes it started kept it from ending.
std::string RunningInJob(HANDLE job) {
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[63];
  } ids = {};
  ids.list.NumberOfAssignedProcesses = 64;
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof(ids), nullptr)) return "";
  std::string running;
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
    const DWORD id = static_cast<DWORD>(ids.list.ProcessIdList[i]);
    wchar_t program[MAX_PATH] = L"?";
    DWORD size = MAX_PATH;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process != nullptr) {
      if (!QueryFullProcessImageNameW(process, 0, program, &size)) wcscpy(program, L"?");
      CloseHandle(process);
    }
    running += " " + std::to_string(id) + " " + Narrow(program);
  }
  return running.empty() ? "" : " (still running:" + running + ")";
}

}  // namespace

bool StartTriedOnceMore(const std::string& what, bool debuggee, const std::function<bool()>& start) {
  const std::set<DWORD> earlierChildren = ChildProcesses();
  for (int attempt = 0; attempt < 2; ++attempt) {
    SetLastError(ERROR_SUCCESS);
    if (start()) return true;
    DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 1) {
      ADD_FAILURE() << "could not start " << what << ": " << error;
      return false;
    }
    std::string leftovers = EndLeftovers(earlierChildren, debuggee);
    if (!leftovers.empty()) {
      ADD_FAILURE() << "CreateProcessW gave ERROR_INTERNAL_ERROR (1359) for " << what << " but left " << leftovers
                    << "behind (ended now): not tried again";
      return false;
    }
    RecordStartRetry("CreateProcessW gave ERROR_INTERNAL_ERROR (1359) for " + what + ", and nothing of it was left");
  }
  return false;
}

namespace {

// Starts the command line (as the token's user, when given), tried once more where Wine fails it
// as StartTriedOnceMore says.
bool StartProcess(const std::wstring& commandLine, HANDLE token, DWORD flags, BOOL inherit,
                  STARTUPINFOW* startup, PROCESS_INFORMATION* process) {
  return StartTriedOnceMore(Narrow(commandLine), (flags & DEBUG_ONLY_THIS_PROCESS) != 0, [&] {
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    return token != nullptr ? CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, inherit, flags,
                                                   nullptr, nullptr, startup, process) != FALSE
                            : CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit, flags, nullptr,
                                             nullptr, startup, process) != FALSE;
  });
}

// A pipe for a child's standard output and error, read while the child runs, so that what a
// process it started keeps open does not hold the test.
class OutputPipe {
 public:
  OutputPipe() {
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    if (!CreatePipe(&readEnd_, &writeEnd_, &inheritable, 0)) {
      ADD_FAILURE() << "CreatePipe failed";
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
    bool started = StartProcess(commandLine, token, flags, TRUE, &startup, process);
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
  // The process and every process it starts belong to one job, and the run ends with the last
  // of them: an uninstaller's copy that goes on deleting its temporary files after the first
  // process has ended must not do so while another test looks.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  PROCESS_INFORMATION process = {};
  if (job == nullptr ||
      !pipe.Start(commandLine, token, CREATE_SUSPENDED, GetStdHandle(STD_INPUT_HANDLE), &process)) {
    if (job == nullptr) ADD_FAILURE() << "CreateJobObjectW failed: " << GetLastError();
    if (job != nullptr) CloseHandle(job);
    result.exitCode = 0xFFFFFFFF;
    return result;
  }
  // A Linux program that Wine starts has no process handle, and nothing to wait for here
  // (RunLinuxCommand waits for its status file).
  if (process.hProcess != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
    ADD_FAILURE() << "AssignProcessToJobObject failed for " << Narrow(commandLine) << ": " << GetLastError();
  }
  ResumeThread(process.hThread);
  ULONGLONG deadline = GetTickCount64() + seconds * 1000ull;
  for (;;) {
    bool ended = WaitForSingleObject(process.hProcess, 50) != WAIT_TIMEOUT;
    pipe.Drain(&result.output);
    if (ended && ActiveProcesses(job) == 0) break;
    if (GetTickCount64() > deadline) {
      const std::string running = RunningInJob(job);
      TerminateJobObject(job, 0xDEAD);
      WaitForSingleObject(process.hProcess, 5000);
      ADD_FAILURE() << Narrow(commandLine) << (ended ? ": a process it started" : "")
                    << " did not end within " << seconds << " s" << running;
      break;
    }
  }
  pipe.Drain(&result.output);
  GetExitCodeProcess(process.hProcess, &result.exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(job);
  // An exception or loader status (a missing DLL is 0xC0000135): the process may have died
  // before any of its code ran, so what Wine wrote goes into the test's output.
  if (result.exitCode >= 0xC0000000u) {
    printf("support: %s ended with status 0x%08lX; it wrote: %s\n", Narrow(commandLine).c_str(),
           static_cast<unsigned long>(result.exitCode), result.output.c_str());
  }
  return result;
}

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
    if (!WaitForDebugEvent(&event, 50)) {
      pipe.Drain(&result.output);
      if (GetTickCount64() > deadline) {
        TerminateProcess(process.hProcess, 0xDEAD);
        ADD_FAILURE() << Narrow(commandLine) << " did not end within " << seconds << " s";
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
        std::wstring text;
        if (!ReadDebugString(process.hProcess, event.u.DebugString, &text)) {
          const DWORD error = GetLastError();
          ADD_FAILURE() << "a debug string of " << Narrow(commandLine) << " could not be read: " << error;
        }
        result.debugLines.push_back(Narrow(text));
        break;
      }
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_DEBUG_INFO& exception = event.u.Exception;
        DWORD code = exception.ExceptionRecord.ExceptionCode;
        if (exception.dwFirstChance == 0) {
          // Unhandled: end the process as Windows does without a crash debugger.
          result.unhandledException = code;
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
  WaitForSingleObject(process.hProcess, 5000);
  pipe.Drain(&result.output);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

Started::Started(const std::wstring& commandLine) : commandLine_(commandLine) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  // Suspended, as Run starts its processes: a start that Wine reports as failed after making the
  // process leaves one that has run none of its code, and that is found and ended before it can.
  if (StartProcess(commandLine, nullptr, CREATE_SUSPENDED, FALSE, &startup, &process_)) ResumeThread(process_.hThread);
}

Started::~Started() { Wait(); }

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
  process_ = {};
  return exitCode;
}

WindowProbe::WindowProbe(const TempDir& dir, const std::wstring& exeName, const std::wstring& mode) {
  const std::wstring program = dir / exeName;
  // A probe of the name may run already: its program file is in use, and the same.
  if (!Exists(program)) {
    EXPECT_TRUE(CopyFileW(HelperPath(L"window_probe.exe").c_str(), program.c_str(), TRUE));
  }
  for (int number = 1; marker_.empty() || Exists(marker_ + L".ready"); ++number) {
    marker_ = dir / (exeName + L"-" + mode + L"-" + std::to_wstring(number) + L".txt");
  }
  running_ = std::make_unique<Started>(L"\"" + program + L"\" " + mode + L" \"" + marker_ + L"\"");
  // Its window is made within a start, however loaded the machine: the limit only ends a wait for
  // a probe that failed.
  for (int waited = 0; waited < 60000 && !Exists(marker_ + L".ready") && !EndedWithin(0); waited += 20) Sleep(20);
  EXPECT_TRUE(Exists(marker_ + L".ready")) << Narrow(program) << " " << Narrow(mode) << " made no window";
}

WindowProbe::~WindowProbe() {
  if (running_->process() != nullptr) TerminateProcess(running_->process(), 0);
}

bool WindowProbe::EndedWithin(DWORD milliseconds) const {
  return running_->process() != nullptr && WaitForSingleObject(running_->process(), milliseconds) == WAIT_OBJECT_0;
}

DWORD RunProgram(const std::wstring& program, HANDLE token, DWORD seconds) {
  return Run(L"\"" + program + L"\" --ignored /arguments", token, seconds).exitCode;
}


std::string Field(const std::string& output, const std::string& name) {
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

}  // namespace support
