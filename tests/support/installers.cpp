// Test support: what the installer examples' tests share: installed-programs entries, waiting
// for an uninstaller, the folders and entries an installer test leaves, the product's program an
// upgrade ends, the variable it sets.
#include "support.h"

#include <shlobj.h>

#include <gtest/gtest.h>

namespace support {

namespace {

const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

}  // namespace

std::wstring RegistryKey::Value(const wchar_t* name) const {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return L"(none)";
  wchar_t value[1024] = L"";
  DWORD size = sizeof(value);
  LSTATUS status = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value, &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? value : L"(none)";
}

std::wstring RegistryKey::InstallRoot() const {
  std::wstring installRoot = Value(L"InstallLocation");
  if (!installRoot.empty() && installRoot.back() == L'\\') installRoot.pop_back();
  return installRoot;
}

std::vector<RegistryKey> InstalledProgramsEntries(HKEY root, const std::wstring& name) {
  std::vector<RegistryKey> entries;
  // HKEY_CURRENT_USER\Software is one key in both views; HKEY_LOCAL_MACHINE\Software is two.
  const std::vector<REGSAM> views = root == HKEY_LOCAL_MACHINE ? std::vector<REGSAM>{KEY_WOW64_64KEY, KEY_WOW64_32KEY}
                                                               : std::vector<REGSAM>{KEY_WOW64_64KEY};
  for (REGSAM view : views) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kUninstallKey, 0, KEY_READ | view, &key) != ERROR_SUCCESS) continue;
    wchar_t subkey[256];
    for (DWORD i = 0;; ++i) {
      DWORD length = 256;
      if (RegEnumKeyExW(key, i, subkey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      wchar_t value[512] = L"";
      DWORD size = sizeof(value);
      if (RegGetValueW(key, subkey, L"DisplayName", RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS &&
          name == value) {
        entries.push_back(RegistryKey{root, view, std::wstring(kUninstallKey) + L"\\" + subkey});
      }
    }
    RegCloseKey(key);
  }
  return entries;
}

void DeleteInstalledProgramsEntries(HKEY root, const std::wstring& name) {
  for (const RegistryKey& entry : InstalledProgramsEntries(root, name)) {
    RegDeleteKeyExW(root, entry.path.c_str(), entry.view, 0);
  }
}

ProcessResult RunInstaller(const std::wstring& commandLine, HANDLE token) { return Run(commandLine, token, 150); }

bool RunAndAwaitUninstall(const std::wstring& commandLine, const std::wstring& folder,
                          const std::function<bool()>& entryGone, HANDLE token) {
  if (RunInstaller(commandLine, token).exitCode != 0) return false;
  for (int i = 0; i < 600 && (Exists(folder) || !entryGone()); ++i) Sleep(100);
  return !Exists(folder) && entryGone();
}

InstallerLeftovers::~InstallerLeftovers() {
  if (::testing::Test::HasFailure()) {
    for (const std::wstring& command : uninstalls) RunInstaller(command, token);
  }
  for (const std::wstring& folder : folders) DeleteTree(folder);
}

OtherVendorEntry::OtherVendorEntry()
    : folder(SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + UniqueName(L"Other Vendor")),
      file(folder + L"\\Other Tool.lnk") {
  MakeDirectories(folder);
  WriteBytes(file, "not ours");
}

OtherVendorEntry::~OtherVendorEntry() { DeleteTree(folder); }

bool OtherVendorEntry::untouched() const { return ReadBytes(file) == "not ours"; }

std::set<std::wstring> ClientShortcuts(const std::wstring& product) {
  std::set<std::wstring> names;
  for (const std::wstring& path : ListTree(product + L"\\" + kClientFolder)) names.insert(LastPathPart(path));
  return names;
}

std::set<std::wstring> TopLevel(const std::wstring& folder) {
  std::set<std::wstring> found;
  for (const std::wstring& path : ListTree(folder)) {
    if (path.find(L'\\', folder.size() + 1) == std::wstring::npos) found.insert(path);
  }
  return found;
}

PersistentVariable::PersistentVariable(HKEY root, const wchar_t* name)
    : root_(root),
      subkey_(root == HKEY_LOCAL_MACHINE ? kMachineEnvironment : kUserEnvironment),
      name_(name),
      found_(Read()) {}

VariableValue PersistentVariable::Read() const {
  VariableValue value;
  wchar_t text[1024] = L"";
  DWORD size = sizeof(text);
  if (RegGetValueW(root_, subkey_, name_, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &value.type, text,
                   &size) != ERROR_SUCCESS) {
    return kNoVariableValue;
  }
  value.text = text;
  return value;
}

void PersistentVariable::Write(const VariableValue& value) const {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root_, subkey_, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  if (value.type == REG_NONE) {
    RegDeleteValueW(key, name_);
  } else {
    RegSetValueExW(key, name_, 0, value.type, reinterpret_cast<const BYTE*>(value.text.c_str()),
                   static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
}

ValuesInBothViews::ValuesInBothViews(const std::wstring& name)
    : subkey(L"Software\\" + name), longText(5000, L'v') {
  for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    const auto text = [key](const wchar_t* value, DWORD type, const std::wstring& data) {
      RegSetValueExW(key, value, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    };
    const bool wide = view == KEY_WOW64_64KEY;
    text(L"text", REG_SZ, wide ? L"sixty-four" : L"thirty-two");
    text(L"empty", REG_SZ, L"");
    text(L"expand", REG_EXPAND_SZ, L"%SystemRoot%\\tool");
    text(L"long", REG_SZ, longText);
    text(L"after1", REG_SZ, L"unset, missing");
    if (wide) text(L"only64", REG_SZ, L"x");
    const DWORD dword = wide ? 4294967295u : 7u;
    const ULONGLONG qword = 18446744073709551615ull;
    const BYTE binary[] = {1, 2, 3};
    RegSetValueExW(key, L"dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof(dword));
    RegSetValueExW(key, L"qword", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&qword), sizeof(qword));
    RegSetValueExW(key, L"binary", 0, REG_BINARY, binary, sizeof(binary));
    RegCloseKey(key);
  }
}

ValuesInBothViews::~ValuesInBothViews() {
  for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), view, 0);
}

void ProductProgram::Start() {
  running_.reset();
  running_ = std::make_unique<WindowProbe>(folder_, name_, L"closes");
}

bool ProductProgram::EndedWithin(DWORD milliseconds) const { return running_ && running_->EndedWithin(milliseconds); }

std::string ProductProgram::Received() const { return running_ ? running_->Received() : ""; }

}  // namespace support
