#include <instutil/instutil.h>

#include <gtest/gtest.h>

#include <string>

#include "support.h"

using support::kMachineEnvironment;
using support::UniqueName;

namespace {

// A hidden top-level window of the test that counts environment-change broadcasts. Every
// top-level window receives every process's broadcast, so the tests that count take turns.
class BroadcastCounter {
 public:
  BroadcastCounter() : turn_(L"environment-change broadcasts") {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &BroadcastCounter::Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"instutil-broadcast-counter";
    RegisterClassW(&windowClass);
    window_ = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                              nullptr, windowClass.hInstance, nullptr);
    count = 0;
  }
  ~BroadcastCounter() { DestroyWindow(window_); }
  static int count;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTINGCHANGE && lParam != 0 &&
        wcscmp(reinterpret_cast<const wchar_t*>(lParam), L"Environment") == 0) {
      ++count;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  support::FixedPathLock turn_;
  HWND window_ = nullptr;
};
int BroadcastCounter::count = 0;

// A value's type and bytes under a key, or type REG_NONE when it is missing.
struct Stored {
  DWORD type = REG_NONE;
  std::string bytes;
};

Stored ReadValue(HKEY root, const wchar_t* subkey, const std::wstring& name) {
  Stored stored;
  char data[1024];
  DWORD size = sizeof(data);
  if (RegGetValueW(root, subkey, name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &stored.type, data,
                   &size) == ERROR_SUCCESS) {
    stored.bytes.assign(data, size);
  } else {
    stored.type = REG_NONE;
  }
  return stored;
}

std::wstring ProcessVariable(const std::wstring& name) {
  wchar_t value[256];
  DWORD length = GetEnvironmentVariableW(name.c_str(), value, 256);
  return length == 0 ? L"<unset>" : std::wstring(value, length);
}

// Deletes the test's values from both environment keys and the process, whatever happened.
struct VariableCleanup {
  explicit VariableCleanup(const std::wstring& variable) : name(variable) {}
  ~VariableCleanup() {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Environment", name.c_str());
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kMachineEnvironment, name.c_str());
    SetEnvironmentVariableW(name.c_str(), nullptr);
  }
  std::wstring name;
};

}  // namespace

TEST(PersistentEnvironment, WritesEachTypeAndKeepsTheProcessInStep) {
  BroadcastCounter broadcasts;
  std::wstring name = UniqueName(L"SZ");
  VariableCleanup cleanup(name);

  EXPECT_EQ(SetEnvironmentVariablePersistent(name.c_str(), L"abcd", REG_SZ, 2), E_INVALIDARG);
  EXPECT_EQ(DeleteEnvironmentVariable(name.c_str(), 2), E_INVALIDARG);
  EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, L"Environment", name).type, static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(broadcasts.count, 0);

  EXPECT_EQ(SetEnvironmentVariablePersistent(name.c_str(), L"abcd", REG_SZ, 0), S_OK);
  Stored text = ReadValue(HKEY_CURRENT_USER, L"Environment", name);
  EXPECT_EQ(text.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(text.bytes.size(), 10u);
  EXPECT_EQ(ProcessVariable(name), L"abcd");
  EXPECT_EQ(broadcasts.count, 1);

  std::wstring expandName = UniqueName(L"EXPAND");
  VariableCleanup expandCleanup(expandName);
  EXPECT_EQ(SetEnvironmentVariablePersistent(expandName.c_str(), L"%TEMP%\\x", REG_EXPAND_SZ, 0), S_OK);
  EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, L"Environment", expandName).type,
            static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(ProcessVariable(expandName), L"<unset>");
  EXPECT_EQ(broadcasts.count, 2);

  std::wstring dwordName = UniqueName(L"DWORD");
  VariableCleanup dwordCleanup(dwordName);
  DWORD number = 0x12345678;
  EXPECT_EQ(SetEnvironmentVariablePersistent(dwordName.c_str(), &number, REG_DWORD, 0), S_OK);
  Stored dword = ReadValue(HKEY_CURRENT_USER, L"Environment", dwordName);
  EXPECT_EQ(dword.type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(dword.bytes, std::string("\x78\x56\x34\x12", 4));

  EXPECT_EQ(DeleteEnvironmentVariable(name.c_str(), 0), S_OK);
  EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, L"Environment", name).type, static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(ProcessVariable(name), L"<unset>");
  EXPECT_EQ(broadcasts.count, 4);
  EXPECT_EQ(DeleteEnvironmentVariable(name.c_str(), 0), S_OK);  // nothing to delete
  EXPECT_EQ(broadcasts.count, 4);
}

TEST(PersistentEnvironment, MachineDeletionRemovesBothValues) {
  BroadcastCounter broadcasts;
  std::wstring name = UniqueName(L"BOTH");
  VariableCleanup cleanup(name);
  ASSERT_EQ(SetEnvironmentVariablePersistent(name.c_str(), L"user", REG_SZ, 0), S_OK);
  ASSERT_EQ(SetEnvironmentVariablePersistent(name.c_str(), L"machine", REG_SZ, 1), S_OK);
  broadcasts.count = 0;
  EXPECT_EQ(DeleteEnvironmentVariable(name.c_str(), 1), S_OK);
  EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, L"Environment", name).type, static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kMachineEnvironment, name).type,
            static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(ProcessVariable(name), L"<unset>");
  EXPECT_EQ(broadcasts.count, 2);
}

namespace {

decltype(&RegOpenKeyExW) realRegOpenKeyEx = nullptr;

LSTATUS WINAPI MachineKeyDenied(HKEY root, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY key) {
  if (root == HKEY_LOCAL_MACHINE) return ERROR_ACCESS_DENIED;
  return realRegOpenKeyEx(root, subkey, options, access, key);
}

LSTATUS WINAPI WriteDenied(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD) {
  return ERROR_ACCESS_DENIED;
}

}  // namespace

TEST(PersistentEnvironment, FailuresAreReportedAndTouchNothing) {
  BroadcastCounter broadcasts;
  std::wstring name = UniqueName(L"FAIL");
  VariableCleanup cleanup(name);
  ASSERT_EQ(SetEnvironmentVariablePersistent(name.c_str(), L"keep", REG_SZ, 0), S_OK);
  broadcasts.count = 0;
  {
    support::ImportReplacement denied("advapi32.dll", "RegOpenKeyExW",
                                      reinterpret_cast<void*>(&MachineKeyDenied));
    denied.StoreOriginal(&realRegOpenKeyEx);
    EXPECT_EQ(SetEnvironmentVariablePersistent(name.c_str(), L"x", REG_SZ, 1), E_FAIL);
    EXPECT_EQ(DeleteEnvironmentVariable(name.c_str(), 1), E_FAIL);
  }
  EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, L"Environment", name).bytes.size(), 10u);  // user value kept
  EXPECT_EQ(ProcessVariable(name), L"keep");
  {
    support::ImportReplacement denied("advapi32.dll", "RegSetValueExW",
                                      reinterpret_cast<void*>(&WriteDenied));
    EXPECT_EQ(SetEnvironmentVariablePersistent(name.c_str(), L"new", REG_SZ, 0),
              HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(ProcessVariable(name), L"keep");
  EXPECT_EQ(broadcasts.count, 0);
}

TEST(InstallRootVariable, SizeQueryAndValue) {
  SetEnvironmentVariableW(L"TXR_ROOT182", nullptr);
  EXPECT_EQ(GetInstallRootVariable(nullptr, 0), 0u);
  SetEnvironmentVariableW(L"TXR_ROOT182", L"C:\\Root");
  EXPECT_EQ(GetInstallRootVariable(nullptr, 0), 8u);
  wchar_t value[8] = L"???????";
  EXPECT_EQ(GetInstallRootVariable(value, 7), 8u);
  EXPECT_EQ(value[0], L'?');
  EXPECT_EQ(GetInstallRootVariable(value, 8), 0u);
  EXPECT_STREQ(value, L"C:\\Root");
  SetEnvironmentVariableW(L"TXR_ROOT182", nullptr);
}

TEST(ReadRegistryString, AlwaysEndsWithinItsBuffer) {
  std::wstring subkey = L"Software\\" + UniqueName(L"registry");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, subkey.c_str(), &key), ERROR_SUCCESS);
  auto put = [key](const wchar_t* name, DWORD type, const std::wstring& text, size_t bytes) {
    RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(bytes));
  };
  std::wstring text129(129, L'a'), text130(130, L'b');
  put(L"129", REG_SZ, text129, 260);
  put(L"130", REG_SZ, text130, 262);
  put(L"raw260", REG_BINARY, text130, 260);  // 130 characters, no terminator
  put(L"odd", REG_BINARY, L"xyz", 5);
  RegCloseKey(key);

  const struct {
    const wchar_t* value;
    std::wstring expected;
  } cases[] = {
      {L"129", text129}, {L"130", L""}, {L"raw260", text130}, {L"odd", L"xy"}, {L"missing", L""},
  };
  for (const auto& c : cases) {
    wchar_t output[132];
    std::fill(output, output + 132, L'#');
    ReadRegistryString(HKEY_CURRENT_USER, subkey.c_str(), output, c.value);
    EXPECT_EQ(std::wstring(output), c.expected) << support::Narrow(c.value);
    EXPECT_EQ(output[131], L'#');
  }
  wchar_t untouched[4] = L"old";
  ReadRegistryString(HKEY_CURRENT_USER, (subkey + L"\\missing").c_str(), untouched, L"129");
  EXPECT_STREQ(untouched, L"old");

  // The caller's own key, with no subkey below it, stays the caller's: still open afterwards.
  ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, subkey.c_str(), &key), ERROR_SUCCESS);
  for (const wchar_t* noSubkey : {L"", static_cast<const wchar_t*>(nullptr)}) {
    wchar_t output[132] = L"";
    ReadRegistryString(key, noSubkey, output, L"129");
    EXPECT_EQ(std::wstring(output), text129);
    DWORD bytes = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"129", nullptr, nullptr, nullptr, &bytes), ERROR_SUCCESS);
  }
  RegCloseKey(key);
  RegDeleteTreeW(HKEY_CURRENT_USER, subkey.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, subkey.c_str());
}
