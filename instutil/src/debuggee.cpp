// Being a program's debugger: the command line, the debug events' text and files, the loop.
#include "debuggee.h"

namespace instutil_detail {

namespace {

// The initial breakpoint that a 64-bit debugger gets a second time from a 32-bit debuggee
// (STATUS_WX86_BREAKPOINT), once its 32-bit side has started.
constexpr DWORD kWow64Breakpoint = 0x4000001F;

// Ends the debuggee and waits for it, taking and continuing the events it still sends, so that
// it is gone on return; the exit code is then the one TerminateProcess gave.
void EndDebuggee(const PROCESS_INFORMATION& process, DWORD code) {
  TerminateProcess(process.hProcess, code);
  for (DEBUG_EVENT event = {}; WaitForDebugEvent(&event, 5000);) {
    CloseEventFiles(event);
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
    if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT && event.dwProcessId == process.dwProcessId) break;
  }
  WaitForSingleObject(process.hProcess, 5000);
}

}  // namespace

std::wstring QuotedArgument(const std::wstring& text) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');  // before the closing quote
  return quoted + L"\"";
}

bool ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info, std::wstring* text) {
  const size_t length = info.nDebugStringLength;
  SIZE_T read = 0;
  if (info.fUnicode) {
    text->assign(length, L'\0');
    if (length > 0 &&
        !ReadProcessMemory(process, info.lpDebugStringData, &(*text)[0], length * sizeof(wchar_t), &read)) {
      return false;
    }
    text->resize(read / sizeof(wchar_t));
  } else {
    std::string bytes(length, '\0');
    if (length > 0 && !ReadProcessMemory(process, info.lpDebugStringData, &bytes[0], length, &read)) return false;
    bytes.resize(read);
    int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    text->assign(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &(*text)[0], size);
  }
  size_t end = text->find(L'\0');
  if (end != std::wstring::npos) text->resize(end);
  while (!text->empty() && (text->back() == L'\n' || text->back() == L'\r')) text->pop_back();
  return true;
}

DWORD ProgramFileProblem(const std::wstring& program, DWORD* binaryType) {
  const DWORD attributes = GetFileAttributesW(program.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_BAD_EXE_FORMAT;
  // Wine's GetBinaryTypeW says no error for a file that is no program at all.
  SetLastError(ERROR_SUCCESS);
  if (!GetBinaryTypeW(program.c_str(), binaryType)) {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_BAD_EXE_FORMAT;
  }
  return *binaryType == SCS_32BIT_BINARY || *binaryType == SCS_64BIT_BINARY ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
}

void CloseEventFiles(const DEBUG_EVENT& event) {
  if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && event.u.CreateProcessInfo.hFile != nullptr) {
    CloseHandle(event.u.CreateProcessInfo.hFile);
  }
  if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && event.u.LoadDll.hFile != nullptr) {
    CloseHandle(event.u.LoadDll.hFile);
  }
}

DWORD FollowDebuggee(const PROCESS_INFORMATION& process, DWORD timeout,
                     const std::function<void(const std::wstring& line)>& line, DWORD* exitCode) {
  const ULONGLONG deadline = GetTickCount64() + timeout;
  bool initialBreakpoint = false;
  bool initialWow64Breakpoint = false;
  for (;;) {
    // Checked before each wait, not only when a wait runs out: a program that sends debug
    // strings without end would keep every wait short.
    DWORD wait = INFINITE;
    if (timeout != INFINITE) {
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) {
        EndDebuggee(process, ERROR_TIMEOUT);
        return ERROR_TIMEOUT;
      }
      wait = static_cast<DWORD>(deadline - now);
    }
    DEBUG_EVENT event = {};
    if (!WaitForDebugEvent(&event, wait)) {
      const DWORD error = GetLastError();
      const DWORD why = error == ERROR_SEM_TIMEOUT || error == WAIT_TIMEOUT ? ERROR_TIMEOUT : error;
      EndDebuggee(process, why);
      return why;
    }
    DWORD status = DBG_CONTINUE;
    CloseEventFiles(event);
    // Another debuggee of the calling thread's (started before, and still running): its events
    // are not this program's, and its end is not this one's.
    if (event.dwProcessId != process.dwProcessId) {
      ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
      continue;
    }
    switch (event.dwDebugEventCode) {
      case OUTPUT_DEBUG_STRING_EVENT: {
        std::wstring text;
        if (!ReadDebugString(process.hProcess, event.u.DebugString, &text)) {
          text = L"(a debug string could not be read: error " + std::to_wstring(GetLastError()) + L")";
        }
        line(text);
        break;
      }
      case EXCEPTION_DEBUG_EVENT: {
        // The system's breakpoints at the start are this debugger's and are passed over; every
        // other exception is the program's, for its own handlers first and, unhandled the second
        // time, the end of it.
        const DWORD code = event.u.Exception.ExceptionRecord.ExceptionCode;
        const bool firstChance = event.u.Exception.dwFirstChance != 0;
        if (firstChance && code == EXCEPTION_BREAKPOINT && !initialBreakpoint) {
          initialBreakpoint = true;
        } else if (firstChance && code == kWow64Breakpoint && !initialWow64Breakpoint) {
          initialWow64Breakpoint = true;
        } else {
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        // Its end is complete only once the event is continued.
        *exitCode = event.u.ExitProcess.dwExitCode;
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        WaitForSingleObject(process.hProcess, INFINITE);
        return ERROR_SUCCESS;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
}

}  // namespace instutil_detail
