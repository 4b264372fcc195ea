#include <instutil/instutil.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "support.h"

using support::InstallTree;
using support::RunProgram;
using support::Narrow;
using support::SpecialFolder;
using support::UniqueName;

namespace {

const wchar_t kFirst[] = L"Client ORBLIC_ADMIN Utility";
const wchar_t kSecond[] = L"User License Preferences";

std::wstring ShortcutFile(const std::wstring& productFolder, const std::wstring& name,
                          const std::wstring& revision) {
  return productFolder + L"\\ORBEX Client Licensing\\" + name +
         (revision.empty() ? L"" : L" " + revision) + L".lnk";
}

void ExpectShortcuts(const InstallTree& tree, const std::wstring& productFolder,
                     const std::wstring& revision) {
  const struct {
    const wchar_t* name;
    const wchar_t* arguments;
    const wchar_t* description;
  } expected[] = {
      {kFirst, L" -client_licutil", L" ORBEX, Inc. Client Licensing Administration Utility"},
      {kSecond, L" -userprefs", L" ORBEX User License Preferences"},
  };
  for (const auto& e : expected) {
    std::wstring file = ShortcutFile(productFolder, e.name, revision);
    ShortcutProperties shortcut = ReadShortcutFile(file);
    ASSERT_TRUE(shortcut.loaded) << Narrow(file);
    EXPECT_EQ(shortcut.target, tree.root() + L"\\commonfiles\\tools\\winx64\\orbexlm_relutil.exe");
    EXPECT_EQ(shortcut.arguments, e.arguments);
    EXPECT_EQ(shortcut.workingDirectory, L"%USERPROFILE%");
    EXPECT_EQ(shortcut.description, revision + e.description);
    EXPECT_EQ(shortcut.iconIndex, 0);
    EXPECT_EQ(shortcut.showCommand, SW_SHOWNORMAL);
  }
}

}  // namespace

TEST(AddShortcuts, AdministratorGetsAllUsersShortcutsAndASecondRunReplacesThem) {
  InstallTree tree;
  std::wstring folderName = UniqueName(L"Product 18");
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + folderName;
  tree.WriteRelinfo(support::ReleaseInfoXml(folderName, "18.1"));
  std::wstring program = tree.Install(L"add_shortcuts.exe");

  EXPECT_EQ(RunProgram(program), 0u);
  ExpectShortcuts(tree, product, L"18.1");
  EXPECT_FALSE(support::Exists(SpecialFolder(CSIDL_PROGRAMS) + L"\\" + folderName));
  // The licensing tool is not installed: the shortcuts name where it is to be all the same.
  EXPECT_FALSE(support::Exists(tree.root() + L"\\commonfiles\\tools"));

  std::wstring first = ShortcutFile(product, kFirst, L"18.1");
  support::WriteBytes(first, "stale");
  EXPECT_EQ(RunProgram(program), 0u);
  ExpectShortcuts(tree, product, L"18.1");
  EXPECT_EQ(support::ListTree(product).size(), 3u);
  support::DeleteTree(product);
}

TEST(AddShortcuts, StandardUserGetsShortcutsInTheOwnProgramsFolder) {
  InstallTree tree;
  support::MakeDirectories(tree.root() + L"\\commonfiles\\tools\\winx64");
  support::WriteBytes(tree.root() + L"\\commonfiles\\tools\\winx64\\orbexlm_relutil.exe", "");
  std::wstring folderName = UniqueName(L"Standard");
  std::wstring product = SpecialFolder(CSIDL_PROGRAMS) + L"\\" + folderName;
  tree.WriteRelinfo(support::ReleaseInfoXml(folderName, "R7"));
  std::wstring program = tree.Install(L"add_shortcuts.exe");

  HANDLE standardUser = support::CreateStandardUserToken();
  EXPECT_EQ(RunProgram(program, standardUser), 0u);
  CloseHandle(standardUser);
  ExpectShortcuts(tree, product, L"R7");
  EXPECT_FALSE(support::Exists(SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + folderName));
  support::DeleteTree(product);
}

TEST(AddShortcuts, WithoutReleaseInformationShortcutsGoDirectlyUnderTheClientFolder) {
  InstallTree tree;
  std::wstring program = tree.Install(L"add_shortcuts.exe");
  std::wstring client = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\ORBEX Client Licensing";
  support::FixedPathLock lock(client);  // the one folder every such run uses
  bool existedBefore = support::Exists(client);
  ASSERT_FALSE(support::Exists(client + L"\\" + kFirst + L".lnk"));

  EXPECT_EQ(RunProgram(program), 0u);
  EXPECT_TRUE(support::Exists(tree.relinfo()));  // created empty
  ExpectShortcuts(tree, SpecialFolder(CSIDL_COMMON_PROGRAMS), L"");
  DeleteFileW((client + L"\\" + kFirst + L".lnk").c_str());
  DeleteFileW((client + L"\\" + kSecond + L".lnk").c_str());
  if (!existedBefore) RemoveDirectoryW(client.c_str());
}

TEST(AddShortcuts, HostileReleaseInformationWritesNothingAnywhere) {
  InstallTree tree;
  std::wstring program = tree.Install(L"add_shortcuts.exe");
  std::wstring marker = UniqueName(L"escape");
  const struct {
    std::string folderName;
    std::string revision;
  } cases[] = {
      {"..\\..\\..\\..\\" + Narrow(marker), "18.1"},
      {"..\\..\\..\\..\\..\\..\\..\\..\\..\\" + Narrow(marker), ""},
      {"ok\\..\\..\\" + Narrow(marker), "18.1"},
      {".. \\.. \\" + Narrow(marker), ""},
      {"..\\", ""},
      {"C:\\" + Narrow(marker), ""},
      {"a/../../" + Narrow(marker), ""},
      {"trailing.", ""},
      {Narrow(marker), "..\\..\\..\\..\\..\\..\\" + Narrow(marker)},
      {Narrow(marker), "x\\..\\..\\y"},
      {Narrow(marker), "18:1"},
      {Narrow(marker), "18.1 "},
  };
  // Everything in the prefix's drive before and after the runs: nothing may appear anywhere.
  // The client folder that runs without a product folder use is held for the whole test.
  support::FixedPathLock lock(SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\ORBEX Client Licensing");
  tree.WriteRelinfo(support::ReleaseInfoXml(L"placeholder", ""));
  std::set<std::wstring> before = support::ListTree(L"C:");
  for (const auto& c : cases) {
    tree.WriteRelinfo("<r startMenuFolderName=\"" + c.folderName +
                      "\" startMenuShortcutAppendRevision=\"" + c.revision + "\"/>");
    EXPECT_EQ(RunProgram(program), 0u) << c.folderName;
  }
  for (const std::wstring& path : support::Appeared(before, support::ListTree(L"C:"))) {
    ADD_FAILURE() << "appeared: " << Narrow(path);
  }
}

// An unknown install root (a program path longer than the 520 characters it is fetched into)
// creates nothing; Wine starts no program by such a path from another Windows process
// (CreateProcessW and start.exe refuse it), so no test here can run the program that way.
