#include <instutil/instutil.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using support::TempDir;

TEST(ConcatStrings, JoinsNonNullStringsIntoExactBuffer) {
  wchar_t* joined = ConcatStrings(3, L"ab", static_cast<const wchar_t*>(nullptr), L"xy");
  EXPECT_STREQ(joined, L"abxy");
  FreeString(&joined);
  EXPECT_EQ(joined, nullptr);
  FreeString(&joined);  // releasing twice is harmless

  wchar_t* empty = ConcatStrings(0);
  EXPECT_STREQ(empty, L"");
  FreeString(&empty);
}

TEST(StripLastPathComponent, CutsBehindLastSeparator) {
  struct Case {
    const wchar_t* input;
    const wchar_t* expected;
    int result;
  };
  const Case cases[] = {
      {L"C:\\a\\b\\file.txt", L"C:\\a\\b\\", 1}, {L"C:\\a\\b\\", L"C:\\a\\", 1},
      {L"C:\\a", L"C:\\", 1},                    {L"C:\\", L"C:\\", 1},
      {L"name", L"name", 0},                     {L"name\\", L"name", 0},
      {L"C:\\a\\b\\\\", L"C:\\a\\b\\", 1},
  };
  for (const Case& c : cases) {
    std::wstring path = c.input;
    EXPECT_EQ(StripLastPathComponent(&path[0]), c.result) << support::Narrow(c.input);
    EXPECT_STREQ(path.c_str(), c.expected) << support::Narrow(c.input);
  }
}

TEST(StripPathComponents, StopsAtDriveRootAndGivesFifthAncestor) {
  struct Case {
    const wchar_t* input;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"C:\\d1\\d2\\d3\\d4\\prog.exe", L"C:\\"},
      {L"C:\\a\\prog.exe", L"C:\\"},
      {L"C:\\R\\d1\\d2\\d3\\d4\\prog.exe", L"C:\\R"},
      {L"C:\\x\\R\\d1\\d2\\d3\\d4\\prog.exe", L"C:\\x\\R"},
  };
  for (const Case& c : cases) {
    std::vector<wchar_t> destination(wcslen(c.input) + 1, L'?');
    StripPathComponents(c.input, destination.data());
    EXPECT_STREQ(destination.data(), c.expected) << support::Narrow(c.input);
  }
}

TEST(ModulePaths, SizeQueriesNeedTheWholeProgramPath) {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_GT(length, 0u);

  EXPECT_EQ(GetModulePath(nullptr, 0), length + 1);
  std::vector<wchar_t> buffer(length + 1, L'?');
  EXPECT_EQ(GetModulePath(buffer.data(), length), length + 1);  // one short: nothing written
  EXPECT_EQ(buffer[0], L'?');
  EXPECT_EQ(GetModulePath(buffer.data(), length + 1), 0u);
  EXPECT_STREQ(buffer.data(), self);

  EXPECT_EQ(GetInstallRoot(nullptr, 0), length + 1);
  std::fill(buffer.begin(), buffer.end(), L'?');
  EXPECT_EQ(GetInstallRoot(buffer.data(), length), length + 1);
  EXPECT_EQ(buffer[0], L'?');
  EXPECT_EQ(GetInstallRoot(buffer.data(), length + 1), 0u);
  // The program's path less its last five components, cut here by hand.
  std::wstring expected(self);
  for (int level = 0; level < 5; ++level) expected.erase(expected.find_last_of(L'\\'));
  EXPECT_EQ(std::wstring(buffer.data()), expected);
}

TEST(CreateDirectoryChain, CreatesEveryLevelAndAcceptsExistingOnes) {
  TempDir temp;
  std::wstring deep = temp / L"one\\two\\three\\";
  EXPECT_EQ(CreateDirectoryChain(deep.c_str()), 0);
  EXPECT_TRUE(support::Exists(temp / L"one\\two\\three"));
  EXPECT_EQ(CreateDirectoryChain((temp / L"one\\two").c_str()), 0);
  EXPECT_EQ(support::ListTree(temp.path()).size(), 3u);
}

TEST(EnsureDirectory, ReportsExistingPathsAndCreatesOneLevel) {
  TempDir temp;
  std::wstring file = temp / L"file.txt";
  support::WriteBytes(file, "x");
  EXPECT_EQ(EnsureDirectory(file.c_str()), 1);
  EXPECT_EQ(support::ReadBytes(file), "x");

  EXPECT_NE(EnsureDirectory((temp / L"new").c_str()), 0);
  EXPECT_EQ(PathExists((temp / L"new").c_str()), 1);
  EXPECT_EQ(EnsureDirectory((temp / L"missing\\child").c_str()), 0);  // no parents are made
  EXPECT_EQ(PathExists((temp / L"missing").c_str()), 0);
}

namespace {

// What the platform does with a program path longer than the buffer: fill it, cut, and say so.
DWORD WINAPI GetModuleFileNameCut(HMODULE, LPWSTR buffer, DWORD size) {
  const wchar_t pattern[] = L"C:\\deep\\";
  for (DWORD i = 0; i + 1 < size; ++i) buffer[i] = pattern[i % 8];
  buffer[size - 1] = L'\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

}  // namespace

namespace {

const wchar_t* reportedProgramPath = nullptr;
DWORD WINAPI GetModuleFileNameReported(HMODULE, LPWSTR buffer, DWORD size) {
  lstrcpynW(buffer, reportedProgramPath, static_cast<int>(size));
  return static_cast<DWORD>(wcslen(buffer));
}

}  // namespace

// An installation is never a whole drive or share, nor anything relative to the current
// directory: there the root is unknown, as for a cut path. Wine starts no program from a share,
// so the platform reports these paths here.
TEST(ModulePaths, NoInstallRootAtADrivesOrASharesRootOrWithoutOne) {
  const struct {
    const wchar_t* programPath;
    const wchar_t* root;
  } cases[] = {
      {L"C:\\R\\bin\\a\\b\\c\\p.exe", L"C:\\R"},
      {L"C:\\bin\\a\\b\\c\\p.exe", L""},
      {L"C:\\a\\p.exe", L""},
      {L"\\\\server\\share\\R\\bin\\a\\b\\c\\p.exe", L"\\\\server\\share\\R"},
      {L"\\\\server\\share\\bin\\a\\b\\c\\p.exe", L""},
      {L"\\\\server\\bin\\a\\b\\c\\p.exe", L""},
      {L"\\\\?\\C:\\R\\bin\\a\\b\\c\\p.exe", L"\\\\?\\C:\\R"},
      {L"\\\\?\\C:\\bin\\a\\b\\c\\p.exe", L""},
      {L"\\\\?\\UNC\\server\\share\\R\\bin\\a\\b\\c\\p.exe", L"\\\\?\\UNC\\server\\share\\R"},
      {L"\\\\?\\UNC\\server\\share\\bin\\a\\b\\c\\p.exe", L""},
      {L"\\\\.\\C:\\bin\\a\\b\\c\\p.exe", L""},
      {L"\\\\?\\Volume{1}\\bin\\a\\b\\c\\p.exe", L""},
      {L"unix\\R\\bin\\a\\b\\c\\p.exe", L""},
  };
  for (const auto& c : cases) {
    reportedProgramPath = c.programPath;
    support::ImportReplacement reported("kernel32.dll", "GetModuleFileNameW",
                                        reinterpret_cast<void*>(&GetModuleFileNameReported));
    unsigned int size = GetInstallRoot(nullptr, 0);
    std::vector<wchar_t> root(size, L'?');
    EXPECT_EQ(GetInstallRoot(root.data(), size), 0u);
    EXPECT_STREQ(root.data(), c.root) << support::Narrow(c.programPath);
  }
}

TEST(ModulePaths, CutProgramPathCountsAsNoPath) {
  // Unguarded, the readers would create their file where an empty root and an empty program
  // directory lead: at the current drive's root and in the current directory. Both exist here.
  TempDir current;
  support::CurrentDirectoryScope inside(current.path());
  const std::wstring sharedDir = support::FullPath(L"\\commonfiles\\globalsettings");
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  bool madeSharedDir = !support::Exists(sharedDir);
  support::MakeDirectories(sharedDir);
  const std::wstring sharedFile = sharedDir + L"\\relinfo.xml";
  ASSERT_FALSE(support::Exists(sharedFile));
  {
    support::ImportReplacement cut("kernel32.dll", "GetModuleFileNameW",
                                   reinterpret_cast<void*>(&GetModuleFileNameCut));
    EXPECT_EQ(GetModulePath(nullptr, 0), 1u);
    EXPECT_EQ(GetInstallRoot(nullptr, 0), 1u);
    wchar_t root[4] = L"???";
    EXPECT_EQ(GetInstallRoot(root, 4), 0u);
    EXPECT_STREQ(root, L"");
    // With no root there is no release information file to read or create.
    EXPECT_EQ(ReadStartMenuFolderNameSized(nullptr, 0), 1u);
    EXPECT_EQ(ReadModuleShortcutRevisionSized(nullptr, 0), 1u);
  }
  EXPECT_FALSE(support::Exists(sharedFile));
  EXPECT_FALSE(support::Exists(current / L"relinfo.xml"));
  DeleteFileW(sharedFile.c_str());
  if (madeSharedDir) {
    RemoveDirectoryW(sharedDir.c_str());
    RemoveDirectoryW(support::FullPath(L"\\commonfiles").c_str());
  }
}
