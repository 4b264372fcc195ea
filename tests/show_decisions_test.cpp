// show_decisions, the console program that shows a program's decision lines: for each build, the
// two programs' lines as it prints them, the exit code it passes on, and the programs it cannot
// start.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support.h"

using support::Joined;
using support::Narrow;
using support::OwnLinesOf;

namespace {

using Lines = std::vector<std::string>;

struct Shown {
  DWORD exitCode = 0;
  Lines lines;  // what it printed, without line ends
};

// show_decisions of the build run on the program, with its output and error read as lines.
Shown RunShowDecisions(const std::wstring& build, const std::wstring& program) {
  support::ProcessResult run =
      support::Run(L"\"" + support::BuildProgram(build, L"show_decisions.exe") + L"\" \"" + program + L"\"");
  Shown shown;
  shown.exitCode = run.exitCode;
  size_t start = 0;
  while (start < run.output.size()) {
    size_t end = run.output.find('\n', start);
    if (end == std::string::npos) end = run.output.size();
    std::string line = run.output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    shown.lines.push_back(line);
    start = end + 1;
  }
  return shown;
}

// Deletes the client folder at the top of the all-users Start menu when it goes, where the
// programs put the shortcuts without a release file.
struct ClientFolderRemoval {
  explicit ClientFolderRemoval(bool owned) : owned(owned) {}
  ~ClientFolderRemoval() {
    if (owned) support::DeleteTree(support::SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + support::kClientFolder);
  }
  const bool owned;
};

class ShowDecisions : public ::testing::TestWithParam<const wchar_t*> {};

}  // namespace

// Each program run through show_decisions prints the lines a debugger of the test's own reads from
// the same run, then "exit code 0", and ends with 0: with a release file and without
// one (the shortcuts then go straight into the client folder of the Start menu).
TEST_P(ShowDecisions, PrintsBothProgramsLinesAndTheirExitCode) {
  const struct {
    const wchar_t* part;
    bool withReleaseFile;
    const char* releaseLine;
  } cases[] = {
      {L"show decisions", true, "\": product folder \""},
      {L"show no release file", false, "add_shortcuts: no release file \""},
  };
  for (const auto& run : cases) {
    SCOPED_TRACE(Narrow(run.part));
    const support::Installation installation(support::UniqueName(run.part), "18.1", GetParam());
    std::unique_ptr<support::FixedPathLock> lock;
    if (!run.withReleaseFile) lock.reset(new support::FixedPathLock(support::kOutsideOwnFolders));
    if (!run.withReleaseFile) {
      ASSERT_FALSE(support::Exists(support::SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + support::kClientFolder))
          << "a client folder is already there";
    }
    const ClientFolderRemoval removal(!run.withReleaseFile);
    // The programs read by the test's own debugger, then the same two runs through
    // show_decisions: the removal puts back what the first add found (and without a release file
    // the add finds none again: it creates the file empty).
    const std::wstring programs[2] = {installation.add, installation.remove};
    Lines debugged[2], shown[2];
    for (int i = 0; i < 2; ++i) {
      if (!run.withReleaseFile && i == 0) DeleteFileW(installation.tree.relinfo().c_str());
      debugged[i] = OwnLinesOf(support::RunAsDebuggee(L"\"" + programs[i] + L"\"").debugLines, programs[i]);
    }
    for (int i = 0; i < 2; ++i) {
      if (!run.withReleaseFile && i == 0) DeleteFileW(installation.tree.relinfo().c_str());
      Shown output = RunShowDecisions(GetParam(), programs[i]);
      EXPECT_EQ(output.exitCode, 0u) << Joined(output.lines);
      ASSERT_FALSE(output.lines.empty());
      EXPECT_EQ(output.lines.back(), "exit code 0");
      shown[i] = OwnLinesOf(output.lines, programs[i]);
      EXPECT_EQ(shown[i], debugged[i]) << "shown:" << Joined(shown[i]) << "\ndebugged:" << Joined(debugged[i]);
    }
    EXPECT_NE(Joined(shown[0]).find(run.releaseLine), std::string::npos) << Joined(shown[0]);
    EXPECT_NE(Joined(shown[0]).find("add_shortcuts: created shortcut"), std::string::npos) << Joined(shown[0]);
    EXPECT_NE(Joined(shown[1]).find("remove_shortcuts: deleted shortcut"), std::string::npos) << Joined(shown[1]);
  }
}

// The program's own exit code, not 0, is show_decisions' exit code and its last line: the
// control program of the hardening tests ends with 2 without a path to write to.
TEST_P(ShowDecisions, EndsWithTheProgramsExitCode) {
  const bool win32 = std::wstring(GetParam()) == L"win32";
  Shown run = RunShowDecisions(GetParam(),
                            support::HelperPath(win32 ? L"unrestricted_shortcut32.exe" : L"unrestricted_shortcut.exe"));
  EXPECT_EQ(run.exitCode, 2u) << Joined(run.lines);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), "exit code 2");
}

// What is not a program it can start gets one line naming it and the Windows error, and exit
// code 1; nothing is started.
TEST_P(ShowDecisions, NamesWhatItCannotStart) {
  const support::TempDir dir;
  support::WriteBytes(dir / L"notes.exe", "a text file, named like a program\r\n");
  support::WriteBytes(dir / L"notes.txt", "a text file\r\n");
  support::WriteBytes(dir / L"notes.bat", "@echo a batch file, which only a shell runs\r\n");
  const struct {
    std::wstring program;
    DWORD error;
  } cases[] = {
      {dir / L"missing.exe", ERROR_FILE_NOT_FOUND},
      {dir / L"notes.exe", ERROR_BAD_EXE_FORMAT},
      {dir / L"notes.txt", ERROR_BAD_EXE_FORMAT},
      {dir / L"notes.bat", ERROR_BAD_EXE_FORMAT},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(Narrow(refused.program));
    Shown run = RunShowDecisions(GetParam(), refused.program);
    EXPECT_EQ(run.exitCode, 1u);
    ASSERT_EQ(run.lines.size(), 1u) << Joined(run.lines);
    const std::string& line = run.lines[0];
    EXPECT_EQ(line.rfind("show_decisions: cannot run \"" + Narrow(refused.program) + "\": ", 0), 0u) << line;
    const std::string error = "(error " + std::to_string(refused.error) + ")";
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), error.size())), error) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ShowDecisions, ::testing::Values(L"win64", L"win32"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                           return Narrow(info.param);
                         });
