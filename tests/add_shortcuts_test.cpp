#include <instutil/instutil.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "support.h"

using support::RunProgram;
using support::UniqueName;

TEST(AddShortcuts, AdministratorGetsAllUsersShortcutsAndASecondRunReplacesThem) {
  const support::Installation installation(UniqueName(L"Product 18"));
  const std::wstring product = installation.product(CSIDL_COMMON_PROGRAMS);
  const std::wstring& root = installation.tree.root();

  EXPECT_EQ(RunProgram(installation.add), 0u);
  support::ExpectClientShortcuts(root, product, L"18.1");
  EXPECT_FALSE(support::Exists(installation.product(CSIDL_PROGRAMS)));
  // The licensing tool is not installed: the shortcuts name where it is to be all the same.
  EXPECT_FALSE(support::Exists(root + L"\\commonfiles\\tools"));

  support::WriteBytes(installation.shortcut(CSIDL_COMMON_PROGRAMS,
                                            support::ClientShortcutFile(support::kClientShortcuts[0], L"18.1")),
                      "stale");
  EXPECT_EQ(RunProgram(installation.add), 0u);
  support::ExpectClientShortcuts(root, product, L"18.1");
  EXPECT_EQ(support::ListTree(product).size(), 3u);
}

TEST(AddShortcuts, StandardUserGetsShortcutsInTheOwnProgramsFolder) {
  const support::Installation installation(UniqueName(L"Standard"), "R7");
  const std::wstring& root = installation.tree.root();
  support::MakeDirectories(root + L"\\commonfiles\\tools\\winx64");
  support::WriteBytes(root + L"\\commonfiles\\tools\\winx64\\orbexlm_relutil.exe", "");

  const support::StandardUserToken standardUser;
  EXPECT_EQ(RunProgram(installation.add, standardUser.get()), 0u);
  support::ExpectClientShortcuts(root, installation.product(CSIDL_PROGRAMS), L"R7");
  EXPECT_FALSE(support::Exists(installation.product(CSIDL_COMMON_PROGRAMS)));
}
