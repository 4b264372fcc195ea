// The library's operations as the installer tools call them: arguments as text, checked here
// once for all three tools (roots, scopes, value types, indexes, flags), and one outcome that
// each tool's adapter turns into its own form (the NSIS stack and error flag, an Inno Setup
// return value and buffer, a Windows Installer property and log line).
#ifndef INSTUTIL_PLUGINS_OPERATIONS_H
#define INSTUTIL_PLUGINS_OPERATIONS_H

#include <windows.h>

#include <string>
#include <vector>

namespace instutil_plugins {

// What one call gave: S_OK (S_FALSE where an operation says so) with its result as text, or a
// failing HRESULT with a message that names the argument or the step that failed.
struct Outcome {
  HRESULT status = S_OK;
  std::wstring text;
  bool failed() const { return FAILED(status); }
};

using Arguments = std::vector<std::wstring>;

// One operation: the name every tool calls it by (the library's own), its arguments' names in
// the order scripts pass them, and whether it changes the machine (Windows Installer then runs
// it deferred, with a rollback).
struct Operation {
  const char* name;
  std::vector<const wchar_t*> arguments;
  bool changesMachine;
  Outcome (*run)(const Arguments& arguments);
};

// Every operation, in the order the declaration files list them.
const std::vector<Operation>& Operations();
// The operation of that name; null when there is none.
const Operation* FindOperation(const char* name);

// Runs the operation on exactly its number of arguments, turning anything thrown (an allocation
// that failed) into E_OUTOFMEMORY, so that nothing escapes into the installer.
Outcome Run(const Operation& operation, const Arguments& arguments);

// A failed outcome: "<argument>: <why>".
Outcome Refused(const wchar_t* argument, const std::wstring& why);

// The text forms scripts pass, checked: a registry root ("HKLM", "HKCU", "HKCR", "HKU" or the
// long HKEY_ names), an environment scope ("user" or "machine"), a string value type ("REG_SZ"
// or "REG_EXPAND_SZ"), a language index ("0" to "3") and a flag ("0" or "1").
bool ParseRoot(const std::wstring& text, HKEY* root);
bool ParseScope(const std::wstring& text, int* scope);
bool ParseStringType(const std::wstring& text, DWORD* type);
bool ParseLanguageIndex(const std::wstring& text, int* index);
bool ParseFlag(const std::wstring& text, bool* flag);

// What a changing operation finds before it runs, for a rollback to put back: a byte image of
// the state the operation is about to change (see the operation's comment in operations.cpp).
// Empty when the operation has nothing to put back.
std::vector<BYTE> CaptureBefore(const Operation& operation, const Arguments& arguments);
// Puts back what CaptureBefore captured; returns the text of what it did.
Outcome Restore(const Operation& operation, const Arguments& arguments, const std::vector<BYTE>& captured);

}  // namespace instutil_plugins

#endif
