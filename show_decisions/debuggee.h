// What a debugger of a program needs of its own: the program's command line, and the text and
// files that the program's debug events hand over. show_decisions and the tests' debugger share
// it, so that both read the programs' decision lines alike.
#ifndef INSTUTIL_DEBUGGEE_H
#define INSTUTIL_DEBUGGEE_H

#include <windows.h>

#include <string>

// The text as one argument of a command line: in double quotes, each inner quote escaped with a
// backslash and the backslashes before a quote (an inner one or the closing one) doubled, as the
// C runtime and CommandLineToArgvW read it back.
std::wstring QuotedArgument(const std::wstring& text);

// The text of a debug string in the debuggee, which the event gives as an address and a length
// (in characters, the terminating zero included, at most 65535: the length is 16 bits wide), as
// ANSI text of the debuggee's code page or as UTF-16 as fUnicode says. Without its line ends;
// false, with the error in GetLastError, when the debuggee's memory could not be read.
bool ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info, std::wstring* text);

// Closes the file handles that a debug event hands to the debugger (the process's image, a
// loaded DLL's), which the debugger owns.
void CloseEventFiles(const DEBUG_EVENT& event);

#endif
