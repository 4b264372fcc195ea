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

namespace {

// Sets the process's own variable of the name for the holder's lifetime: the list operations
// leave it, since a process's PATH joins both scopes' values.
struct ProcessVariableSet {
  ProcessVariableSet(const std::wstring& variable, const wchar_t* value) : name(variable) {
    SetEnvironmentVariableW(name.c_str(), value);
  }
  ~ProcessVariableSet() { SetEnvironmentVariableW(name.c_str(), nullptr); }
  std::wstring name;
};

const std::wstring kPathLike = support::kPathLikeList;

}  // namespace

// Each edit of a list variable from a value as a PATH may hold (a REG_EXPAND_SZ with
// %SystemRoot% unexpanded, an entry with a trailing backslash, an empty entry, a duplicate):
// only the entry changes, the rest stays as it was, in order, with the value's type; a change is
// announced once, no change not at all; the process's own variable stays.
TEST(EnvironmentList, EditsOnlyTheEntryAndKeepsTheRestAndTheType) {
  const std::wstring name = UniqueName(L"LIST");
  VariableCleanup cleanup(name);
  support::PersistentVariable variable(HKEY_LOCAL_MACHINE, name.c_str());
  const ProcessVariableSet process(name, L"process");
  const support::VariableValue none = support::kNoVariableValue;
  const auto expand = [](const std::wstring& text) { return support::VariableValue{REG_EXPAND_SZ, text}; };
  const auto plain = [](const std::wstring& text) { return support::VariableValue{REG_SZ, text}; };
  enum Edit { kFirst, kLast, kRemove };
  const struct {
    const char* label;
    support::VariableValue before;
    Edit edit;
    const wchar_t* entry;
    HRESULT result;
    support::VariableValue after;
  } kCases[] = {
      {"added last", expand(kPathLike), kLast, L"C:\\New", S_OK, expand(kPathLike + L";C:\\New")},
      {"added first", expand(kPathLike), kFirst, L"C:\\New\\", S_OK, expand(L"C:\\New\\;" + kPathLike)},
      {"present without its trailing backslash, in another case", expand(kPathLike), kLast, L"c:\\tools", S_FALSE,
       expand(kPathLike)},
      {"present with %SystemRoot% as stored", expand(kPathLike), kFirst, L"%SYSTEMROOT%\\System32\\", S_FALSE,
       expand(kPathLike)},
      {"removed, the empty entry and the others kept", expand(kPathLike), kRemove, L"c:\\TOOLS", S_OK,
       expand(L"%SystemRoot%\\system32;;C:\\Dup;C:\\Dup")},
      {"removed with its duplicate", expand(kPathLike), kRemove, L"C:\\Dup\\", S_OK,
       expand(L"%SystemRoot%\\system32;C:\\Tools\\;")},
      {"absent", expand(kPathLike), kRemove, L"C:\\Absent", S_FALSE, expand(kPathLike)},
      {"an entry that is part of another is absent", plain(L"C:\\Tools\\Bin"), kRemove, L"C:\\Tools", S_FALSE,
       plain(L"C:\\Tools\\Bin")},
      {"after a trailing separator, which a removal gives back", plain(L"A;B;"), kLast, L"C", S_OK, plain(L"A;B;;C")},
      {"the added entry removed again", plain(L"A;B;;C"), kRemove, L"C", S_OK, plain(L"A;B;")},
      {"created", none, kLast, L"C:\\Only", S_OK, plain(L"C:\\Only")},
      {"created, holding a variable", none, kFirst, L"%ProgramFiles%\\Only", S_OK, expand(L"%ProgramFiles%\\Only")},
      {"into an empty value", plain(L""), kLast, L"C:\\Only", S_OK, plain(L"C:\\Only")},
      {"the last entry removed, and the value with it", plain(L"C:\\Only"), kRemove, L"C:\\Only\\", S_OK, none},
      {"from no value", none, kRemove, L"C:\\Only", S_FALSE, none},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.label);
    variable.Write(testCase.before);
    BroadcastCounter broadcasts;
    const HRESULT result = testCase.edit == kRemove
                               ? RemoveFromEnvironmentList(name.c_str(), testCase.entry, 1)
                               : AddToEnvironmentList(name.c_str(), testCase.entry, testCase.edit == kFirst ? 0 : 1, 1);
    EXPECT_EQ(result, testCase.result);
    EXPECT_EQ(variable.Read(), testCase.after);
    EXPECT_EQ(broadcasts.count, result == S_OK ? 1 : 0);
    EXPECT_EQ(ProcessVariable(name), L"process");
  }
}

// Refused arguments and a value that is no string change nothing.
TEST(EnvironmentList, RefusesWhatIsNoEntryAndLeavesValuesOfOtherTypes) {
  const std::wstring name = UniqueName(L"LISTREFUSED");
  VariableCleanup cleanup(name);
  for (const wchar_t* entry : {L"", L"C:\\A;C:\\B", L"\\"}) {
    SCOPED_TRACE(support::Narrow(entry));
    EXPECT_EQ(AddToEnvironmentList(name.c_str(), entry, 1, 0), E_INVALIDARG);
    EXPECT_EQ(RemoveFromEnvironmentList(name.c_str(), entry, 0), E_INVALIDARG);
  }
  EXPECT_EQ(AddToEnvironmentList(name.c_str(), nullptr, 1, 0), E_INVALIDARG);
  EXPECT_EQ(AddToEnvironmentList(name.c_str(), L"C:\\New", 2, 0), E_INVALIDARG);
  EXPECT_EQ(AddToEnvironmentList(name.c_str(), L"C:\\New", 1, 2), E_INVALIDARG);
  EXPECT_EQ(RemoveFromEnvironmentList(name.c_str(), L"C:\\New", 2), E_INVALIDARG);
  EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, L"Environment", name).type, static_cast<DWORD>(REG_NONE));
  const DWORD number = 5;
  ASSERT_EQ(SetEnvironmentVariablePersistent(name.c_str(), &number, REG_DWORD, 0), S_OK);
  EXPECT_EQ(AddToEnvironmentList(name.c_str(), L"C:\\New", 1, 0), HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE));
  EXPECT_EQ(RemoveFromEnvironmentList(name.c_str(), L"C:\\New", 0), HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE));
  EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, L"Environment", name).bytes, std::string("\x05\0\0\0", 4));
}

// The conditional deletion takes the scope's value only when it still holds the text (or
// whatever it holds, for none), and never the user's value in the machine's scope.
TEST(PersistentEnvironment, DeletionIfValueLeavesAValueChangedSinceAndTheUsersOwn) {
  const std::wstring name = UniqueName(L"IFVALUE");
  VariableCleanup cleanup(name);
  support::PersistentVariable user(HKEY_CURRENT_USER, name.c_str());
  support::PersistentVariable machine(HKEY_LOCAL_MACHINE, name.c_str());
  const support::VariableValue installed{REG_SZ, L"C:\\Installed"};
  const struct {
    const char* label;
    support::VariableValue before;
    const wchar_t* value;
    HRESULT result;
  } kCases[] = {
      {"the value set", installed, L"C:\\Installed", S_OK},
      {"changed since", {REG_SZ, L"C:\\Other"}, L"C:\\Installed", S_FALSE},
      {"changed in letter case", {REG_SZ, L"C:\\INSTALLED"}, L"C:\\Installed", S_FALSE},
      {"the same text, expandable", {REG_EXPAND_SZ, L"C:\\Installed"}, L"C:\\Installed", S_OK},
      {"missing", support::kNoVariableValue, L"C:\\Installed", S_FALSE},
      {"whatever it holds", {REG_SZ, L"C:\\Other"}, nullptr, S_OK},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.label);
    user.Write(installed);
    machine.Write(testCase.before);
    BroadcastCounter broadcasts;
    EXPECT_EQ(DeleteEnvironmentVariableIfValue(name.c_str(), testCase.value, 1), testCase.result);
    EXPECT_EQ(machine.Read(), testCase.result == S_OK ? support::kNoVariableValue : testCase.before);
    EXPECT_EQ(user.Read(), installed);
    EXPECT_EQ(broadcasts.count, testCase.result == S_OK ? 1 : 0);
  }
  EXPECT_EQ(DeleteEnvironmentVariableIfValue(name.c_str(), L"C:\\Installed", 0), S_OK);
  EXPECT_EQ(user.Read(), support::kNoVariableValue);
  EXPECT_EQ(DeleteEnvironmentVariableIfValue(name.c_str(), nullptr, 2), E_INVALIDARG);
}

namespace {

// The registry view this process reads without asking for one.
int OwnView() {
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  return wow64 ? 32 : 64;
}

}  // namespace

// Each type, in each view, whole; a missing key or value is told from an empty value.
TEST(ReadRegistryValue, ReadsEachTypeInEachViewAndTellsMissingFromEmpty) {
  const support::ValuesInBothViews values(UniqueName(L"VIEWS"));
  wchar_t expanded[MAX_PATH] = L"";
  ExpandEnvironmentStringsW(L"%SystemRoot%\\tool", expanded, MAX_PATH);
  const std::wstring ownText = OwnView() == 64 ? L"sixty-four" : L"thirty-two";
  const HRESULT missing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const HRESULT unsupported = HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE);
  const struct {
    const wchar_t* value;
    int view;
    bool expand;
    HRESULT result;
    std::wstring text;
    DWORD type;
  } kCases[] = {
      {L"text", 32, false, S_OK, L"thirty-two", REG_SZ},
      {L"text", 64, false, S_OK, L"sixty-four", REG_SZ},
      {L"text", 0, false, S_OK, ownText, REG_SZ},
      {L"empty", 64, false, S_OK, L"", REG_SZ},
      {L"expand", 32, false, S_OK, L"%SystemRoot%\\tool", REG_EXPAND_SZ},
      {L"expand", 64, true, S_OK, expanded, REG_EXPAND_SZ},
      {L"text", 64, true, S_OK, L"sixty-four", REG_SZ},
      {L"long", 64, false, S_OK, values.longText, REG_SZ},
      {L"dword", 32, false, S_OK, L"7", REG_DWORD},
      {L"dword", 64, false, S_OK, L"4294967295", REG_DWORD},
      {L"qword", 32, false, S_OK, L"18446744073709551615", REG_QWORD},
      {L"binary", 64, false, unsupported, L"(null)", REG_BINARY},
      {L"missing", 64, false, missing, L"(null)", REG_NONE},
      {L"only64", 64, false, S_OK, L"x", REG_SZ},
      {L"only64", 32, false, missing, L"(null)", REG_NONE},
      {L"text", 48, false, E_INVALIDARG, L"(null)", REG_NONE},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(support::Narrow(testCase.value) + " in view " + std::to_string(testCase.view) +
                 (testCase.expand ? ", expanded" : ""));
    wchar_t* text = nullptr;
    DWORD type = 12345;
    EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, values.subkey.c_str(), testCase.value, testCase.view,
                                testCase.expand, &text, &type),
              testCase.result);
    EXPECT_EQ(text != nullptr ? std::wstring(text) : L"(null)", testCase.text);
    EXPECT_EQ(type, testCase.type);
    FreeString(&text);
  }
  wchar_t* text = nullptr;
  EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, (values.subkey + L"\\missing").c_str(), L"text", 64, false, &text,
                              nullptr),
            missing);
  EXPECT_EQ(text, nullptr);
}
