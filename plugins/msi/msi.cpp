// Windows Installer custom actions: one entry per operation, named after it. Deferred, an entry
// takes its arguments from CustomActionData ("Name=X;Type=REG_SZ;Scope=machine;Value=...", keys
// as the operation names them, its open argument last); immediate, from the properties
// INSTUTIL_<KEY> (INSTUTIL_NAME, INSTUTIL_SCOPE ...), and it sets INSTUTIL_RESULT to its result
// (where what it reads is missing, it unsets that, sets INSTUTIL_MISSING to 1, and succeeds). An
// operation that runs a program also takes a time limit ("Timeout=<ms>;" first in the data, or
// INSTUTIL_TIMEOUT).
// An operation that changes the machine runs deferred only, and first records what was there,
// which its rollback entry <operation>Rollback (given the same CustomActionData) puts back;
// DiscardRollbackRecords, a commit action given the product code, drops the records. Its entry
// <operation>Schedule, immediate, takes the arguments from the properties and schedules the
// rollback, the action and the commit with one CustomActionData. A change of the account's own
// (a user-scope variable, the user's language file) refuses to run as the system account for
// another user. BroadcastEnvironmentChange tells the user's desktop that the environment changed.
// Every entry writes one line to the installer's log (one that runs a program, a line for each
// line the program reports too); a missing or refused argument fails the action with a line that
// names it. A rollback entry never fails: the installer would stop the rest of the
// rollback.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "holders.h"
#include "locations.h"
#include "operations.h"

namespace {

using instutil_plugins::Arguments;
using instutil_plugins::Operation;
using instutil_plugins::OperationId;
using instutil_plugins::Outcome;
using instutil_detail::HandleRef;
using instutil_detail::KeyRef;

// The installer's functions, from the msi.dll already loaded in the custom-action host: the
// DLL imports nothing a DLL planted beside it could stand in for.
struct Installer {
  decltype(&MsiGetPropertyW) getProperty = nullptr;
  decltype(&MsiSetPropertyW) setProperty = nullptr;
  decltype(&MsiGetMode) getMode = nullptr;
  decltype(&MsiDoActionW) doAction = nullptr;
  decltype(&MsiCreateRecord) createRecord = nullptr;
  decltype(&MsiRecordSetStringW) setString = nullptr;
  decltype(&MsiProcessMessage) processMessage = nullptr;
  decltype(&MsiCloseHandle) closeHandle = nullptr;

  bool Load() {
    HMODULE msi = GetModuleHandleW(L"msi.dll");
    if (msi == nullptr) return false;
    return Resolve(msi, "MsiGetPropertyW", &getProperty) && Resolve(msi, "MsiSetPropertyW", &setProperty) &&
           Resolve(msi, "MsiGetMode", &getMode) && Resolve(msi, "MsiDoActionW", &doAction) &&
           Resolve(msi, "MsiCreateRecord", &createRecord) &&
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

  // In the installation script: a deferred action, or a rollback or commit action (which take
  // CustomActionData too, and for which MSIRUNMODE_SCHEDULED is false).
  bool Deferred() const {
    return installer_.getMode(handle_, MSIRUNMODE_SCHEDULED) != FALSE ||
           installer_.getMode(handle_, MSIRUNMODE_ROLLBACK) != FALSE ||
           installer_.getMode(handle_, MSIRUNMODE_COMMIT) != FALSE;
  }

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

  UINT SetProperty(const wchar_t* name, const std::wstring& value) const {
    return installer_.setProperty(handle_, name, value.c_str());
  }

  // Runs the action of that name now; a deferred one, called from an immediate action inside
  // the installation script, is written into the script with the data its CustomActionData
  // property holds at this call.
  UINT DoAction(const std::wstring& name) const { return installer_.doAction(handle_, name.c_str()); }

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

// The index of the operation's argument of that key; the number of its arguments for none.
size_t ArgumentIndex(const Operation& operation, const std::wstring& key) {
  size_t index = 0;
  while (index < operation.arguments.size() && key != operation.arguments[index]) ++index;
  return index;
}

// The arguments in CustomActionData: entries "Key=value" separated by ";", keys as the operation
// names them, in any order. A value ends at the next ";", but that of the operation's open
// argument (Value, Name, Path ...) takes the rest of the text: written last, it may hold any text,
// ";" and "=" included. Written before other keys (the order of earlier releases), it ends where
// the text's last entries give exactly the keys still missing. Returns false, naming the key, for
// a key given twice or one the operation does not take, and for a key it takes that is missing.
bool ParseActionData(const std::wstring& data, const Operation& operation, Arguments* arguments,
                     std::wstring* problem) {
  const size_t count = operation.arguments.size();
  std::vector<bool> given(count, false);
  size_t missing = count;
  arguments->assign(count, L"");
  // Takes an entry's value for its key; false for a key that is not the operation's or is given.
  const auto take = [&](const std::wstring& entry, size_t* index) {
    const size_t equals = entry.find(L'=');
    *index = equals == std::wstring::npos ? count : ArgumentIndex(operation, entry.substr(0, equals));
    if (*index == count || given[*index]) return false;
    given[*index] = true;
    --missing;
    (*arguments)[*index] = entry.substr(equals + 1);
    return true;
  };
  for (size_t at = 0; at < data.size();) {
    const size_t begin = at;
    const size_t end = std::min(data.find(L';', begin), data.size());
    const std::wstring entry = data.substr(begin, end - begin);
    at = end + 1;
    if (entry.empty()) continue;
    size_t index = count;
    if (!take(entry, &index)) {
      const std::wstring key = entry.substr(0, entry.find(L'='));
      *problem = L"CustomActionData: '" + key + (index == count ? L"' is not a key of this action" : L"' given twice");
      return false;
    }
    if (index != operation.openArgument) continue;
    std::wstring rest = data.substr(begin + entry.find(L'=') + 1);
    for (size_t last = rest.rfind(L';'); missing > 0 && last != std::wstring::npos; last = rest.rfind(L';')) {
      size_t tailIndex = count;
      if (!take(rest.substr(last + 1), &tailIndex)) break;
      rest.resize(last);
    }
    (*arguments)[index] = rest;
    break;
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

// The records of what changing actions found: one key per product, in the registry of the
// account the actions run as (a rollback and its action run as the same one). The key and the
// one above it are volatile, so that what a package without the commit action leaves goes when
// the account's session ends. They lie directly below Software, which always exists, and not
// below the vendor's key: every key below a volatile one must be volatile, so a volatile
// HKCU\Software\ORBEX that the library made would refuse the product's own lasting keys, and one
// it made lasting would stay.
const wchar_t kRecords[] = L"Software\\ORBEX instutil rollback records";

// Empty when the product code is unknown: no record is then written, read or dropped.
std::wstring ProductRecordsKey(const std::wstring& productCode) {
  return productCode.empty() ? L"" : std::wstring(kRecords) + L"\\" + productCode;
}

// One record, the value of one executed action, named by its number in the order the actions
// ran: the operation's name and the action's CustomActionData (each a character count, 4 bytes,
// and its UTF-16 characters), then what the operation's capture gave.
struct Record {
  std::wstring operation;
  std::wstring data;
  std::vector<BYTE> captured;
};

void AppendText(std::vector<BYTE>* bytes, const std::wstring& text) {
  const DWORD length = static_cast<DWORD>(text.size());
  const BYTE* begin = reinterpret_cast<const BYTE*>(&length);
  bytes->insert(bytes->end(), begin, begin + sizeof(length));
  begin = reinterpret_cast<const BYTE*>(text.data());
  bytes->insert(bytes->end(), begin, begin + text.size() * sizeof(wchar_t));
}

bool ReadText(const std::vector<BYTE>& bytes, size_t* at, std::wstring* text) {
  DWORD length = 0;
  if (bytes.size() - *at < sizeof(length)) return false;
  memcpy(&length, bytes.data() + *at, sizeof(length));
  *at += sizeof(length);
  if ((bytes.size() - *at) / sizeof(wchar_t) < length) return false;
  text->resize(length);
  memcpy(&(*text)[0], bytes.data() + *at, length * sizeof(wchar_t));
  *at += length * sizeof(wchar_t);
  return true;
}

bool ReadRecord(const std::vector<BYTE>& bytes, Record* record) {
  size_t at = 0;
  if (!ReadText(bytes, &at, &record->operation) || !ReadText(bytes, &at, &record->data)) return false;
  record->captured.assign(bytes.begin() + at, bytes.end());
  return true;
}

// The key's values: each record's number (0 for a name that is none) and bytes.
std::vector<std::pair<unsigned long, std::vector<BYTE>>> ReadRecords(HKEY key) {
  std::vector<std::pair<unsigned long, std::vector<BYTE>>> records;
  DWORD count = 0, longestName = 0, largestData = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName, &largestData,
                       nullptr, nullptr) != ERROR_SUCCESS) {
    return records;
  }
  for (DWORD index = 0; index < count; ++index) {
    std::wstring name(longestName + 1, L'\0');
    std::vector<BYTE> bytes(largestData);
    DWORD nameLength = longestName + 1, size = largestData;
    if (RegEnumValueW(key, index, &name[0], &nameLength, nullptr, nullptr, bytes.data(), &size) != ERROR_SUCCESS) {
      continue;
    }
    bytes.resize(size);
    records.emplace_back(wcstoul(name.c_str(), nullptr, 10), std::move(bytes));
  }
  return records;
}

std::wstring RecordName(unsigned long number) {
  wchar_t name[16];
  swprintf(name, 16, L"%010lu", number);
  return name;
}

// Deletes the key when it holds neither values nor subkeys.
void DeleteKeyIfEmpty(const std::wstring& path) {
  DWORD subkeys = 1, values = 1;
  {
    KeyRef key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) return;
    RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
  }
  if (subkeys == 0 && values == 0) RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

// Removes the product's records key when its last record went, and the records' key above it when
// no other product's is left in it.
void DropEmptyRecordKeys(const std::wstring& path) {
  DeleteKeyIfEmpty(path);
  DeleteKeyIfEmpty(kRecords);
}

// Adds the record after the product's newest.
bool WriteRecord(const Session& session, const Record& record) {
  const std::wstring productCode = session.Property(L"ProductCode");
  KeyRef records, product;
  if (productCode.empty() ||
      RegCreateKeyExW(HKEY_CURRENT_USER, kRecords, 0, nullptr, REG_OPTION_VOLATILE, KEY_CREATE_SUB_KEY, nullptr,
                      records.out(), nullptr) != ERROR_SUCCESS ||
      RegCreateKeyExW(records.get(), productCode.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, product.out(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  unsigned long newest = 0;
  for (const auto& [number, bytes] : ReadRecords(product.get())) newest = std::max(newest, number);
  std::vector<BYTE> bytes;
  AppendText(&bytes, record.operation);
  AppendText(&bytes, record.data);
  bytes.insert(bytes.end(), record.captured.begin(), record.captured.end());
  return RegSetValueExW(product.get(), RecordName(newest + 1).c_str(), 0, REG_BINARY, bytes.data(),
                        static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

// Takes the product's newest record of the operation with this CustomActionData out of the
// registry: that of the latest action with the same data, which the rollback script, run from its
// end, undoes first. False when there is none: the action did not run, or refused its data before
// it changed anything (such data never leave a record).
bool TakeNewestRecord(const Session& session, Record* record) {
  const std::wstring path = ProductRecordsKey(session.Property(L"ProductCode"));
  unsigned long newest = 0;
  {
    KeyRef key;
    if (path.empty() || RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.out()) !=
                            ERROR_SUCCESS) {
      return false;
    }
    for (const auto& [number, bytes] : ReadRecords(key.get())) {
      Record found;
      if (number > newest && ReadRecord(bytes, &found) && found.operation == record->operation &&
          found.data == record->data) {
        newest = number;
        record->captured = std::move(found.captured);
      }
    }
    if (newest != 0) RegDeleteValueW(key.get(), RecordName(newest).c_str());
  }
  DropEmptyRecordKeys(path);
  return newest != 0;
}

std::wstring Wide(const char* text) {
  std::wstring wide;
  for (; *text != '\0'; ++text) wide += static_cast<wchar_t>(*text);
  return wide;
}

UINT Finish(const Session& session, const std::wstring& entry, const std::wstring& what, bool failed) {
  session.Log(L"instutil " + entry + L": " + what);
  return failed ? ERROR_INSTALL_FAILURE : ERROR_SUCCESS;
}

UINT Finish(const Session& session, const Operation& operation, const std::wstring& what, bool failed) {
  return Finish(session, Wide(operation.name), what, failed);
}

// Runs an entry's body in the session of its handle: with the installer's functions found (else
// the entry ends with `cannotRun`), and an allocation that fails turned into a log line
// ("instutil <name>: <outOfMemory>") and `cannotRun`, so that no exception reaches the installer.
template <typename Body>
UINT InSession(MSIHANDLE handle, const char* name, const wchar_t* outOfMemory, UINT cannotRun, Body body) {
  Installer installer;
  if (!installer.Load()) return cannotRun;
  const Session session(installer, handle);
  try {
    return body(session);
  } catch (...) {
    session.Log(L"instutil " + Wide(name) + L": " + outOfMemory);
    return cannotRun;
  }
}

// A program's time limit: deferred, the data's first entry when it is "Timeout=<ms>", which is
// then taken out of the data; immediate, the property INSTUTIL_TIMEOUT; two minutes without
// either. False, naming it, for a limit that is not 1 to 86400000 milliseconds.
bool TakeTimeout(const Session& session, bool deferred, std::wstring* data, DWORD* timeout, std::wstring* problem) {
  constexpr wchar_t kKey[] = L"Timeout=";
  constexpr size_t kKeyLength = sizeof(kKey) / sizeof(kKey[0]) - 1;
  *timeout = instutil_plugins::kProgramTimeout;
  std::wstring text;
  if (deferred) {
    if (data->compare(0, kKeyLength, kKey) != 0) return true;
    const size_t end = std::min(data->find(L';'), data->size());
    text = data->substr(kKeyLength, end - kKeyLength);
    data->erase(0, std::min(end + 1, data->size()));
  } else {
    text = session.Property(L"INSTUTIL_TIMEOUT");
    if (text.empty()) return true;
  }
  if (instutil_plugins::ParseMilliseconds(text, 1, instutil_plugins::kLongestProgramRun, timeout)) return true;
  *problem = std::wstring(deferred ? L"CustomActionData: Timeout" : L"INSTUTIL_TIMEOUT") + L": " +
             instutil_plugins::NotMilliseconds(text, 1, instutil_plugins::kLongestProgramRun);
  return false;
}

// The account the action runs as, its thread's token's user (the process's where the thread
// impersonates no one), in `user`'s bytes; false when no token could be read.
bool AccountOfThisAction(std::vector<BYTE>* user) {
  HandleRef token;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.out()) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) {
    return false;
  }
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  user->resize(size);
  return size != 0 && GetTokenInformation(token.get(), TokenUser, user->data(), size, &size);
}

// Why a deferred action must not change what it would change with these arguments: an action not
// impersonated in an elevated install runs as LocalSystem, whose registry and profile are not the
// installing user's (UserSID, which a deferred action may read). Empty where it may run; an
// account that cannot be read is not taken for the system's.
std::wstring RunsAsTheSystemAccount(const Session& session, const Operation& operation, const Arguments& arguments) {
  std::vector<BYTE> user;
  if (!AccountOfThisAction(&user)) return L"";
  const wchar_t* change = instutil_plugins::ChangesTheSystemAccountsInstead(
      operation, arguments, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, session.Property(L"UserSID"));
  if (change == nullptr) return L"";
  return std::wstring(change) + L", and this action runs as the system account (LocalSystem: not impersonated, in "
                                L"an elevated install), not as the installing user: use Instutil" +
         Wide(operation.name) + L"Schedule or Instutil" + Wide(operation.name) +
         L"AsUser with its rollback, which run as the user";
}

UINT RunAction(MSIHANDLE handle, OperationId id) {
  const Operation& operation = instutil_plugins::OperationOf(id);
  return InSession(
      handle, operation.name, L"failed: out of memory", ERROR_INSTALL_FAILURE, [&](const Session& session) {
        const bool deferred = session.Deferred();
        if (operation.changesMachine && !deferred) {
          return Finish(session, operation, L"refused: it changes the machine, so it runs deferred (with its rollback)",
                        true);
        }
        Arguments arguments;
        std::wstring problem;
        std::wstring data = deferred ? session.Property(L"CustomActionData") : L"";
        DWORD timeout = instutil_plugins::kProgramTimeout;
        if (operation.runProgram != nullptr && !TakeTimeout(session, deferred, &data, &timeout, &problem)) {
          return Finish(session, operation, L"refused: " + problem, true);
        }
        if (deferred ? !ParseActionData(data, operation, &arguments, &problem)
                     : !ReadProperties(session, operation, &arguments, &problem)) {
          return Finish(session, operation, L"refused: " + problem, true);
        }
        // A query whose arguments make it change the machine would have no rollback.
        const wchar_t* change =
            operation.changesMachineWith != nullptr ? operation.changesMachineWith(arguments) : nullptr;
        if (change != nullptr) {
          return Finish(session, operation, std::wstring(L"refused: ") + change + L", which a query cannot undo", true);
        }
        const std::wstring systemAccount =
            operation.changesMachine ? RunsAsTheSystemAccount(session, operation, arguments) : L"";
        if (!systemAccount.empty()) return Finish(session, operation, L"refused: " + systemAccount, true);
        if (operation.changesMachine &&
            !WriteRecord(session, {Wide(operation.name), data, operation.capture(arguments)})) {
          return Finish(session, operation, L"refused: what is there now could not be recorded for a rollback", true);
        }
        // A program's lines go to the log as they come, each as the action's own line.
        const Outcome outcome = instutil_plugins::Run(operation, arguments, timeout,
                                                      [&](const std::wstring& line) {
                                                        session.Log(L"instutil " + Wide(operation.name) + L": " + line);
                                                      });
        // What was asked for is not there: no result, and INSTUTIL_MISSING, by which the package
        // tells it from an empty one (a property cannot hold the empty string).
        if (!deferred) session.SetProperty(L"INSTUTIL_MISSING", outcome.missing ? L"1" : L"");
        if (outcome.missing) {
          if (!deferred) session.SetProperty(L"INSTUTIL_RESULT", L"");
          return Finish(session, operation, outcome.text + L": INSTUTIL_RESULT left unset", false);
        }
        if (!deferred && !outcome.failed()) session.SetProperty(L"INSTUTIL_RESULT", outcome.text);
        return Finish(session, operation, outcome.failed() ? L"failed: " + outcome.text : outcome.text,
                      outcome.failed());
      });
}

// Puts back what the newest action with the same CustomActionData recorded. It logs what it could
// not undo and ends with success all the same: a rollback action that fails stops the rest of the
// rollback, and the earlier actions would stay.
UINT RunRollback(MSIHANDLE handle, OperationId id) {
  const Operation& operation = instutil_plugins::OperationOf(id);
  return InSession(
      handle, operation.name, L"rollback incomplete: out of memory", ERROR_SUCCESS, [&](const Session& session) {
        Arguments arguments;
        std::wstring problem;
        Record record{Wide(operation.name), session.Property(L"CustomActionData"), {}};
        if (!ParseActionData(record.data, operation, &arguments, &problem)) {
          return Finish(session, operation,
                        L"rollback: nothing to undo: the action refused its data (" + problem + L")", false);
        }
        // Its action refused before it recorded anything; the system account's records are not looked at.
        if (!RunsAsTheSystemAccount(session, operation, arguments).empty()) {
          return Finish(session, operation,
                        L"rollback: nothing to undo: the action refused to run as the system account", false);
        }
        if (!TakeNewestRecord(session, &record)) {
          return Finish(session, operation, L"rollback: nothing recorded, so the action changed nothing", false);
        }
        const Outcome outcome = operation.restore(arguments, record.captured);
        return Finish(session, operation, (outcome.failed() ? L"rollback incomplete: " : L"rollback: ") + outcome.text,
                      false);
      });
}

// The CustomActionData of the operation's deferred action for these arguments: "Key=value" for
// each, separated by ";", the open argument's last, where its value takes the rest of the text
// whatever it holds. False, naming the property, for another argument's value that holds ";",
// which would end it there.
bool EncodeActionData(const Operation& operation, const Arguments& arguments, std::wstring* data,
                      std::wstring* problem) {
  std::wstring open;
  for (size_t index = 0; index < arguments.size(); ++index) {
    const std::wstring entry = operation.arguments[index] + (L"=" + arguments[index]);
    if (index == operation.openArgument) {
      open = entry;
    } else if (arguments[index].find(L';') != std::wstring::npos) {
      *problem = PropertyName(operation.arguments[index]) + L": '" + arguments[index] +
                 L"' holds ';', which would end it in the deferred action's data";
      return false;
    } else {
      *data += entry + L";";
    }
  }
  *data += open;
  return true;
}

// An immediate action inside the installation script that writes the operation's change into
// the script, as WiX's own custom actions schedule theirs: from the properties INSTUTIL_<KEY> it
// makes the CustomActionData once and gives it to the rollback action and then the action (the
// .wxi's Instutil<operation>Rollback and Instutil<operation>, or their AsUser forms, impersonated,
// where the arguments change the installing user's own), each run by MsiDoAction, and the product
// code to the commit action of the same account that drops the rollback's records.
UINT RunSchedule(MSIHANDLE handle, OperationId id) {
  const Operation& operation = instutil_plugins::OperationOf(id);
  const std::string name = std::string(operation.name) + "Schedule";
  const std::wstring entry = Wide(name.c_str());
  return InSession(handle, name.c_str(), L"failed: out of memory", ERROR_INSTALL_FAILURE, [&](const Session& session) {
    if (session.Deferred()) {
      return Finish(session, entry,
                    L"refused: it runs immediate, inside the script, and schedules the deferred actions", true);
    }
    Arguments arguments;
    std::wstring problem, data;
    if (!ReadProperties(session, operation, &arguments, &problem) ||
        !EncodeActionData(operation, arguments, &data, &problem)) {
      return Finish(session, entry, L"refused: " + problem, true);
    }
    const bool asUser = operation.changesAccountWith != nullptr && operation.changesAccountWith(arguments) != nullptr;
    const std::wstring action = L"Instutil" + Wide(operation.name) + (asUser ? L"AsUser" : L"");
    const std::wstring commit = std::wstring(L"InstutilDiscardRollbackRecords") + (asUser ? L"AsUser" : L"");
    const std::pair<std::wstring, std::wstring> steps[] = {
        {action + L"Rollback", data}, {action, data}, {commit, session.Property(L"ProductCode")}};
    for (const auto& [step, value] : steps) {
      UINT result = session.SetProperty(step.c_str(), value);
      if (result == ERROR_SUCCESS) result = session.DoAction(step);
      if (result != ERROR_SUCCESS) {
        return Finish(session, entry,
                      L"failed: " + step + L" was not scheduled (error " + std::to_wstring(result) + L")", true);
      }
    }
    return Finish(session, entry, L"scheduled " + action + L"Rollback, " + action + L" and " + commit, false);
  });
}

}  // namespace

#define INSTUTIL_MSI_QUERY(name)                                           \
  extern "C" __declspec(dllexport) UINT __stdcall name(MSIHANDLE handle) { \
    return RunAction(handle, OperationId::name);                           \
  }
#define INSTUTIL_MSI_CHANGE(name)                                                    \
  INSTUTIL_MSI_QUERY(name)                                                           \
  extern "C" __declspec(dllexport) UINT __stdcall name##Rollback(MSIHANDLE handle) { \
    return RunRollback(handle, OperationId::name);                                   \
  }                                                                                  \
  extern "C" __declspec(dllexport) UINT __stdcall name##Schedule(MSIHANDLE handle) { \
    return RunSchedule(handle, OperationId::name);                                   \
  }
// A program runs immediate or deferred, and has no rollback.
#define INSTUTIL_MSI_PROGRAM(name) INSTUTIL_MSI_QUERY(name)
#define INSTUTIL_MSI_ENTRIES(name, kind) INSTUTIL_MSI_##kind(name)
INSTUTIL_OPERATIONS(INSTUTIL_MSI_ENTRIES)
#undef INSTUTIL_MSI_ENTRIES

// A commit action: the install went through, so the records its rollbacks would have used go. A
// commit action cannot read ProductCode: its CustomActionData carries it (the include's
// InstutilDiscardRollbackRecordsData sets it to [ProductCode]).
extern "C" __declspec(dllexport) UINT __stdcall DiscardRollbackRecords(MSIHANDLE handle) {
  return InSession(
      handle, "DiscardRollbackRecords", L"failed: out of memory", ERROR_SUCCESS, [](const Session& session) {
        const std::wstring productCode = session.Property(L"CustomActionData");
        // A product code never holds a backslash: with one, the data would name another key.
        const std::wstring key =
            productCode.find(L'\\') == std::wstring::npos ? ProductRecordsKey(productCode) : L"";
        if (key.empty()) {
          session.Log(L"instutil DiscardRollbackRecords: failed: CustomActionData holds no product code");
          return static_cast<UINT>(ERROR_SUCCESS);
        }
        const LSTATUS status = RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
        DropEmptyRecordKeys(key);
        session.Log(L"instutil DiscardRollbackRecords: " +
                    std::wstring(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? L"done" : L"failed"));
        return static_cast<UINT>(ERROR_SUCCESS);
      });
}

// Tells the programs of the desktop it runs on that the persistent environment changed
// (WM_SETTINGCHANGE "Environment"), so that those started from them afterwards get the new
// values. Scheduled immediate after InstallFinalize, or deferred and impersonated, it runs in the
// installing user's session: the deferred changes, run as the system account in session 0, reach
// no user's desktop with their own broadcast.
extern "C" __declspec(dllexport) UINT __stdcall BroadcastEnvironmentChange(MSIHANDLE handle) {
  return InSession(handle, "BroadcastEnvironmentChange", L"failed: out of memory", ERROR_SUCCESS,
                   [](const Session& session) {
                     instutil_detail::BroadcastEnvironmentChange();
                     session.Log(L"instutil BroadcastEnvironmentChange: sent");
                     return static_cast<UINT>(ERROR_SUCCESS);
                   });
}
