// The plain DLL interface for Inno Setup's Pascal Script (and any language that calls a stdcall
// DLL): Integer results in the library's forms, strings in through UTF-16 pointers and out
// through the caller's buffer with the size query.
#include <windows.h>

#include <cwchar>

#include "operations.h"

namespace {

using instutil_plugins::Arguments;
using instutil_plugins::OperationId;
using instutil_plugins::Outcome;

std::wstring Text(const wchar_t* text) { return text != nullptr ? text : L""; }

Outcome RunOperation(OperationId id, const Arguments& arguments) {
  return instutil_plugins::Run(instutil_plugins::OperationOf(id), arguments);
}

// The outcome's status as the library reports one: S_OK, S_FALSE, or the failing HRESULT.
int Status(const Outcome& outcome) { return static_cast<int>(outcome.status); }

// A number result (a truth value, an index, a count); the failing HRESULT, negative, instead.
int Number(const Outcome& outcome) { return outcome.failed() ? Status(outcome) : _wtoi(outcome.text.c_str()); }

// The size query: 0 after copying the text with its terminator; the size needed, writing
// nothing, when the buffer is null or smaller; the failing HRESULT, negative, instead.
int CopyOut(const Outcome& outcome, wchar_t* buffer, int size) {
  if (outcome.failed()) return Status(outcome);
  const int needed = static_cast<int>(outcome.text.size()) + 1;
  if (buffer == nullptr || size < needed) return needed;
  wmemcpy(buffer, outcome.text.c_str(), static_cast<size_t>(needed));
  return 0;
}

template <typename Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    return static_cast<int>(E_OUTOFMEMORY);
  }
}

}  // namespace

#define INSTUTIL_INNO_EXPORT extern "C" __declspec(dllexport) int __stdcall

INSTUTIL_INNO_EXPORT IsUserAdministrator() {
  return Guarded([] { return Number(RunOperation(OperationId::IsUserAdministrator, {})); });
}

INSTUTIL_INNO_EXPORT SetEnvironmentVariablePersistent(const wchar_t* name, const wchar_t* value, const wchar_t* type,
                                                      const wchar_t* scope) {
  return Guarded([&] {
    return Status(RunOperation(OperationId::SetEnvironmentVariablePersistent,
                               {Text(name), Text(value), Text(type), Text(scope)}));
  });
}

INSTUTIL_INNO_EXPORT DeleteEnvironmentVariable(const wchar_t* name, const wchar_t* scope) {
  return Guarded([&] {
    return Status(RunOperation(OperationId::DeleteEnvironmentVariable, {Text(name), Text(scope)}));
  });
}

INSTUTIL_INNO_EXPORT ReadRegistryString(const wchar_t* root, const wchar_t* subkey, const wchar_t* valueName,
                                        wchar_t* buffer, int size) {
  return Guarded([&] {
    return CopyOut(RunOperation(OperationId::ReadRegistryString, {Text(root), Text(subkey), Text(valueName)}), buffer,
                   size);
  });
}

INSTUTIL_INNO_EXPORT TerminateProcessesByName(const wchar_t* pattern) {
  return Guarded([&] { return Number(RunOperation(OperationId::TerminateProcessesByName, {Text(pattern)})); });
}

INSTUTIL_INNO_EXPORT ResolveLanguageIndex(const wchar_t* installRoot, int write) {
  return Guarded([&] {
    return Number(RunOperation(OperationId::ResolveLanguageIndex, {Text(installRoot), std::to_wstring(write)}));
  });
}

INSTUTIL_INNO_EXPORT GetLanguageCode(int index, wchar_t* buffer, int size) {
  return Guarded(
      [&] { return CopyOut(RunOperation(OperationId::GetLanguageCode, {std::to_wstring(index)}), buffer, size); });
}

INSTUTIL_INNO_EXPORT GetLanguageSetting(const wchar_t* installRoot, wchar_t* buffer, int size) {
  return Guarded(
      [&] { return CopyOut(RunOperation(OperationId::GetLanguageSetting, {Text(installRoot)}), buffer, size); });
}

INSTUTIL_INNO_EXPORT WriteLanguageSetting(int index) {
  return Guarded([&] { return Status(RunOperation(OperationId::WriteLanguageSetting, {std::to_wstring(index)})); });
}

INSTUTIL_INNO_EXPORT CreateOpenAccessDirectory(const wchar_t* path) {
  return Guarded([&] { return Status(RunOperation(OperationId::CreateOpenAccessDirectory, {Text(path)})); });
}

INSTUTIL_INNO_EXPORT ClassifyWindowsVersion(wchar_t* buffer, int size) {
  return Guarded([&] { return CopyOut(RunOperation(OperationId::ClassifyWindowsVersion, {}), buffer, size); });
}

INSTUTIL_INNO_EXPORT IsProcessor64Bit() {
  return Guarded([] { return Number(RunOperation(OperationId::IsProcessor64Bit, {})); });
}

INSTUTIL_INNO_EXPORT GetServicePackText(wchar_t* buffer, int size) {
  return Guarded([&] { return CopyOut(RunOperation(OperationId::GetServicePackText, {}), buffer, size); });
}

// The counts go to the three out-parameters (Pascal Script's var Integers), each 0 where the name
// was refused; the result is the status.
INSTUTIL_INNO_EXPORT CloseProcessesByName(const wchar_t* name, int timeoutMs, int* closed, int* ended, int* failed) {
  return Guarded([&] {
    const Outcome outcome = RunOperation(OperationId::CloseProcessesByName, {Text(name), std::to_wstring(timeoutMs)});
    // The counts lead the text wherever the call got as far as the processes.
    unsigned int counts[3] = {0, 0, 0};
    if (swscanf(outcome.text.c_str(), L"closed=%u ended=%u failed=%u", &counts[0], &counts[1], &counts[2]) != 3) {
      counts[0] = counts[1] = counts[2] = 0;
    }
    int* out[3] = {closed, ended, failed};
    for (int i = 0; i < 3; ++i) {
      if (out[i] != nullptr) *out[i] = static_cast<int>(counts[i]);
    }
    return Status(outcome);
  });
}

INSTUTIL_INNO_EXPORT CountProcessesByName(const wchar_t* name) {
  return Guarded([&] { return Number(RunOperation(OperationId::CountProcessesByName, {Text(name)})); });
}
// Receives each line the program reports, as it arrives: its characters (not zero-terminated for
// the receiver's sake: the count says where it ends) and their count. Inno Setup's CreateCallback
// makes one of a script's procedures; its String parameters cannot take a C string, so the
// include copies the characters itself.
using InnoLineCallback = void(__stdcall*)(const wchar_t* line, int length);

// RunProgram: the program's exit code, or the failing HRESULT (negative); a timeout of 0 or less
// waits the operation's default.
INSTUTIL_INNO_EXPORT RunProgram(const wchar_t* path, int timeout, InnoLineCallback callback) {
  return Guarded([&] {
    const DWORD limit = timeout > 0 ? static_cast<DWORD>(timeout) : instutil_plugins::kProgramTimeout;
    return Number(instutil_plugins::Run(instutil_plugins::OperationOf(OperationId::RunProgram), {Text(path)}, limit,
                                        [&](const std::wstring& line) {
                                          if (callback != nullptr) callback(line.c_str(), static_cast<int>(line.size()));
                                        }));
  });
}

INSTUTIL_INNO_EXPORT AddToEnvironmentList(const wchar_t* name, const wchar_t* entry, const wchar_t* position,
                                          const wchar_t* scope) {
  return Guarded([&] {
    return Status(RunOperation(OperationId::AddToEnvironmentList, {Text(name), Text(entry), Text(position), Text(scope)}));
  });
}

INSTUTIL_INNO_EXPORT RemoveFromEnvironmentList(const wchar_t* name, const wchar_t* entry, const wchar_t* scope) {
  return Guarded([&] {
    return Status(RunOperation(OperationId::RemoveFromEnvironmentList, {Text(name), Text(entry), Text(scope)}));
  });
}

INSTUTIL_INNO_EXPORT DeleteEnvironmentVariableIfValue(const wchar_t* name, const wchar_t* value, const wchar_t* scope) {
  return Guarded([&] {
    return Status(RunOperation(OperationId::DeleteEnvironmentVariableIfValue, {Text(name), Text(value), Text(scope)}));
  });
}

INSTUTIL_INNO_EXPORT ReadRegistryValue(const wchar_t* root, const wchar_t* subkey, const wchar_t* valueName,
                                       const wchar_t* view, int expand, wchar_t* buffer, int size) {
  return Guarded([&] {
    return CopyOut(RunOperation(OperationId::ReadRegistryValue,
                                {Text(root), Text(subkey), Text(valueName), Text(view), std::to_wstring(expand)}),
                   buffer, size);
  });
}
