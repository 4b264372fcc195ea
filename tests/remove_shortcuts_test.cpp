#include <instutil/instutil.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "support.h"

using support::Exists;
using support::InstallTree;
using support::Narrow;
using support::RunProgram;
using support::SpecialFolder;
using support::UniqueName;

namespace {

const wchar_t kClientFolder[] = L"ORBEX Client Licensing";

// An install tree with both programs and a relinfo.xml naming a product folder of its own.
struct Installation {
  explicit Installation(const wchar_t* part, const std::string& revision = "18.1")
      : folderName(UniqueName(part)) {
    tree.WriteRelinfo(support::ReleaseInfoXml(folderName, revision));
    add = tree.Install(L"add_shortcuts.exe");
    remove = tree.Install(L"remove_shortcuts.exe");
  }
  ~Installation() {
    support::DeleteTree(SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + folderName);
    support::DeleteTree(SpecialFolder(CSIDL_PROGRAMS) + L"\\" + folderName);
  }
  std::wstring product(int csidl) const { return SpecialFolder(csidl) + L"\\" + folderName; }
  std::wstring shortcut(int csidl, const std::wstring& file) const {
    return product(csidl) + L"\\" + kClientFolder + L"\\" + file;
  }
  InstallTree tree;
  std::wstring folderName, add, remove;
};

}  // namespace


TEST(RemoveShortcuts, KeepsAnotherProgramsShortcutAndItsFolder) {
  Installation installation(L"shared");
  EXPECT_EQ(RunProgram(installation.add), 0u);
  std::wstring other = installation.product(CSIDL_COMMON_PROGRAMS) + L"\\Other Tool.lnk";
  ASSERT_EQ(CreateShortcut(other.c_str(), L"C:\\other.exe", L"", L"", L"", nullptr, 0, 1), S_OK);
  std::string otherBytes = support::ReadBytes(other);

  EXPECT_EQ(RunProgram(installation.remove), 0u);
  EXPECT_EQ(support::ReadBytes(other), otherBytes);
  EXPECT_FALSE(Exists(installation.product(CSIDL_COMMON_PROGRAMS) + L"\\" + kClientFolder));
}

TEST(RemoveShortcuts, LooksOnlyWhereTheSameInputsPointNow) {
  {
    Installation installation(L"revision changed");
    EXPECT_EQ(RunProgram(installation.add), 0u);
    installation.tree.WriteRelinfo(support::ReleaseInfoXml(installation.folderName, "18.2"));
    EXPECT_EQ(RunProgram(installation.remove), 0u);
    EXPECT_TRUE(Exists(installation.shortcut(CSIDL_COMMON_PROGRAMS,
                                             L"Client ORBLIC_ADMIN Utility 18.1.lnk")));
    EXPECT_TRUE(Exists(installation.shortcut(CSIDL_COMMON_PROGRAMS,
                                             L"User License Preferences 18.1.lnk")));
  }
  {
    Installation installation(L"other rights");
    EXPECT_EQ(RunProgram(installation.add), 0u);
    HANDLE standardUser = support::CreateStandardUserToken();
    EXPECT_EQ(RunProgram(installation.remove, standardUser), 0u);
    CloseHandle(standardUser);
    EXPECT_TRUE(Exists(installation.shortcut(CSIDL_COMMON_PROGRAMS,
                                             L"Client ORBLIC_ADMIN Utility 18.1.lnk")));
  }
}


TEST(RemoveShortcuts, HostileReleaseInformationDeletesNothingOutside) {
  // Decoys where a traversal from the all-users programs folder would lead: two levels up is
  // ...\Microsoft\Windows.
  std::wstring above = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\..\\..";
  wchar_t resolved[MAX_PATH];
  GetFullPathNameW(above.c_str(), MAX_PATH, resolved, nullptr);
  std::wstring decoyName = UniqueName(L"decoy");
  std::wstring decoy = std::wstring(resolved) + L"\\" + decoyName;
  std::wstring emptyDecoy = decoy + L"-empty";
  support::MakeDirectories(decoy + L"\\" + kClientFolder);
  support::MakeDirectories(emptyDecoy);
  const std::wstring planted[] = {
      decoy + L"\\" + kClientFolder + L"\\Client ORBLIC_ADMIN Utility.lnk",
      decoy + L"\\" + kClientFolder + L"\\User License Preferences 18.1.lnk",
  };
  for (const std::wstring& file : planted) support::WriteBytes(file, "planted");

  InstallTree tree;
  std::wstring remove = tree.Install(L"remove_shortcuts.exe");
  const struct {
    std::wstring folderName;
    std::string revision;
  } cases[] = {
      {L"..\\..\\" + decoyName, ""},
      {L"..\\..\\" + decoyName, "18.1"},
      {L".. \\.. \\" + decoyName, ""},
      {L"x\\..\\..\\..\\" + decoyName, ""},
      {L"..\\..\\" + decoyName + L"-empty", ""},
      {L"..", ""},
      {L"", "..\\..\\..\\" + Narrow(decoyName)},
  };
  for (const auto& c : cases) {
    tree.WriteRelinfo(support::ReleaseInfoXml(c.folderName, c.revision));
    EXPECT_EQ(RunProgram(remove), 0u);
  }
  for (const std::wstring& file : planted) {
    EXPECT_EQ(support::ReadBytes(file), "planted") << Narrow(file);
  }
  EXPECT_TRUE(Exists(emptyDecoy));
  EXPECT_TRUE(Exists(SpecialFolder(CSIDL_COMMON_PROGRAMS)));
  support::DeleteTree(decoy);
  support::DeleteTree(emptyDecoy);
}

TEST(RemoveShortcuts, TheLongestAcceptedPathsMakeAFullRoundTripLongerOnesNone) {
  std::wstring programs = SpecialFolder(CSIDL_COMMON_PROGRAMS);
  // programs \ S \ ORBEX Client Licensing \ Client ORBLIC_ADMIN Utility 18.1.lnk: 259 characters.
  const std::wstring longestFile = L"Client ORBLIC_ADMIN Utility 18.1.lnk";
  std::wstring name = UniqueName(L"long");
  size_t fits = MAX_PATH - 1 - programs.size() - 1 - (wcslen(kClientFolder) + 2) - longestFile.size();
  for (size_t length : {fits, fits + 1}) {
    InstallTree tree;
    std::wstring folderName = name + std::wstring(length - name.size(), L'x');
    tree.WriteRelinfo(support::ReleaseInfoXml(folderName, "18.1"));
    std::wstring add = tree.Install(L"add_shortcuts.exe");
    std::wstring remove = tree.Install(L"remove_shortcuts.exe");
    std::wstring product = programs + L"\\" + folderName;
    std::wstring first = product + L"\\" + kClientFolder + L"\\" + longestFile;
    EXPECT_EQ(RunProgram(add), 0u);
    if (length == fits) {
      EXPECT_EQ(first.size(), static_cast<size_t>(MAX_PATH - 1));
      EXPECT_TRUE(Exists(first));
      EXPECT_TRUE(Exists(product + L"\\" + kClientFolder + L"\\User License Preferences 18.1.lnk"));
    } else {
      // One character too long for the first name; the second, three characters shorter, fits.
      EXPECT_FALSE(Exists(first));
      EXPECT_TRUE(Exists(product + L"\\" + kClientFolder + L"\\User License Preferences 18.1.lnk"));
    }
    EXPECT_EQ(RunProgram(remove), 0u);
    EXPECT_FALSE(Exists(product)) << length << " characters";
    support::DeleteTree(product);
  }
}
