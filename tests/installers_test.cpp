// The installer examples under examples/, built with the i686 programs as an installer author
// ships them (and a WiX x64 variant with the x86_64 ones), installed and uninstalled silently as
// the author's users would: NSIS and Windows Installer.
#include <instutil/instutil.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support.h"

using support::Exists;
using support::Narrow;
using support::SpecialFolder;

namespace {

using support::ClientShortcutFiles;
using support::kClientFolder;

// Another vendor's entry in the all-users programs folder, which no uninstall may touch.
struct OtherVendorEntry {
  OtherVendorEntry()
      : folder(SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + support::UniqueName(L"Other Vendor")),
        file(folder + L"\\Other Tool.lnk") {
    support::MakeDirectories(folder);
    support::WriteBytes(file, "not ours");
  }
  ~OtherVendorEntry() { support::DeleteTree(folder); }
  bool untouched() const { return support::ReadBytes(file) == "not ours"; }
  std::wstring folder, file;
};

// Takes away what an installer test leaves, also when it stopped half way: when the test failed,
// it runs the uninstall commands (as the token's user, when given), which find nothing to do
// where the test got as far as its own uninstall; then it deletes the folders.
struct Leftovers {
  ~Leftovers() {
    if (::testing::Test::HasFailure()) {
      for (const std::wstring& command : uninstalls) support::Run(command, token);
    }
    for (const std::wstring& folder : folders) support::DeleteTree(folder);
  }
  std::vector<std::wstring> folders;
  std::vector<std::wstring> uninstalls;
  HANDLE token = nullptr;
};

// The NSIS uninstaller, run from a copy outside the installation so that it can remove all of
// it; "_?=" makes it work on that folder and wait for its own end.
DWORD Uninstall(const support::TempDir& temp, const std::wstring& installRoot) {
  std::wstring copy = temp / L"uninstall-copy.exe";
  CopyFileW((installRoot + L"\\uninstall.exe").c_str(), copy.c_str(), FALSE);
  return support::Run(L"\"" + copy + L"\" /S _?=" + installRoot).exitCode;
}

const wchar_t kNsisEntry[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ExampleNsisProduct";

// A registry key in one view: HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, the 32- or 64-bit view.
struct RegistryKey {
  HKEY root;
  REGSAM view;
  std::wstring path;
  // A string value of the key, or "(none)".
  std::wstring Value(const wchar_t* name) const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return L"(none)";
    wchar_t value[1024] = L"";
    DWORD size = sizeof(value);
    LSTATUS status = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value, &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? value : L"(none)";
  }
};

// A value of the NSIS example's entry, in the 32-bit view, where the 32-bit installer writes.
std::wstring MachineValue(const std::wstring& subkey, const wchar_t* name) {
  return RegistryKey{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, subkey}.Value(name);
}

// Runs the command line as the installed-programs list does, which waits for nothing: the NSIS
// and Inno Setup uninstallers copy themselves away and return at once. Waits until the folder is
// gone and `entryGone` says that the installed-programs entry is too: the uninstallers remove the
// entry after the folder, so a folder that has gone is no sign that they are done.
template <typename EntryGone>
bool RunAndAwaitUninstall(const std::wstring& commandLine, const std::wstring& folder, EntryGone entryGone,
                          HANDLE token = nullptr) {
  if (support::Run(commandLine, token).exitCode != 0) return false;
  for (int i = 0; i < 600 && (Exists(folder) || !entryGone()); ++i) Sleep(100);
  return !Exists(folder) && entryGone();
}

}  // namespace

TEST(NsisExample, InstallsTheShortcutsAndItsUninstallerRemovesThem) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Example NSIS Product";
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // the example's own product folder
  OtherVendorEntry other;
  support::TempDir temp;
  std::wstring root = temp / L"ExampleNsisProduct";  // no blanks, as "_?=" needs
  std::wstring setup = L"\"" + support::HelperPath(L"nsis-example-setup.exe") + L"\" /S /D=" + root;
  Leftovers leftovers{{product}, {L"\"" + root + L"\\uninstall.exe\" /S _?=" + root}};

  ASSERT_EQ(support::Run(setup).exitCode, 0u);
  EXPECT_TRUE(Exists(root + L"\\commonfiles\\globalsettings\\relinfo.xml"));
  support::ExpectClientShortcuts(root, product, L"1.0");
  // The installed-programs entry, and the uninstall it names for a quiet removal.
  const std::wstring uninstaller = L"\"" + root + L"\\uninstall.exe\"";
  EXPECT_EQ(MachineValue(kNsisEntry, L"DisplayName"), L"Example NSIS Product");
  EXPECT_EQ(MachineValue(kNsisEntry, L"DisplayVersion"), support::Widen(INSTUTIL_VERSION_STRING));
  EXPECT_EQ(MachineValue(kNsisEntry, L"Publisher"), L"Example Vendor");
  EXPECT_EQ(MachineValue(kNsisEntry, L"UninstallString"), uninstaller);
  EXPECT_EQ(MachineValue(kNsisEntry, L"QuietUninstallString"), uninstaller + L" /S");
  EXPECT_TRUE(RunAndAwaitUninstall(MachineValue(kNsisEntry, L"QuietUninstallString"), root,
                                   [] { return MachineValue(kNsisEntry, L"DisplayName") == L"(none)"; }));
  EXPECT_FALSE(Exists(product));
  EXPECT_EQ(MachineValue(kNsisEntry, L"DisplayName"), L"(none)");

  // Again, uninstalled from a copy that waits for its end.
  ASSERT_EQ(support::Run(setup).exitCode, 0u);
  EXPECT_EQ(Uninstall(temp, root), 0u);
  EXPECT_FALSE(Exists(product));
  EXPECT_FALSE(Exists(root));
  // A second uninstall finds nothing to do and still succeeds.
  EXPECT_EQ(support::Run(L"\"" + (temp / L"uninstall-copy.exe") + L"\" /S _?=" + root).exitCode, 0u);
  EXPECT_FALSE(Exists(root));

  // Shortcuts removed by hand before the uninstall: it still succeeds and leaves nothing.
  ASSERT_EQ(support::Run(setup).exitCode, 0u);
  support::DeleteTree(product + L"\\" + kClientFolder);
  EXPECT_EQ(Uninstall(temp, root), 0u);
  EXPECT_FALSE(Exists(product));
  EXPECT_FALSE(Exists(root));
  EXPECT_TRUE(other.untouched());
}

// Where elevation is off, RequestExecutionLevel admin leaves a standard user a standard user:
// the installer stops at once with a non-zero exit code, before it lays out anything.
TEST(NsisExample, AStandardUserIsStoppedBeforeAnythingIsInstalled) {
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // the example's fixed entry
  support::TempDir temp;
  std::wstring root = temp / L"ExampleNsisStandardUser";
  std::wstring setup = L"\"" + support::HelperPath(L"nsis-example-setup.exe") + L"\" /S /D=" + root;
  support::StandardUserToken standardUser;
  EXPECT_EQ(support::Run(setup, standardUser.get()).exitCode, 740u);
  EXPECT_FALSE(Exists(root));
  EXPECT_EQ(MachineValue(kNsisEntry, L"DisplayName"), L"(none)");
  EXPECT_FALSE(Exists(SpecialFolder(CSIDL_PROGRAMS) + L"\\Example NSIS Product"));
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
  Leftovers leftovers{{client}, {L"\"" + root + L"\\uninstall.exe\" /S _?=" + root}};

  ASSERT_EQ(support::Run(L"\"" + setup + L"\" /S /D=" + root).exitCode, 0u);
  support::ExpectClientShortcuts(root, programs, L"");
  EXPECT_EQ(Uninstall(temp, root), 0u);
  EXPECT_FALSE(Exists(client));
  EXPECT_FALSE(Exists(root));
}

TEST(WixExample, InstallsTheShortcutsAndItsUninstallRemovesThem) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Example WiX Product";
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // one product code, fixed folders
  Leftovers leftovers{{product}, {}};
  OtherVendorEntry other;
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
    std::wstring package = L"\"" + support::HelperPath(built.package) + L"\"";
    leftovers.folders.push_back(root);
    leftovers.uninstalls.push_back(L"msiexec /x " + package + L" /qn");
    ASSERT_EQ(support::Run(L"msiexec /i " + package + L" /qn").exitCode, 0u);
    EXPECT_TRUE(Exists(root + L"\\platform\\winx64\\setup\\bin\\add_shortcuts.exe"));
    support::ExpectClientShortcuts(root, product, L"1.0");
    EXPECT_EQ(support::Run(L"msiexec /x " + package + L" /qn").exitCode, 0u);
    EXPECT_FALSE(Exists(product));
    EXPECT_FALSE(Exists(root + L"\\platform\\winx64\\setup\\bin\\add_shortcuts.exe"));
  }
  EXPECT_TRUE(other.untouched());
}

namespace {

// The installed-programs entries (the Uninstall keys of both registry views, as the list reads
// them) below HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER whose DisplayName is `name`.
std::vector<RegistryKey> InstalledProgramsEntries(HKEY root, const std::wstring& name) {
  const std::wstring uninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  std::vector<RegistryKey> entries;
  // HKEY_CURRENT_USER\Software is one key in both views; HKEY_LOCAL_MACHINE\Software is two.
  const std::vector<REGSAM> views = root == HKEY_LOCAL_MACHINE ? std::vector<REGSAM>{KEY_WOW64_64KEY, KEY_WOW64_32KEY}
                                                               : std::vector<REGSAM>{KEY_WOW64_64KEY};
  for (REGSAM view : views) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, uninstall.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) continue;
    wchar_t subkey[256];
    for (DWORD i = 0;; ++i) {
      DWORD length = 256;
      if (RegEnumKeyExW(key, i, subkey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      wchar_t value[512] = L"";
      DWORD size = sizeof(value);
      if (RegGetValueW(key, subkey, L"DisplayName", RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS &&
          name == value) {
        entries.push_back(RegistryKey{root, view, uninstall + L"\\" + subkey});
      }
    }
    RegCloseKey(key);
  }
  return entries;
}

std::wstring Package(const wchar_t* name) { return L"\"" + support::HelperPath(name) + L"\""; }

// The shortcut files of the client folder below the product folder, by name.
std::set<std::wstring> ClientShortcuts(const std::wstring& product) {
  std::set<std::wstring> names;
  for (const std::wstring& path : support::ListTree(product + L"\\" + kClientFolder)) {
    names.insert(support::LastPathPart(path));
  }
  return names;
}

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

const wchar_t kWixProduct[] = L"Example WiX Product";

}  // namespace

// A major upgrade removes the old product (its remove_shortcuts reading its own release file)
// before the new one's files and shortcuts go in: the new revision's two shortcuts only, and one
// installed-programs entry.
TEST(WixExample, AMajorUpgradeLeavesOnlyTheNewRevisionsShortcuts) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kWixProduct;
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  std::wstring root = SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\ExampleWixProduct";
  Leftovers leftovers{{product, root},
                      {L"msiexec /x " + Package(L"wix-example-1.0.1.msi") + L" /qn",
                       L"msiexec /x " + Package(L"wix-example-1.0.0.msi") + L" /qn"}};

  ASSERT_EQ(support::Run(L"msiexec /i " + Package(L"wix-example-1.0.0.msi") + L" /qn").exitCode, 0u);
  EXPECT_EQ(ClientShortcuts(product), ClientShortcutFiles(L"18.1"));
  ASSERT_EQ(support::Run(L"msiexec /i " + Package(L"wix-example-1.0.1.msi") + L" /qn").exitCode, 0u);
  EXPECT_EQ(ClientShortcuts(product), ClientShortcutFiles(L"18.2"));
  support::ExpectClientShortcuts(root, product, L"18.2");
  EXPECT_EQ(InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kWixProduct).size(), 1u);

  EXPECT_EQ(support::Run(L"msiexec /x " + Package(L"wix-example-1.0.1.msi") + L" /qn").exitCode, 0u);
  EXPECT_FALSE(Exists(product));
  EXPECT_TRUE(FilesBelow(root).empty());
  EXPECT_TRUE(InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kWixProduct).empty());
}

// A deferred action after the add fails: Windows Installer rolls the installation back, running
// the rollback script in reverse, so the rollback action just before the add runs
// remove_shortcuts while the files are still there, and the shortcuts go with the files. Wine's
// msiexec runs the rollback actions too, but only after it has taken the files away again
// ("can't find executable" in its msi trace): the shortcuts stay there. So, under Wine, this
// checks the failure and that the files and the installed-programs entry are rolled back; the
// rollback actions' kind and place are checked in the package's tables (see
// Installers.WixSequencesKeepDeferredActionsInsideTheScript).
TEST(WixExample, AFailedInstallRollsBack) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kWixProduct;
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  std::wstring root = SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\ExampleWixProduct";
  Leftovers leftovers{{product, root}, {L"msiexec /x " + Package(L"wix-example-failing.msi") + L" /qn"}};

  EXPECT_NE(support::Run(L"msiexec /i " + Package(L"wix-example-failing.msi") + L" INSTUTIL_TEST_FAIL=1 /qn").exitCode, 0u);
  EXPECT_TRUE(FilesBelow(root).empty());
  EXPECT_TRUE(InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kWixProduct).empty());
}

// The per-user variant, installed and removed by a standard user: its actions run as that user
// (impersonated), so the shortcuts go to the user's own Start menu and come out of it again.
TEST(WixExample, PerUserVariantUsesTheUsersOwnStartMenu) {
  std::wstring product = SpecialFolder(CSIDL_PROGRAMS) + L"\\" + kWixProduct;
  std::wstring allUsersProduct = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kWixProduct;
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  std::wstring root = SpecialFolder(CSIDL_LOCAL_APPDATA) + L"\\ExampleWixProduct";
  support::StandardUserToken standardUser;
  Leftovers leftovers{{product, root}, {L"msiexec /x " + Package(L"wix-example-per-user.msi") + L" /qn"},
                      standardUser.get()};

  ASSERT_EQ(support::Run(L"msiexec /i " + Package(L"wix-example-per-user.msi") + L" /qn", standardUser.get()).exitCode,
            0u);
  EXPECT_TRUE(Exists(root + L"\\platform\\winx64\\setup\\bin\\add_shortcuts.exe"));
  support::ExpectClientShortcuts(root, product, L"18.1");
  EXPECT_FALSE(Exists(allUsersProduct));
  EXPECT_EQ(support::Run(L"msiexec /x " + Package(L"wix-example-per-user.msi") + L" /qn", standardUser.get()).exitCode,
            0u);
  EXPECT_FALSE(Exists(product));
  EXPECT_TRUE(FilesBelow(root).empty());
}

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
        for (const RegistryKey& entry : InstalledProgramsEntries(root, product)) {
          RegDeleteKeyExW(root, entry.path.c_str(), entry.view, 0);
        }
      }
    }
  }
  const std::vector<std::wstring> folders = {
      SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kInnoProduct, SpecialFolder(CSIDL_PROGRAMS) + L"\\" + kInnoProduct,
      SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\ExampleInnoProduct",
      SpecialFolder(CSIDL_LOCAL_APPDATA) + L"\\ExampleInnoProduct"};
};

// What the folder holds at its top.
std::set<std::wstring> TopLevel(const std::wstring& folder) {
  std::set<std::wstring> found;
  for (const std::wstring& path : support::ListTree(folder)) {
    if (path.find(L'\\', folder.size() + 1) == std::wstring::npos) found.insert(path);
  }
  return found;
}

// The install root an entry names (InstallLocation, less its final backslash).
std::wstring InstallRootOf(const RegistryKey& entry) {
  std::wstring root = entry.Value(L"InstallLocation");
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  return root;
}

}  // namespace

// Installed as an administrator: the two shortcuts in all users' Start menu, one installed-programs
// entry; removed through the entry's quiet uninstall, as the installed-programs list runs it:
// no shortcut, no folder the programs emptied, no entry, and another vendor's shortcut as it was.
TEST(InnoExample, InstallsTheShortcutsAndItsUninstallerRemovesThem) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kInnoProduct;
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // one AppId, fixed folders
  InnoLeftovers leftovers;
  OtherVendorEntry other;

  ASSERT_EQ(RunInnoSetup(L"inno-example-setup.exe"), 0u);
  std::vector<RegistryKey> entries = InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct);
  ASSERT_EQ(entries.size(), 1u);
  const std::wstring root = InstallRootOf(entries[0]);
  EXPECT_EQ(root, SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\ExampleInnoProduct");
  EXPECT_EQ(entries[0].Value(L"DisplayVersion"), support::Widen(INSTUTIL_VERSION_STRING));
  EXPECT_EQ(entries[0].Value(L"Publisher"), L"Example Vendor");
  EXPECT_EQ(ClientShortcuts(product), ClientShortcutFiles(L"1.0"));
  support::ExpectClientShortcuts(root, product, L"1.0");
  EXPECT_FALSE(Exists(SpecialFolder(CSIDL_PROGRAMS) + L"\\" + kInnoProduct));

  EXPECT_TRUE(RunAndAwaitUninstall(entries[0].Value(L"QuietUninstallString"), root,
                                   [] { return InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct).empty(); }));
  EXPECT_FALSE(Exists(product));
  EXPECT_TRUE(InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct).empty());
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
  const std::wstring root = InstallRootOf(entries[0]);
  support::ExpectClientShortcuts(root, product, L"18.2");

  // The old uninstaller is gone before the new one is written: one uninstaller in the folder.
  const std::set<std::wstring> layout = {root + L"\\commonfiles", root + L"\\platform", root + L"\\unins000.dat",
                                         root + L"\\unins000.exe"};
  EXPECT_EQ(TopLevel(root), layout);

  ASSERT_EQ(RunInnoSetup(L"inno-example-1.0.1-setup.exe"), 0u);
  EXPECT_EQ(ClientShortcuts(product), revision182);
  support::ExpectClientShortcuts(root, product, L"18.2");
  EXPECT_EQ(TopLevel(root), layout);
  entries = InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct);
  ASSERT_EQ(entries.size(), 1u);

  EXPECT_TRUE(RunAndAwaitUninstall(entries[0].Value(L"QuietUninstallString"), root,
                                   [] { return InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct).empty(); }));
  EXPECT_FALSE(Exists(product));
  EXPECT_TRUE(InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct).empty());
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
  const std::wstring root = InstallRootOf(entries[0]);
  support::ExpectClientShortcuts(root, product, L"18.1");
  EXPECT_FALSE(Exists(allUsersProduct));

  EXPECT_TRUE(RunAndAwaitUninstall(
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
  EXPECT_TRUE(InstalledProgramsEntries(HKEY_LOCAL_MACHINE, kInnoProduct).empty());
  EXPECT_TRUE(InstalledProgramsEntries(HKEY_CURRENT_USER, kInnoProduct).empty());
  for (const std::wstring& folder : leftovers.folders) EXPECT_FALSE(Exists(folder)) << Narrow(folder);
}
