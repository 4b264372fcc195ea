// The Inno Setup example (examples/inno), its setups built by Inno Setup's own compiler with the
// i686 programs and the library's 32-bit instutil.dll (the
// InnoExample.SetupsBuildWithInnoSetupsCompiler fixture), installed, upgraded and uninstalled
// silently as the author's users would.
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
// The persistent variable the example sets to its install root, and its value there.
const wchar_t kRootVariable[] = L"EXAMPLE_INNO_PRODUCT_ROOT";
support::VariableValue RootValue(const std::wstring& root) { return {REG_SZ, root}; }
// The program the product runs, by the name the example ends before an upgrade (PRODUCT_PROCESS).
const wchar_t kProductProcess[] = L"ExampleInnoProduct.exe";

// Runs one of the Inno Setup example's setups silently, as a user with the token when given,
// writing Setup's log to `log` when given; returns its exit code.
DWORD RunInnoSetup(const wchar_t* setup, HANDLE token = nullptr, const std::wstring& log = L"") {
  std::wstring options = L" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART";
  if (!log.empty()) options += L" /LOG=\"" + log + L"\"";
  return support::RunInstaller(L"\"" + support::HelperPath(setup) + L"\"" + options, token).exitCode;
}

// Whether Setup's log holds the text.
bool LogSays(const std::wstring& log, const std::wstring& text) {
  return support::ReadBytes(log).find(Narrow(text)) != std::string::npos;
}

// Takes away whatever an Inno Setup test left, also when it stopped half way: the products'
// Start-menu folders, install folders and installed-programs entries; and the root variable of
// both scopes, put back as it was found.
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
  const support::PersistentVariable machineRoot{HKEY_LOCAL_MACHINE, kRootVariable};
  const support::PersistentVariable userRoot{HKEY_CURRENT_USER, kRootVariable};
};

bool MachineEntryGone() { return InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct).empty(); }

}  // namespace

// Installed as an administrator: the two shortcuts in all users' Start menu, one installed-programs
// entry, the machine's root variable set to the install root; removed through the entry's quiet
// uninstall, as the installed-programs list runs it: no shortcut, no folder the programs emptied,
// no entry, no variable, no instutil.dll left in use, and another vendor's shortcut as it was;
// also when the instutil.dll it calls was deleted before. Setup's logs hold the programs' lines.
TEST(InnoExample, InstallsTheShortcutsAndItsUninstallerRemovesThem) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kInnoProduct;
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // one AppId, fixed folders
  InnoLeftovers leftovers;
  support::OtherVendorEntry other;

  support::TempDir temp;
  const std::wstring setupLog = temp / L"setup.log";
  ASSERT_EQ(RunInnoSetup(L"inno-example-setup.exe", nullptr, setupLog), 0u);
  EXPECT_TRUE(LogSays(setupLog, L"add_shortcuts: created shortcut")) << support::ReadBytes(setupLog);
  std::vector<RegistryKey> entries = InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct);
  ASSERT_EQ(entries.size(), 1u);
  const std::wstring root = entries[0].InstallRoot();
  EXPECT_EQ(root, SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\ExampleInnoProduct");
  EXPECT_EQ(entries[0].Value(L"DisplayVersion"), support::Widen(INSTUTIL_VERSION_STRING));
  EXPECT_EQ(entries[0].Value(L"Publisher"), L"Example Vendor");
  EXPECT_EQ(ClientShortcuts(product), ClientShortcutFiles(L"1.0"));
  support::ExpectClientShortcuts(root, product, L"1.0");
  EXPECT_FALSE(Exists(SpecialFolder(CSIDL_PROGRAMS) + L"\\" + kInnoProduct));
  EXPECT_EQ(leftovers.machineRoot.Read(), RootValue(root));
  EXPECT_EQ(leftovers.userRoot.Read(), support::kNoVariableValue);
  EXPECT_TRUE(Exists(root + L"\\instutil.dll"));

  const std::wstring removalLog = temp / L"removal.log";
  EXPECT_TRUE(support::RunAndAwaitUninstall(entries[0].Value(L"QuietUninstallString") + L" /LOG=\"" + removalLog + L"\"",
                                            root, MachineEntryGone));
  EXPECT_TRUE(LogSays(removalLog, L"remove_shortcuts: deleted shortcut")) << support::ReadBytes(removalLog);
  EXPECT_FALSE(Exists(root + L"\\instutil.dll"));
  EXPECT_FALSE(Exists(product));
  EXPECT_TRUE(MachineEntryGone());
  EXPECT_EQ(leftovers.machineRoot.Read(), support::kNoVariableValue);

  // Installed again and its instutil.dll deleted (by hand, by a virus scanner): the uninstall
  // still removes the installation, and its log says that the variable stayed.
  const std::wstring log = temp / L"uninstall.log";
  ASSERT_EQ(RunInnoSetup(L"inno-example-setup.exe"), 0u);
  ASSERT_TRUE(DeleteFileW((root + L"\\instutil.dll").c_str()));
  entries = InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(support::RunAndAwaitUninstall(entries[0].Value(L"QuietUninstallString") + L" /LOG=\"" + log + L"\"", root,
                                            MachineEntryGone));
  EXPECT_TRUE(LogSays(log, L"EXAMPLE_INNO_PRODUCT_ROOT was not deleted")) << support::ReadBytes(log);
  EXPECT_FALSE(Exists(product));
  EXPECT_EQ(leftovers.machineRoot.Read(), RootValue(root));
  EXPECT_TRUE(other.untouched());
}

// An upgrade closes the product's running program and runs the installed version's uninstaller
// (PrepareToInstall), so that its remove_shortcuts reads its own release file: only the new
// revision's two shortcuts remain, one entry, and the root variable, which the old uninstaller
// deleted, names the new installation. The same version installed again does the same. The
// uninstall then leaves the variable, set since to another folder.
TEST(InnoExample, AnUpgradeLeavesOnlyTheNewRevisionsShortcuts) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kInnoProduct;
  const std::wstring root = SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\ExampleInnoProduct";
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  InnoLeftovers leftovers;
  // The old uninstaller is gone before the new one is written: one uninstaller in the folder.
  const std::set<std::wstring> layout = {root + L"\\commonfiles", root + L"\\instutil.dll", root + L"\\platform",
                                         root + L"\\unins000.dat", root + L"\\unins000.exe"};

  ASSERT_EQ(RunInnoSetup(L"inno-example-1.0.0-setup.exe"), 0u);
  EXPECT_EQ(ClientShortcuts(product), ClientShortcutFiles(L"18.1"));
  EXPECT_EQ(leftovers.machineRoot.Read(), RootValue(root));
  support::ProductProgram program(kProductProcess);
  for (const char* run : {"the upgrade", "the same version again"}) {
    SCOPED_TRACE(run);
    program.Start();
    ASSERT_EQ(RunInnoSetup(L"inno-example-1.0.1-setup.exe"), 0u);
    EXPECT_TRUE(program.EndedWithin(10000)) << "the product's program still runs";
    EXPECT_EQ(program.Received(), "WM_CLOSE\n") << "ended without being asked to close";
    EXPECT_EQ(ClientShortcuts(product), ClientShortcutFiles(L"18.2"));
    std::vector<RegistryKey> entries = InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Value(L"DisplayVersion"), L"1.0.1");
    EXPECT_EQ(entries[0].InstallRoot(), root);
    support::ExpectClientShortcuts(root, product, L"18.2");
    EXPECT_EQ(support::TopLevel(root), layout);
    EXPECT_EQ(leftovers.machineRoot.Read(), RootValue(root));
  }

  std::vector<RegistryKey> entries = InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct);
  ASSERT_EQ(entries.size(), 1u);
  // The variable names another folder by now: the uninstall leaves it.
  const support::VariableValue elsewhere{REG_SZ, L"C:\\Elsewhere"};
  leftovers.machineRoot.Write(elsewhere);
  EXPECT_TRUE(support::RunAndAwaitUninstall(entries[0].Value(L"QuietUninstallString"), root, MachineEntryGone));
  EXPECT_FALSE(Exists(product));
  EXPECT_TRUE(MachineEntryGone());
  EXPECT_EQ(leftovers.machineRoot.Read(), elsewhere);
}

// The per-user variant, installed and removed by a standard user: the programs run as that user,
// so the shortcuts go to the user's own Start menu, none to all users', and come out again; the
// root variable is the user's, none the machine's, and goes with the installation.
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
  EXPECT_EQ(leftovers.userRoot.Read(), RootValue(root));
  EXPECT_EQ(leftovers.machineRoot.Read(), support::kNoVariableValue);

  EXPECT_TRUE(support::RunAndAwaitUninstall(
      entries[0].Value(L"QuietUninstallString"), root,
      [] { return InstalledProgramsEntries(HKEY_CURRENT_USER, kInnoPerUserProduct).empty(); }, standardUser.get()));
  EXPECT_FALSE(Exists(root + L"\\instutil.dll"));
  EXPECT_FALSE(Exists(product));
  EXPECT_TRUE(InstalledProgramsEntries(HKEY_CURRENT_USER, kInnoPerUserProduct).empty());
  EXPECT_EQ(leftovers.userRoot.Read(), support::kNoVariableValue);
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

// An installed-programs entry whose uninstaller is missing does not stop the next setup: it says
// so in its log and goes on. Where the old installation's remove_shortcuts.exe is still there, it
// runs it, so that only the new revision's shortcuts remain; where the whole folder went, the old
// revision's shortcuts stay, since nothing is left that knows their names.
TEST(InnoExample, AMissingUninstallerIsLoggedAndTheUpgradeGoesOn) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kInnoProduct;
  std::wstring root = SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\ExampleInnoProduct";
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  const struct {
    const char* name;
    const wchar_t* deleted;  // below the install root
    std::set<std::wstring> shortcuts;
  } cases[] = {
      {"the uninstaller deleted", L"\\unins000.exe", ClientShortcutFiles(L"18.2")},
      {"the whole installation deleted", L"", [] {
         std::set<std::wstring> both = ClientShortcutFiles(L"18.1");
         both.merge(ClientShortcutFiles(L"18.2"));
         return both;
       }()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    InnoLeftovers leftovers;
    support::TempDir temp;
    const std::wstring log = temp / L"setup.log";
    ASSERT_EQ(RunInnoSetup(L"inno-example-1.0.0-setup.exe"), 0u);
    const std::wstring uninstaller = root + L"\\unins000.exe";
    if (*test.deleted != L'\0') {
      ASSERT_TRUE(DeleteFileW((root + test.deleted).c_str()));
    } else {
      support::DeleteTree(root);
    }

    EXPECT_EQ(RunInnoSetup(L"inno-example-1.0.1-setup.exe", nullptr, log), 0u);
    EXPECT_TRUE(LogSays(log, L"uninstaller \"" + uninstaller + L"\" is missing")) << support::ReadBytes(log);
    EXPECT_EQ(ClientShortcuts(product), test.shortcuts);
    support::ExpectClientShortcuts(root, product, L"18.2");
    std::vector<RegistryKey> entries = InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Value(L"DisplayVersion"), L"1.0.1");
    EXPECT_TRUE(support::RunAndAwaitUninstall(entries[0].Value(L"QuietUninstallString"), root, MachineEntryGone));
  }
}

// An uninstaller that fails stops the next setup before it changes anything (exit code 7: "the
// Preparing to Install stage determined that Setup cannot proceed"), and its message, in Setup's
// log in a silent run, names the uninstaller and its exit code. The old installation stays.
TEST(InnoExample, AFailingUninstallerStopsTheSetupWithItsPathAndExitCode) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kInnoProduct;
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  InnoLeftovers leftovers;
  support::TempDir temp;
  const std::wstring log = temp / L"setup.log";

  ASSERT_EQ(RunInnoSetup(L"inno-example-1.0.0-setup.exe"), 0u);
  std::vector<RegistryKey> entries = InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct);
  ASSERT_EQ(entries.size(), 1u);
  const std::wstring uninstaller = entries[0].InstallRoot() + L"\\unins000.exe";
  // An uninstaller that ends with exit code 3.
  ASSERT_TRUE(CopyFileW(support::HelperPath(L"ran_marker.exe").c_str(), uninstaller.c_str(), FALSE));

  EXPECT_EQ(RunInnoSetup(L"inno-example-1.0.1-setup.exe", nullptr, log), 7u);
  EXPECT_TRUE(Exists(uninstaller + L".ran"));
  EXPECT_TRUE(LogSays(log, L"uninstaller \"" + uninstaller + L"\" failed with exit code 3"))
      << support::ReadBytes(log);
  EXPECT_EQ(ClientShortcuts(product), ClientShortcutFiles(L"18.1"));
  entries = InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Value(L"DisplayVersion"), L"1.0.0");
}

// The per-user variant's entry lies in the user's part of the registry, which any of the user's
// programs can write. Run elevated, its setup runs no uninstaller the entry names unless it is an
// uninstaller in the installation's own folder: it logs that and goes on.
TEST(InnoExample, PerUserSetupRunsNoUninstallerFromOutsideItsFolder) {
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  InnoLeftovers leftovers;
  support::TempDir temp;
  const std::wstring log = temp / L"setup.log";
  const struct {
    const char* name;
    bool inInstallation;  // else in a folder of the test's own
    const wchar_t* file;
  } cases[] = {
      {"outside the installation", false, L"unins000.exe"},
      {"in the installation, not an uninstaller", true, L"marker.exe"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    {
      support::StandardUserToken standardUser;
      ASSERT_EQ(RunInnoSetup(L"inno-example-per-user-setup.exe", standardUser.get()), 0u);
    }
    std::vector<RegistryKey> entries = InstalledProgramsEntries(HKEY_CURRENT_USER, kInnoPerUserProduct);
    ASSERT_EQ(entries.size(), 1u);
    const std::wstring root = entries[0].InstallRoot();
    const std::wstring program = (test.inInstallation ? root : temp.path()) + L"\\" + test.file;
    ASSERT_TRUE(CopyFileW(support::HelperPath(L"ran_marker.exe").c_str(), program.c_str(), FALSE));
    const std::wstring quoted = L"\"" + program + L"\"";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, entries[0].path.c_str(), L"UninstallString", REG_SZ, quoted.c_str(),
                              static_cast<DWORD>((quoted.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);

    EXPECT_EQ(RunInnoSetup(L"inno-example-per-user-setup.exe", nullptr, log), 0u);
    EXPECT_FALSE(Exists(program + L".ran"));
    EXPECT_TRUE(LogSays(log, L"uninstaller \"" + program + L"\" is not an uninstaller in " + root))
        << support::ReadBytes(log);
    support::DeleteTree(root);
    support::DeleteInstalledProgramsEntries(HKEY_CURRENT_USER, kInnoPerUserProduct);
  }
}
