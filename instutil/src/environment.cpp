// Persistent environment variables and registry string values.
#include "internal.h"

#include <cwchar>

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
void DeleteValueAndAnnounce(HKEY key, const wchar_t* name) {
  if (RegDeleteValueW(key, name) != ERROR_SUCCESS) return;
  SetEnvironmentVariableW(name, nullptr);
  BroadcastEnvironmentChange();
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
