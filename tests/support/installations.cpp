// Test support: the programs of both builds, install trees, installations and their shortcuts.
#include "support.h"

#include <shlobj.h>

#include <gtest/gtest.h>

namespace support {

std::wstring BuildProgram(const std::wstring& build, const std::wstring& exeName) {
  if (build == L"win64") return HelperPath(exeName);
  // The win32 build's folder, a Linux path, as Wine's drive Z: shows it; INSTUTIL_WIN32_PROGRAMS
  // names another one (the signing test's signed copies).
  wchar_t other[1024] = L"";
  DWORD length = GetEnvironmentVariableW(L"INSTUTIL_WIN32_PROGRAMS", other, 1024);
  std::wstring dir = L"Z:" + (length > 0 && length < 1024 ? std::wstring(other) : Widen(WIN32_PROGRAMS_DIR));
  for (wchar_t& c : dir) {
    if (c == L'/') c = L'\\';
  }
  return dir + L"\\" + exeName;
}

std::wstring HelperPath(const std::wstring& exeName) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self);
  return dir.substr(0, dir.find_last_of(L'\\') + 1) + exeName;
}

std::wstring CopyHelper(const TempDir& dir, const std::wstring& name) {
  std::wstring path = dir / name;
  EXPECT_TRUE(CopyFileW(HelperPath(L"proc_helper.exe").c_str(), path.c_str(), FALSE)) << Narrow(path);
  return path;
}

InstallTree::InstallTree(const std::wstring& rootName)
    : root_(rootName.empty() ? dir_.path() : dir_ / rootName) {
  MakeDirectories(root_ + L"\\commonfiles\\globalsettings");
  MakeDirectories(programDir());
}

std::wstring InstallTree::relinfo() const { return root_ + L"\\commonfiles\\globalsettings\\relinfo.xml"; }

std::wstring InstallTree::programDir() const { return root_ + L"\\bin\\a\\b\\c"; }

void InstallTree::WriteRelinfo(const std::string& bytes) const { WriteBytes(relinfo(), bytes); }

std::wstring InstallTree::Install(const std::wstring& exeName) const {
  return InstallFrom(HelperPath(exeName));
}

std::wstring InstallTree::InstallFrom(const std::wstring& source) const {
  std::wstring target = programDir() + L"\\" + LastPathPart(source);
  EXPECT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE)) << Narrow(target);
  return target;
}


std::wstring ClientShortcutFile(const ClientShortcut& shortcut, const std::wstring& revision) {
  return shortcut.name + (revision.empty() ? L"" : L" " + revision) + L".lnk";
}

std::set<std::wstring> ClientShortcutFiles(const std::wstring& revision) {
  std::set<std::wstring> files;
  for (const ClientShortcut& shortcut : kClientShortcuts) files.insert(ClientShortcutFile(shortcut, revision));
  return files;
}

namespace {

std::wstring ProgramOfBuild(const std::wstring& build, const std::wstring& exeName) {
  return build.empty() ? HelperPath(exeName) : BuildProgram(build, exeName);
}

}  // namespace

Installation::Installation(const std::wstring& folderName, const std::string& revision, const std::wstring& build,
                           const std::wstring& rootName)
    : tree(rootName),
      folderName(folderName),
      add(tree.InstallFrom(ProgramOfBuild(build, L"add_shortcuts.exe"))),
      remove(tree.InstallFrom(ProgramOfBuild(build, L"remove_shortcuts.exe"))) {
  tree.WriteRelinfo(ReleaseInfoXml(folderName, revision));
}

Installation::Installation(NoReleaseFile, const std::wstring& build)
    : add(tree.InstallFrom(ProgramOfBuild(build, L"add_shortcuts.exe"))),
      remove(tree.InstallFrom(ProgramOfBuild(build, L"remove_shortcuts.exe"))) {}

Installation::~Installation() {
  // Without a product folder, the programs folder itself is no installation's to delete.
  if (folderName.empty()) return;
  DeleteTree(product(CSIDL_COMMON_PROGRAMS));
  DeleteTree(product(CSIDL_PROGRAMS));
}

std::wstring Installation::product(int csidl) const {
  return folderName.empty() ? SpecialFolder(csidl) : SpecialFolder(csidl) + L"\\" + folderName;
}

std::wstring Installation::client(int csidl) const { return product(csidl) + L"\\" + kClientFolder; }

std::wstring Installation::shortcut(int csidl, const std::wstring& file) const {
  return client(csidl) + L"\\" + file;
}

void ExpectClientShortcuts(const std::wstring& installRoot, const std::wstring& productFolder,
                           const std::wstring& revision) {
  for (const ClientShortcut& e : kClientShortcuts) {
    std::wstring file = productFolder + L"\\" + kClientFolder + L"\\" + ClientShortcutFile(e, revision);
    ShortcutProperties shortcut = ReadShortcutFile(file);
    ASSERT_TRUE(shortcut.loaded) << Narrow(file);
    EXPECT_EQ(shortcut.target, installRoot + L"\\commonfiles\\tools\\winx64\\orbexlm_relutil.exe");
    EXPECT_EQ(shortcut.arguments, e.arguments);
    EXPECT_EQ(shortcut.workingDirectory, L"%USERPROFILE%");
    EXPECT_EQ(shortcut.description, revision + e.description);
    EXPECT_EQ(shortcut.iconPath, L"");
    EXPECT_EQ(shortcut.iconIndex, 0);
    EXPECT_EQ(shortcut.showCommand, SW_SHOWNORMAL);
  }
}

std::string ReleaseInfoXml(const std::wstring& folderName, const std::string& revision) {
  return "<release>\n  <startMenuFolderName value=\"" + Narrow(folderName) +
         "\"/>\n  <startMenuShortcutAppendRevision value=\"" + revision + "\"/>\n</release>\n";
}

}  // namespace support
