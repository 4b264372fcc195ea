// Windows Installer custom actions: one entry per operation, named after it. Deferred, an entry
// takes its arguments from CustomActionData ("Name=value;Scope=machine", keys as the operation
// names them); immediate, from the properties INSTUTIL_<KEY> (INSTUTIL_NAME, INSTUTIL_SCOPE ...),
// and it sets INSTUTIL_RESULT to its result. An operation that changes the machine runs deferred
// only, and first records what was there, which its rollback entry <operation>Rollback (given the
// same CustomActionData) puts back; DiscardRollbackRecords, a commit action, drops the records.
// Every entry writes one line to the installer's log; a missing or refused argument fails the
// action with a line that names it.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cwctype>

#include "operations.h"

namespace {

using instutil_plugins::Arguments;
using instutil_plugins::Operation;
using instutil_plugins::Outcome;

// The installer's functions, from the msi.dll already loaded in the custom-action host: the
// DLL imports nothing a DLL planted beside it could stand in for.
struct Installer {
  decltype(&MsiGetPropertyW) getProperty = nullptr;
  decltype(&MsiSetPropertyW) setProperty = nullptr;
  decltype(&MsiGetMode) getMode = nullptr;
  decltype(&MsiCreateRecord) createRecord = nullptr;
  decltype(&MsiRecordSetStringW) setString = nullptr;
  decltype(&MsiProcessMessage) processMessage = nullptr;
  decltype(&MsiCloseHandle) closeHandle = nullptr;

  bool Load() {
    HMODULE msi = GetModuleHandleW(L"msi.dll");
    if (msi == nullptr) return false;
    return Resolve(msi, "MsiGetPropertyW", &getProperty) && Resolve(msi, "MsiSetPropertyW", &setProperty) &&
           Resolve(msi, "MsiGetMode", &getMode) && Resolve(msi, "MsiCreateRecord", &createRecord) &&
           Resolve(msi, "MsiRecordSetStringW", &setString) && Resolve(msi, "MsiProcessMessage", &processMessage) &&
           Resolve(msi, "MsiCloseHandle", &closeHandle);
  }

  template <typename Function>
  static bool Resolve(HMODULE module, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *function != nullptr;
  }
};

class Session {
 public:
  Session(const Installer& installer, MSIHANDLE handle) : installer_(installer), handle_(handle) {}

  bool Deferred() const { return installer_.getMode(handle_, MSIRUNMODE_SCHEDULED) != FALSE; }
  bool Rollback() const { return installer_.getMode(handle_, MSIRUNMODE_ROLLBACK) != FALSE; }

  std::wstring Property(const wchar_t* name) const {
    wchar_t empty[1] = L"";
    DWORD size = 0;
    if (installer_.getProperty(handle_, name, empty, &size) != ERROR_MORE_DATA) return L"";
    std::wstring value(size + 1, L'\0');
    size += 1;
    if (installer_.getProperty(handle_, name, &value[0], &size) != ERROR_SUCCESS) return L"";
    value.resize(size);
    return value;
  }

  void SetProperty(const wchar_t* name, const std::wstring& value) const {
    installer_.setProperty(handle_, name, value.c_str());
  }

  // One line in the log, taken as it is (a template "[1]", so that brackets in it stay text).
  void Log(const std::wstring& line) const {
    MSIHANDLE record = installer_.createRecord(1);
    if (record == 0) return;
    installer_.setString(record, 0, L"[1]");
    installer_.setString(record, 1, line.c_str());
    installer_.processMessage(handle_, INSTALLMESSAGE_INFO, record);
    installer_.closeHandle(record);
  }

 private:
  const Installer& installer_;
  MSIHANDLE handle_;
};

// The argument of each key in CustomActionData. An entry ends at the next ";" that a key and
// "=" follow, so that a value may hold semicolons (a search path) as long as none is followed by
// letters and "=". Returns false, naming the key, for a key given twice or one the operation
// does not take, and for a key it takes that is missing.
bool ParseActionData(const std::wstring& data, const Operation& operation, Arguments* arguments,
                     std::wstring* problem) {
  const size_t count = operation.arguments.size();
  std::vector<bool> given(count, false);
  arguments->assign(count, L"");
  size_t at = 0;
  while (at < data.size()) {
    size_t end = at;
    for (;; ++end) {
      end = data.find(L';', end);
      if (end == std::wstring::npos) break;
      size_t letters = end + 1;
      while (letters < data.size() && iswalpha(data[letters])) ++letters;
      if (letters > end + 1 && letters < data.size() && data[letters] == L'=') break;
    }
    const std::wstring entry = data.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    at = end == std::wstring::npos ? data.size() : end + 1;
    if (entry.empty()) continue;
    const size_t equals = entry.find(L'=');
    const std::wstring key = entry.substr(0, equals);
    size_t index = 0;
    while (index < count && key != operation.arguments[index]) ++index;
    if (equals == std::wstring::npos || index == count || given[index]) {
      *problem = L"CustomActionData: '" + key + (index == count || equals == std::wstring::npos
                                                     ? L"' is not a key of this action"
                                                     : L"' given twice");
      return false;
    }
    given[index] = true;
    (*arguments)[index] = entry.substr(equals + 1);
  }
  for (size_t index = 0; index < count; ++index) {
    if (!given[index]) {
      *problem = std::wstring(L"CustomActionData: ") + operation.arguments[index] + L" missing";
      return false;
    }
  }
  return true;
}

std::wstring PropertyName(const wchar_t* argument) {
  std::wstring name = L"INSTUTIL_";
  for (const wchar_t* c = argument; *c != L'\0'; ++c) name += static_cast<wchar_t>(towupper(*c));
  return name;
}

// The arguments from the properties INSTUTIL_<KEY>; an empty property counts as missing.
bool ReadProperties(const Session& session, const Operation& operation, Arguments* arguments,
                    std::wstring* problem) {
  for (const wchar_t* argument : operation.arguments) {
    arguments->push_back(session.Property(PropertyName(argument).c_str()));
    if (arguments->back().empty()) {
      *problem = PropertyName(argument) + L" missing";
      return false;
    }
  }
  return true;
}

// The records of what changing actions found, per product, in the registry of the account the
// actions run as; a rollback and its action run as the same account.
const wchar_t kRecords[] = L"Software\\ORBEX\\instutil\\Rollback\\";

// Empty when the product code is unknown: no record is then written, read or dropped.
std::wstring RecordKey(const Session& session) {
  const std::wstring product = session.Property(L"ProductCode");
  return product.empty() ? L"" : kRecords + product;
}

std::wstring RecordName(const Operation& operation, const std::wstring& data) {
  std::wstring name;
  for (const char* c = operation.name; *c != '\0'; ++c) name += static_cast<wchar_t>(*c);
  return name + L"|" + data;
}

// Deletes the key when it holds neither values nor subkeys; true when it went.
bool DeleteKeyIfEmpty(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD subkeys = 1, values = 1;
  const bool empty = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                      nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                     subkeys == 0 && values == 0;
  RegCloseKey(key);
  return empty && RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str()) == ERROR_SUCCESS;
}

// Removes the product's record key when its last record went, and the records' own folders
// above it when nothing else is in them.
void DropEmptyRecordKeys(const std::wstring& path) {
  DeleteKeyIfEmpty(path);
  if (DeleteKeyIfEmpty(L"Software\\ORBEX\\instutil\\Rollback")) DeleteKeyIfEmpty(L"Software\\ORBEX\\instutil");
}

bool WriteRecord(const Session& session, const std::wstring& name, const std::vector<BYTE>& captured) {
  const std::wstring path = RecordKey(session);
  HKEY key = nullptr;
  if (path.empty() || RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const bool written = RegSetValueExW(key, name.c_str(), 0, REG_BINARY, captured.data(),
                                      static_cast<DWORD>(captured.size())) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

// Takes the record out of the registry; false when there is none.
bool TakeRecord(const Session& session, const std::wstring& name, std::vector<BYTE>* captured) {
  const std::wstring path = RecordKey(session);
  HKEY key = nullptr;
  if (path.empty() || RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  DWORD size = 0;
  bool found = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
  if (found) {
    captured->resize(size);
    found = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, captured->data(), &size) == ERROR_SUCCESS;
    RegDeleteValueW(key, name.c_str());
  }
  RegCloseKey(key);
  DropEmptyRecordKeys(path);
  return found;
}

std::wstring Wide(const char* text) {
  std::wstring wide;
  for (; *text != '\0'; ++text) wide += static_cast<wchar_t>(*text);
  return wide;
}

UINT Finish(const Session& session, const Operation& operation, const std::wstring& what, bool failed) {
  session.Log(L"instutil " + Wide(operation.name) + L": " + what);
  return failed ? ERROR_INSTALL_FAILURE : ERROR_SUCCESS;
}

// Runs an entry's body in the session of its handle: with the installer's functions found (else
// the action fails), and an allocation that fails turned into a failed action with a log line
// ("instutil <name>: <outOfMemory>"), so that no exception reaches the installer.
template <typename Body>
UINT InSession(MSIHANDLE handle, const char* name, const wchar_t* outOfMemory, Body body) {
  Installer installer;
  if (!installer.Load()) return ERROR_INSTALL_FAILURE;
  const Session session(installer, handle);
  try {
    return body(session);
  } catch (...) {
    session.Log(L"instutil " + Wide(name) + L": " + outOfMemory);
    return ERROR_INSTALL_FAILURE;
  }
}

UINT RunAction(MSIHANDLE handle, const char* name) {
  return InSession(handle, name, L"failed: out of memory", [name](const Session& session) {
    const Operation& operation = *instutil_plugins::FindOperation(name);
    const bool deferred = session.Deferred();
    if (operation.changesMachine && !deferred) {
      return Finish(session, operation, L"refused: it changes the machine, so it runs deferred (with its rollback)",
                    true);
    }
    Arguments arguments;
    std::wstring problem;
    const std::wstring data = deferred ? session.Property(L"CustomActionData") : L"";
    if (deferred ? !ParseActionData(data, operation, &arguments, &problem)
                 : !ReadProperties(session, operation, &arguments, &problem)) {
      return Finish(session, operation, L"refused: " + problem, true);
    }
    if (operation.changesMachine &&
        !WriteRecord(session, RecordName(operation, data), instutil_plugins::CaptureBefore(operation, arguments))) {
      return Finish(session, operation, L"refused: what is there now could not be recorded for a rollback", true);
    }
    const Outcome outcome = instutil_plugins::Run(operation, arguments);
    if (!deferred && !outcome.failed()) session.SetProperty(L"INSTUTIL_RESULT", outcome.text);
    return Finish(session, operation, outcome.failed() ? L"failed: " + outcome.text : outcome.text, outcome.failed());
  });
}

UINT RunRollback(MSIHANDLE handle, const char* name) {
  return InSession(handle, name, L"rollback failed: out of memory", [name](const Session& session) {
    const Operation& operation = *instutil_plugins::FindOperation(name);
    Arguments arguments;
    std::wstring problem;
    const std::wstring data = session.Property(L"CustomActionData");
    if (!ParseActionData(data, operation, &arguments, &problem)) {
      return Finish(session, operation, L"rollback refused: " + problem, true);
    }
    std::vector<BYTE> captured;
    if (!TakeRecord(session, RecordName(operation, data), &captured)) {
      return Finish(session, operation, L"rollback: nothing recorded, so the action changed nothing", false);
    }
    const Outcome outcome = instutil_plugins::Restore(operation, arguments, captured);
    return Finish(session, operation, L"rollback: " + outcome.text, outcome.failed());
  });
}

}  // namespace

#define INSTUTIL_MSI_ACTION(name) \
  extern "C" __declspec(dllexport) UINT __stdcall name(MSIHANDLE handle) { return RunAction(handle, #name); }
#define INSTUTIL_MSI_CHANGING_ACTION(name)                                                                \
  INSTUTIL_MSI_ACTION(name)                                                                               \
  extern "C" __declspec(dllexport) UINT __stdcall name##Rollback(MSIHANDLE handle) {                      \
    return RunRollback(handle, #name);                                                                    \
  }

INSTUTIL_MSI_ACTION(IsUserAdministrator)
INSTUTIL_MSI_CHANGING_ACTION(SetEnvironmentVariablePersistent)
INSTUTIL_MSI_CHANGING_ACTION(DeleteEnvironmentVariable)
INSTUTIL_MSI_ACTION(ReadRegistryString)
INSTUTIL_MSI_ACTION(TerminateProcessesByName)
INSTUTIL_MSI_ACTION(ResolveLanguageIndex)
INSTUTIL_MSI_ACTION(GetLanguageCode)
INSTUTIL_MSI_ACTION(GetLanguageSetting)
INSTUTIL_MSI_CHANGING_ACTION(WriteLanguageSetting)
INSTUTIL_MSI_CHANGING_ACTION(CreateOpenAccessDirectory)
INSTUTIL_MSI_ACTION(ClassifyWindowsVersion)
INSTUTIL_MSI_ACTION(IsProcessor64Bit)
INSTUTIL_MSI_ACTION(GetServicePackText)

// A commit action: the install went through, so the records its rollbacks would have used go.
extern "C" __declspec(dllexport) UINT __stdcall DiscardRollbackRecords(MSIHANDLE handle) {
  return InSession(handle, "DiscardRollbackRecords", L"failed: out of memory", [](const Session& session) {
    const std::wstring key = RecordKey(session);
    const LSTATUS status = key.empty() ? ERROR_FILE_NOT_FOUND : RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    if (!key.empty()) DropEmptyRecordKeys(key);
    session.Log(L"instutil DiscardRollbackRecords: " +
                std::wstring(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? L"done" : L"failed"));
    return static_cast<UINT>(ERROR_SUCCESS);
  });
}
