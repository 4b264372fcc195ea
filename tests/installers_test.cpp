// The installer examples under examples/, built with the x86_64 programs, installed and
// uninstalled silently as an installer author's users would: NSIS and Windows Installer.
#include <instutil/instutil.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "support.h"

using support::Exists;
using support::Narrow;
using support::SpecialFolder;

namespace {

const wchar_t kClientFolder[] = L"ORBEX Client Licensing";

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

// The NSIS uninstaller, run from a copy outside the installation so that it can remove all of
// it; "_?=" makes it work on that folder and wait for its own end.
DWORD Uninstall(const support::TempDir& temp, const std::wstring& installRoot) {
  std::wstring copy = temp / L"uninstall-copy.exe";
  CopyFileW((installRoot + L"\\uninstall.exe").c_str(), copy.c_str(), FALSE);
  return support::Run(L"\"" + copy + L"\" /S _?=" + installRoot).exitCode;
}

}  // namespace

TEST(NsisExample, InstallsTheShortcutsAndItsUninstallerRemovesThem) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Example NSIS Product";
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // the example's own product folder
  OtherVendorEntry other;
  support::TempDir temp;
  std::wstring root = temp / L"ExampleNsisProduct";  // no blanks, as "_?=" needs
  std::wstring setup = L"\"" + support::HelperPath(L"nsis-example-setup.exe") + L"\" /S /D=" + root;

  ASSERT_EQ(support::Run(setup).exitCode, 0u);
  EXPECT_TRUE(Exists(root + L"\\commonfiles\\globalsettings\\relinfo.xml"));
  support::ExpectClientShortcuts(root, product, L"1.0");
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
  support::DeleteTree(product);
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

  ASSERT_EQ(support::Run(L"\"" + setup + L"\" /S /D=" + root).exitCode, 0u);
  support::ExpectClientShortcuts(root, programs, L"");
  EXPECT_EQ(Uninstall(temp, root), 0u);
  EXPECT_FALSE(Exists(client));
  EXPECT_FALSE(Exists(root));
  support::DeleteTree(client);
}

TEST(WixExample, InstallsTheShortcutsAndItsUninstallRemovesThem) {
  std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Example WiX Product";
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // one product code, fixed folders
  OtherVendorEntry other;
  // The package's default folder: Wine's msiexec does not remember a folder set on the command
  // line, and would look for the files in the default one at uninstall time.
  std::wstring root = SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\ExampleWixProduct";
  std::wstring package = L"\"" + support::HelperPath(L"wix-example.msi") + L"\"";

  ASSERT_EQ(support::Run(L"msiexec /i " + package + L" /qn").exitCode, 0u);
  EXPECT_TRUE(Exists(root + L"\\platform\\winx64\\setup\\bin\\add_shortcuts.exe"));
  support::ExpectClientShortcuts(root, product, L"1.0");
  EXPECT_EQ(support::Run(L"msiexec /x " + package + L" /qn").exitCode, 0u);
  EXPECT_FALSE(Exists(product));
  EXPECT_FALSE(Exists(root + L"\\platform\\winx64\\setup\\bin\\add_shortcuts.exe"));
  EXPECT_TRUE(other.untouched());
  support::DeleteTree(product);
}
