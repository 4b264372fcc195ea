#include <instutil/instutil.h>

#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "support.h"

using support::Narrow;
using support::SpecialFolder;
using support::UniqueName;

namespace {

std::wstring PathOf(const wchar_t* folder, const wchar_t* name, const wchar_t* revision) {
  wchar_t* path = GetShortcutFilePath(folder, name, revision);
  std::wstring result = path != nullptr ? path : L"<null>";
  FreeString(&path);
  return result;
}

// A product folder directly under a programs folder, removed with everything in it afterwards.
struct ProductFolder {
  explicit ProductFolder(int csidl, const wchar_t* part = L"shortcuts")
      : name(UniqueName(part)), path(SpecialFolder(csidl) + L"\\" + name) {}
  ~ProductFolder() { support::DeleteTree(path); }
  std::wstring name;
  std::wstring path;
};

}  // namespace

TEST(ShortcutFilePath, JoinsProgramsFolderFolderNameAndRevision) {
  std::wstring programs = SpecialFolder(CSIDL_COMMON_PROGRAMS);
  EXPECT_EQ(PathOf(L"\\F\\G\\", L"N", L"18.1"), programs + L"\\F\\G\\\\N 18.1.lnk");
  EXPECT_EQ(PathOf(L"\\F", L"N", L""), programs + L"\\F\\N.lnk");
  EXPECT_EQ(PathOf(L"", L"N", L""), programs + L"\\N.lnk");
  EXPECT_EQ(PathOf(L"\\\\ORBEX Client Licensing\\", L"N", L""),
            programs + L"\\\\ORBEX Client Licensing\\\\N.lnk");
  {
    support::StandardUserScope standardUser;
    EXPECT_EQ(PathOf(L"\\F", L"N", L"R"), SpecialFolder(CSIDL_PROGRAMS) + L"\\F\\N R.lnk");
  }
}

TEST(ShortcutFilePath, RefusesPartsThatLeaveTheProgramsFolder) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* name;
    const wchar_t* revision;
  };
  const Case refused[] = {
      {L"\\..\\x\\", L"N", L""},  {L"\\a\\..\\..\\x", L"N", L""}, {L"\\.. \\x", L"N", L""},
      {L"\\x.\\", L"N", L""},     {L"\\.\\x", L"N", L""},        {L"\\C:\\x", L"N", L""},
      {L"\\a/../..", L"N", L""},  {L"\\a\tb", L"N", L""},        {L"\\a|b", L"N", L""},
      {L"Sibling", L"N", L""},    {L"\\F", L"..\\..\\N", L""},   {L"\\F", L"a\\N", L""},
      {L"\\F", L"..", L""},       {L"\\F", L"N ", L""},          {L"\\F", L"N?", L""},
      {L"\\F", L"N", L"..\\x"},   {L"\\F", L"N", L"1\\2"},       {L"\\F", L"N", L"18.1."},
      {L"\\F", L"N", L"a:b"},     {L"\\F", L"N", L"\"q\""},      {L"\\F", L"N", L"x>y"},
      // Device names, whatever follows the first dot and in any case.
      {L"\\", L"AUX", L""},       {L"\\CON", L"N", L""},       {L"\\F\\nul .txt\\", L"N", L""},
      {L"\\F", L"Nul .txt", L"18.1"}, {L"\\F", L"prn.x", L""},  {L"\\F", L"com7", L"x"},
      {L"\\LPT0", L"N", L""},     {L"\\F", L"lpt\u00B9", L""},  {L"\\F", L"Com\u00B3.lnk", L""},
      // The console's own names.
      {L"\\CONIN$", L"N", L""},   {L"\\F", L"conout$.x", L""},  {L"\\F\\Conout$\\", L"N", L""},
      {L"\\F", L"CONOUT$", L""},
  };
  for (const Case& c : refused) {
    wchar_t* path = GetShortcutFilePath(c.folder, c.name, c.revision);
    EXPECT_EQ(path, nullptr) << Narrow(c.folder) << " | " << Narrow(c.name) << " | "
                             << Narrow(c.revision);
    FreeString(&path);
  }
}

// Two limits, counted once repeated separators are one: the folder path (programs folder +
// folder) below 248 characters, the longest directory Windows creates, and the file path below
// MAX_PATH.
TEST(ShortcutFilePath, StopsShortOfTheDirectoryAndThePathLimits) {
  std::wstring programs = SpecialFolder(CSIDL_COMMON_PROGRAMS);
  std::wstring longestComponent(247 - programs.size() - 1, L'f');
  std::wstring longestFolder = L"\\\\" + longestComponent + L"\\";  // doubled separators do not count
  std::wstring overFolder = L"\\" + longestComponent + L"f";
  std::wstring longestName(MAX_PATH - 1 - 247 - 1 - 4, L'n');  // 259 characters in all
  const struct {
    std::wstring folder, name, revision;
    bool formed;
  } cases[] = {
      {longestFolder, longestName, L"", true},
      {longestFolder, longestName + L"n", L"", false},
      {longestFolder, longestName.substr(1), L"1", false},  // the blank and revision count
      {longestFolder, L"N", L"", true},
      {overFolder, L"N", L"", false},
      {L"\\" + longestComponent + L"\\sub", L"N", L"", false},
  };
  for (const auto& c : cases) {
    wchar_t* path = GetShortcutFilePath(c.folder.c_str(), c.name.c_str(), c.revision.c_str());
    EXPECT_EQ(path != nullptr, c.formed) << c.folder.size() << " " << Narrow(c.name);
    if (path != nullptr && c.name == longestName) {
      EXPECT_EQ(wcslen(path), static_cast<size_t>(MAX_PATH - 1 + 2));
    }
    FreeString(&path);
  }
}

// A folder chain of 247 characters is created and removed whole; at 248, where Windows would
// create the outer folders only, nothing is created and a folder of that length is not removed.
TEST(StartMenuFolders, TheLongestDirectoryChainMakesARoundTripALongerOneIsLeftAlone) {
  ProductFolder product(CSIDL_COMMON_PROGRAMS, L"chain");
  for (size_t length : {size_t{247}, size_t{248}}) {
    std::wstring inner(length - product.path.size() - 1, L'i');
    std::wstring folder = L"\\" + product.name + L"\\" + inner + L"\\";
    std::wstring chain = product.path + L"\\" + inner;
    ASSERT_EQ(chain.size(), length);
    EXPECT_EQ(CreateStartMenuShortcut(L"C:\\", L"t.exe", L"", nullptr, L"", folder.c_str(), L"N",
                                      L"", 1, L""),
              0);
    if (length == 247) {
      EXPECT_TRUE(support::Exists(chain + L"\\N.lnk"));
      DeleteStartMenuShortcut(folder.c_str(), L"N", L"");
      RemoveStartMenuFolder(folder.c_str());
      RemoveProgramsSubfolder(product.name.c_str());
      EXPECT_FALSE(support::Exists(product.path));
    } else {
      EXPECT_FALSE(support::Exists(product.path)) << "a part of the chain was created";
      // Wine creates what Windows would not: such a folder is still never removed.
      support::MakeDirectories(chain);
      ASSERT_TRUE(support::Exists(chain));
      RemoveStartMenuFolder(folder.c_str());
      EXPECT_TRUE(support::Exists(chain));
    }
  }
}

TEST(ProgramsFolder, SizeQueriesAndTheUserChoose) {
  std::wstring common = SpecialFolder(CSIDL_COMMON_PROGRAMS);
  unsigned int size = GetProgramsFolder(nullptr, 0);
  EXPECT_EQ(size, common.size() + 1);
  std::wstring buffer(size, L'?');
  EXPECT_EQ(GetProgramsFolder(&buffer[0], 3), size);  // too small: left empty
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_EQ(buffer[1], L'?');
  EXPECT_EQ(GetProgramsFolder(&buffer[0], size), 0u);
  EXPECT_STREQ(buffer.c_str(), common.c_str());

  support::StandardUserScope standardUser;
  std::wstring own = SpecialFolder(CSIDL_PROGRAMS);
  EXPECT_NE(own, common);
  std::wstring mine(GetProgramsFolder(nullptr, 0), L'?');
  EXPECT_EQ(GetProgramsFolder(&mine[0], static_cast<unsigned int>(mine.size())), 0u);
  EXPECT_STREQ(mine.c_str(), own.c_str());
}

TEST(CreateStartMenuShortcut, WritesTheShortcutWithItsSixProperties) {
  ProductFolder product(CSIDL_COMMON_PROGRAMS);
  std::wstring folder = L"\\" + product.name + L"\\Inner\\";
  EXPECT_EQ(CreateStartMenuShortcutFixedRevision(L"C:\\Tools\\winx64\\", L"tool.exe", L" -client",
                                                 nullptr, L"%USERPROFILE%", folder.c_str(),
                                                 L"Tool", L"The tool", SW_SHOWNORMAL),
            0);
  std::wstring file = product.path + L"\\Inner\\Tool 18.1.lnk";
  ShortcutProperties shortcut = ReadShortcutFile(file);
  ASSERT_TRUE(shortcut.loaded) << Narrow(file);
  EXPECT_EQ(shortcut.target, L"C:\\Tools\\winx64\\tool.exe");
  EXPECT_EQ(shortcut.arguments, L" -client");
  EXPECT_EQ(shortcut.workingDirectory, L"%USERPROFILE%");
  EXPECT_EQ(shortcut.description, L"The tool");
  EXPECT_EQ(shortcut.iconPath, L"");
  EXPECT_EQ(shortcut.iconIndex, 0);
  EXPECT_EQ(shortcut.showCommand, SW_SHOWNORMAL);
  EXPECT_EQ(support::ListTree(product.path).size(), 2u);  // Inner and the one file
}

TEST(CreateStartMenuShortcut, RefusedPartsCreateNothing) {
  ProductFolder product(CSIDL_COMMON_PROGRAMS);
  std::wstring folder = L"\\" + product.name + L"\\a\\..\\..\\..\\" + product.name + L"-escaped";
  CreateStartMenuShortcut(L"C:\\", L"t.exe", L"", nullptr, L"", folder.c_str(), L"N", L"", 1, L"");
  std::wstring revisionFolder = L"\\" + product.name;
  CreateStartMenuShortcut(L"C:\\", L"t.exe", L"", nullptr, L"", revisionFolder.c_str(), L"N", L"",
                          1, L"..\\..\\x");
  EXPECT_FALSE(support::Exists(product.path));
  EXPECT_FALSE(support::Exists(SpecialFolder(CSIDL_COMMON_STARTMENU) + L"\\" + product.name +
                               L"-escaped"));
}

TEST(CreateShortcut, ReplacesAnExistingFileAndReportsFailures) {
  support::TempDir temp;
  std::wstring file = temp / L"one\\two\\link.lnk";
  EXPECT_EQ(CreateShortcut(file.c_str(), L"C:\\a.exe", L"", L"", L"first", nullptr, 0, 1), S_OK);
  EXPECT_EQ(CreateShortcut(file.c_str(), L"C:\\b.exe", L" -x", L"C:\\", L"second", L"C:\\i.ico",
                           3, SW_SHOWMAXIMIZED),
            S_OK);
  ShortcutProperties shortcut = ReadShortcutFile(file);
  EXPECT_EQ(shortcut.target, L"C:\\b.exe");
  EXPECT_EQ(shortcut.description, L"second");
  EXPECT_EQ(shortcut.iconPath, L"C:\\i.ico");
  EXPECT_EQ(shortcut.iconIndex, 3);
  EXPECT_EQ(shortcut.showCommand, SW_SHOWMAXIMIZED);

  // A folder that cannot exist (a file stands in its place): the save fails and says so.
  std::wstring blocker = temp / L"blocker";
  support::WriteBytes(blocker, "file");
  HRESULT saved = CreateShortcut((blocker + L"\\link.lnk").c_str(), L"C:\\a.exe", L"", L"", L"",
                                 nullptr, 0, 1);
  EXPECT_TRUE(FAILED(saved)) << std::hex << saved;
}

namespace {

// Windows refuses to move a file over a read-only one; Wine, on Linux's rename, does not.
decltype(&MoveFileExW) realMoveFileEx = nullptr;
BOOL WINAPI MoveFileExAsWindows(LPCWSTR from, LPCWSTR to, DWORD flags) {
  DWORD attributes = GetFileAttributesW(to);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return realMoveFileEx(from, to, flags);
}

}  // namespace

// An earlier shortcut marked read-only is replaced all the same; a directory at the path is
// never replaced, and the failure leaves nothing beside it.
TEST(CreateShortcut, ReplacesAReadOnlyShortcutButNeverADirectory) {
  support::TempDir temp;
  support::ImportReplacement asWindows("kernel32.dll", "MoveFileExW",
                                       reinterpret_cast<void*>(&MoveFileExAsWindows));
  asWindows.StoreOriginal(&realMoveFileEx);
  std::wstring file = temp / L"link.lnk";
  ASSERT_EQ(CreateShortcut(file.c_str(), L"C:\\old.exe", L"", L"", L"", nullptr, 0, 1), S_OK);
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(CreateShortcut(file.c_str(), L"C:\\new.exe", L"", L"", L"", nullptr, 0, 1), S_OK);
  EXPECT_EQ(ReadShortcutFile(file).target, L"C:\\new.exe");

  std::wstring directory = temp / L"folder.lnk";
  support::MakeDirectories(directory);
  EXPECT_TRUE(FAILED(CreateShortcut(directory.c_str(), L"C:\\a.exe", L"", L"", L"", nullptr, 0, 1)));
  EXPECT_TRUE(GetFileAttributesW(directory.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(support::ListTree(temp.path()).size(), 2u) << "a temporary file is left";
}

namespace {

HRESULT WINAPI CoCreateInstanceRefused(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* object) {
  *object = nullptr;
  return REGDB_E_CLASSNOTREG;
}

}  // namespace

// A failed creation takes away the folders it made itself, and only those.
TEST(CreateShortcut, ShellLinkObjectMissingLeavesNothingItMadeAndSaysWhy) {
  support::TempDir temp;
  support::MakeDirectories(temp / L"there");
  std::wstring file = temp / L"there\\made\\inner\\link.lnk";
  support::ImportReplacement refused("ole32.dll", "CoCreateInstance",
                                     reinterpret_cast<void*>(&CoCreateInstanceRefused));
  EXPECT_EQ(CreateShortcut(file.c_str(), L"C:\\a.exe", L"", L"", L"", nullptr, 0, 1),
            REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(support::Exists(temp / L"there\\made"));
  EXPECT_TRUE(support::Exists(temp / L"there"));
}

// A property the shell link object refuses (no target at all) fails the call with the object's
// own error, and nothing is saved: the earlier shortcut at the path stays as it was, and no
// folder is left made for one. The control, the same call with a target, writes the shortcut.
TEST(CreateShortcut, APropertyTheLinkRefusesFailsTheCallAndSavesNothing) {
  support::TempDir temp;
  const std::wstring earlier = temp / L"earlier.lnk";
  ASSERT_EQ(CreateShortcut(earlier.c_str(), L"C:\\a.exe", L"", L"", L"", nullptr, 0, 1), S_OK);
  EXPECT_EQ(CreateShortcut(earlier.c_str(), nullptr, L" -x", L"", L"", nullptr, 0, 1), E_INVALIDARG);
  const ShortcutProperties shortcut = ReadShortcutFile(earlier);
  EXPECT_EQ(shortcut.target, L"C:\\a.exe");
  EXPECT_EQ(shortcut.arguments, L"");
  EXPECT_EQ(CreateShortcut((temp / L"made\\link.lnk").c_str(), nullptr, L"", L"", L"", nullptr, 0, 1),
            E_INVALIDARG);
  EXPECT_FALSE(support::Exists(temp / L"made"));
}
