// Being a program's debugger: its command line, and the text and files that its debug events
// hand over, and following it to its end. RunProgram, show_decisions and the tests' debugger
// share it, so that all read the programs' decision lines alike. Private to the library, its
// programs and its tests; not part of the public interface.
#ifndef INSTUTIL_DEBUGGEE_H
#define INSTUTIL_DEBUGGEE_H

#include <windows.h>

#include <functional>
#include <string>

namespace instutil_detail {

// The text as one argument of a command line: in double quotes, each inner quote escaped with a
// backslash and the backslashes before a quote (an inner one or the closing one) doubled, as the
// C runtime and CommandLineToArgvW read it back.
std::wstring QuotedArgument(const std::wstring& text);

// The text of a debug string in the debuggee, which the event gives as an address and a length
// (in characters, the terminating zero included, at most 65535: the length is 16 bits wide), as
// ANSI text of the debuggee's code page or as UTF-16 as fUnicode says. Without its line ends;
// false, with the error in GetLastError, when the debuggee's memory could not be read.
bool ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info, std::wstring* text);

// Why the file is no program to start: ERROR_SUCCESS for a 32-bit or 64-bit Windows program
// (`binaryType` gets which: SCS_32BIT_BINARY or SCS_64BIT_BINARY); else the error of reaching
// it (a missing file's), or ERROR_BAD_EXE_FORMAT for anything else, a script above all, which
// CreateProcessW would start through a shell.
DWORD ProgramFileProblem(const std::wstring& program, DWORD* binaryType);

// Closes the file handles that a debug event hands to the debugger (the process's image, a
// loaded DLL's), which the debugger owns.
void CloseEventFiles(const DEBUG_EVENT& event);

// Follows a debuggee that this thread started with DEBUG_ONLY_THIS_PROCESS to its end, handing
// each of its debug strings to `line` as it arrives (one that could not be read as a line saying
// so), and passing over the system's start breakpoints and the events of the thread's other
// debuggees. Returns ERROR_SUCCESS with the exit code; ERROR_TIMEOUT after ending one still
// running `timeout` milliseconds after the call began (INFINITE waits as long as it runs); or
// WaitForDebugEvent's error after ending one whose events stopped coming. The process has ended
// on return.
DWORD FollowDebuggee(const PROCESS_INFORMATION& process, DWORD timeout,
                     const std::function<void(const std::wstring& line)>& line, DWORD* exitCode);

}  // namespace instutil_detail

#endif
