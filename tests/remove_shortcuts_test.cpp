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

using support::ClientShortcutFile;
using support::Installation;
using support::kClientFolder;
using support::kClientShortcuts;


TEST(RemoveShortcuts, KeepsAnotherProgramsShortcutAndItsFolder) {
  Installation installation(UniqueName(L"shared"));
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
    Installation installation(UniqueName(L"revision changed"));
    EXPECT_EQ(RunProgram(installation.add), 0u);
    installation.tree.WriteRelinfo(support::ReleaseInfoXml(installation.folderName, "18.2"));
    EXPECT_EQ(RunProgram(installation.remove), 0u);
    for (const auto& shortcut : kClientShortcuts) {
      EXPECT_TRUE(Exists(installation.shortcut(CSIDL_COMMON_PROGRAMS, ClientShortcutFile(shortcut, L"18.1"))));
    }
  }
  {
    Installation installation(UniqueName(L"other rights"));
    EXPECT_EQ(RunProgram(installation.add), 0u);
    const support::StandardUserToken standardUser;
    EXPECT_EQ(RunProgram(installation.remove, standardUser.get()), 0u);
    EXPECT_TRUE(Exists(installation.shortcut(CSIDL_COMMON_PROGRAMS, ClientShortcutFile(kClientShortcuts[0], L"18.1"))));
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
  const support::OwnedTree decoyTree(decoy);
  const support::OwnedTree emptyDecoyTree(emptyDecoy);
  support::MakeDirectories(decoy + L"\\" + kClientFolder);
  support::MakeDirectories(emptyDecoy);
  const std::wstring planted[] = {
      decoy + L"\\" + kClientFolder + L"\\" + ClientShortcutFile(kClientShortcuts[0], L""),
      decoy + L"\\" + kClientFolder + L"\\" + ClientShortcutFile(kClientShortcuts[1], L"18.1"),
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
}

TEST(RemoveShortcuts, TheLongestAcceptedPathsMakeAFullRoundTripLongerOnesNone) {
  std::wstring programs = SpecialFolder(CSIDL_COMMON_PROGRAMS);
  // programs \ S \ ORBEX Client Licensing \ Client ORBLIC_ADMIN Utility 18.1.lnk: 259 characters.
  const std::wstring longestFile = ClientShortcutFile(kClientShortcuts[0], L"18.1");
  const std::wstring secondFile = ClientShortcutFile(kClientShortcuts[1], L"18.1");
  std::wstring name = UniqueName(L"long");
  size_t fits = MAX_PATH - 1 - programs.size() - 1 - (wcslen(kClientFolder) + 2) - longestFile.size();
  for (size_t length : {fits, fits + 1}) {
    Installation installation(name + std::wstring(length - name.size(), L'x'));
    std::wstring first = installation.shortcut(CSIDL_COMMON_PROGRAMS, longestFile);
    EXPECT_EQ(RunProgram(installation.add), 0u);
    if (length == fits) {
      EXPECT_EQ(first.size(), static_cast<size_t>(MAX_PATH - 1));
      EXPECT_TRUE(Exists(first));
    } else {
      // One character too long for the first name; the second, three characters shorter, fits.
      EXPECT_FALSE(Exists(first));
    }
    EXPECT_TRUE(Exists(installation.shortcut(CSIDL_COMMON_PROGRAMS, secondFile)));
    EXPECT_EQ(RunProgram(installation.remove), 0u);
    EXPECT_FALSE(Exists(installation.product(CSIDL_COMMON_PROGRAMS))) << length << " characters";
  }
}
