// The WiX example (examples/wix), built by wixl as an installer author ships it (the 32-bit
// package with the i686 programs and the x86 custom-action DLL, an x64 variant with the x86_64
// ones), installed, upgraded and uninstalled silently through Wine's msiexec as the author's
// users would.
#include <shlobj.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support.h"

using support::ClientShortcutFiles;
using support::ClientShortcuts;
using support::Exists;
using support::InstalledProgramsEntries;
using support::Narrow;
using support::SpecialFolder;
using support::VariableValue;

namespace {

const wchar_t kWixProduct[] = L"Example WiX Product";

std::wstring Package(const wchar_t* name) { return L"\"" + support::HelperPath(name) + L"\""; }

// The files below the folder (Wine's msiexec leaves the empty folders of an installation it
// removed or rolled back; Windows Installer removes those it created).
std::set<std::wstring> FilesBelow(const std::wstring& folder) {
  std::set<std::wstring> files;
  for (const std::wstring& path : support::ListTree(folder)) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) files.insert(path);
  }
  return files;
}

// The persistent variable the example sets to its install root.
const wchar_t kRootVariable[] = L"EXAMPLE_WIX_PRODUCT_ROOT";
// The value the example writes: [INSTALLDIR], with its final backslash.
VariableValue InstallDirValue(const std::wstring& root) { return {REG_SZ, root + L"\\"}; }

}  // namespace

// The verbose logs of both hold the programs' decision lines.
TEST(WixExample, InstallsTheShortcutsAndItsUninstallRemovesThem) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kWixProduct;
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // one product code, fixed folders
  support::InstallerLeftovers leftovers{{product}, {}};
  support::OtherVendorEntry other;
  support::PersistentVariable variable(HKEY_LOCAL_MACHINE, kRootVariable);
  // The 32-bit package as shipped, and its x64 variant. Each installs to its default folder: Wine's
  // msiexec does not remember a folder set on the command line, and would look for the files in
  // the default one at uninstall time.
  const struct {
    const wchar_t* package;
    int programFiles;
  } packages[] = {{L"wix-example.msi", CSIDL_PROGRAM_FILESX86}, {L"wix-example-x64.msi", CSIDL_PROGRAM_FILES}};
  for (const auto& built : packages) {
    SCOPED_TRACE(Narrow(built.package));
    std::wstring root = SpecialFolder(built.programFiles) + L"\\ExampleWixProduct";
    std::wstring package = Package(built.package);
    leftovers.folders.push_back(root);
    leftovers.uninstalls.push_back(L"msiexec /x " + package + L" /qn");
    // The programs' decision lines are in the installer's own verbose log.
    const support::TempDir logs;
    const std::wstring installLog = logs / L"install.log", uninstallLog = logs / L"uninstall.log";
    ASSERT_EQ(support::RunInstaller(L"msiexec /i " + package + L" /qn /l*v \"" + installLog + L"\"").exitCode, 0u);
    EXPECT_TRUE(Exists(root + L"\\platform\\winx64\\setup\\bin\\add_shortcuts.exe"));
    support::ExpectClientShortcuts(root, product, L"1.0");
    EXPECT_EQ(variable.Read(), InstallDirValue(root));
    EXPECT_NE(support::ReadBytes(installLog).find("instutil RunProgram: add_shortcuts: created shortcut"),
              std::string::npos);
    EXPECT_EQ(support::RunInstaller(L"msiexec /x " + package + L" /qn /l*v \"" + uninstallLog + L"\"").exitCode, 0u);
    EXPECT_NE(support::ReadBytes(uninstallLog).find("instutil RunProgram: remove_shortcuts: deleted shortcut"),
              std::string::npos);
    EXPECT_FALSE(Exists(product));
    EXPECT_FALSE(Exists(root + L"\\platform\\winx64\\setup\\bin\\add_shortcuts.exe"));
    EXPECT_EQ(variable.Read(), support::kNoVariableValue);
  }
  EXPECT_TRUE(other.untouched());
}

// A major upgrade closes the product's running program (a process of the package's default
// PRODUCT_PROCESS name, which the first install, finding no older version, leaves running),
// then removes the old product (its remove_shortcuts reading its own release file, its uninstall
// deleting the root variable while it names the folder) before the new one's files, shortcuts and
// variable go in: the new revision's two shortcuts only, one installed-programs entry, and the
// variable set by the new install (both versions use one folder: a value put in its place before
// the upgrade shows the new install wrote it, and that the old uninstall did not delete it
// afterwards). The last uninstall leaves the variable, set since to another folder.
TEST(WixExample, AMajorUpgradeLeavesOnlyTheNewRevisionsShortcuts) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kWixProduct;
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  std::wstring root = SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\ExampleWixProduct";
  support::PersistentVariable variable(HKEY_LOCAL_MACHINE, kRootVariable);
  support::InstallerLeftovers leftovers{{product, root},
                                        {L"msiexec /x " + Package(L"wix-example-1.0.1.msi") + L" /qn",
                                         L"msiexec /x " + Package(L"wix-example-1.0.0.msi") + L" /qn"}};
  support::ProductProgram program(L"ExampleWixProduct.exe");
  program.Start();

  ASSERT_EQ(support::RunInstaller(L"msiexec /i " + Package(L"wix-example-1.0.0.msi") + L" /qn").exitCode, 0u);
  EXPECT_EQ(ClientShortcuts(product), ClientShortcutFiles(L"18.1"));
  EXPECT_EQ(variable.Read(), InstallDirValue(root));
  EXPECT_FALSE(program.EndedWithin(0)) << "ended without an upgrade";
  const VariableValue stale{REG_SZ, L"before the upgrade"};
  variable.Write(stale);
  ASSERT_EQ(support::RunInstaller(L"msiexec /i " + Package(L"wix-example-1.0.1.msi") + L" /qn").exitCode, 0u);
  EXPECT_TRUE(program.EndedWithin(10000)) << "the product's program still runs";
  EXPECT_EQ(program.Received(), "WM_CLOSE\n") << "ended without being asked to close";
  EXPECT_EQ(ClientShortcuts(product), ClientShortcutFiles(L"18.2"));
  support::ExpectClientShortcuts(root, product, L"18.2");
  EXPECT_EQ(InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kWixProduct).size(), 1u);
  EXPECT_EQ(variable.Read(), InstallDirValue(root));

  // The variable names another folder by now: the uninstall leaves it.
  const VariableValue elsewhere{REG_SZ, L"C:\\Elsewhere\\"};
  variable.Write(elsewhere);
  EXPECT_EQ(support::RunInstaller(L"msiexec /x " + Package(L"wix-example-1.0.1.msi") + L" /qn").exitCode, 0u);
  EXPECT_FALSE(Exists(product));
  EXPECT_TRUE(FilesBelow(root).empty());
  EXPECT_TRUE(InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kWixProduct).empty());
  EXPECT_EQ(variable.Read(), elsewhere);
}

// A deferred action after the add and the variable's set fails: Windows Installer rolls the
// installation back, running the rollback script in reverse, so the rollback action just before
// the add runs remove_shortcuts while the files are still there, and the shortcuts go with the
// files. Wine's msiexec runs the rollback actions too, but only after it has taken the files
// away again ("can't find executable" in its msi trace): the shortcuts stay there. So, under
// Wine, this checks the failure and that the files and the installed-programs entry are rolled
// back, and the variable's value from before the install put back, type and all, by the
// library's rollback action, which runs from the package's Binary table; the rollback actions'
// kind and place are checked in the package's tables (see
// Installers.WixSequencesKeepDeferredActionsInsideTheScript).
TEST(WixExample, AFailedInstallRollsBack) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kWixProduct;
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  std::wstring root = SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\ExampleWixProduct";
  support::PersistentVariable variable(HKEY_LOCAL_MACHINE, kRootVariable);
  support::InstallerLeftovers leftovers{{product, root},
                                        {L"msiexec /x " + Package(L"wix-example-failing.msi") + L" /qn"}};
  const VariableValue previous{REG_EXPAND_SZ, L"%SystemDrive%\\Previous"};
  variable.Write(previous);

  EXPECT_NE(support::RunInstaller(L"msiexec /i " + Package(L"wix-example-failing.msi") + L" INSTUTIL_TEST_FAIL=1 /qn").exitCode, 0u);
  EXPECT_TRUE(FilesBelow(root).empty());
  EXPECT_TRUE(InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kWixProduct).empty());
  EXPECT_EQ(variable.Read(), previous);
}

// The per-user variant, installed and removed by a standard user: its actions run as that user
// (impersonated), so the shortcuts go to the user's own Start menu and the root variable to the
// user's own environment, and come out of them again; the machine's variable stays as it was.
TEST(WixExample, PerUserVariantUsesTheUsersOwnStartMenu) {
  std::wstring product = SpecialFolder(CSIDL_PROGRAMS) + L"\\" + kWixProduct;
  std::wstring allUsersProduct = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kWixProduct;
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  std::wstring root = SpecialFolder(CSIDL_LOCAL_APPDATA) + L"\\ExampleWixProduct";
  support::PersistentVariable variable(HKEY_CURRENT_USER, kRootVariable);
  support::PersistentVariable machineVariable(HKEY_LOCAL_MACHINE, kRootVariable);
  support::StandardUserToken standardUser;
  support::InstallerLeftovers leftovers{
      {product, root}, {L"msiexec /x " + Package(L"wix-example-per-user.msi") + L" /qn"}, standardUser.get()};

  ASSERT_EQ(support::RunInstaller(L"msiexec /i " + Package(L"wix-example-per-user.msi") + L" /qn", standardUser.get()).exitCode,
            0u);
  EXPECT_TRUE(Exists(root + L"\\platform\\winx64\\setup\\bin\\add_shortcuts.exe"));
  support::ExpectClientShortcuts(root, product, L"18.1");
  EXPECT_FALSE(Exists(allUsersProduct));
  EXPECT_EQ(variable.Read(), InstallDirValue(root));
  EXPECT_EQ(machineVariable.Read(), machineVariable.found());
  EXPECT_EQ(support::RunInstaller(L"msiexec /x " + Package(L"wix-example-per-user.msi") + L" /qn", standardUser.get()).exitCode,
            0u);
  EXPECT_FALSE(Exists(product));
  EXPECT_TRUE(FilesBelow(root).empty());
  EXPECT_EQ(variable.Read(), support::kNoVariableValue);
  EXPECT_EQ(machineVariable.Read(), machineVariable.found());
}

// An installer author's own package of release/README.md's Windows Installer lines, built from the
// page as it stands by its own commands (tests/archive/build-author-package, which also checks
// its tables): the install sets the variable to the install folder, an upgrade's removal of the
// old version deletes it and the new version sets it again, the uninstall deletes it, and none of
// the library's rollback records is left behind.
TEST(WixExample, AnAuthorsPackageOfThePagesLinesInstallsUpgradesAndUninstalls) {
  support::TempDir built;
  const std::wstring source = support::Widen(INSTUTIL_SOURCE_DIR);
  const std::wstring log = built / L"build.log";
  ASSERT_EQ(support::RunLinuxCommand(L"'" + source + L"/tests/archive/build-author-package' '" + source + L"' " +
                                         support::LinuxPathWord(built.path()) + L" 1.0.0 1.0.1 >" +
                                         support::LinuxPathWord(log) + L" 2>&1",
                                     300),
            0u)
      << support::ReadBytes(log);
  const std::wstring first = L"\"" + (built / L"author-1.0.0.msi") + L"\"";
  const std::wstring second = L"\"" + (built / L"author-1.0.1.msi") + L"\"";
  const wchar_t kAuthorProduct[] = L"instutil author package";
  const wchar_t kRecords[] = L"Software\\ORBEX instutil rollback records";

  support::FixedPathLock lock(support::kOutsideOwnFolders);  // one product code, a fixed variable
  const std::wstring root = SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\InstutilAuthorPackage";
  support::PersistentVariable variable(HKEY_LOCAL_MACHINE, L"EXAMPLE_ROOT");
  support::InstallerLeftovers leftovers{{root}, {L"msiexec /x " + second + L" /qn", L"msiexec /x " + first + L" /qn"}};
  const auto recordsLeft = [&] {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRecords, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  };

  ASSERT_EQ(support::RunInstaller(L"msiexec /i " + first + L" /qn").exitCode, 0u);
  EXPECT_EQ(variable.Read(), InstallDirValue(root));
  EXPECT_FALSE(recordsLeft());
  variable.Write({REG_SZ, L"before the upgrade"});
  ASSERT_EQ(support::RunInstaller(L"msiexec /i " + second + L" /qn").exitCode, 0u);
  EXPECT_EQ(variable.Read(), InstallDirValue(root));
  EXPECT_EQ(InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kAuthorProduct).size(), 1u);
  EXPECT_FALSE(recordsLeft());

  ASSERT_EQ(support::RunInstaller(L"msiexec /x " + second + L" /qn").exitCode, 0u);
  EXPECT_EQ(variable.Read(), support::kNoVariableValue);
  EXPECT_TRUE(InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kAuthorProduct).empty());
  EXPECT_FALSE(recordsLeft());
}
