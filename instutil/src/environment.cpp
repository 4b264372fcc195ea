// Persistent environment variables, their lists (PATH), and registry string values.
#include "internal.h"

#include <cwchar>
#include <string>
#include <vector>

using namespace instutil_detail;

namespace {

// The most data ReadRegistryString takes from a value, in bytes, not characters: 130 wide
// characters, so a string of up to 129 characters with its terminator. A longer value reads as
// the empty string; callers' output buffers hold 131 characters.
constexpr DWORD kRegistryStringBytes = 260;

bool OpenEnvironment(int scope, KeyRef* key) {
  return RegOpenKeyExW(EnvironmentRoot(scope), EnvironmentKey(scope), 0, KEY_ALL_ACCESS, key->out()) == ERROR_SUCCESS;
}

// Deletes the value from the key; on success the process forgets it and the change is announced.
LSTATUS DeleteValueAndAnnounce(HKEY key, const wchar_t* name) {
  const LSTATUS deleted = RegDeleteValueW(key, name);
  if (deleted != ERROR_SUCCESS) return deleted;
  SetEnvironmentVariableW(name, nullptr);
  BroadcastEnvironmentChange();
  return deleted;
}

// An entry a list operation takes: not empty, no ";" (which would make it two entries), and not
// a backslash alone, which with its trailing backslash left out would match the list's empty
// entries.
bool IsListEntry(const wchar_t* entry) {
  return entry != nullptr && entry[0] != L'\0' && wcschr(entry, L';') == nullptr && wcscmp(entry, L"\\") != 0;
}

// The entry's length less one trailing backslash: "C:\Tools\" and "C:\Tools" name one folder.
int ComparedLength(const std::wstring& entry) {
  const size_t length = !entry.empty() && entry.back() == L'\\' ? entry.size() - 1 : entry.size();
  return static_cast<int>(length);
}

// True when the list's entry names the same folder as the caller's: compared without letter
// case (as the file system compares names), a trailing backslash of either left out.
bool SameEntry(const std::wstring& listed, const wchar_t* entry) {
  const std::wstring given(entry);
  return CompareStringOrdinal(listed.c_str(), ComparedLength(listed), given.c_str(), ComparedLength(given), TRUE) ==
         CSTR_EQUAL;
}

// The entries of a ";"-separated list in order, empty ones and others' duplicates kept as they
// are, so that joining them again gives the value back unchanged; none for an empty value.
std::vector<std::wstring> SplitList(const std::wstring& value) {
  std::vector<std::wstring> entries;
  if (value.empty()) return entries;
  for (size_t at = 0;;) {
    const size_t separator = value.find(L';', at);
    entries.push_back(value.substr(at, separator == std::wstring::npos ? std::wstring::npos : separator - at));
    if (separator == std::wstring::npos) return entries;
    at = separator + 1;
  }
}

std::wstring JoinList(const std::vector<std::wstring>& entries) {
  std::wstring value;
  for (size_t index = 0; index < entries.size(); ++index) value += (index == 0 ? L"" : L";") + entries[index];
  return value;
}

// A list variable as stored: its type (REG_NONE when there is no value) and entries. Fails for
// a value that is no string (a number, bytes, a REG_MULTI_SZ), which the list operations leave.
HRESULT ReadList(HKEY key, const wchar_t* name, DWORD* type, std::vector<std::wstring>* entries) {
  std::vector<BYTE> data;
  const LSTATUS read = QueryValueBytes(key, name, type, &data);
  if (read == ERROR_FILE_NOT_FOUND) {
    *type = REG_NONE;
    return S_OK;
  }
  if (read != ERROR_SUCCESS) return HRESULT_FROM_WIN32(read);
  if (*type != REG_SZ && *type != REG_EXPAND_SZ) return HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE);
  *entries = SplitList(StoredText(data));
  return S_OK;
}

// Opens the scope's key (E_FAIL when it does not open) and reads the list variable in it.
HRESULT OpenList(int scope, const wchar_t* name, KeyRef* key, DWORD* type, std::vector<std::wstring>* entries) {
  if (!OpenEnvironment(scope, key)) return E_FAIL;
  return ReadList(key->get(), name, type, entries);
}

// Writes the list back with its type, or deletes the value when no entry is left, and announces
// the change. The process's own variable stays: a list such as PATH is, in a process, both
// scopes' values joined, which one scope's value would replace.
HRESULT WriteList(HKEY key, const wchar_t* name, DWORD type, const std::vector<std::wstring>& entries) {
  const std::wstring value = JoinList(entries);
  const LSTATUS written =
      value.empty() ? RegDeleteValueW(key, name)
                    : RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (written != ERROR_SUCCESS) return HRESULT_FROM_WIN32(written);
  BroadcastEnvironmentChange();
  return S_OK;
}

}  // namespace

void instutil_detail::BroadcastEnvironmentChange() {
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                      reinterpret_cast<LPARAM>(L"Environment"), SMTO_NORMAL, 50, nullptr);
}

HRESULT SetEnvironmentVariablePersistent(const wchar_t* name, const void* data, DWORD type,
                                         int scope) {
  if (scope != 0 && scope != 1) return E_INVALIDARG;
  KeyRef key;
  if (!OpenEnvironment(scope, &key)) return E_FAIL;
  bool isString = type == REG_SZ || type == REG_EXPAND_SZ;
  DWORD bytes = isString
                    ? static_cast<DWORD>((wcslen(static_cast<const wchar_t*>(data)) + 1) * sizeof(wchar_t))
                    : static_cast<DWORD>(sizeof(DWORD));
  LONG written = RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), bytes);
  if (written != ERROR_SUCCESS) return HRESULT_FROM_WIN32(written);
  if (type == REG_SZ) SetEnvironmentVariableW(name, static_cast<const wchar_t*>(data));
  BroadcastEnvironmentChange();
  return S_OK;
}

HRESULT DeleteEnvironmentVariable(const wchar_t* name, int scope) {
  if (scope != 0 && scope != 1) return E_INVALIDARG;
  // The scope's key opens first, so that a machine key out of reach leaves the user's value alone.
  KeyRef key;
  if (!OpenEnvironment(scope, &key)) return E_FAIL;
  if (scope == 1) {
    KeyRef userKey;
    if (OpenEnvironment(0, &userKey)) DeleteValueAndAnnounce(userKey.get(), name);
  }
  DeleteValueAndAnnounce(key.get(), name);
  return S_OK;
}

HRESULT DeleteEnvironmentVariableIfValue(const wchar_t* name, const wchar_t* value, int scope) {
  if (scope != 0 && scope != 1) return E_INVALIDARG;
  if (name == nullptr) return E_INVALIDARG;
  KeyRef key;
  if (!OpenEnvironment(scope, &key)) return E_FAIL;
  if (value != nullptr) {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (QueryValueBytes(key.get(), name, &type, &data) != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) ||
        StoredText(data) != value) {
      return S_FALSE;
    }
  }
  const LSTATUS deleted = DeleteValueAndAnnounce(key.get(), name);
  if (deleted == ERROR_FILE_NOT_FOUND) return S_FALSE;
  return deleted == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(deleted);
}

HRESULT AddToEnvironmentList(const wchar_t* name, const wchar_t* entry, int position, int scope) {
  if ((scope != 0 && scope != 1) || (position != 0 && position != 1) || name == nullptr || !IsListEntry(entry)) {
    return E_INVALIDARG;
  }
  KeyRef key;
  DWORD type = REG_NONE;
  std::vector<std::wstring> entries;
  const HRESULT read = OpenList(scope, name, &key, &type, &entries);
  if (FAILED(read)) return read;
  for (const std::wstring& listed : entries) {
    if (SameEntry(listed, entry)) return S_FALSE;
  }
  // A new variable whose entry refers to others ("%ProgramFiles%\Tool") keeps them unexpanded, as PATH does.
  if (type == REG_NONE) type = wcschr(entry, L'%') != nullptr ? REG_EXPAND_SZ : REG_SZ;
  entries.insert(position == 0 ? entries.begin() : entries.end(), entry);
  return WriteList(key.get(), name, type, entries);
}

HRESULT RemoveFromEnvironmentList(const wchar_t* name, const wchar_t* entry, int scope) {
  if ((scope != 0 && scope != 1) || name == nullptr || !IsListEntry(entry)) return E_INVALIDARG;
  KeyRef key;
  DWORD type = REG_NONE;
  std::vector<std::wstring> entries;
  const HRESULT read = OpenList(scope, name, &key, &type, &entries);
  if (FAILED(read)) return read;
  std::vector<std::wstring> kept;
  for (const std::wstring& listed : entries) {
    if (!SameEntry(listed, entry)) kept.push_back(listed);
  }
  if (kept.size() == entries.size()) return S_FALSE;
  return WriteList(key.get(), name, type, kept);
}

unsigned int GetInstallRootVariable(wchar_t* buffer, unsigned int size) {
  OwnedString release = QueryString(GetReleaseNumber);
  OwnedString name = Concat({L"TXR_ROOT", release.get()});
  DWORD needed = GetEnvironmentVariableW(name.get(), nullptr, 0);
  if (size < needed) return needed;
  if (buffer != nullptr && needed > 0) GetEnvironmentVariableW(name.get(), buffer, size);
  return 0;
}

void ReadRegistryString(HKEY root, const wchar_t* subkey, wchar_t* output, const wchar_t* valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyW(root, subkey, &key) != ERROR_SUCCESS) return;
  // Without a subkey RegOpenKeyW hands back the caller's own key, which is not ours to close.
  KeyRef opened;
  if (key != root) *opened.out() = key;
  // One character more than the 260 bytes asked for, so that data without a terminator ends too.
  wchar_t text[kRegistryStringBytes / sizeof(wchar_t) + 1] = {};
  DWORD bytes = kRegistryStringBytes;
  if (RegQueryValueExW(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(text),
                       &bytes) == ERROR_SUCCESS) {
    text[bytes / sizeof(wchar_t)] = L'\0';
    wcscpy(output, text);
  } else {
    output[0] = L'\0';
  }
}
