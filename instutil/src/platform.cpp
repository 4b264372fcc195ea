// Platform queries: Windows version, processor, service pack, registry subkeys.
#include "internal.h"

#include <cwchar>
#include <cwctype>
#include <initializer_list>

using namespace instutil_detail;

namespace {

constexpr DWORD kClusterServer = 0x12;  // PRODUCT_CLUSTER_SERVER
// A registry key's name has at most 255 characters: MAX_PATH (260) characters hold any of them
// with its terminator, so that no subkey is skipped for a name too long to fetch.
constexpr DWORD kSubkeyNameSize = 260;

using GetProductInfoFunction = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);

bool QueryVersion(OSVERSIONINFOEXW* info) {
  *info = {};
  info->dwOSVersionInfoSize = sizeof(*info);
#ifdef _MSC_VER
#pragma warning(suppress : 4996)  // the version as reported, manifest rules included, is wanted
#endif
  return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(info)) != FALSE;
}

bool IsHpcServer(DWORD major, DWORD minor) {
  auto getProductInfo = reinterpret_cast<GetProductInfoFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetProductInfo")));
  DWORD productType = 0;
  if (getProductInfo != nullptr && getProductInfo(major, minor, 0, 0, &productType) &&
      productType == kClusterServer) {
    return true;
  }
  return RegistrySubkeyContains(L"SOFTWARE\\Microsoft", L"HPC", IsProcessor64Bit());
}

// Opens HKLM\path, creating it where the caller may (RegCreateKeyExW), and returns true only
// when the key was there already: a key made by the call has no subkeys to search.
bool OpenOrCreateKey(const wchar_t* path, REGSAM access, KeyRef* key) {
  DWORD disposition = 0;
  LONG opened = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, access, nullptr,
                                key->out(), &disposition);
  return opened == ERROR_SUCCESS && disposition == REG_OPENED_EXISTING_KEY;
}

}  // namespace

void ClassifyWindowsVersion(WindowsVersionFlags* flags) {
  *flags = {};
  OSVERSIONINFOEXW info;
  if (!QueryVersion(&info)) return;
  bool workstation = info.wProductType == VER_NT_WORKSTATION;
  DWORD minor = info.dwMinorVersion;
  if (info.dwMajorVersion == 5) {
    if (minor == 0) flags->windows2000 = 1;
    if (minor == 1 || (minor == 2 && workstation)) flags->windowsXP = 1;
    if (minor == 2 && !workstation) flags->windowsServer2003 = 1;
  } else if (info.dwMajorVersion == 6 && workstation) {
    if (minor == 0) flags->windowsVista = 1;
    if (minor == 1) flags->windows7 = 1;
    if (minor == 2) flags->windows8 = 1;
  } else if (info.dwMajorVersion == 6 && (minor == 0 || minor == 1)) {
    if (IsHpcServer(info.dwMajorVersion, minor)) {
      flags->windowsHpcServer = 1;
    } else if (minor == 0) {
      flags->windowsServer2008 = 1;
    } else {
      flags->windowsServer2008R2 = 1;
    }
  }
}

unsigned char IsWindows2000(const WindowsVersionFlags* flags) { return flags->windows2000; }
unsigned char IsWindowsXP(const WindowsVersionFlags* flags) { return flags->windowsXP; }
unsigned char IsWindowsServer2003(const WindowsVersionFlags* flags) { return flags->windowsServer2003; }
unsigned char IsWindowsVista(const WindowsVersionFlags* flags) { return flags->windowsVista; }
unsigned char IsWindowsServer2008(const WindowsVersionFlags* flags) { return flags->windowsServer2008; }
unsigned char IsWindowsServer2008R2(const WindowsVersionFlags* flags) { return flags->windowsServer2008R2; }
unsigned char IsWindowsHpcServer(const WindowsVersionFlags* flags) { return flags->windowsHpcServer; }
unsigned char IsWindows7(const WindowsVersionFlags* flags) { return flags->windows7; }
unsigned char IsWindows8(const WindowsVersionFlags* flags) { return flags->windows8; }

bool IsProcessor64Bit() {
  OwnedString identifier = QueryString([](wchar_t* buffer, unsigned int size) -> unsigned int {
    DWORD length = GetEnvironmentVariableW(L"PROCESSOR_IDENTIFIER", buffer, size);
    return length < size ? 0 : length;  // a fill returns the length without the terminator
  });
  for (const wchar_t* marker : {L"EM64T", L"AMD64", L"Intel64"}) {
    if (wcsstr(identifier.get(), marker) != nullptr) return true;
  }
  return false;
}

wchar_t* GetServicePackText(wchar_t** text) {
  OSVERSIONINFOEXW info;
  if (!QueryVersion(&info)) info.szCSDVersion[0] = L'\0';
  *text = Concat({info.szCSDVersion}).release();
  return *text;
}

bool RegistrySubkeyContains(const wchar_t* keyPath, const wchar_t* text, bool view64) {
  OwnedString path = Concat({keyPath});
  REGSAM view = view64 ? KEY_WOW64_64KEY : 0;
  DWORD subkeys = 0;
  {
    KeyRef key;
    if (!OpenOrCreateKey(path.get(), KEY_QUERY_VALUE | view, &key)) return false;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      subkeys = 0;
    }
  }
  KeyRef key;
  OpenOrCreateKey(path.get(), KEY_ENUMERATE_SUB_KEYS | view, &key);
  OwnedString wanted(new wchar_t[wcslen(text) + 1]);
  ToUpperAscii(text, wanted.get());
  bool found = false;
  wchar_t name[kSubkeyNameSize];
  wchar_t upperName[kSubkeyNameSize];
  for (DWORD index = 0; index < subkeys; ++index) {
    DWORD length = kSubkeyNameSize;
    if (RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      continue;
    }
    ToUpperAscii(name, upperName);
    if (wcsstr(upperName, wanted.get()) != nullptr) found = true;
  }
  return found;
}

void ToUpperAscii(const wchar_t* source, wchar_t* destination) {
  for (; *source != L'\0'; ++source, ++destination) {
    *destination = (*source >= L'a' && *source <= L'z') ? static_cast<wchar_t>(towupper(*source)) : *source;
  }
  *destination = L'\0';
}
