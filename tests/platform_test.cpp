#include <instutil/instutil.h>

#include <gtest/gtest.h>

#include <string>

#include "support.h"

using support::UniqueName;

namespace {

// The version and product type the replaced platform functions report.
DWORD fakeMajor, fakeMinor, fakeProduct;
BYTE fakeProductType;
bool versionFails;
int productQueries, registryOpens;
decltype(&GetProcAddress) realGetProcAddress = nullptr;
decltype(&RegCreateKeyExW) realRegCreateKeyEx = nullptr;

BOOL WINAPI FakeGetVersionEx(LPOSVERSIONINFOW info) {
  if (versionFails || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)) return FALSE;
  auto* extended = reinterpret_cast<OSVERSIONINFOEXW*>(info);
  extended->dwMajorVersion = fakeMajor;
  extended->dwMinorVersion = fakeMinor;
  extended->wProductType = fakeProductType;
  wcscpy(extended->szCSDVersion, L"Service Pack 1");
  return TRUE;
}

BOOL WINAPI FakeGetProductInfo(DWORD, DWORD, DWORD, DWORD, PDWORD product) {
  ++productQueries;
  *product = fakeProduct;
  return TRUE;
}

FARPROC WINAPI FakeGetProcAddress(HMODULE module, LPCSTR name) {
  if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF && strcmp(name, "GetProductInfo") == 0) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeGetProductInfo));
  }
  return realGetProcAddress(module, name);
}

LSTATUS WINAPI CountedRegCreateKeyEx(HKEY root, LPCWSTR path, DWORD reserved, LPWSTR keyClass,
                                     DWORD options, REGSAM access,
                                     const LPSECURITY_ATTRIBUTES security, PHKEY key,
                                     LPDWORD disposition) {
  ++registryOpens;
  return realRegCreateKeyEx(root, path, reserved, keyClass, options, access, security, key,
                            disposition);
}

class FakeVersion {
 public:
  FakeVersion()
      : version_("kernel32.dll", "GetVersionExW", reinterpret_cast<void*>(&FakeGetVersionEx)),
        procAddress_("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&FakeGetProcAddress)),
        registry_("advapi32.dll", "RegCreateKeyExW", reinterpret_cast<void*>(&CountedRegCreateKeyEx)) {
    procAddress_.StoreOriginal(&realGetProcAddress);
    registry_.StoreOriginal(&realRegCreateKeyEx);
  }

 private:
  support::ImportReplacement version_, procAddress_, registry_;
};

int SetFlag(const WindowsVersionFlags& flags) {
  unsigned char (*const accessors[])(const WindowsVersionFlags*) = {
      IsWindows2000,         IsWindowsXP,        IsWindowsServer2003, IsWindowsVista, IsWindowsServer2008,
      IsWindowsServer2008R2, IsWindowsHpcServer, IsWindows7,          IsWindows8};
  int set = -1;
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(accessors[i](&flags), reinterpret_cast<const unsigned char*>(&flags)[i]);
    if (accessors[i](&flags) == 1) set = set == -1 ? i : 99;  // 99: more than one
  }
  return set;
}

// A subkey of HKLM\SOFTWARE\Microsoft (or of another key) for the length of a test.
struct TestKey {
  explicit TestKey(const std::wstring& keyPath) : path(keyPath) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                    nullptr, &key, nullptr);
    RegCloseKey(key);
  }
  // Deleted with all below it, in the view it was created in: a 32-bit process would otherwise
  // delete its namesake in the 32-bit view (WOW6432Node) and leave this one for every later HPC
  // test to find.
  ~TestKey() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key) ==
        ERROR_SUCCESS) {
      RegDeleteTreeW(key, nullptr);
      RegCloseKey(key);
    }
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
  }
  std::wstring path;
};

}  // namespace

TEST(ClassifyWindowsVersion, SetsTheOneFlagOfEachVersion) {
  const BYTE workstation = VER_NT_WORKSTATION, server = VER_NT_SERVER, controller = VER_NT_DOMAIN_CONTROLLER;
  const struct {
    DWORD major, minor;
    BYTE type;
    DWORD product;
    int flag;  // -1: none
  } cases[] = {
      {5, 0, workstation, 0, 0}, {5, 1, workstation, 0, 1}, {5, 2, workstation, 0, 1},
      {5, 2, server, 0, 2},      {5, 2, controller, 0, 2},  {5, 3, workstation, 0, -1},
      {6, 0, workstation, 0, 3}, {6, 0, server, 0, 4},      {6, 1, server, 0, 5},
      {6, 1, server, 0x12, 6},   {6, 0, controller, 0x12, 6}, {6, 1, workstation, 0, 7},
      {6, 2, workstation, 0, 8}, {6, 2, server, 0x12, -1},  {6, 3, workstation, 0, -1},
      {10, 0, workstation, 0, -1}, {4, 0, server, 0, -1},
  };
  // A 6.0 or 6.1 server looks for "HPC" among the subkeys of HKLM\SOFTWARE\Microsoft, where the
  // HPC test plants one: the two take turns.
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  FakeVersion fake;
  versionFails = false;
  for (const auto& c : cases) {
    fakeMajor = c.major;
    fakeMinor = c.minor;
    fakeProductType = c.type;
    fakeProduct = c.product;
    productQueries = registryOpens = 0;
    WindowsVersionFlags flags;
    ClassifyWindowsVersion(&flags);
    EXPECT_EQ(SetFlag(flags), c.flag) << c.major << "." << c.minor << " type " << int(c.type);
    EXPECT_EQ(SetFlag(flags), c.flag);  // the accessors only read the record
    if (c.product == 0x12 && c.flag == 6) {
      EXPECT_EQ(registryOpens, 0) << "registry searched";
    }
  }
  versionFails = true;
  WindowsVersionFlags flags;
  ClassifyWindowsVersion(&flags);
  EXPECT_EQ(SetFlag(flags), -1);
  wchar_t* servicePack = nullptr;
  EXPECT_STREQ(GetServicePackText(&servicePack), L"");
  FreeString(&servicePack);
}

TEST(ClassifyWindowsVersion, HpcSubkeyInAnyCaseMakesAServerHpc) {
  // Its key is seen by every classification of a 6.0 or 6.1 server in the prefix.
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  FakeVersion fake;
  versionFails = false;
  fakeMajor = 6;
  fakeMinor = 0;
  fakeProductType = VER_NT_SERVER;
  fakeProduct = 0;
  WindowsVersionFlags flags;
  ClassifyWindowsVersion(&flags);
  EXPECT_EQ(SetFlag(flags), 4);
  {
    TestKey hpc(L"SOFTWARE\\Microsoft\\" + UniqueName(L"HpcPack"));
    ClassifyWindowsVersion(&flags);
    EXPECT_EQ(SetFlag(flags), 6);
  }
  wchar_t* servicePack = nullptr;
  wchar_t* returned = GetServicePackText(&servicePack);
  EXPECT_EQ(returned, servicePack);
  EXPECT_STREQ(servicePack, L"Service Pack 1");
  FreeString(&servicePack);
}

TEST(ClassifyWindowsVersion, RealSystemSetsAtMostOneFlag) {
  WindowsVersionFlags flags;
  ClassifyWindowsVersion(&flags);
  EXPECT_NE(SetFlag(flags), 99);
  // The service pack as the system's registry states it (no value: none), not as the call the
  // library makes reports it.
  wchar_t stated[128] = L"";
  DWORD size = sizeof(stated);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"CSDVersion",
                   RRF_RT_REG_SZ, nullptr, stated, &size) != ERROR_SUCCESS) {
    stated[0] = L'\0';
  }
  wchar_t* servicePack = nullptr;
  EXPECT_STREQ(GetServicePackText(&servicePack), stated);
  FreeString(&servicePack);
}

TEST(IsProcessor64Bit, LooksForTheMarkersCaseSensitively) {
  wchar_t saved[256] = L"";
  DWORD savedLength = GetEnvironmentVariableW(L"PROCESSOR_IDENTIFIER", saved, 256);
  const struct {
    const wchar_t* identifier;
    bool expected;
  } cases[] = {
      {L"Intel64 Family 6 Model 85 Stepping 7, GenuineIntel", true},
      {L"AMD64 Family 23 Model 49 Stepping 0, AuthenticAMD", true},
      {L"EM64T Family 15 Model 4, GenuineIntel", true},
      {L"x86 Family 6 Model 15 Stepping 11, GenuineIntel", false},
      {L"amd64 family 23", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    SetEnvironmentVariableW(L"PROCESSOR_IDENTIFIER", c.identifier);
    EXPECT_EQ(IsProcessor64Bit(), c.expected) << support::Narrow(c.identifier ? c.identifier : L"(unset)");
  }
  SetEnvironmentVariableW(L"PROCESSOR_IDENTIFIER", savedLength > 0 ? saved : nullptr);
}

TEST(RegistrySubkeyContains, ComparesAsciiLettersInEitherCase) {
  std::wstring parent = L"SOFTWARE\\" + UniqueName(L"subkeys");
  TestKey parentKey(parent);  // goes last, with what the lookups below leave in it
  TestKey upper(parent + L"\\PREFIX-UPPER-SUFFIX");
  TestKey lower(parent + L"\\prefix-lower-suffix");
  TestKey accented(parent + L"\\\u00C9COLE");
  const struct {
    const wchar_t* text;
    bool expected;
  } cases[] = {
      {L"upper", true}, {L"LOWER", true}, {L"x-Upper-S", true}, {L"absent", false},
      {L"\u00C9COLE", true}, {L"\u00C9cole", true}, {L"\u00E9cole", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegistrySubkeyContains(parent.c_str(), c.text, true), c.expected)
        << support::Narrow(c.text);
  }
  std::wstring missing = parent + L"\\missing";
  EXPECT_FALSE(RegistrySubkeyContains(missing.c_str(), L"x", true));
  HKEY created = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, missing.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &created),
            ERROR_SUCCESS);  // left created
  RegCloseKey(created);
}

TEST(ToUpperAscii, UpperCasesOnlyAsciiLetters) {
  wchar_t out[16];
  ToUpperAscii(L"abz AZ \u00E9 1-x", out);
  EXPECT_STREQ(out, L"ABZ AZ \u00E9 1-X");
  out[0] = L'#';
  ToUpperAscii(L"", out);
  EXPECT_STREQ(out, L"");
}
