// End to end, for both builds' programs: the x86_64 ones and the i686 deliverable (".../win32"),
// each copied five components below a test install root and run as processes.
#include <instutil/instutil.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support.h"

using support::Exists;
using support::InstallTree;
using support::Narrow;
using support::SpecialFolder;
using support::UniqueName;

namespace {

using support::kClientFolder;

class Programs : public ::testing::TestWithParam<const wchar_t*> {
 protected:
  // Exit code of one run.
  DWORD Run(const std::wstring& program, HANDLE token = nullptr) const {
    return support::RunProgram(program, token);
  }
  void RoundTrip(bool standardUser) const {
    int csidl = standardUser ? CSIDL_PROGRAMS : CSIDL_COMMON_PROGRAMS;
    int otherCsidl = standardUser ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS;
    const support::Installation installation(UniqueName(L"round trip"), "18.1", GetParam());
    const std::wstring product = installation.product(csidl);
    const support::StandardUserToken standardUserToken;
    HANDLE token = standardUser ? standardUserToken.get() : nullptr;

    EXPECT_EQ(Run(installation.add, token), 0u);
    support::ExpectClientShortcuts(installation.tree.root(), product, L"18.1");
    EXPECT_EQ(support::ListTree(product).size(), 3u);
    EXPECT_FALSE(Exists(installation.product(otherCsidl)));
    EXPECT_EQ(Run(installation.remove, token), 0u);
    EXPECT_FALSE(Exists(product));
    EXPECT_EQ(Run(installation.remove, token), 0u);  // nothing left to do
  }
};

}  // namespace

TEST_P(Programs, AdministratorRoundTrip) { RoundTrip(false); }

TEST_P(Programs, StandardUserRoundTrip) { RoundTrip(true); }

TEST_P(Programs, WithoutReleaseInformationUseTheClientFolderDirectly) {
  const support::Installation installation(support::kNoReleaseFile, GetParam());
  std::wstring programs = SpecialFolder(CSIDL_COMMON_PROGRAMS);
  std::wstring client = installation.client(CSIDL_COMMON_PROGRAMS);
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // the one folder all such runs use
  ASSERT_FALSE(Exists(client)) << "a client folder is already there";
  const support::OwnedTree made(client);

  EXPECT_EQ(Run(installation.add), 0u);
  EXPECT_TRUE(Exists(installation.tree.relinfo()));  // created empty
  support::ExpectClientShortcuts(installation.tree.root(), programs, L"");
  EXPECT_EQ(Run(installation.remove), 0u);
  EXPECT_FALSE(Exists(client));
  EXPECT_TRUE(Exists(programs));
}

TEST_P(Programs, HostileReleaseInformationWritesNothingAnywhere) {
  const support::Installation installation(support::kNoReleaseFile, GetParam());
  const InstallTree& tree = installation.tree;
  std::string marker = Narrow(UniqueName(L"escape"));
  const struct {
    std::string folderName;
    std::string revision;
  } cases[] = {
      {"..\\..\\..\\..\\" + marker, "18.1"},
      {marker, "..\\..\\..\\..\\..\\..\\" + marker},
      {"..\\..\\..\\..\\..\\..\\..\\..\\..\\" + marker, ""},
      {"ok\\..\\..\\" + marker, "18.1"},
      {".. \\.. \\" + marker, ""},
      {"..\\", ""},
      {"C:\\" + marker, ""},
      {"a/../../" + marker, ""},
      {"trailing.", ""},
      {"NUL", ""},
      {marker, "x\\..\\..\\y"},
      {marker, "18:1"},
      {marker, "18.1 "},
  };
  // Everything in the prefix's drive before and after the runs: nothing may appear anywhere.
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  tree.WriteRelinfo(support::ReleaseInfoXml(L"placeholder", ""));
  std::set<std::wstring> before = support::ListTree(L"C:");
  for (const auto& hostile : cases) {
    tree.WriteRelinfo("<r startMenuFolderName=\"" + hostile.folderName +
                      "\" startMenuShortcutAppendRevision=\"" + hostile.revision + "\"/>");
    EXPECT_EQ(Run(installation.add), 0u) << hostile.folderName;
    EXPECT_EQ(Run(installation.remove), 0u) << hostile.folderName;
  }
  for (const std::wstring& path : support::Appeared(before, support::ListTree(L"C:"))) {
    ADD_FAILURE() << "appeared: " << Narrow(path);
  }
}

// Started fewer than five folders below the drive's root, or from a folder too deep for the
// program path, the programs know no install root: they create nothing, not even from a
// release file at the drive's root that names a folder, and delete no other installation's
// shortcuts, neither those of that folder nor those of the folder without release information.
TEST_P(Programs, WithoutAnInstallRootNothingIsCreatedOrDeleted) {
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  const std::wstring programs = SpecialFolder(CSIDL_COMMON_PROGRAMS);
  const std::wstring named = UniqueName(L"drive root");
  // What a user could plant at the drive's root on Windows, and the shortcuts of installations
  // that the programs must not touch.
  const std::wstring rootRelinfoDir = L"C:\\commonfiles\\globalsettings";
  ASSERT_FALSE(Exists(L"C:\\commonfiles")) << "a folder is already at the drive's root";
  const support::OwnedTree madeAtTheRoot(L"C:\\commonfiles");
  support::MakeDirectories(rootRelinfoDir);
  support::WriteBytes(rootRelinfoDir + L"\\relinfo.xml", support::ReleaseInfoXml(named, "18.1"));
  const std::wstring kept[] = {
      programs + L"\\" + kClientFolder + L"\\" + support::ClientShortcutFile(support::kClientShortcuts[0], L""),
      programs + L"\\" + kClientFolder + L"\\" + support::ClientShortcutFile(support::kClientShortcuts[1], L""),
      programs + L"\\" + named + L"\\" + kClientFolder + L"\\" +
          support::ClientShortcutFile(support::kClientShortcuts[0], L"18.1"),
  };
  ASSERT_FALSE(Exists(programs + L"\\" + kClientFolder)) << "a client folder is already there";
  const support::OwnedTree bareClient(programs + L"\\" + kClientFolder);
  const support::OwnedTree namedProduct(programs + L"\\" + named);
  for (const std::wstring& file : kept) {
    support::MakeDirectories(file.substr(0, file.find_last_of(L'\\')));
    support::WriteBytes(file, "another installation's shortcut");
  }

  support::TempDir temp;
  // C:\<name>\a\b\c\program: the five cuts leave the drive's root.
  const std::wstring shallow = L"C:\\" + UniqueName(L"shallow");
  const support::OwnedTree shallowTree(shallow);
  support::MakeDirectories(shallow + L"\\a\\b\\c");
  // A program path longer than the 520 characters it is fetched into.
  std::wstring deep = temp.path();
  while (deep.size() < 560) deep += L"\\" + std::wstring(100, L'd');
  deep += L"\\bin\\a\\b\\c";
  support::MakeDirectories(deep);
  std::set<std::wstring> before = support::ListTree(L"C:");
  for (const std::wstring& dir : {shallow + L"\\a\\b\\c", deep}) {
    for (const wchar_t* exe : {L"add_shortcuts.exe", L"remove_shortcuts.exe"}) {
      std::wstring program = dir + L"\\" + exe;
      ASSERT_TRUE(CopyFileW(support::BuildProgram(GetParam(), exe).c_str(), program.c_str(), FALSE));
      DWORD exitCode = dir == deep ? support::RunThroughWineLoader(program, L"--ignored /arguments") : Run(program);
      EXPECT_EQ(exitCode, 0u) << Narrow(program);
      DeleteFileW(program.c_str());
    }
  }
  std::set<std::wstring> after = support::ListTree(L"C:");
  for (const std::wstring& path : support::Appeared(before, after)) {
    ADD_FAILURE() << "appeared: " << Narrow(path);
  }
  for (const std::wstring& path : support::Appeared(after, before)) {
    ADD_FAILURE() << "deleted: " << Narrow(path);
  }
  for (const std::wstring& file : kept) {
    EXPECT_TRUE(support::ReadBytes(file) == "another installation's shortcut") << "replaced: " << Narrow(file);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Programs, ::testing::Values(L"win64", L"win32"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                           return Narrow(info.param);
                         });
