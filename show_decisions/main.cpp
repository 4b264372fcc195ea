// show_decisions PROGRAM: starts PROGRAM as the one process it debugs, prints each line the
// program sends to a debugger (OutputDebugString) as it arrives, then "exit code N", and ends
// with the program's exit code. It passes the program no arguments and starts nothing else; a
// program it cannot start is named on standard error, with the Windows error, and it ends with 1.
#include <windows.h>

#include <cstdio>
#include <cwctype>
#include <string>

#include "debuggee.h"

using instutil_detail::FollowDebuggee;
using instutil_detail::ProgramFileProblem;
using instutil_detail::QuotedArgument;

namespace {

constexpr int kUsageError = 2;
constexpr int kCouldNotRun = 1;
// CreateProcessW's error for a program whose manifest asks for more rights than this process has.
constexpr DWORD kElevationRequired = 740;

// Writes a line to standard output or error: as wide characters where the handle is a console,
// else as UTF-8 (a file, a pipe).
void WriteLine(DWORD standardHandle, const std::wstring& text) {
  HANDLE out = GetStdHandle(standardHandle);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const std::wstring line = text + L"\r\n";
  DWORD mode = 0, written = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return;
  }
  int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr,
                                 nullptr);
  if (size <= 0) return;
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), &bytes[0], size, nullptr, nullptr);
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// "show_decisions: <what> "<path>": <the system's text for the error> (error N)".
int Fail(const std::wstring& what, const std::wstring& path, DWORD error, const std::wstring& hint = L"") {
  wchar_t* text = nullptr;
  std::wstring message;
  if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr) > 0) {
    message = text;
    LocalFree(text);
  }
  while (!message.empty() && (iswspace(message.back()) || message.back() == L'.')) message.pop_back();
  // The file's name, which the texts of some errors take as their first insert, is said already.
  size_t insert = message.find(L"%1");
  if (insert != std::wstring::npos) message.replace(insert, 2, L"the file");
  std::wstring line = L"show_decisions: " + what + L" \"" + path + L"\": ";
  line += (message.empty() ? L"" : message + L" ") + L"(error " + std::to_wstring(error) + L")" + hint;
  WriteLine(STD_ERROR_HANDLE, line);
  return kCouldNotRun;
}

std::wstring FullPath(const wchar_t* path) {
  DWORD size = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (size == 0) return std::wstring();
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(path, size, &full[0], nullptr);
  if (length == 0 || length >= size) return std::wstring();
  full.resize(length);
  return full;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 || argv[1][0] == L'\0') {
    WriteLine(STD_ERROR_HANDLE, L"usage: show_decisions PROGRAM (the program's decision lines, then its exit code)");
    return kUsageError;
  }
  // The program the user named, by its full path: never one found by a search (this program's
  // own folder, the PATH), and never a script, which Windows would start through a shell.
  const std::wstring program = FullPath(argv[1]);
  if (program.empty()) return Fail(L"cannot find", argv[1], GetLastError());
  DWORD binaryType = 0;
  const DWORD problem = ProgramFileProblem(program, &binaryType);
  if (problem != ERROR_SUCCESS) return Fail(L"cannot run", program, problem);

  std::wstring commandLine = QuotedArgument(program);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                      nullptr, &startup, &process)) {
    DWORD error = GetLastError();
    // Windows lets a 32-bit debugger start no 64-bit debuggee (Wine does).
    const wchar_t* hint = error == kElevationRequired ? L": run show_decisions elevated"
                          : error == ERROR_NOT_SUPPORTED && binaryType == SCS_64BIT_BINARY
                              ? L": a 64-bit program needs the x86_64 build of show_decisions"
                              : L"";
    return Fail(L"cannot start", program, error, hint);
  }
  DWORD exitCode = 0;
  const DWORD followed =
      FollowDebuggee(process, INFINITE, [](const std::wstring& line) { WriteLine(STD_OUTPUT_HANDLE, line); }, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Its events stopped coming: it was ended.
  if (followed != ERROR_SUCCESS) return Fail(L"lost the debug events of", program, followed);
  // A status code (an exception, a loader failure) reads best in hexadecimal too.
  std::wstring line = L"exit code " + std::to_wstring(exitCode);
  if (exitCode >= 0x80000000u) {
    wchar_t status[16];
    swprintf(status, 16, L" (0x%08lX)", static_cast<unsigned long>(exitCode));
    line += status;
  }
  WriteLine(STD_OUTPUT_HANDLE, line);
  return static_cast<int>(exitCode);
}
