// The path-safety rules as properties: every path the library forms from a caller's or the
// release file's folder, name and revision either is not formed or names a plain file or folder
// strictly inside the programs folder, as the platform itself resolves it.
#include <instutil/instutil.h>

#include <shlobj.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support.h"

using support::Narrow;

namespace {

std::wstring Collapsed(const std::wstring& path) {
  std::wstring result;
  for (wchar_t c : path) {
    if (c == L'\\' && !result.empty() && result.back() == L'\\') continue;
    result += c;
  }
  return result;
}

bool StartsWithIgnoringCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && _wcsnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// Empty when the path keeps to the rules, else what is wrong with it.
std::string Violation(const std::wstring& path, const std::wstring& programs, bool shortcut) {
  std::wstring collapsed = Collapsed(path);
  if (collapsed.size() >= MAX_PATH) return "MAX_PATH characters or more";
  std::wstring inside = programs + L"\\";
  if (!StartsWithIgnoringCase(collapsed, inside) || collapsed.size() == inside.size()) {
    return "not strictly inside the programs folder";
  }
  if (_wcsicmp(support::FullPath(collapsed).c_str(), collapsed.c_str()) != 0) {
    return "resolved by the platform to " + Narrow(support::FullPath(collapsed));
  }
  if (shortcut && collapsed.compare(collapsed.size() - 4, 4, L".lnk") != 0) return "no .lnk";
  return std::string();
}

// The folder paths the removal forms, taken where it first hands them to the platform; the
// folder is then reported missing, so nothing is removed.
std::vector<std::wstring> removalPaths;
BOOL WINAPI RecordedPathFileExists(LPCWSTR path) {
  removalPaths.push_back(path);
  return FALSE;
}

// What the formula and both removals make of one triple: a description of each broken rule.
std::vector<std::string> Check(const std::wstring& folder, const std::wstring& name,
                               const std::wstring& revision, const std::wstring& programs,
                               bool* shortcutFormed) {
  std::vector<std::string> broken;
  wchar_t* path = GetShortcutFilePath(folder.c_str(), name.c_str(), revision.c_str());
  *shortcutFormed = path != nullptr;
  if (path != nullptr) {
    std::string why = Violation(path, programs, true);
    if (!why.empty()) broken.push_back("shortcut " + Narrow(path) + ": " + why);
  }
  FreeString(&path);
  removalPaths.clear();
  RemoveStartMenuFolder(folder.c_str());
  RemoveProgramsSubfolder(name.c_str());
  for (const std::wstring& removal : removalPaths) {
    std::string why = Violation(removal, programs, false);
    if (!why.empty()) broken.push_back("removal " + Narrow(removal) + ": " + why);
  }
  return broken;
}

std::string Describe(const std::wstring& folder, const std::wstring& name,
                     const std::wstring& revision) {
  return "folder [" + Narrow(folder) + "] name [" + Narrow(name) + "] revision [" +
         Narrow(revision) + "]";
}

}  // namespace

class PathProperties : public ::testing::Test {
 protected:
  PathProperties()
      : programs_(support::SpecialFolder(CSIDL_COMMON_PROGRAMS)),
        recorded_("shlwapi.dll", "PathFileExistsW", reinterpret_cast<void*>(&RecordedPathFileExists)) {}
  std::wstring programs_;
  support::ImportReplacement recorded_;
};

TEST_F(PathProperties, RandomHostilePartsNeverLeadOutside) {
  const std::vector<std::wstring> pieces = {
      L"\\", L"\\\\", L"/", L".", L"..", L" ", L":", L"<", L">", L"\"", L"|", L"?", L"*",
      L"\t", L"\x01", L"\x1f", L"CON", L"nul", L"Aux", L"prn", L"COM1", L"lpt9", L"COM\u00B9",
      L"LPT\u00B3", L"C:", L"c:\\", L"\\\\?\\", L"\\\\.\\", L"::$DATA", L":stream", L"~1", L"$",
      L"%TEMP%", L"\u00E9", L"\u4E2D", L"\u0130", L"\u00DF", L"\u202E", L"\uFF0E", L"a", L"Z",
      L"18.1", L"x.lnk", L"ORBEX Client Licensing", L"-", L"_",
  };
  // Pieces that the rules mostly let through, so that many cases reach the later rules.
  const std::vector<std::wstring> milder = {
      L"a", L"Z", L" ", L".", L"..", L"\\", L"CON", L"nul", L"Aux", L"COM1", L"lpt9",
      L"COM\u00B9", L"\u00E9", L"\u4E2D", L"18.1", L"x.lnk", L"~1",
  };
  const unsigned int seed = 20261216;
  std::mt19937 random(seed);
  auto pick = [&random](size_t count) {
    return std::uniform_int_distribution<size_t>(0, count - 1)(random);
  };
  auto part = [&]() {
    const std::vector<std::wstring>& from = pick(2) ? pieces : milder;
    std::wstring text;
    size_t count = pick(7);
    for (size_t i = 0; i < count; ++i) {
      if (pick(20) == 0) {
        text += std::wstring(1 + pick(300), pick(2) ? L'a' : L'.');  // a very long run
      } else {
        text += from[pick(from.size())];
      }
    }
    return text;
  };
  const int cases = 20000;
  int formed = 0;
  for (int i = 0; i < cases; ++i) {
    // Half the folders start as callers start them, so that more of them get past the first rule.
    std::wstring folder = (pick(2) ? L"\\" : L"") + part();
    std::wstring name = part(), revision = pick(3) ? part() : L"";
    bool shortcutFormed = false;
    for (const std::string& broken : Check(folder, name, revision, programs_, &shortcutFormed)) {
      ADD_FAILURE() << "seed " << seed << ", case " << i << ": " << Describe(folder, name, revision)
                    << ": " << broken;
    }
    if (shortcutFormed) ++formed;
  }
  std::printf("seed %u: %d random cases, %d of them formed a shortcut path\n", seed, cases, formed);
  EXPECT_GT(formed, cases / 50) << "seed " << seed << ": too few cases get past the rules";
}

TEST_F(PathProperties, OrdinaryNamesAreAccepted) {
  const struct {
    const wchar_t* folder;
    const wchar_t* name;
    const wchar_t* revision;
  } ordinary[] = {
      {L"\\My Product\\ORBEX Client Licensing\\", L"Client ORBLIC_ADMIN Utility", L"18.1"},
      {L"\\Product 2.0", L"Read me.first", L"2026.12 beta"},
      {L"\\Tom & Jerry", L"C# Tools", L"rev #3"},
      {L"\\O'Brien (x86)", L"Tools (x86)", L"1.0-rc1"},
      {L"\\Caf\u00E9 \u00C9dition", L"R\u00E9glages", L"\u00E9t\u00E9"},
      {L"\\\u65E5\u672C\u8A9E\\\u30C4\u30FC\u30EB", L"\u8A2D\u5B9A", L""},
      {L"\\\\Outer\\\\Inner\\\\", L"N", L"R"},
      {L"\\Console", L"CONTOSO", L"NULL"},
      {L"\\COM10\\AUX-1", L"LPT", L"COM"},
      {L"", L"Direct", L""},
  };
  for (const auto& o : ordinary) {
    bool formed = false;
    for (const std::string& broken : Check(o.folder, o.name, o.revision, programs_, &formed)) {
      ADD_FAILURE() << Describe(o.folder, o.name, o.revision) << ": " << broken;
    }
    EXPECT_TRUE(formed) << Describe(o.folder, o.name, o.revision);
    if (o.folder[0] != L'\0') {
      EXPECT_EQ(removalPaths.size(), 2u) << Describe(o.folder, o.name, o.revision);
    }
  }
}
