// The operations the installer tools call, over the library, with their arguments checked.
#include "operations.h"

#include <instutil/instutil.h>

#include <algorithm>
#include <cwchar>
#include <new>

// Where the library writes, the holders and the path rules (the library's private headers).
#include "internal.h"

namespace instutil_plugins {

namespace {

using instutil_detail::HandleRef;
using instutil_detail::KeyRef;

Outcome Ok(const std::wstring& text) { return Outcome{S_OK, text}; }
Outcome Flag(bool value) { return Ok(value ? L"1" : L"0"); }
Outcome Failed(const std::wstring& message) { return Outcome{E_FAIL, message}; }
bool Equals(const std::wstring& text, const wchar_t* expected) { return text == expected; }

const wchar_t* ScopeName(int scope) { return scope == 0 ? L"user" : L"machine"; }

Outcome FromStatus(HRESULT status, int scope) {
  if (SUCCEEDED(status)) return Ok(L"ok");
  if (status == E_FAIL) {
    return Outcome{status, std::wstring(L"the ") + ScopeName(scope) + L" environment's key did not open"};
  }
  wchar_t text[64];
  swprintf(text, 64, L"failed with 0x%08lX", static_cast<unsigned long>(status));
  return Outcome{status, text};
}

Outcome IsUserAdministratorOperation(const Arguments&) { return Flag(IsUserAdministrator() != 0); }

// Why the text names no environment variable; empty when it names one. A "=" ends a name in a
// process's environment block: a name holding one would be stored whole, and a new process
// would read the text before it as another variable's name.
std::wstring VariableNameProblem(const std::wstring& name) {
  if (name.empty()) return L"empty";
  if (name.find(L'=') != std::wstring::npos) return L"'" + name + L"' holds '=', which ends a variable's name";
  return L"";
}

Outcome SetEnvironmentVariablePersistentOperation(const Arguments& arguments) {
  DWORD type = 0;
  int scope = 0;
  const std::wstring nameProblem = VariableNameProblem(arguments[0]);
  if (!nameProblem.empty()) return Refused(L"Name", nameProblem);
  if (!ParseStringType(arguments[2], &type)) return Refused(L"Type", L"'" + arguments[2] + L"' is neither REG_SZ nor REG_EXPAND_SZ");
  if (!ParseScope(arguments[3], &scope)) return Refused(L"Scope", L"'" + arguments[3] + L"' is neither user nor machine");
  return FromStatus(SetEnvironmentVariablePersistent(arguments[0].c_str(), arguments[1].c_str(), type, scope), scope);
}

// The scopes a script's deletion takes: "user", "machine" (the machine's value alone: the user's
// own value of the name is the user's, and older than the install as often as not) and
// "machine-and-user" (both, as the library's machine-scope deletion does). `withUser` says
// which of the last two.
bool ParseDeletionScope(const std::wstring& text, int* scope, bool* withUser) {
  *withUser = Equals(text, L"machine-and-user");
  if (*withUser) {
    *scope = 1;
    return true;
  }
  return ParseScope(text, scope);
}

Outcome DeleteEnvironmentVariableOperation(const Arguments& arguments) {
  int scope = 0;
  bool withUser = false;
  const std::wstring nameProblem = VariableNameProblem(arguments[0]);
  if (!nameProblem.empty()) return Refused(L"Name", nameProblem);
  if (!ParseDeletionScope(arguments[1], &scope, &withUser)) {
    return Refused(L"Scope", L"'" + arguments[1] + L"' is neither user, machine nor machine-and-user");
  }
  const wchar_t* name = arguments[0].c_str();
  return FromStatus(withUser ? DeleteEnvironmentVariable(name, scope) : DeleteEnvironmentVariableIfValue(name, nullptr, scope),
                    scope);
}

// A change that may find nothing to do: `changed` for S_OK, `unchanged` (S_FALSE) for S_FALSE,
// a value that is no string named, and the other failures as FromStatus gives them.
Outcome FromChange(HRESULT status, int scope, const wchar_t* changed, const wchar_t* unchanged) {
  if (status == S_OK) return Ok(changed);
  if (status == S_FALSE) return Outcome{S_FALSE, unchanged};
  if (status == HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE)) {
    return Outcome{status, L"Name: the variable's value is not a string: left as it is"};
  }
  return FromStatus(status, scope);
}

// Why the text is no entry of a list; empty when it is one.
std::wstring EntryProblem(const std::wstring& entry) {
  if (entry.empty()) return L"empty";
  if (entry.find(L';') != std::wstring::npos) return L"'" + entry + L"' holds ';', which separates the list's entries";
  if (entry == L"\\") return L"'\\' names no folder";
  return L"";
}

// Refuses a name, an entry or a scope that a list operation does not take, naming the argument.
bool RefuseListArguments(const std::wstring& name, const std::wstring& entry, const std::wstring& scopeText,
                         int* scope, Outcome* refusal) {
  const std::wstring nameProblem = VariableNameProblem(name);
  const std::wstring entryProblem = EntryProblem(entry);
  if (!nameProblem.empty()) {
    *refusal = Refused(L"Name", nameProblem);
  } else if (!entryProblem.empty()) {
    *refusal = Refused(L"Entry", entryProblem);
  } else if (!ParseScope(scopeText, scope)) {
    *refusal = Refused(L"Scope", L"'" + scopeText + L"' is neither user nor machine");
  } else {
    return false;
  }
  return true;
}

Outcome AddToEnvironmentListOperation(const Arguments& arguments) {
  int scope = 0;
  int position = 0;
  Outcome refusal;
  if (RefuseListArguments(arguments[0], arguments[1], arguments[3], &scope, &refusal)) return refusal;
  if (!ParsePosition(arguments[2], &position)) {
    return Refused(L"Position", L"'" + arguments[2] + L"' is neither first nor last");
  }
  return FromChange(AddToEnvironmentList(arguments[0].c_str(), arguments[1].c_str(), position, scope), scope,
                    L"added", L"present");
}

Outcome RemoveFromEnvironmentListOperation(const Arguments& arguments) {
  int scope = 0;
  Outcome refusal;
  if (RefuseListArguments(arguments[0], arguments[1], arguments[2], &scope, &refusal)) return refusal;
  return FromChange(RemoveFromEnvironmentList(arguments[0].c_str(), arguments[1].c_str(), scope), scope, L"removed",
                    L"absent");
}

Outcome DeleteEnvironmentVariableIfValueOperation(const Arguments& arguments) {
  int scope = 0;
  const std::wstring nameProblem = VariableNameProblem(arguments[0]);
  if (!nameProblem.empty()) return Refused(L"Name", nameProblem);
  if (!ParseScope(arguments[2], &scope)) return Refused(L"Scope", L"'" + arguments[2] + L"' is neither user nor machine");
  return FromChange(DeleteEnvironmentVariableIfValue(arguments[0].c_str(), arguments[1].c_str(), scope), scope,
                    L"deleted", L"kept");
}

const wchar_t* TypeName(DWORD type) {
  switch (type) {
    case REG_NONE: return L"REG_NONE";
    case REG_BINARY: return L"REG_BINARY";
    case REG_DWORD: return L"REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return L"REG_DWORD_BIG_ENDIAN";
    case REG_LINK: return L"REG_LINK";
    case REG_MULTI_SZ: return L"REG_MULTI_SZ";
    case REG_QWORD: return L"REG_QWORD";
    default: return L"of another type";
  }
}

// The whole string value (REG_SZ, or REG_EXPAND_SZ as it is stored), up to its first
// terminator; the empty string when the key or the value is missing, as the library reads it.
// Unlike the library's read, which C++ callers make into a buffer of 131 characters, a script
// gets a longer value whole, and a value of another type is a failure naming the type, not its
// bytes read as text. The key is read in the plug-in's own registry view.
Outcome ReadRegistryStringOperation(const Arguments& arguments) {
  HKEY root = nullptr;
  if (!ParseRoot(arguments[0], &root)) return Refused(L"Root", L"'" + arguments[0] + L"' is not HKLM, HKCU, HKCR or HKU");
  KeyRef key;
  const LSTATUS opened = RegOpenKeyExW(root, arguments[1].c_str(), 0, KEY_QUERY_VALUE, key.out());
  if (opened == ERROR_FILE_NOT_FOUND) return Ok(L"");
  if (opened != ERROR_SUCCESS) {
    return Outcome{HRESULT_FROM_WIN32(opened),
                   L"Subkey: '" + arguments[1] + L"' did not open (error " + std::to_wstring(opened) + L")"};
  }
  std::vector<wchar_t> text(64);
  for (;;) {
    DWORD type = REG_NONE;
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const LSTATUS read =
        RegQueryValueExW(key.get(), arguments[2].c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes);
    if (read == ERROR_FILE_NOT_FOUND) return Ok(L"");
    if (read == ERROR_MORE_DATA) {  // the value grew, or is longer than the buffer: read it again whole
      text.resize((bytes + sizeof(wchar_t) - 1) / sizeof(wchar_t) + 1);
      continue;
    }
    if (read != ERROR_SUCCESS) {
      return Outcome{HRESULT_FROM_WIN32(read),
                     L"ValueName: '" + arguments[2] + L"' could not be read (error " + std::to_wstring(read) + L")"};
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      return Outcome{HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE),
                     L"ValueName: '" + arguments[2] + L"' is " + TypeName(type) + L", not a string"};
    }
    const size_t characters = bytes / sizeof(wchar_t);
    return Ok(std::wstring(text.data(), std::find(text.data(), text.data() + characters, L'\0')));
  }
}

// Any value in the registry view asked for: text, a REG_EXPAND_SZ expanded with Expand=1, or a
// number in decimal. A missing key or value is "missing", which a script tells from an empty
// value (NSIS's error flag, Inno Setup's HRESULT, Windows Installer's result left unset).
Outcome ReadRegistryValueOperation(const Arguments& arguments) {
  HKEY root = nullptr;
  int view = 0;
  bool expand = false;
  if (!ParseRoot(arguments[0], &root)) return Refused(L"Root", L"'" + arguments[0] + L"' is not HKLM, HKCU, HKCR or HKU");
  if (!ParseView(arguments[3], &view)) return Refused(L"View", L"'" + arguments[3] + L"' is neither 32, 64 nor default");
  if (!ParseFlag(arguments[4], &expand)) return Refused(L"Expand", L"'" + arguments[4] + L"' is neither 0 nor 1");
  wchar_t* text = nullptr;
  DWORD type = REG_NONE;
  const HRESULT status = ReadRegistryValue(root, arguments[1].c_str(), arguments[2].c_str(), view, expand, &text, &type);
  const instutil_detail::OwnedString owned(text);
  if (SUCCEEDED(status)) return Ok(owned.get());
  if (status == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return Outcome{status, L"missing", true};
  if (status == HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE)) {
    return Outcome{status, L"ValueName: '" + arguments[2] + L"' is " + TypeName(type) + L", neither text nor a number"};
  }
  wchar_t code[16];
  swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(status));
  return Outcome{status, L"Subkey: '" + arguments[1] + L"' could not be read (" + code + L")"};
}

// Refuses a text that names no program file, naming the argument: the library's substring form
// would end every process whose name holds the text (".exe" every one, Windows's own too), so
// the scripts' operations take a program's file name as authors write it ("nimbusdraw.exe" or
// "nimbusdraw", any letter case).
bool RefuseUnlessImageName(const wchar_t* argument, const std::wstring& name, Outcome* refusal) {
  if (name.empty()) {
    *refusal = Refused(argument, L"empty: give the program's file name");
    return true;
  }
  if (name.find_first_of(L"\\/") == std::wstring::npos) return false;
  *refusal = Refused(argument, L"'" + name + L"' is a path: give the program's file name alone");
  return true;
}

// The failure of a call that ends the processes of a name, as `left` names it: a refusal of the
// name, a process that could not be ended (between the texts `before` and `after`, which say what
// was done), or a process list that could not be taken.
Outcome LeftRunning(const wchar_t* argument, const std::wstring& name, HRESULT result, const ProcessLeftRunning& left,
                    const std::wstring& before, const std::wstring& after) {
  const std::wstring process = std::wstring(left.imageName) + L" (process " + std::to_wstring(left.processId) + L")";
  const wchar_t* why = nullptr;
  switch (left.reason) {
    case ProcessRefusal::kCallerOrAncestor:
      why = L", this installer's own process or one that started it: nothing was ended";
      break;
    case ProcessRefusal::kSystemProcess:
      why = L", a process of Windows: nothing was ended";
      break;
    case ProcessRefusal::kUnidentified:
      why = L", whose session, account or program could not be read: nothing was ended";
      break;
    case ProcessRefusal::kNotEnded:
      return Outcome{result, before + L"could not end " + process + after};
    case ProcessRefusal::kNone:
      break;
  }
  // Refused with the library's E_ACCESSDENIED rather than E_INVALIDARG: the name is well formed,
  // what it names may not be ended.
  if (why != nullptr) return Outcome{result, std::wstring(argument) + L": '" + name + L"' names " + process + why};
  wchar_t text[64];
  swprintf(text, 64, L"the process list could not be taken (0x%08lX)", static_cast<unsigned long>(result));
  return Outcome{result, text};
}

// Ends the processes of one program, never the installer's own, nor the system's.
Outcome TerminateProcessesByNameOperation(const Arguments& arguments) {
  const std::wstring& name = arguments[0];
  Outcome refusal;
  if (RefuseUnlessImageName(L"Pattern", name, &refusal)) return refusal;
  unsigned int ended = 0;
  ProcessLeftRunning left = {};
  const HRESULT result = TerminateProcessesByImageName(name.c_str(), &ended, &left);
  if (SUCCEEDED(result)) return Ok(std::to_wstring(ended));
  return LeftRunning(L"Pattern", name, result, left, L"", L"; ended " + std::to_wstring(ended));
}

// "closed=N ended=N failed=N", the counts first also where a process could not be ended
// ("closed=1 ended=0 failed=1: could not end ..."), so that a script reads them alike; a refusal
// of the name begins with the argument's name instead.
Outcome CloseProcessesByNameOperation(const Arguments& arguments) {
  const std::wstring& name = arguments[0];
  Outcome refusal;
  if (RefuseUnlessImageName(L"ImageName", name, &refusal)) return refusal;
  DWORD timeout = 0;
  if (!ParseMilliseconds(arguments[1], 0, kLongestCloseWait, &timeout)) {
    return Refused(L"TimeoutMs", NotMilliseconds(arguments[1], 0, kLongestCloseWait));
  }
  ProcessesClosed closed = {};
  ProcessLeftRunning left = {};
  const HRESULT result = CloseProcessesByName(name.c_str(), timeout, &closed, &left);
  const std::wstring counts = L"closed=" + std::to_wstring(closed.closed) + L" ended=" + std::to_wstring(closed.ended) +
                              L" failed=" + std::to_wstring(closed.failed);
  if (SUCCEEDED(result)) return Ok(counts);
  return LeftRunning(L"ImageName", name, result, left, counts + L": ", L"");
}

Outcome CountProcessesByNameOperation(const Arguments& arguments) {
  Outcome refusal;
  if (RefuseUnlessImageName(L"ImageName", arguments[0], &refusal)) return refusal;
  unsigned int count = 0;
  const HRESULT result = CountProcessesByName(arguments[0].c_str(), &count);
  if (SUCCEEDED(result)) return Ok(std::to_wstring(count));
  return LeftRunning(L"ImageName", arguments[0], result, ProcessLeftRunning{ProcessRefusal::kNone, 0, L""}, L"", L"");
}

Outcome ResolveLanguageIndexOperation(const Arguments& arguments) {
  bool write = false;
  Outcome refusal;
  if (RefuseUnlessFullPath(L"InstallRoot", arguments[0], &refusal)) return refusal;
  if (!ParseFlag(arguments[1], &write)) return Refused(L"Write", L"'" + arguments[1] + L"' is neither 0 nor 1");
  return Ok(std::to_wstring(ResolveLanguageIndex(write, arguments[0].c_str())));
}

Outcome GetLanguageCodeOperation(const Arguments& arguments) {
  int index = 0;
  if (!ParseLanguageIndex(arguments[0], &index)) return Refused(L"Index", L"'" + arguments[0] + L"' is not 0 to 3");
  wchar_t code[8] = L"";
  GetLanguageCode(index, code, 8);
  return Ok(code);
}

Outcome GetLanguageSettingOperation(const Arguments& arguments) {
  Outcome refusal;
  if (RefuseUnlessFullPath(L"InstallRoot", arguments[0], &refusal)) return refusal;
  const unsigned int size = GetLanguageSetting(arguments[0].c_str(), nullptr, 0);
  std::vector<wchar_t> code(size + 1, L'\0');
  wchar_t* buffer = code.data();
  GetLanguageSetting(arguments[0].c_str(), &buffer, size + 1);
  return Ok(code.data());
}

Outcome WriteLanguageSettingOperation(const Arguments& arguments) {
  int index = 0;
  if (!ParseLanguageIndex(arguments[0], &index)) return Refused(L"Index", L"'" + arguments[0] + L"' is not 0 to 3");
  WriteLanguageSetting(index, true);
  return Ok(L"ok");
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// "1" when it made the directory, "0" (S_FALSE) when one was there already: the library then
// leaves that directory's access as it is.
Outcome CreateOpenAccessDirectoryOperation(const Arguments& arguments) {
  const std::wstring& path = arguments[0];
  Outcome refusal;
  if (RefuseUnlessFullPath(L"Path", path, &refusal)) return refusal;
  if (IsDirectory(path)) return Outcome{S_FALSE, L"0"};
  CreateOpenAccessDirectory(path.c_str());
  if (!IsDirectory(path)) return Refused(L"Path", L"'" + path + L"' was not created (its parent is missing, or access is denied)");
  return Ok(L"1");
}

Outcome ClassifyWindowsVersionOperation(const Arguments&) {
  WindowsVersionFlags flags;
  ClassifyWindowsVersion(&flags);
  const struct {
    unsigned char (*is)(const WindowsVersionFlags*);
    const wchar_t* name;
  } kClasses[] = {{IsWindows2000, L"Windows2000"}, {IsWindowsXP, L"WindowsXP"},
                  {IsWindowsServer2003, L"WindowsServer2003"}, {IsWindowsVista, L"WindowsVista"},
                  {IsWindowsServer2008, L"WindowsServer2008"}, {IsWindowsServer2008R2, L"WindowsServer2008R2"},
                  {IsWindowsHpcServer, L"WindowsHpcServer"}, {IsWindows7, L"Windows7"}, {IsWindows8, L"Windows8"}};
  for (const auto& windowsClass : kClasses) {
    if (windowsClass.is(&flags)) return Ok(windowsClass.name);
  }
  return Ok(L"none");
}

Outcome IsProcessor64BitOperation(const Arguments&) { return Flag(IsProcessor64Bit()); }

Outcome GetServicePackTextOperation(const Arguments&) {
  wchar_t* text = nullptr;
  const instutil_detail::OwnedString owned(GetServicePackText(&text));
  return Ok(owned != nullptr ? owned.get() : L"");
}

// The program's exit code as its result, its lines handed on as they come. An exit code is the
// program's own answer, not a failure of the call: the script decides what a nonzero one means.
Outcome RunProgramOperation(const Arguments& arguments, DWORD timeout, const LineSink& lines) {
  Outcome refusal;
  if (RefuseUnlessFullPath(L"Path", arguments[0], &refusal)) return refusal;
  struct Forward {
    static void Line(const wchar_t* line, void* context) {
      const LineSink& sink = *static_cast<const LineSink*>(context);
      if (sink) sink(line);
    }
  };
  DWORD exitCode = 0;
  const HRESULT status = RunProgram(arguments[0].c_str(), timeout, Forward::Line, const_cast<LineSink*>(&lines), &exitCode);
  // Signed, as NSIS's ExecWait gives it: a status code (0xC0000005) reads as a negative number.
  if (SUCCEEDED(status)) return Ok(std::to_wstring(static_cast<int>(exitCode)));
  if (status == HRESULT_FROM_WIN32(ERROR_TIMEOUT)) {
    return Outcome{status, L"'" + arguments[0] + L"' did not end within " + std::to_wstring(timeout) +
                               L" ms and was ended"};
  }
  if (status == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || status == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
    return Outcome{status, L"Path: '" + arguments[0] + L"' does not exist"};
  }
  wchar_t text[64];
  swprintf(text, 64, L"' could not be run (0x%08lX)", static_cast<unsigned long>(status));
  return Outcome{status, L"Path: '" + arguments[0] + text};
}

// ---- What the changing operations put back ----

// A registry value as it was: whether there was one, its type and its bytes.
struct SavedValue {
  bool present = false;
  DWORD type = 0;
  std::vector<BYTE> data;
};

using instutil_detail::EnvironmentKey;
using instutil_detail::EnvironmentRoot;

SavedValue ReadEnvironmentValue(int scope, const std::wstring& name) {
  SavedValue saved;
  KeyRef key;
  if (RegOpenKeyExW(EnvironmentRoot(scope), EnvironmentKey(scope), 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) {
    return saved;
  }
  DWORD size = 0;
  if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &saved.type, nullptr, &size) == ERROR_SUCCESS) {
    saved.data.resize(size);
    saved.present =
        RegQueryValueExW(key.get(), name.c_str(), nullptr, &saved.type, saved.data.data(), &size) == ERROR_SUCCESS;
    saved.data.resize(size);
  }
  return saved;
}

void Append(std::vector<BYTE>* bytes, const void* data, size_t size) {
  const BYTE* begin = static_cast<const BYTE*>(data);
  bytes->insert(bytes->end(), begin, begin + size);
}

// Both scopes' values of the variable (a deletion in the machine's scope takes the user's value
// too). The image: for the user's scope, then the machine's, a presence byte, the type (4 bytes),
// the data's size (4 bytes) and the data.
std::vector<BYTE> CaptureEnvironment(const Arguments& arguments) {
  std::vector<BYTE> image;
  for (int scope = 0; scope <= 1; ++scope) {
    const SavedValue saved = ReadEnvironmentValue(scope, arguments[0]);
    const BYTE present = saved.present ? 1 : 0;
    const DWORD size = static_cast<DWORD>(saved.data.size());
    Append(&image, &present, 1);
    Append(&image, &saved.type, 4);
    Append(&image, &size, 4);
    Append(&image, saved.data.data(), size);
  }
  return image;
}

bool LoadEnvironment(const std::vector<BYTE>& image, SavedValue saved[2]) {
  size_t at = 0;
  for (int scope = 0; scope <= 1; ++scope) {
    DWORD size = 0;
    if (image.size() - at < 9) return false;
    saved[scope].present = image[at] != 0;
    memcpy(&saved[scope].type, &image[at + 1], 4);
    memcpy(&size, &image[at + 5], 4);
    at += 9;
    if (image.size() - at < size) return false;
    saved[scope].data.assign(image.begin() + at, image.begin() + at + size);
    at += size;
  }
  return at == image.size();
}

// Writes one scope's value back byte for byte with its type, or deletes it where there was none.
// Not through the library's setter, which takes a string only up to its first NUL and any other
// type as 4 bytes: a REG_MULTI_SZ, a string with a NUL inside or a REG_BINARY would come back cut.
bool PutBackEnvironmentValue(int scope, const std::wstring& name, const SavedValue& saved) {
  KeyRef key;
  if (RegOpenKeyExW(EnvironmentRoot(scope), EnvironmentKey(scope), 0, KEY_SET_VALUE, key.out()) != ERROR_SUCCESS) {
    return false;
  }
  if (!saved.present) {
    const LSTATUS deleted = RegDeleteValueW(key.get(), name.c_str());
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
  }
  return RegSetValueExW(key.get(), name.c_str(), 0, saved.type, saved.data.data(),
                        static_cast<DWORD>(saved.data.size())) == ERROR_SUCCESS;
}

// Puts the variable back in the scope the action changed: in the machine's, the machine's value
// and then the user's (which a deletion there also takes); and tells the running programs, as the
// library does after its own changes.
// `scopeKnown` false: the action refused its Scope, and so changed nothing.
Outcome RestoreEnvironment(const std::wstring& name, bool scopeKnown, int scope, const std::vector<BYTE>& captured) {
  SavedValue saved[2];
  if (!LoadEnvironment(captured, saved)) return Failed(L"the saved values are damaged");
  if (!scopeKnown) return Ok(L"nothing to put back: the action refused its Scope");
  std::wstring missed;
  if (scope == 1 && !PutBackEnvironmentValue(1, name, saved[1])) missed = L"the machine's";
  if (!PutBackEnvironmentValue(0, name, saved[0])) missed += missed.empty() ? L"the user's" : L" and the user's";
  instutil_detail::BroadcastEnvironmentChange();
  if (!missed.empty()) return Failed(L"could not put back " + missed + L" value of " + name);
  return Ok(L"put back " + name + L" as it was");
}

// Puts the variable back in the scope its action's argument `scopeAt` names.
template <size_t scopeAt>
Outcome RestoreEnvironmentOfScope(const Arguments& arguments, const std::vector<BYTE>& captured) {
  int scope = 0;
  const bool known = ParseScope(arguments[scopeAt], &scope);
  return RestoreEnvironment(arguments[0], known, scope, captured);
}

Outcome RestoreDeletedEnvironmentVariable(const Arguments& arguments, const std::vector<BYTE>& captured) {
  int scope = 0;
  bool withUser = false;
  const bool known = ParseDeletionScope(arguments[1], &scope, &withUser);
  return RestoreEnvironment(arguments[0], known, scope, captured);
}

// The user's language settings file, where WriteLanguageSetting writes it; empty without APPDATA.
std::wstring UserLanguageFile() {
  const instutil_detail::OwnedString file = instutil_detail::PerUserLanguageFile(nullptr);
  return file != nullptr ? file.get() : L"";
}

std::wstring ParentFolder(const std::wstring& path) {
  const size_t separator = path.find_last_of(L'\\');
  return separator == std::wstring::npos ? L"" : path.substr(0, separator);
}

// The folders WriteLanguageSetting makes where they are missing, the file's own first: the
// version folder, "Orbex" and APPDATA itself.
std::vector<std::wstring> LanguageFolders(const std::wstring& file) {
  std::vector<std::wstring> folders;
  for (std::wstring folder = ParentFolder(file); folders.size() < 3 && !folder.empty(); folder = ParentFolder(folder)) {
    folders.push_back(folder);
  }
  return folders;
}

// Which of the folders were there: a byte each, 1 where one was.
std::vector<BYTE> CaptureFolders(const std::vector<std::wstring>& folders) {
  std::vector<BYTE> image;
  for (const std::wstring& folder : folders) image.push_back(IsDirectory(folder) ? 1 : 0);
  return image;
}

// Removes the folders that were not there (`existed`, as CaptureFolders gave it), deepest
// first, each only when it is empty: what others put in one since stays, and so does the folder.
// Fails naming those that stay.
Outcome RemoveFoldersMade(const std::vector<std::wstring>& folders, const BYTE* existed) {
  std::wstring removed, kept;
  for (size_t index = 0; index < folders.size(); ++index) {
    if (existed[index] != 0 || !IsDirectory(folders[index])) continue;
    std::wstring& list = RemoveDirectoryW(folders[index].c_str()) ? removed : kept;
    list += (list.empty() ? L"" : L", ") + folders[index];
  }
  if (!kept.empty()) return Failed(L"left " + kept + L", which the action made: it is not empty");
  return Ok(removed.empty() ? L"no folder to remove" : L"removed " + removed);
}

// The image: which of the language folders were there (CaptureFolders), then a presence byte
// and the file's bytes.
std::vector<BYTE> CaptureLanguageSetting(const Arguments&) {
  const std::wstring file = UserLanguageFile();
  std::vector<BYTE> image = CaptureFolders(LanguageFolders(file));
  image.push_back(0);
  HandleRef handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return image;
  image.back() = 1;
  BYTE chunk[512];
  DWORD read = 0;
  while (ReadFile(handle.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) Append(&image, chunk, read);
  return image;
}

bool PutBackFile(const std::wstring& path, bool present, const BYTE* bytes, DWORD size) {
  if (!present) {
    if (DeleteFileW(path.c_str())) return true;
    return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
  }
  HandleRef file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  return size == 0 || (WriteFile(file.get(), bytes, size, &written, nullptr) && written == size);
}

Outcome RestoreLanguageSetting(const Arguments&, const std::vector<BYTE>& captured) {
  const std::wstring file = UserLanguageFile();
  const std::vector<std::wstring> folders = LanguageFolders(file);
  if (file.empty() || captured.size() < folders.size() + 1) return Failed(L"the saved state is damaged");
  const size_t fileAt = folders.size() + 1;
  if (!PutBackFile(file, captured[folders.size()] != 0, captured.data() + fileAt,
                   static_cast<DWORD>(captured.size() - fileAt))) {
    return Failed(L"could not put back " + file);
  }
  const Outcome folderOutcome = RemoveFoldersMade(folders, captured.data());
  return Outcome{folderOutcome.status, L"put back " + file + L" as it was; " + folderOutcome.text};
}

// Only the directory itself: the library makes no parents.
std::vector<BYTE> CaptureOpenAccessDirectory(const Arguments& arguments) { return CaptureFolders({arguments[0]}); }

Outcome RestoreOpenAccessDirectory(const Arguments& arguments, const std::vector<BYTE>& captured) {
  if (captured.size() != 1) return Failed(L"the saved state is damaged");
  if (captured[0] == 1) return Ok(L"left " + arguments[0] + L", which was there before");
  return RemoveFoldersMade({arguments[0]}, captured.data());
}

// ---- The table ----

// ResolveLanguageIndex with Write=1 rewrites the user's language file where it names no known code.
const wchar_t* LanguageIndexWrites(const Arguments& arguments) {
  return Equals(arguments[1], L"1") ? L"Write=1 rewrites the user's language file" : nullptr;
}

// The environment operations with their Scope argument at `scope`: Scope=user changes the
// account's own environment (HKEY_CURRENT_USER\Environment).
template <size_t scope>
const wchar_t* UserScope(const Arguments& arguments) {
  return Equals(arguments[scope], L"user") ? L"Scope=user changes the environment of the account it runs as" : nullptr;
}

// A deletion in the user's scope, or in the machine's and the user's, takes the account's own value.
const wchar_t* DeletionChangesTheAccount(const Arguments& arguments) {
  if (Equals(arguments[1], L"machine-and-user")) {
    return L"Scope=machine-and-user deletes the value of the account it runs as too";
  }
  return UserScope<1>(arguments);
}

const wchar_t* LanguageFileOfTheAccount(const Arguments&) {
  return L"the language file is the one of the account it runs as (its APPDATA)";
}

// What the list in operations.h does not say of an operation: its arguments' names, in the order
// scripts pass them, and which of them takes the rest of a Windows Installer action's data; for
// one that changes the machine how its change is captured and put back, for a query what it may
// change all the same.
enum class Kind { QUERY, CHANGE, PROGRAM };
template <Kind kind>
struct Parts;
template <>
struct Parts<Kind::QUERY> {
  std::vector<const wchar_t*> arguments;
  size_t openArgument;
  const wchar_t* (*changesMachineWith)(const Arguments& arguments);
};
template <>
struct Parts<Kind::CHANGE> {
  std::vector<const wchar_t*> arguments;
  size_t openArgument;
  Capture capture;
  Restore restore;
  const wchar_t* (*changesAccountWith)(const Arguments& arguments);
};
template <>
struct Parts<Kind::PROGRAM> {
  std::vector<const wchar_t*> arguments;
  size_t openArgument;
};
using QueryParts = Parts<Kind::QUERY>;
using ChangeParts = Parts<Kind::CHANGE>;
using ProgramParts = Parts<Kind::PROGRAM>;

const QueryParts kIsUserAdministrator = {{}, 0, nullptr};
const ChangeParts kSetEnvironmentVariablePersistent = {
    {L"Name", L"Value", L"Type", L"Scope"}, 1, CaptureEnvironment, RestoreEnvironmentOfScope<3>, UserScope<3>};
const ChangeParts kDeleteEnvironmentVariable = {
    {L"Name", L"Scope"}, 0, CaptureEnvironment, RestoreDeletedEnvironmentVariable, DeletionChangesTheAccount};
const QueryParts kReadRegistryString = {{L"Root", L"Subkey", L"ValueName"}, 2, nullptr};
// Ending processes cannot be undone: it is no change that a rollback could put back.
const QueryParts kTerminateProcessesByName = {{L"Pattern"}, 0, nullptr};
const QueryParts kResolveLanguageIndex = {{L"InstallRoot", L"Write"}, 0, LanguageIndexWrites};
const QueryParts kGetLanguageCode = {{L"Index"}, 0, nullptr};
const QueryParts kGetLanguageSetting = {{L"InstallRoot"}, 0, nullptr};
const ChangeParts kWriteLanguageSetting = {
    {L"Index"}, 0, CaptureLanguageSetting, RestoreLanguageSetting, LanguageFileOfTheAccount};
const ChangeParts kCreateOpenAccessDirectory = {
    {L"Path"}, 0, CaptureOpenAccessDirectory, RestoreOpenAccessDirectory, nullptr};
const QueryParts kClassifyWindowsVersion = {{}, 0, nullptr};
const QueryParts kIsProcessor64Bit = {{}, 0, nullptr};
const QueryParts kGetServicePackText = {{}, 0, nullptr};
// Nor can closing them: a program closed is not started again. ImageName, not Name: a Windows
// Installer package gives both its variable's INSTUTIL_NAME and the program's.
const QueryParts kCloseProcessesByName = {{L"ImageName", L"TimeoutMs"}, 0, nullptr};
const QueryParts kCountProcessesByName = {{L"ImageName"}, 0, nullptr};
const ProgramParts kRunProgram = {{L"Path"}, 0};
const ChangeParts kAddToEnvironmentList = {
    {L"Name", L"Entry", L"Position", L"Scope"}, 1, CaptureEnvironment, RestoreEnvironmentOfScope<3>, UserScope<3>};
const ChangeParts kRemoveFromEnvironmentList = {
    {L"Name", L"Entry", L"Scope"}, 1, CaptureEnvironment, RestoreEnvironmentOfScope<2>, UserScope<2>};
const ChangeParts kDeleteEnvironmentVariableIfValue = {
    {L"Name", L"Value", L"Scope"}, 1, CaptureEnvironment, RestoreEnvironmentOfScope<2>, UserScope<2>};
const QueryParts kReadRegistryValue = {{L"Root", L"Subkey", L"ValueName", L"View", L"Expand"}, 2, nullptr};

// A query's entry, a changing operation's and a program's: the list's kind and the parts' (and
// the body's form) must agree, or the table does not compile.
using Body = Outcome (*)(const Arguments&);
using ProgramBody = Outcome (*)(const Arguments&, DWORD, const LineSink&);
Operation Entry(const char* name, Body run, const QueryParts& parts) {
  return {name,    parts.arguments,    false, run, nullptr, nullptr, nullptr, parts.openArgument,
          parts.changesMachineWith, nullptr};
}
Operation Entry(const char* name, Body run, const ChangeParts& parts) {
  return {name, parts.arguments, true, run, nullptr, parts.capture, parts.restore, parts.openArgument, nullptr,
          parts.changesAccountWith};
}
Operation Entry(const char* name, ProgramBody run, const ProgramParts& parts) {
  return {name, parts.arguments, false, nullptr, run, nullptr, nullptr, parts.openArgument, nullptr, nullptr};
}

}  // namespace

Outcome Refused(const wchar_t* argument, const std::wstring& why) {
  return Outcome{E_INVALIDARG, std::wstring(argument) + L": " + why};
}

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> operations = {
#define INSTUTIL_TABLE_ENTRY(name, kind) Entry(#name, name##Operation, Parts<Kind::kind>(k##name)),
      INSTUTIL_OPERATIONS(INSTUTIL_TABLE_ENTRY)
#undef INSTUTIL_TABLE_ENTRY
  };
  return operations;
}

const Operation& OperationOf(OperationId id) { return Operations()[static_cast<size_t>(id)]; }

Outcome Run(const Operation& operation, const Arguments& arguments, DWORD timeout, const LineSink& lines) {
  try {
    if (arguments.size() < operation.arguments.size()) return Refused(operation.arguments[arguments.size()], L"missing");
    if (arguments.size() > operation.arguments.size()) return Outcome{E_INVALIDARG, L"too many arguments"};
    return operation.runProgram != nullptr ? operation.runProgram(arguments, timeout, lines) : operation.run(arguments);
  } catch (...) {
    return Outcome{E_OUTOFMEMORY, L"out of memory"};
  }
}

const wchar_t* ChangesTheSystemAccountsInstead(const Operation& operation, const Arguments& arguments, PSID account,
                                               const std::wstring& installingUser) {
  if (operation.changesAccountWith == nullptr || !IsWellKnownSid(account, WinLocalSystemSid)) return nullptr;
  if (installingUser == L"S-1-5-18") return nullptr;
  return operation.changesAccountWith(arguments);
}

bool ParseRoot(const std::wstring& text, HKEY* root) {
  const struct {
    const wchar_t* shortName;
    const wchar_t* longName;
    HKEY root;
  } kRoots[] = {{L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                {L"HKU", L"HKEY_USERS", HKEY_USERS}};
  for (const auto& known : kRoots) {
    if (Equals(text, known.shortName) || Equals(text, known.longName)) {
      *root = known.root;
      return true;
    }
  }
  return false;
}

bool ParseScope(const std::wstring& text, int* scope) {
  if (Equals(text, L"user") || Equals(text, L"machine")) {
    *scope = Equals(text, L"user") ? 0 : 1;
    return true;
  }
  return false;
}

bool ParseStringType(const std::wstring& text, DWORD* type) {
  if (Equals(text, L"REG_SZ") || Equals(text, L"REG_EXPAND_SZ")) {
    *type = Equals(text, L"REG_SZ") ? REG_SZ : REG_EXPAND_SZ;
    return true;
  }
  return false;
}

bool ParseLanguageIndex(const std::wstring& text, int* index) {
  if (text.size() != 1 || text[0] < L'0' || text[0] > L'3') return false;
  *index = text[0] - L'0';
  return true;
}

bool ParseFlag(const std::wstring& text, bool* flag) {
  if (!Equals(text, L"0") && !Equals(text, L"1")) return false;
  *flag = Equals(text, L"1");
  return true;
}

bool RefuseUnlessFullPath(const wchar_t* argument, const std::wstring& path, Outcome* refusal) {
  if (instutil_detail::IsFullPath(path)) return false;
  *refusal = Refused(argument, path.empty() ? L"empty"
                                            : L"'" + path + L"' is not a full path (a drive letter and a backslash, or "
                                                            L"\\\\server\\share)");
  return true;
}

bool ParseMilliseconds(const std::wstring& text, DWORD least, DWORD most, DWORD* milliseconds) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of(L"0123456789") != std::wstring::npos) return false;
  const unsigned long long value = std::stoull(text);
  if (value < least || value > most) return false;
  *milliseconds = static_cast<DWORD>(value);
  return true;
}

std::wstring NotMilliseconds(const std::wstring& text, DWORD least, DWORD most) {
  return L"'" + text + L"' is not " + std::to_wstring(least) + L" to " + std::to_wstring(most) + L" milliseconds";
}

bool ParsePosition(const std::wstring& text, int* position) {
  if (!Equals(text, L"first") && !Equals(text, L"last")) return false;
  *position = Equals(text, L"first") ? 0 : 1;
  return true;
}

bool ParseView(const std::wstring& text, int* view) {
  if (!Equals(text, L"32") && !Equals(text, L"64") && !Equals(text, L"default")) return false;
  *view = Equals(text, L"32") ? 32 : Equals(text, L"64") ? 64 : 0;
  return true;
}

}  // namespace instutil_plugins
