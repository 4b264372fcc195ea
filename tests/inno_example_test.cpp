// The Inno Setup example (examples/inno), its setups built by Inno Setup's own compiler with the
// i686 programs (the InnoExample.SetupsBuildWithInnoSetupsCompiler fixture), installed, upgraded
// and uninstalled silently as the author's users would.
#include <instutil/instutil.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support.h"

using support::ClientShortcutFiles;
using support::ClientShortcuts;
using support::Exists;
using support::InstalledProgramsEntries;
using support::Narrow;
using support::RegistryKey;
using support::SpecialFolder;

namespace {

const wchar_t kInnoProduct[] = L"Example Inno Product";
const wchar_t kInnoPerUserProduct[] = L"Example Inno Product (per user)";

// Runs one of the Inno Setup example's setups silently, as a user with the token when given;
// returns its exit code.
DWORD RunInnoSetup(const wchar_t* setup, HANDLE token = nullptr) {
  return support::Run(L"\"" + support::HelperPath(setup) + L"\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART", token)
      .exitCode;
}

// Takes away whatever an Inno Setup test left, also when it stopped half way: the products'
// Start-menu folders, install folders and installed-programs entries.
struct InnoLeftovers {
  ~InnoLeftovers() {
    for (const std::wstring& folder : folders) support::DeleteTree(folder);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      for (const wchar_t* product : {kInnoProduct, kInnoPerUserProduct}) {
        support::DeleteInstalledProgramsEntries(root, product);
      }
    }
  }
  const std::vector<std::wstring> folders = {
      SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kInnoProduct, SpecialFolder(CSIDL_PROGRAMS) + L"\\" + kInnoProduct,
      SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\ExampleInnoProduct",
      SpecialFolder(CSIDL_LOCAL_APPDATA) + L"\\ExampleInnoProduct"};
};

bool MachineEntryGone() { return InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct).empty(); }

}  // namespace

// Installed as an administrator: the two shortcuts in all users' Start menu, one installed-programs
// entry; removed through the entry's quiet uninstall, as the installed-programs list runs it:
// no shortcut, no folder the programs emptied, no entry, and another vendor's shortcut as it was.
TEST(InnoExample, InstallsTheShortcutsAndItsUninstallerRemovesThem) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kInnoProduct;
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // one AppId, fixed folders
  InnoLeftovers leftovers;
  support::OtherVendorEntry other;

  ASSERT_EQ(RunInnoSetup(L"inno-example-setup.exe"), 0u);
  std::vector<RegistryKey> entries = InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct);
  ASSERT_EQ(entries.size(), 1u);
  const std::wstring root = entries[0].InstallRoot();
  EXPECT_EQ(root, SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\ExampleInnoProduct");
  EXPECT_EQ(entries[0].Value(L"DisplayVersion"), support::Widen(INSTUTIL_VERSION_STRING));
  EXPECT_EQ(entries[0].Value(L"Publisher"), L"Example Vendor");
  EXPECT_EQ(ClientShortcuts(product), ClientShortcutFiles(L"1.0"));
  support::ExpectClientShortcuts(root, product, L"1.0");
  EXPECT_FALSE(Exists(SpecialFolder(CSIDL_PROGRAMS) + L"\\" + kInnoProduct));

  EXPECT_TRUE(support::RunAndAwaitUninstall(entries[0].Value(L"QuietUninstallString"), root, MachineEntryGone));
  EXPECT_FALSE(Exists(product));
  EXPECT_TRUE(MachineEntryGone());
  EXPECT_TRUE(other.untouched());
}

// An upgrade runs the installed version's uninstaller first (PrepareToInstall), so that its
// remove_shortcuts reads its own release file: only the new revision's two shortcuts remain, and
// one entry. The same version installed again leaves the same two shortcuts.
TEST(InnoExample, AnUpgradeLeavesOnlyTheNewRevisionsShortcuts) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kInnoProduct;
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  InnoLeftovers leftovers;
  const std::set<std::wstring> revision182 = ClientShortcutFiles(L"18.2");

  ASSERT_EQ(RunInnoSetup(L"inno-example-1.0.0-setup.exe"), 0u);
  EXPECT_EQ(ClientShortcuts(product), ClientShortcutFiles(L"18.1"));
  ASSERT_EQ(RunInnoSetup(L"inno-example-1.0.1-setup.exe"), 0u);
  EXPECT_EQ(ClientShortcuts(product), revision182);
  std::vector<RegistryKey> entries = InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Value(L"DisplayVersion"), L"1.0.1");
  const std::wstring root = entries[0].InstallRoot();
  support::ExpectClientShortcuts(root, product, L"18.2");

  // The old uninstaller is gone before the new one is written: one uninstaller in the folder.
  const std::set<std::wstring> layout = {root + L"\\commonfiles", root + L"\\platform", root + L"\\unins000.dat",
                                         root + L"\\unins000.exe"};
  EXPECT_EQ(support::TopLevel(root), layout);

  ASSERT_EQ(RunInnoSetup(L"inno-example-1.0.1-setup.exe"), 0u);
  EXPECT_EQ(ClientShortcuts(product), revision182);
  support::ExpectClientShortcuts(root, product, L"18.2");
  EXPECT_EQ(support::TopLevel(root), layout);
  entries = InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct);
  ASSERT_EQ(entries.size(), 1u);

  EXPECT_TRUE(support::RunAndAwaitUninstall(entries[0].Value(L"QuietUninstallString"), root, MachineEntryGone));
  EXPECT_FALSE(Exists(product));
  EXPECT_TRUE(MachineEntryGone());
}

// The per-user variant, installed and removed by a standard user: the programs run as that user,
// so the shortcuts go to the user's own Start menu, none to all users', and come out again.
TEST(InnoExample, PerUserVariantUsesTheUsersOwnStartMenu) {
  std::wstring product = SpecialFolder(CSIDL_PROGRAMS) + L"\\" + kInnoProduct;
  std::wstring allUsersProduct = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kInnoProduct;
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  InnoLeftovers leftovers;
  support::StandardUserToken standardUser;

  ASSERT_EQ(RunInnoSetup(L"inno-example-per-user-setup.exe", standardUser.get()), 0u);
  std::vector<RegistryKey> entries = InstalledProgramsEntries(HKEY_CURRENT_USER, kInnoPerUserProduct);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoPerUserProduct).empty());
  const std::wstring root = entries[0].InstallRoot();
  support::ExpectClientShortcuts(root, product, L"18.1");
  EXPECT_FALSE(Exists(allUsersProduct));

  EXPECT_TRUE(support::RunAndAwaitUninstall(
      entries[0].Value(L"QuietUninstallString"), root,
      [] { return InstalledProgramsEntries(HKEY_CURRENT_USER, kInnoPerUserProduct).empty(); }, standardUser.get()));
  EXPECT_FALSE(Exists(product));
  EXPECT_TRUE(InstalledProgramsEntries(HKEY_CURRENT_USER, kInnoPerUserProduct).empty());
}

// A standard user running the per-machine setup. On Windows, Setup then asks for the password of
// an administrator and runs as that account (Inno Setup's documentation, PrivilegesRequired).
// Under Wine it asks for elevation, gets none, and stops ("You must be logged in as an
// administrator when installing this program.") with exit code 1 ("Setup failed to initialize"),
// before anything is laid out: no entry, no folder, no shortcut in either Start menu.
TEST(InnoExample, AStandardUserIsStoppedBeforeAnythingIsInstalled) {
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  InnoLeftovers leftovers;
  support::StandardUserToken standardUser;
  EXPECT_EQ(RunInnoSetup(L"inno-example-setup.exe", standardUser.get()), 1u);
  EXPECT_TRUE(MachineEntryGone());
  EXPECT_TRUE(InstalledProgramsEntries(HKEY_CURRENT_USER, kInnoProduct).empty());
  for (const std::wstring& folder : leftovers.folders) EXPECT_FALSE(Exists(folder)) << Narrow(folder);
}

