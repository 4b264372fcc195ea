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

}  // namespace

TEST(AddShortcuts, AdministratorGetsAllUsersShortcutsAndASecondRunReplacesThem) {
  InstallTree tree;
  std::wstring folderName = UniqueName(L"Product 18");
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + folderName;
  tree.WriteRelinfo(support::ReleaseInfoXml(folderName, "18.1"));
  std::wstring program = tree.Install(L"add_shortcuts.exe");

  EXPECT_EQ(RunProgram(program), 0u);
  support::ExpectClientShortcuts(tree.root(), product, L"18.1");
  EXPECT_FALSE(support::Exists(SpecialFolder(CSIDL_PROGRAMS) + L"\\" + folderName));
  // The licensing tool is not installed: the shortcuts name where it is to be all the same.
  EXPECT_FALSE(support::Exists(tree.root() + L"\\commonfiles\\tools"));

  std::wstring first = ShortcutFile(product, kFirst, L"18.1");
  support::WriteBytes(first, "stale");
  EXPECT_EQ(RunProgram(program), 0u);
  support::ExpectClientShortcuts(tree.root(), product, L"18.1");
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
  support::ExpectClientShortcuts(tree.root(), product, L"R7");
  EXPECT_FALSE(support::Exists(SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + folderName));
  support::DeleteTree(product);
}



// An unknown install root (a program path longer than the 520 characters it is fetched into)
// creates nothing; Wine starts no program by such a path from another Windows process
// (CreateProcessW and start.exe refuse it), so no test here can run the program that way.
