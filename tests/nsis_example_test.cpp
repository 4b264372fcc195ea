// The NSIS example (examples/nsis), built with the i686 programs as an installer author ships
// them, installed and uninstalled silently as the author's users would.
#include <instutil/instutil.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support.h"

using support::Exists;
using support::SpecialFolder;

namespace {

using support::ClientShortcutFiles;
using support::ClientShortcuts;
using support::kClientFolder;

const wchar_t kNsisProduct[] = L"Example NSIS Product";

// The NSIS uninstaller, run from a copy outside the installation so that it can remove all of
// it; "_?=" makes it work on that folder and wait for its own end.
DWORD Uninstall(const support::TempDir& temp, const std::wstring& installRoot) {
  std::wstring copy = temp / L"uninstall-copy.exe";
  CopyFileW((installRoot + L"\\uninstall.exe").c_str(), copy.c_str(), FALSE);
  return support::RunInstaller(L"\"" + copy + L"\" /S _?=" + installRoot).exitCode;
}

const wchar_t kNsisEntry[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ExampleNsisProduct";

// A value of the NSIS example's entry, in the 32-bit view, where the 32-bit installer writes.
std::wstring MachineValue(const std::wstring& subkey, const wchar_t* name) {
  return support::RegistryKey{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, subkey}.Value(name);
}

// The uninstall a test's leftovers run when it failed: the installed uninstaller, in place.
std::wstring InPlaceUninstall(const std::wstring& root) {
  return L"\"" + root + L"\\uninstall.exe\" /S _?=" + root;
}

// Runs one of the upgrade's setups silently, into `root` when given (else where the setup
// chooses); returns its exit code.
DWORD RunNsisSetup(const wchar_t* setup, const std::wstring& root = L"") {
  return support::RunInstaller(L"\"" + support::HelperPath(setup) + L"\" /S" + (root.empty() ? L"" : L" /D=" + root)).exitCode;
}

// The machine's persistent variable the example sets to its install root, and its value there.
const wchar_t kRootVariable[] = L"EXAMPLE_NSIS_PRODUCT_ROOT";
support::VariableValue RootValue(const std::wstring& root) { return {REG_SZ, root}; }

}  // namespace

TEST(NsisExample, InstallsTheShortcutsAndItsUninstallerRemovesThem) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Example NSIS Product";
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // the example's own product folder
  support::PersistentVariable variable(HKEY_LOCAL_MACHINE, kRootVariable);
  support::OtherVendorEntry other;
  support::TempDir temp;
  std::wstring root = temp / L"ExampleNsisProduct";  // no blanks, as "_?=" needs
  std::wstring setup = L"\"" + support::HelperPath(L"nsis-example-setup.exe") + L"\" /S /D=" + root;
  support::InstallerLeftovers leftovers{{product}, {InPlaceUninstall(root)}};

  ASSERT_EQ(support::RunInstaller(setup).exitCode, 0u);
  EXPECT_TRUE(Exists(root + L"\\commonfiles\\globalsettings\\relinfo.xml"));
  support::ExpectClientShortcuts(root, product, L"1.0");
  EXPECT_EQ(variable.Read(), RootValue(root));
  // The installed-programs entry, and the uninstall it names for a quiet removal.
  const std::wstring uninstaller = L"\"" + root + L"\\uninstall.exe\"";
  EXPECT_EQ(MachineValue(kNsisEntry, L"DisplayName"), L"Example NSIS Product");
  EXPECT_EQ(MachineValue(kNsisEntry, L"DisplayVersion"), support::Widen(INSTUTIL_VERSION_STRING));
  EXPECT_EQ(MachineValue(kNsisEntry, L"Publisher"), L"Example Vendor");
  EXPECT_EQ(MachineValue(kNsisEntry, L"UninstallString"), uninstaller);
  EXPECT_EQ(MachineValue(kNsisEntry, L"QuietUninstallString"), uninstaller + L" /S");
  EXPECT_TRUE(support::RunAndAwaitUninstall(MachineValue(kNsisEntry, L"QuietUninstallString"), root,
                                            [] { return MachineValue(kNsisEntry, L"DisplayName") == L"(none)"; }));
  EXPECT_FALSE(Exists(product));
  EXPECT_EQ(MachineValue(kNsisEntry, L"DisplayName"), L"(none)");
  EXPECT_EQ(variable.Read(), support::kNoVariableValue);

  // Again, uninstalled from a copy that waits for its end.
  ASSERT_EQ(support::RunInstaller(setup).exitCode, 0u);
  EXPECT_EQ(Uninstall(temp, root), 0u);
  EXPECT_FALSE(Exists(product));
  EXPECT_FALSE(Exists(root));
  // A second uninstall finds nothing to do and still succeeds.
  EXPECT_EQ(support::RunInstaller(L"\"" + (temp / L"uninstall-copy.exe") + L"\" /S _?=" + root).exitCode, 0u);
  EXPECT_FALSE(Exists(root));

  // Shortcuts removed by hand before the uninstall: it still succeeds and leaves nothing.
  ASSERT_EQ(support::RunInstaller(setup).exitCode, 0u);
  support::DeleteTree(product + L"\\" + kClientFolder);
  EXPECT_EQ(Uninstall(temp, root), 0u);
  EXPECT_FALSE(Exists(product));
  EXPECT_FALSE(Exists(root));
  EXPECT_TRUE(other.untouched());
}

// Where elevation is off, RequestExecutionLevel admin leaves a standard user a standard user:
// the installer stops at once with a non-zero exit code, before it lays out anything.
TEST(NsisExample, AStandardUserIsStoppedBeforeAnythingIsInstalled) {
  std::wstring userProduct = SpecialFolder(CSIDL_PROGRAMS) + L"\\Example NSIS Product";
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // the example's fixed entry
  support::TempDir temp;
  std::wstring root = temp / L"ExampleNsisStandardUser";
  std::wstring setup = L"\"" + support::HelperPath(L"nsis-example-setup.exe") + L"\" /S /D=" + root;
  support::StandardUserToken standardUser;
  // Where the installer did go on, its uninstaller (an administrator's) takes the entry away.
  support::InstallerLeftovers leftovers{{userProduct}, {InPlaceUninstall(root)}};

  EXPECT_EQ(support::RunInstaller(setup, standardUser.get()).exitCode, 740u);
  EXPECT_FALSE(Exists(root));
  EXPECT_EQ(MachineValue(kNsisEntry, L"DisplayName"), L"(none)");
  EXPECT_FALSE(Exists(userProduct));
}

TEST(NsisExample, WithoutReleaseInformationStillSucceeds) {
  // The programs exit with 0 all the same; the shortcuts then carry no revision and lie directly
  // in the client folder.
  std::wstring programs = SpecialFolder(CSIDL_COMMON_PROGRAMS);
  std::wstring client = programs + L"\\" + kClientFolder;
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  support::TempDir temp;
  std::wstring root = temp / L"ExampleNsisBare";
  std::wstring setup = support::HelperPath(L"nsis-example-without-relinfo-setup.exe");
  support::InstallerLeftovers leftovers{{client}, {InPlaceUninstall(root)}};

  ASSERT_EQ(support::RunInstaller(L"\"" + setup + L"\" /S /D=" + root).exitCode, 0u);
  support::ExpectClientShortcuts(root, programs, L"");
  EXPECT_EQ(Uninstall(temp, root), 0u);
  EXPECT_FALSE(Exists(client));
  EXPECT_FALSE(Exists(root));
}

// An upgrade: 1.0.0 (revision 18.1) into a folder, then 1.0.1 (18.2) with no folder on the
// command line. The installed version's uninstaller, run in place and waited for, takes the old
// revision's shortcuts before the new version goes into the same folder: exactly the 18.2
// shortcuts, one installed-programs entry, the new installation whole, the product's running
// program closed first and its root variable set again. Run once more, the same. The uninstall
// then leaves the variable, set since to another folder.
TEST(NsisExample, AnUpgradeLeavesOnlyTheNewRevisionsShortcuts) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kNsisProduct;
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  support::PersistentVariable variable(HKEY_LOCAL_MACHINE, kRootVariable);
  support::TempDir temp;
  std::wstring root = temp / L"ExampleNsisUpgrade";
  // The default folder too, where an upgrade that lost the installed folder would go.
  std::wstring defaultRoot = SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\ExampleNsisProduct";
  support::InstallerLeftovers leftovers{{product, defaultRoot}, {InPlaceUninstall(root), InPlaceUninstall(defaultRoot)}};
  const std::wstring setupBin = root + L"\\platform\\winx64\\setup\\bin";
  const std::set<std::wstring> layout = {root + L"\\commonfiles", root + L"\\platform", root + L"\\uninstall.exe"};

  ASSERT_EQ(RunNsisSetup(L"nsis-example-1.0.0-setup.exe", root), 0u);
  EXPECT_EQ(ClientShortcuts(product), ClientShortcutFiles(L"18.1"));
  support::ProductProgram program(L"ExampleNsisProduct.exe");
  for (const char* run : {"the upgrade", "the same version again"}) {
    SCOPED_TRACE(run);
    program.Start();
    ASSERT_EQ(RunNsisSetup(L"nsis-example-1.0.1-setup.exe"), 0u);
    EXPECT_TRUE(program.EndedWithin(10000)) << "the product's program still runs";
    EXPECT_EQ(program.Received(), "WM_CLOSE\n") << "ended without being asked to close";
    EXPECT_EQ(variable.Read(), RootValue(root));
    EXPECT_EQ(ClientShortcuts(product), ClientShortcutFiles(L"18.2"));
    support::ExpectClientShortcuts(root, product, L"18.2");
    std::vector<support::RegistryKey> entries = support::InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kNsisProduct);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Value(L"DisplayVersion"), L"1.0.1");
    EXPECT_EQ(entries[0].InstallRoot(), root);
    EXPECT_EQ(support::TopLevel(root), layout);
    EXPECT_TRUE(Exists(setupBin + L"\\add_shortcuts.exe"));
    EXPECT_TRUE(Exists(setupBin + L"\\remove_shortcuts.exe"));
    EXPECT_NE(support::ReadBytes(root + L"\\commonfiles\\globalsettings\\relinfo.xml").find("\"18.2\""),
              std::string::npos);
  }
  EXPECT_FALSE(Exists(defaultRoot));

  // The variable names another folder by now: the uninstall leaves it.
  const support::VariableValue elsewhere{REG_SZ, L"C:\\Elsewhere"};
  variable.Write(elsewhere);
  EXPECT_EQ(Uninstall(temp, root), 0u);
  EXPECT_FALSE(Exists(product));
  EXPECT_FALSE(Exists(root));
  EXPECT_TRUE(support::InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kNsisProduct).empty());
  EXPECT_EQ(variable.Read(), elsewhere);
}

// The installed version's uninstaller is missing: the upgrade goes on. Its remove_shortcuts.exe,
// where it is still there, takes the old revision's shortcuts first; with the whole installation
// deleted nothing can, and they stay beside the new ones.
TEST(NsisExample, AMissingUninstallerIsPassedOverAndTheUpgradeGoesOn) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kNsisProduct;
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  support::PersistentVariable variable(HKEY_LOCAL_MACHINE, kRootVariable);
  const struct {
    const char* name;
    bool wholeInstallation;
    std::set<std::wstring> shortcuts;
  } cases[] = {
      {"the uninstaller deleted", false, ClientShortcutFiles(L"18.2")},
      {"the whole installation deleted", true, [] {
         std::set<std::wstring> both = ClientShortcutFiles(L"18.1");
         both.merge(ClientShortcutFiles(L"18.2"));
         return both;
       }()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    support::TempDir temp;
    std::wstring root = temp / L"ExampleNsisMissing";
    support::InstallerLeftovers leftovers{{product}, {InPlaceUninstall(root)}};
    ASSERT_EQ(RunNsisSetup(L"nsis-example-1.0.0-setup.exe", root), 0u);
    if (test.wholeInstallation) {
      support::DeleteTree(root);
    } else {
      ASSERT_TRUE(DeleteFileW((root + L"\\uninstall.exe").c_str()));
    }

    EXPECT_EQ(RunNsisSetup(L"nsis-example-1.0.1-setup.exe"), 0u);
    EXPECT_EQ(ClientShortcuts(product), test.shortcuts);
    support::ExpectClientShortcuts(root, product, L"18.2");
    EXPECT_EQ(MachineValue(kNsisEntry, L"DisplayVersion"), L"1.0.1");
    EXPECT_EQ(variable.Read(), RootValue(root));
    EXPECT_EQ(Uninstall(temp, root), 0u);
    EXPECT_FALSE(Exists(root));
    support::DeleteTree(product);
  }
}

// The installed version's uninstaller fails: the upgrade stops before it changes anything (exit
// code 2, the script's Abort), and the old version stays whole: its shortcuts, its entry, and an
// uninstaller that still removes it.
TEST(NsisExample, AFailingUninstallerStopsTheUpgrade) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kNsisProduct;
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  support::TempDir temp;
  std::wstring root = temp / L"ExampleNsisFailing";
  const std::wstring uninstaller = root + L"\\uninstall.exe";
  const std::wstring saved = temp / L"uninstall-saved.exe";
  support::InstallerLeftovers leftovers{{product}, {L"\"" + saved + L"\" /S _?=" + root}};

  ASSERT_EQ(RunNsisSetup(L"nsis-example-1.0.0-setup.exe", root), 0u);
  ASSERT_TRUE(CopyFileW(uninstaller.c_str(), saved.c_str(), FALSE));
  // An uninstaller that ends with exit code 3.
  ASSERT_TRUE(CopyFileW(support::HelperPath(L"ran_marker.exe").c_str(), uninstaller.c_str(), FALSE));

  EXPECT_EQ(RunNsisSetup(L"nsis-example-1.0.1-setup.exe"), 2u);
  EXPECT_TRUE(Exists(uninstaller + L".ran"));
  EXPECT_EQ(ClientShortcuts(product), ClientShortcutFiles(L"18.1"));
  support::ExpectClientShortcuts(root, product, L"18.1");
  EXPECT_EQ(MachineValue(kNsisEntry, L"DisplayVersion"), L"1.0.0");

  DeleteFileW((uninstaller + L".ran").c_str());
  ASSERT_TRUE(CopyFileW(saved.c_str(), uninstaller.c_str(), FALSE));
  EXPECT_EQ(Uninstall(temp, root), 0u);
  EXPECT_FALSE(Exists(product));
  EXPECT_FALSE(Exists(root));
}
