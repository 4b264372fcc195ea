// The programs' decision lines, read as their debugger reads them: one line for each decision,
// so that an installer author whose shortcuts did not appear learns why. For both builds'
// programs, the x86_64 ones and the i686 deliverable.
#include <instutil/instutil.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support.h"

using support::Joined;
using support::Narrow;
using support::SpecialFolder;
using support::UniqueName;

namespace {

using Lines = std::vector<std::string>;

// The lines the program at `path` reported, its own only (a line starts with its name).
Lines ReportedLines(const std::wstring& path, DWORD seconds = 50) {
  support::DebuggedResult result = support::RunAsDebuggee(L"\"" + path + L"\" --ignored", seconds);
  EXPECT_EQ(result.exitCode, 0u) << Narrow(path);
  return support::OwnLinesOf(result.debugLines, path);
}

void ExpectLines(const Lines& actual, const Lines& expected) {
  EXPECT_EQ(actual, expected) << "reported:" << Joined(actual) << "\nexpected:" << Joined(expected);
}

// The all-users programs folder, as the lines name it.
std::string ProgramsFolder() { return Narrow(SpecialFolder(CSIDL_COMMON_PROGRAMS)); }

// The first lines of every run of the installation's programs, which have an install root.
Lines StartLines(const support::Installation& installation, const std::string& program,
                 const std::string& releaseLine) {
  return {program + ": install root \"" + Narrow(installation.tree.root()) + "\"", program + ": " + releaseLine,
          program + ": all users' Start menu \"" + ProgramsFolder() + "\": the user is an administrator"};
}

const std::string kFirst = Narrow(support::kClientShortcuts[0].name);
const std::string kSecond = Narrow(support::kClientShortcuts[1].name);

class DecisionReports : public ::testing::TestWithParam<const wchar_t*> {};

}  // namespace

// A normal installation: the root, the release file's values, the Start menu, each shortcut
// created and then replaced, and on removal each deletion and folder removal.
TEST_P(DecisionReports, ANormalRunReportsEveryStep) {
  const support::Installation installation(UniqueName(L"reports"), "18.1", GetParam());
  const std::string folderName = Narrow(installation.folderName);
  std::string product = ProgramsFolder() + "\\" + folderName;
  std::string client = product + "\\ORBEX Client Licensing";
  std::string release = "release file \"" + Narrow(installation.tree.relinfo()) + "\": product folder \"" +
                        folderName + "\", revision \"18.1\"";

  Lines added = StartLines(installation, "add_shortcuts", release);
  added.push_back("add_shortcuts: created shortcut \"" + client + "\\" + kFirst + " 18.1.lnk\"");
  added.push_back("add_shortcuts: created shortcut \"" + client + "\\" + kSecond + " 18.1.lnk\"");
  ExpectLines(ReportedLines(installation.add), added);

  Lines replaced = StartLines(installation, "add_shortcuts", release);
  replaced.push_back("add_shortcuts: replaced shortcut \"" + client + "\\" + kFirst + " 18.1.lnk\"");
  replaced.push_back("add_shortcuts: replaced shortcut \"" + client + "\\" + kSecond + " 18.1.lnk\"");
  ExpectLines(ReportedLines(installation.add), replaced);

  Lines removed = StartLines(installation, "remove_shortcuts", release);
  removed.push_back("remove_shortcuts: deleted shortcut \"" + client + "\\" + kFirst + " 18.1.lnk\"");
  removed.push_back("remove_shortcuts: deleted shortcut \"" + client + "\\" + kSecond + " 18.1.lnk\"");
  removed.push_back("remove_shortcuts: removed folder \"" + client + "\"");
  removed.push_back("remove_shortcuts: removed folder \"" + product + "\"");
  ExpectLines(ReportedLines(installation.remove), removed);
}

// Without a release file the shortcuts go straight into the client folder, and the lines say so.
TEST_P(DecisionReports, AMissingReleaseFileIsNamed) {
  const support::Installation installation(support::kNoReleaseFile, GetParam());
  const std::string relinfo = Narrow(installation.tree.relinfo());
  std::string client = Narrow(installation.client(CSIDL_COMMON_PROGRAMS));
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // the one folder all such runs use
  ASSERT_FALSE(support::Exists(support::Widen(client))) << "a client folder is already there";
  const support::OwnedTree made(support::Widen(client));

  Lines added = StartLines(installation, "add_shortcuts", "no release file \"" + relinfo +
                                                              "\": no product folder, no revision");
  added.push_back("add_shortcuts: created shortcut \"" + client + "\\" + kFirst + ".lnk\"");
  added.push_back("add_shortcuts: created shortcut \"" + client + "\\" + kSecond + ".lnk\"");
  ExpectLines(ReportedLines(installation.add), added);

  // The first run created the file empty.
  Lines removed = StartLines(installation, "remove_shortcuts", "release file \"" + relinfo +
                                                                   "\": product folder \"\", revision \"\"");
  removed.push_back("remove_shortcuts: deleted shortcut \"" + client + "\\" + kFirst + ".lnk\"");
  removed.push_back("remove_shortcuts: deleted shortcut \"" + client + "\\" + kSecond + ".lnk\"");
  removed.push_back("remove_shortcuts: removed folder \"" + client + "\"");
  removed.push_back("remove_shortcuts: removed no product folder: the name is empty");
  ExpectLines(ReportedLines(installation.remove), removed);
}

// A refused folder name or revision names the shortcut and the rule that refused it, and removal
// refuses the folders by the same rules.
TEST_P(DecisionReports, ARefusedNameSaysWhichRule) {
  const support::Installation installation(UniqueName(L"refused"), "18.1", GetParam());
  const std::string named = Narrow(installation.folderName);
  const std::string programs = ProgramsFolder();
  const std::string relinfo = Narrow(installation.tree.relinfo());
  const std::string folderRule = "the folder must begin with a backslash and hold only plain file names";
  const struct {
    std::string folderName;
    std::string revision;
    std::string rule;
    Lines folderLines;
  } cases[] = {
      {"..", "18.1", folderRule,
       {"remove_shortcuts: refused to remove folder \"\\..\\ORBEX Client Licensing\\\": " + folderRule,
        "remove_shortcuts: refused to remove product folder \"..\": the name must hold only plain file names"}},
      {named, "NUL", "the revision must be a plain file name",
       {"remove_shortcuts: no folder to remove at \"" + programs + "\\" + named + "\\ORBEX Client Licensing\"",
        "remove_shortcuts: no folder to remove at \"" + programs + "\\" + named + "\""}},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.folderName + " / " + refused.revision);
    installation.tree.WriteRelinfo(support::ReleaseInfoXml(support::Widen(refused.folderName), refused.revision));
    std::string release = "release file \"" + relinfo + "\": product folder \"" +
                          refused.folderName + "\", revision \"" + refused.revision + "\"";
    std::string folder = "\\" + refused.folderName + "\\ORBEX Client Licensing\\";
    std::string parts = "\" (revision \"" + refused.revision + "\", folder \"" + folder + "\"): " + refused.rule;

    Lines added = StartLines(installation, "add_shortcuts", release);
    added.push_back(std::string("add_shortcuts: refused shortcut \"") + kFirst + parts);
    added.push_back(std::string("add_shortcuts: refused shortcut \"") + kSecond + parts);
    ExpectLines(ReportedLines(installation.add), added);

    Lines removed = StartLines(installation, "remove_shortcuts", release);
    removed.push_back(std::string("remove_shortcuts: refused to delete shortcut \"") + kFirst + parts);
    removed.push_back(std::string("remove_shortcuts: refused to delete shortcut \"") + kSecond + parts);
    removed.insert(removed.end(), refused.folderLines.begin(), refused.folderLines.end());
    ExpectLines(ReportedLines(installation.remove), removed);
  }
}

// Started fewer than five folders below the drive's root, the programs say that the install root
// is unknown and that they did nothing.
TEST_P(DecisionReports, AnUnknownInstallRootIsExplained) {
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // a folder at the drive's root
  const std::wstring shallow = L"C:\\" + UniqueName(L"reports shallow");
  const support::OwnedTree made(shallow);
  support::MakeDirectories(shallow + L"\\a\\b\\c");
  for (const char* program : {"add_shortcuts", "remove_shortcuts"}) {
    std::wstring exe = support::Widen(program) + L".exe";
    std::wstring path = shallow + L"\\a\\b\\c\\" + exe;
    ASSERT_TRUE(CopyFileW(support::BuildProgram(GetParam(), exe).c_str(), path.c_str(), FALSE));
    std::string nothing = std::string(program) == "add_shortcuts" ? "created nothing" : "deleted nothing";
    ExpectLines(ReportedLines(path),
                {std::string(program) + ": no install root: \"" + Narrow(path) +
                     "\" lies fewer than five folders below a drive's or a share's root",
                 std::string(program) + ": " + nothing});
  }
}

// A nested product folder ("Acme\Designer 5") goes with the parent the add made below the
// programs folder once that holds no files, and the lines say which parent went or stayed.
TEST_P(DecisionReports, ANestedProductFolderGoesWithItsEmptiedParent) {
  const support::Installation installation(UniqueName(L"nested"), "18.1", GetParam());  // the parent's name
  const std::string nested = Narrow(installation.folderName) + "\\Designer 5";
  const std::string parent = ProgramsFolder() + "\\" + Narrow(installation.folderName);
  const std::string product = parent + "\\Designer 5";
  const std::string client = product + "\\ORBEX Client Licensing";
  const std::string release = "release file \"" + Narrow(installation.tree.relinfo()) + "\": product folder \"" +
                              nested + "\", revision \"18.1\"";
  installation.tree.WriteRelinfo(support::ReleaseInfoXml(support::Widen(nested), "18.1"));
  const struct {
    const wchar_t* otherItem;  // another product's file in the parent, or null
    std::string parentLine;
  } cases[] = {
      {nullptr, "remove_shortcuts: removed folder \"" + parent + "\""},
      {L"Other Tool.lnk", "remove_shortcuts: kept folder \"" + parent + "\": it holds files"},
      {L"Other Product\\Tool.lnk",
       "remove_shortcuts: kept folder \"" + parent + "\": it holds folders or hidden files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parentLine);
    Lines added = StartLines(installation, "add_shortcuts", release);
    added.push_back("add_shortcuts: created shortcut \"" + client + "\\" + kFirst + " 18.1.lnk\"");
    added.push_back("add_shortcuts: created shortcut \"" + client + "\\" + kSecond + " 18.1.lnk\"");
    ExpectLines(ReportedLines(installation.add), added);
    std::wstring other = c.otherItem != nullptr ? support::Widen(parent) + L"\\" + c.otherItem : L"";
    if (!other.empty()) {
      support::MakeDirectories(other.substr(0, other.find_last_of(L'\\')));
      support::WriteBytes(other, "other");
    }

    Lines removed = StartLines(installation, "remove_shortcuts", release);
    removed.push_back("remove_shortcuts: deleted shortcut \"" + client + "\\" + kFirst + " 18.1.lnk\"");
    removed.push_back("remove_shortcuts: deleted shortcut \"" + client + "\\" + kSecond + " 18.1.lnk\"");
    removed.push_back("remove_shortcuts: removed folder \"" + client + "\"");
    removed.push_back("remove_shortcuts: removed folder \"" + product + "\"");
    removed.push_back(c.parentLine);
    ExpectLines(ReportedLines(installation.remove), removed);
    EXPECT_FALSE(support::Exists(support::Widen(product)));
    EXPECT_EQ(support::Exists(support::Widen(parent)), !other.empty());
    if (!other.empty()) {
      EXPECT_EQ(support::ReadBytes(other), "other");
    }
    support::DeleteTree(support::Widen(parent));
  }
}

// A key whose value is not in double quotes reads as empty, and the installation check names
// the key, so that a single-quoted file is told from a missing one. A removal with an empty
// folder name looks in the one folder all such runs use, so the runs hold its lock.
TEST_P(DecisionReports, AKeyWithoutADoubleQuotedValueIsNamed) {
  const support::Installation installation(UniqueName(L"quotes"), "18.1", GetParam());
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  const std::string named = Narrow(installation.folderName);
  const std::string file = "release file \"" + Narrow(installation.tree.relinfo()) + "\": ";
  const std::string folderKey = file + "key \"startMenuFolderName\" has no value in double quotes, so it reads as empty";
  const std::string revisionKey =
      file + "key \"startMenuShortcutAppendRevision\" has no value in double quotes, so it reads as empty";
  const struct {
    std::string xml;
    std::string folderName;
    Lines keyLines;
  } cases[] = {
      {"<release startMenuFolderName='" + named + "' startMenuShortcutAppendRevision='18.1'/>", "",
       {folderKey, revisionKey}},
      {"<release startMenuFolderName=\"" + named + "\" startMenuShortcutAppendRevision='18.1'/>", named,
       {revisionKey}},
      {"<release startMenuFolderName=\"" + named + "\" startMenuShortcutAppendRevision=\"18.1/>", named,
       {revisionKey}},
      {"<release startMenuFolderName=\"" + named + "\" startMenuShortcutAppendRevision=\"\"/>", named, {}},
      {"<release startMenuFolderName=\"" + named + "\"/>", named, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    installation.tree.WriteRelinfo(c.xml);
    Lines expected =
        StartLines(installation, "remove_shortcuts", file + "product folder \"" + c.folderName + "\", revision \"\"");
    for (const std::string& line : c.keyLines) expected.insert(expected.end() - 1, "remove_shortcuts: " + line);
    Lines reported = ReportedLines(installation.remove);
    reported.resize(std::min(reported.size(), expected.size()));
    ExpectLines(reported, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DecisionReports, ::testing::Values(L"win64", L"win32"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                           return Narrow(info.param);
                         });
