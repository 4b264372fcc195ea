#include <instutil/instutil.h>

#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "support.h"

using support::Exists;
using support::SpecialFolder;
using support::TempDir;
using support::UniqueName;

TEST(DeleteShortcutFile, DeletesAnExistingFileAndReportsAMissingOne) {
  TempDir temp;
  std::wstring file = temp / L"link.lnk";
  support::WriteBytes(file, "x");
  EXPECT_EQ(DeleteShortcutFile(file.c_str()), S_OK);
  EXPECT_FALSE(Exists(file));
  EXPECT_EQ(DeleteShortcutFile(file.c_str()), E_FAIL);
}

TEST(DeleteStartMenuShortcut, DeletesExactlyTheFileOfItsRevision) {
  std::wstring product = UniqueName(L"delete");
  std::wstring dir = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + product;
  support::MakeDirectories(dir);
  for (const wchar_t* name : {L"N 18.1.lnk", L"N.lnk", L"N 18.2.lnk"}) {
    support::WriteBytes(dir + L"\\" + name, "x");
  }
  std::wstring folder = L"\\" + product + L"\\";  // trailing backslash: doubled before the name
  EXPECT_EQ(DeleteStartMenuShortcutFixedRevision(folder.c_str(), L"N"), 0);
  EXPECT_FALSE(Exists(dir + L"\\N 18.1.lnk"));
  EXPECT_TRUE(Exists(dir + L"\\N.lnk"));
  EXPECT_EQ(DeleteStartMenuShortcutNoRevision(folder.c_str(), L"N"), 0);
  EXPECT_FALSE(Exists(dir + L"\\N.lnk"));
  EXPECT_TRUE(Exists(dir + L"\\N 18.2.lnk"));
  EXPECT_EQ(DeleteStartMenuShortcutNoRevision(folder.c_str(), L"N"), 0);  // already gone
  support::DeleteTree(dir);
}

namespace {

int comInitialisations = 0;
decltype(&CoInitialize) realCoInitialize = nullptr;

HRESULT WINAPI CoInitializeCounted(LPVOID reserved) {
  ++comInitialisations;
  return realCoInitialize(reserved);
}

}  // namespace

TEST(RemoveFolderIfNoFiles, RemovesOnlyFoldersThatListNoFiles) {
  TempDir temp;
  support::ImportReplacement counted("ole32.dll", "CoInitialize",
                                     reinterpret_cast<void*>(&CoInitializeCounted));
  counted.StoreOriginal(&realCoInitialize);
  EXPECT_EQ(RemoveFolderIfNoFiles((temp / L"missing").c_str()), E_FAIL);
  EXPECT_EQ(comInitialisations, 0);

  std::wstring empty = temp / L"empty";
  CreateDirectoryW(empty.c_str(), nullptr);
  EXPECT_EQ(RemoveFolderIfNoFiles((empty + L"\\").c_str()), S_OK);
  EXPECT_FALSE(Exists(empty));
  EXPECT_EQ(comInitialisations, 1);

  std::wstring withShortcut = temp / L"shortcut";
  CreateDirectoryW(withShortcut.c_str(), nullptr);
  ASSERT_EQ(CreateShortcut((withShortcut + L"\\a.lnk").c_str(), L"C:\\a.exe", L"", L"", L"",
                           nullptr, 0, 1),
            S_OK);
  EXPECT_EQ(RemoveFolderIfNoFiles(withShortcut.c_str()), 0x50);
  EXPECT_TRUE(Exists(withShortcut + L"\\a.lnk"));

  std::wstring withSubfolder = temp / L"subfolder";
  support::MakeDirectories(withSubfolder + L"\\inner");
  EXPECT_EQ(RemoveFolderIfNoFiles(withSubfolder.c_str()), S_OK);  // lists nothing, refuses removal
  EXPECT_TRUE(Exists(withSubfolder + L"\\inner"));

  std::wstring withHidden = temp / L"hidden";
  CreateDirectoryW(withHidden.c_str(), nullptr);
  support::WriteBytes(withHidden + L"\\desktop.ini", "x");
  SetFileAttributesW((withHidden + L"\\desktop.ini").c_str(), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(RemoveFolderIfNoFiles(withHidden.c_str()), S_OK);
  EXPECT_TRUE(Exists(withHidden + L"\\desktop.ini"));
}

namespace {

// Stands in for the shell's special folders: every one of them is `fakePrograms`, or none.
std::wstring fakePrograms;

BOOL WINAPI SpecialFolderIsFake(HWND, LPWSTR path, int, BOOL) {
  wcscpy(path, fakePrograms.c_str());
  return !fakePrograms.empty();
}

}  // namespace

// A programs folder of the test's own, empty, so that a wrong removal of it would succeed.
struct FakeProgramsFolder {
  FakeProgramsFolder()
      : replaced("shell32.dll", "SHGetSpecialFolderPathW",
                 reinterpret_cast<void*>(&SpecialFolderIsFake)) {
    fakePrograms = temp / L"Programs";
    CreateDirectoryW(fakePrograms.c_str(), nullptr);
  }
  ~FakeProgramsFolder() { fakePrograms.clear(); }
  TempDir temp;
  support::ImportReplacement replaced;
};

TEST(RemoveProgramsSubfolder, NeverRemovesTheProgramsFolderOrAFolderOutsideIt) {
  FakeProgramsFolder programs;
  const struct {
    const wchar_t* argument;
    bool subfolder;  // RemoveProgramsSubfolder, else RemoveStartMenuFolder
  } cases[] = {
      {L"", true},          {L"\\", true},           {L"\\\\", true},     {L".", true},
      {L"..", true},        {L".. ", true},          {L"..\\Sibling", true}, {L"Sub\\..", true},
      {L"", false},         {L"\\", false},          {L"\\\\", false},    {L"\\.", false},
      {L"\\..\\Sibling", false}, {L"..\\Sibling", false}, {L"Sibling", false}, {L"\\Sub\\..", false},
  };
  for (const auto& c : cases) {
    // Where the path would lead unchecked: an empty folder there would be taken.
    std::wstring unchecked = fakePrograms + (c.subfolder ? L"\\" : L"") + c.argument;
    std::wstring target = support::FullPath(unchecked);
    while (target.size() > 3 && target.back() == L'\\') target.pop_back();
    bool planted = !Exists(target);
    if (planted) support::MakeDirectories(target);
    if (target == fakePrograms) {
      ASSERT_TRUE(support::ListTree(fakePrograms).empty());
    }
    EXPECT_EQ(c.subfolder ? RemoveProgramsSubfolder(c.argument) : RemoveStartMenuFolder(c.argument),
              0);
    EXPECT_TRUE(Exists(target)) << (c.subfolder ? "subfolder " : "start-menu folder ")
                                << support::Narrow(c.argument) << " removed "
                                << support::Narrow(target);
    if (planted) RemoveDirectoryW(target.c_str());
  }
  EXPECT_TRUE(Exists(fakePrograms));

  // What lies inside goes as it should.
  support::MakeDirectories(fakePrograms + L"\\Sub\\Inner");
  EXPECT_EQ(RemoveStartMenuFolder(L"\\Sub\\Inner\\"), 0);
  EXPECT_FALSE(Exists(fakePrograms + L"\\Sub\\Inner"));
  EXPECT_EQ(RemoveProgramsSubfolder(L"Sub"), 0);
  EXPECT_FALSE(Exists(fakePrograms + L"\\Sub"));
  EXPECT_TRUE(Exists(fakePrograms));
}

// A nested product folder goes with its parents below the programs folder, innermost first,
// each only once the one below it is gone and it holds no files; the programs folder stays,
// empty as it is here.
TEST(RemoveProgramsSubfolder, TakesTheEmptiedParentsOfANestedFolderAndNoMore) {
  FakeProgramsFolder programs;
  const struct {
    const wchar_t* name;
    const wchar_t* otherFile;  // another product's file, relative to the programs folder
    const wchar_t* gone;       // the outermost folder of A\B\C removed, or null when none is
  } cases[] = {
      {L"A\\B\\C", nullptr, L"A"},
      {L"A\\\\B\\C\\", nullptr, L"A"},
      {L"A\\B\\C", L"A\\other.lnk", L"A\\B"},
      {L"A\\B\\C", L"A\\B\\other.lnk", L"A\\B\\C"},
      {L"A\\B\\C", L"A\\Other\\other.lnk", L"A\\B"},
      {L"A\\B\\C", L"A\\B\\C\\other.lnk", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(support::Narrow(c.name) + (c.otherFile != nullptr ? " beside " + support::Narrow(c.otherFile) : ""));
    support::MakeDirectories(fakePrograms + L"\\A\\B\\C");
    if (c.otherFile != nullptr) {
      std::wstring other = fakePrograms + L"\\" + c.otherFile;
      support::MakeDirectories(other.substr(0, other.find_last_of(L'\\')));
      support::WriteBytes(other, "other");
    }
    EXPECT_EQ(RemoveProgramsSubfolder(c.name), 0);
    if (c.gone != nullptr) {
      EXPECT_FALSE(Exists(fakePrograms + L"\\" + c.gone));
    }
    if (c.otherFile != nullptr) {
      EXPECT_EQ(support::ReadBytes(fakePrograms + L"\\" + c.otherFile), "other");
    } else {
      EXPECT_TRUE(support::ListTree(fakePrograms).empty());
    }
    EXPECT_TRUE(Exists(fakePrograms));
    support::DeleteTree(fakePrograms + L"\\A");
  }
}

TEST(StartMenuOperations, WithoutAProgramsFolderTouchNothingAtTheDriveRoot) {
  FakeProgramsFolder programs;
  fakePrograms.clear();  // the platform reports no programs folder
  // A path that starts with the folder argument's backslash is rooted at the current drive.
  // Wine's shell does not parse such a path, so the two folder removals would not take their
  // victim here even unguarded; the deletion and the creation would.
  support::CurrentDirectoryScope inside(programs.temp.path());
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // it plants at the drive's root
  std::wstring name = UniqueName(L"no programs folder");
  std::wstring root = support::FullPath(L"\\" + name);
  const std::wstring emptyFolder = root + L"-empty", shortcutFolder = root + L"-shortcut",
                     created = root + L"-created";
  support::MakeDirectories(emptyFolder);
  support::MakeDirectories(shortcutFolder);
  support::WriteBytes(shortcutFolder + L"\\N.lnk", "planted");

  EXPECT_EQ(RemoveProgramsSubfolder((name + L"-empty").c_str()), 0);
  EXPECT_EQ(RemoveStartMenuFolder((L"\\" + name + L"-empty").c_str()), 0);
  EXPECT_EQ(DeleteStartMenuShortcutNoRevision((L"\\" + name + L"-shortcut").c_str(), L"N"), 0);
  EXPECT_EQ(CreateStartMenuShortcut(L"C:\\", L"t.exe", L"", nullptr, L"",
                                    (L"\\" + name + L"-created").c_str(), L"N", L"", 1, L""),
            0);
  EXPECT_TRUE(Exists(emptyFolder));
  EXPECT_EQ(support::ReadBytes(shortcutFolder + L"\\N.lnk"), "planted");
  EXPECT_FALSE(Exists(created));
  for (const std::wstring& dir : {emptyFolder, shortcutFolder, created}) support::DeleteTree(dir);
}
