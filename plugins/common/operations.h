// The library's operations as the installer tools call them: arguments as text, checked here
// once for all three tools (roots, scopes, value types, indexes, flags), and one outcome that
// each tool's adapter turns into its own form (the NSIS stack and error flag, an Inno Setup
// return value and buffer, a Windows Installer property and log line).
#ifndef INSTUTIL_PLUGINS_OPERATIONS_H
#define INSTUTIL_PLUGINS_OPERATIONS_H

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace instutil_plugins {

// What one call gave: S_OK (S_FALSE where an operation says so) with its result as text, or a
// failing HRESULT with a message that names the argument or the step that failed.
struct Outcome {
  HRESULT status = S_OK;
  std::wstring text;
  // A failure that is an answer: what was asked for is not there (a registry value). NSIS flags
  // it and Inno Setup gets its HRESULT as for any failure; Windows Installer leaves the result
  // property unset and goes on.
  bool missing = false;
  bool failed() const { return FAILED(status); }
};

using Arguments = std::vector<std::wstring>;

// Where an operation that runs a program hands each line the program reports, as it arrives:
// the installer's details view and log file, Setup's log, the Windows Installer log.
using LineSink = std::function<void(const std::wstring& line)>;

// Every operation, each named once, with whether it changes the machine: X(name, QUERY) for one
// Every operation, each named once, with whether it changes the machine: X(name, QUERY) for one
// that only reads, or whose change no rollback could undo (ending or closing processes; Windows
// Installer runs it immediate), X(name, CHANGE) for one that changes the machine (Windows
// Installer runs it deferred only, with its rollback entry <name>Rollback), and X(name, PROGRAM)
// for one that runs a program, handing on the lines it reports: what the program changes is its
// own, which no rollback of this library could know, so Windows Installer runs it immediate or
// deferred, with no rollback entry. The table below, the NSIS commands and the Windows Installer
// entries are made from this list, in its order, which is the order the declaration files list
// them in.
#define INSTUTIL_OPERATIONS(X)              \
  X(IsUserAdministrator, QUERY)             \
  X(SetEnvironmentVariablePersistent, CHANGE) \
  X(DeleteEnvironmentVariable, CHANGE)      \
  X(ReadRegistryString, QUERY)              \
  X(TerminateProcessesByName, QUERY)        \
  X(ResolveLanguageIndex, QUERY)            \
  X(GetLanguageCode, QUERY)                 \
  X(GetLanguageSetting, QUERY)              \
  X(WriteLanguageSetting, CHANGE)           \
  X(CreateOpenAccessDirectory, CHANGE)      \
  X(ClassifyWindowsVersion, QUERY)          \
  X(IsProcessor64Bit, QUERY)                \
  X(GetServicePackText, QUERY)              \
  X(CloseProcessesByName, QUERY)            \
  X(CountProcessesByName, QUERY)            \
  X(RunProgram, PROGRAM)                    \
  X(AddToEnvironmentList, CHANGE)           \
  X(RemoveFromEnvironmentList, CHANGE)      \
  X(DeleteEnvironmentVariableIfValue, CHANGE) \
  X(ReadRegistryValue, QUERY)

enum class OperationId {
#define INSTUTIL_OPERATION_ID(name, kind) name,
  INSTUTIL_OPERATIONS(INSTUTIL_OPERATION_ID)
#undef INSTUTIL_OPERATION_ID
};

// What a changing operation finds before it runs, as a byte image of the state it is about to
// change, and how that image is put back (the text of what the restore did; a failure names what
// it could not put back).
using Capture = std::vector<BYTE> (*)(const Arguments& arguments);
using Restore = Outcome (*)(const Arguments& arguments, const std::vector<BYTE>& captured);

// One operation: the name every tool calls it by (the library's own), its arguments' names in
// the order scripts pass them, whether it changes the machine, its body (for one that runs a
// program, the body that hands on its lines instead), and for a changing one its capture and
// restore.
struct Operation {
  const char* name;
  std::vector<const wchar_t*> arguments;
  bool changesMachine;
  Outcome (*run)(const Arguments& arguments);
  Outcome (*runProgram)(const Arguments& arguments, DWORD timeout, const LineSink& lines);
  Capture capture;
  Restore restore;
  // The argument that takes the rest of a Windows Installer action's data (the one whose value
  // may hold any text: a variable's value, a path): an index into arguments.
  size_t openArgument;
  // For a query that changes the machine with some arguments (ResolveLanguageIndex with Write=1
  // rewrites the user's language file): what it would change, for those; null for the others,
  // and for operations that always change it.
  const wchar_t* (*changesMachineWith)(const Arguments& arguments);
  // For a changing operation that, with some arguments, changes what belongs to the account it
  // runs as (a user-scope variable, the user's language file): what it changes, for those; null
  // for the others, and for operations that change nothing of the account's.
  const wchar_t* (*changesAccountWith)(const Arguments& arguments);
};

// Every operation, in the order of the list.
const std::vector<Operation>& Operations();
// The table's entry of the operation: there is one for every name of the list.
const Operation& OperationOf(OperationId id);

// How long an operation that runs a program waits for its end before ending it (a failure):
// two minutes, longer than the shortcut programs take by far, short enough that a program that
// hangs does not hold the installer without end.
constexpr DWORD kProgramTimeout = 120000;

// Runs the operation on exactly its number of arguments, turning anything thrown (an allocation
// that failed) into E_OUTOFMEMORY, so that nothing escapes into the installer. One that runs a
// program waits `timeout` milliseconds at most and hands its lines to `lines`.
Outcome Run(const Operation& operation, const Arguments& arguments, DWORD timeout = kProgramTimeout,
            const LineSink& lines = nullptr);

// What the operation would change of the wrong account's, run as `account` for the installing
// user `installingUser` (a SID's text; empty when unknown): an installer's action that is not
// impersonated runs in an elevated install as LocalSystem (S-1-5-18), whose HKEY_CURRENT_USER and
// profile are the system account's, so a change of the account's own would miss the user. Null
// where it may run: the operation changes nothing of the account's with these arguments, the
// account is not LocalSystem, or the installing user is LocalSystem itself.
const wchar_t* ChangesTheSystemAccountsInstead(const Operation& operation, const Arguments& arguments, PSID account,
                                               const std::wstring& installingUser);

// A failed outcome: "<argument>: <why>".
Outcome Refused(const wchar_t* argument, const std::wstring& why);

// The text forms scripts pass, checked: a registry root ("HKLM", "HKCU", "HKCR", "HKU" or the
// long HKEY_ names), an environment scope ("user" or "machine"), a string value type ("REG_SZ"
// or "REG_EXPAND_SZ"), a language index ("0" to "3"), a flag ("0" or "1"), a time limit, a list
// position ("first" 0 or "last" 1) and a registry view ("32", "64" or "default", the library's 0).
bool ParseRoot(const std::wstring& text, HKEY* root);
bool ParseScope(const std::wstring& text, int* scope);
bool ParseStringType(const std::wstring& text, DWORD* type);
bool ParseLanguageIndex(const std::wstring& text, int* index);
bool ParseFlag(const std::wstring& text, bool* flag);
// The limits scripts may give: CloseProcessesByName's wait, 0 to ten minutes; a program's run,
// 1 ms to a day.
constexpr DWORD kLongestCloseWait = 600000;
constexpr DWORD kLongestProgramRun = 86400000;
// A time limit in milliseconds, least to most: decimal digits only.
bool ParseMilliseconds(const std::wstring& text, DWORD least, DWORD most, DWORD* milliseconds);
// What a refused limit was: "'<text>' is not <least> to <most> milliseconds".
std::wstring NotMilliseconds(const std::wstring& text, DWORD least, DWORD most);

// Refuses anything but a full path (a drive letter and a backslash, or \\server\share), naming
// the argument: true, with the refusal, for any other path.
bool RefuseUnlessFullPath(const wchar_t* argument, const std::wstring& path, Outcome* refusal);
bool ParsePosition(const std::wstring& text, int* position);
bool ParseView(const std::wstring& text, int* view);

}  // namespace instutil_plugins

#endif
