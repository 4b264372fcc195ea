// The library from the installer tools' own scripts: the NSIS plug-in (x86 and amd64), the Inno
// Setup DLL (x86) and the Windows Installer custom actions (x86 and x64), each called from a real
// script built by makensis, ISCC and wixl, its effect read back and compared with the library's
// own call in the same prefix; and the binaries themselves.
#include <instutil/instutil.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "operations.h"
#include "support.h"

using support::HelperPath;
using support::kMachineEnvironment;
using support::kUserEnvironment;
using support::Narrow;
using support::UniqueName;
using support::Widen;

namespace {
const std::string kInvalidArgument = std::to_string(static_cast<int>(E_INVALIDARG));

// One line a test script wrote: its result, and whether the error flag was set (NSIS "label!").
struct Result {
  std::string value;
  bool flagged = false;
};
using Results = std::map<std::string, Result>;

// The lines "label=value" (or "label!value") of a script's file, UTF-16 (NSIS) or 8-bit (Inno).
Results ReadResults(const std::wstring& path) {
  std::string bytes = support::ReadBytes(path);
  if (bytes.size() >= 2 && bytes[1] == '\0') {
    std::wstring wide(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    bytes = Narrow(wide);
  }
  Results results;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find("\r\n", at);
    std::string line = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? bytes.size() : end + 2;
    size_t mark = line.find_first_of("=!");
    if (mark != std::string::npos) results[line.substr(0, mark)] = {line.substr(mark + 1), line[mark] == '!'};
  }
  return results;
}

// A value's type and bytes under a key, or REG_NONE when it is missing.
struct Stored {
  DWORD type = REG_NONE;
  std::string bytes;
  bool operator==(const Stored& other) const { return type == other.type && bytes == other.bytes; }
};

Stored ReadValue(HKEY root, const wchar_t* subkey, const std::wstring& name) {
  Stored stored;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return stored;
  DWORD size = 0;
  DWORD type = REG_NONE;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::string data(size, '\0');
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size) ==
        ERROR_SUCCESS) {
      stored = {type, data.substr(0, size)};
    }
  }
  RegCloseKey(key);
  return stored;
}

// Writes a value's bytes with its type, as a program other than the library may have stored it.
void WriteValue(HKEY root, const wchar_t* subkey, const std::wstring& name, const Stored& stored) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(root, subkey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, stored.type, reinterpret_cast<const BYTE*>(stored.bytes.data()),
                           static_cast<DWORD>(stored.bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

Stored UserValue(const std::wstring& name) { return ReadValue(HKEY_CURRENT_USER, kUserEnvironment, name); }
Stored MachineValue(const std::wstring& name) { return ReadValue(HKEY_LOCAL_MACHINE, kMachineEnvironment, name); }

// The text's characters as stored, NULs inside included, and no terminator added.
Stored Characters(DWORD type, const std::wstring& text) {
  return {type, std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t))};
}

Stored StringValue(DWORD type, const std::wstring& text) { return Characters(type, text + L'\0'); }

// Persistent variables of the test's own names, deleted from both keys when the holder goes.
struct Variables {
  explicit Variables(std::vector<std::wstring> names) : names(std::move(names)) {}
  ~Variables() {
    for (const std::wstring& name : names) {
      for (auto [root, subkey] : {std::make_pair(HKEY_CURRENT_USER, kUserEnvironment),
                                  std::make_pair(HKEY_LOCAL_MACHINE, kMachineEnvironment)}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, subkey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) continue;
        RegDeleteValueW(key, name.c_str());
        RegCloseKey(key);
      }
    }
  }
  std::vector<std::wstring> names;
};

// APPDATA pointed at a folder of the test's own (or one `below` it) for the holder's lifetime:
// the scripts that the test starts, and the library's calls in this process, read and write the
// user's language setting there, not in the prefix's shared one.
class OwnAppData {
 public:
  explicit OwnAppData(const std::wstring& below = L"") : path_(below.empty() ? dir_.path() : dir_ / below) {
    wchar_t saved[MAX_PATH] = L"";
    savedLength_ = GetEnvironmentVariableW(L"APPDATA", saved, MAX_PATH);
    saved_ = saved;
    SetEnvironmentVariableW(L"APPDATA", path_.c_str());
  }
  ~OwnAppData() { SetEnvironmentVariableW(L"APPDATA", savedLength_ > 0 ? saved_.c_str() : nullptr); }
  const std::wstring& path() const { return path_; }
  std::wstring languageFile() const { return path_ + L"\\Orbex\\v182\\languagesettings.txt"; }

 private:
  support::TempDir dir_;
  std::wstring path_;
  std::wstring saved_;
  DWORD savedLength_ = 0;
};

std::string WindowsClass() {
  WindowsVersionFlags flags;
  ClassifyWindowsVersion(&flags);
  const unsigned char* bytes = &flags.windows2000;
  const char* names[] = {"Windows2000",       "WindowsXP",           "WindowsServer2003",
                         "WindowsVista",      "WindowsServer2008",   "WindowsServer2008R2",
                         "WindowsHpcServer",  "Windows7",            "Windows8"};
  for (int i = 0; i < 9; ++i) {
    if (bytes[i]) return names[i];
  }
  return "none";
}

std::string ServicePack() {
  wchar_t* text = nullptr;
  GetServicePackText(&text);
  std::string narrow = Narrow(text);
  FreeString(&text);
  return narrow;
}

// What the library's own calls answer in this process, for an install root.
std::map<std::string, std::string> LibraryAnswers(const std::wstring& installRoot, const std::wstring& variable) {
  wchar_t registry[131] = L"";
  ReadRegistryString(HKEY_CURRENT_USER, kUserEnvironment, registry, variable.c_str());
  const int index = ResolveLanguageIndex(false, installRoot.c_str());
  wchar_t code[8] = L"";
  GetLanguageCode(index, code, 8);
  wchar_t setting[8] = L"";
  wchar_t* settingBuffer = setting;
  GetLanguageSetting(installRoot.c_str(), &settingBuffer, 8);
  return {{"admin", std::to_string(IsUserAdministrator())}, {"registry", Narrow(registry)},
          {"index", std::to_string(index)}, {"code", Narrow(code)}, {"setting", Narrow(setting)},
          {"version", WindowsClass()}, {"processor", IsProcessor64Bit() ? "1" : "0"},
          {"servicepack", ServicePack()}};
}

// An install root whose installation language file names Japanese, under a user's APPDATA that
// has no setting: the plug-ins' language answers come from the installation's file.
struct LanguageFixture {
  LanguageFixture() {
    support::MakeDirectories(tree.root() + L"\\commonfiles\\Language");
    support::WriteBytes(tree.root() + L"\\commonfiles\\Language\\languagesettings.txt", "lang=ja");
  }
  OwnAppData appData;
  support::InstallTree tree;
};

// Two sleeping copies of proc_helper under a name of the test's own, for the termination. They
// sleep far longer than any installer takes to reach its call, however loaded the machine, and
// what a test leaves of them is ended when it is done.
struct Victims {
  Victims() : name(UniqueName(L"victim") + L".exe"), path(dir / name) {
    EXPECT_TRUE(CopyFileW(HelperPath(L"proc_helper.exe").c_str(), path.c_str(), FALSE));
    for (auto& started : processes) started.reset(new support::Started(L"\"" + path + L"\" sleep 3600000"));
  }
  ~Victims() {
    for (const auto& started : processes) {
      if (started && started->process() != nullptr) TerminateProcess(started->process(), 0);
    }
  }
  bool Ended() const {
    for (const auto& started : processes) {
      if (WaitForSingleObject(started->process(), 10000) != WAIT_OBJECT_0) return false;
    }
    return true;
  }
  support::TempDir dir;
  std::wstring name, path;
  std::unique_ptr<support::Started> processes[2];
};

// Two programs of one name of the test's own, each with a window: one that closes at WM_CLOSE and
// one that ignores it, which the closing ends at the limit. What a test leaves of them is ended
// when it is done.
struct ClosingProbes {
  ClosingProbes() : name(UniqueName(L"drawing") + L".exe"), closes(dir, name, L"closes"), ignores(dir, name, L"ignores") {}
  bool BothAskedToClose() const { return closes.Received() == "WM_CLOSE\n" && ignores.Received() == "WM_CLOSE\n"; }
  bool Ended() const { return closes.EndedWithin(10000) && ignores.EndedWithin(10000); }
  support::TempDir dir;
  std::wstring name;
  support::WindowProbe closes, ignores;
};

// The limit the scripts give the closing: time enough for a program to take its WM_CLOSE on a
// loaded machine, and all the one that stays costs.
const DWORD kClosingLimit = 3000;

// The library's own count of a fresh pair of ClosingProbes, and its closing of them with the
// scripts' limit, as the scripts' text has them ("2 closed=1 ended=1 failed=0").
std::string LibraryClosing() {
  const ClosingProbes probes;
  unsigned int count = 0;
  EXPECT_EQ(CountProcessesByName(probes.name.c_str(), &count), S_OK);
  ProcessesClosed closed = {};
  EXPECT_EQ(CloseProcessesByName(probes.name.c_str(), kClosingLimit, &closed, nullptr), S_OK);
  return std::to_string(count) + " closed=" + std::to_string(closed.closed) + " ended=" + std::to_string(closed.ended) +
         " failed=" + std::to_string(closed.failed);
}

// The image name of this test program, which starts the installers: one of their ancestors.
std::wstring TestProgramName() {
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return support::LastPathPart(path);
}

// The victims' name as an author writes it: without ".exe", in another letter case.
std::wstring AsAuthorsWriteIt(const std::wstring& imageName) {
  std::wstring name = imageName.substr(0, imageName.size() - 4);
  for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
  return name;
}

// HKCU\Software\<name> with a value of each kind a script may meet, deleted with the holder: the
// bytes of the binary and multi-string values would read as text, and the string is longer than
// the library's read takes (129 characters).
struct ValuesOfEveryKind {
  explicit ValuesOfEveryKind(const std::wstring& name) : subkey(L"Software\\" + name) {
    for (int i = 0; i < 30; ++i) longText += L"0123456789";
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD number = 0x00620061;  // "ab" as UTF-16
    const wchar_t text[] = L"ab";
    const wchar_t strings[] = L"one\0two\0";
    RegSetValueExW(key, L"dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
    RegSetValueExW(key, L"binary", 0, REG_BINARY, reinterpret_cast<const BYTE*>(text), sizeof(text));
    RegSetValueExW(key, L"multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(strings), sizeof(strings));
    RegSetValueExW(key, L"long", 0, REG_SZ, reinterpret_cast<const BYTE*>(longText.c_str()),
                   static_cast<DWORD>((longText.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  ~ValuesOfEveryKind() { RegDeleteTreeW(HKEY_CURRENT_USER, subkey.c_str()); }
  std::wstring subkey;
  std::wstring longText;
};

// The values of other types, each a failure that names its type.
const struct {
  const char* label;
  const char* type;
} kNonStringValues[] = {{"dword", "REG_DWORD"}, {"binary", "REG_BINARY"}, {"multi", "REG_MULTI_SZ"}};

// The variables of the scripts' mode "lists" (see the test scripts) and a twin of the list that
// the library's own calls edit alike: the list NAME in the machine's scope from a PATH-like
// value; NAME_SAME and NAME_CHANGED in the user's scope, the one still holding the value the
// scripts give, the other changed since; NAME_MACHINE and NAME_BOTH in both scopes.
struct ListVariables {
  ListVariables()
      : name(UniqueName(L"PLIST")),
        twin(name + L"_LIB"),
        variables({name, twin, name + L"_NEW", twin + L"_NEW", name + L"_SAME", name + L"_CHANGED",
                   name + L"_MACHINE", name + L"_BOTH"}) {
    for (const std::wstring& list : {name, twin}) {
      WriteValue(HKEY_LOCAL_MACHINE, kMachineEnvironment, list, StringValue(REG_EXPAND_SZ, support::kPathLikeList));
    }
    WriteValue(HKEY_CURRENT_USER, kUserEnvironment, name + L"_SAME", StringValue(REG_SZ, L"installed"));
    WriteValue(HKEY_CURRENT_USER, kUserEnvironment, name + L"_CHANGED", StringValue(REG_SZ, L"changed since"));
    for (const wchar_t* both : {L"_MACHINE", L"_BOTH"}) {
      WriteValue(HKEY_CURRENT_USER, kUserEnvironment, name + both, StringValue(REG_SZ, L"user's own"));
      WriteValue(HKEY_LOCAL_MACHINE, kMachineEnvironment, name + both, StringValue(REG_SZ, L"machine's"));
    }
  }
  // The scripts' edits, made on the twin by the library's own calls.
  void EditTwinAsTheScriptsDo() const {
    EXPECT_EQ(AddToEnvironmentList(twin.c_str(), L"C:\\New", 1, 1), S_OK);
    EXPECT_EQ(AddToEnvironmentList(twin.c_str(), L"%ProgramFiles%\\First\\", 0, 1), S_OK);
    EXPECT_EQ(AddToEnvironmentList(twin.c_str(), L"c:\\tools", 1, 1), S_FALSE);
    EXPECT_EQ(RemoveFromEnvironmentList(twin.c_str(), L"C:\\DUP\\", 1), S_OK);
    EXPECT_EQ(RemoveFromEnvironmentList(twin.c_str(), L"C:\\Absent", 1), S_FALSE);
    EXPECT_EQ(AddToEnvironmentList((twin + L"_NEW").c_str(), L"%SystemRoot%\\Tool", 1, 0), S_OK);
  }
  // What the scripts' calls left, as the library's left the twin.
  void ExpectEditedAsTheLibraryDoes() const {
    EditTwinAsTheScriptsDo();
    EXPECT_EQ(MachineValue(name),
              StringValue(REG_EXPAND_SZ, L"%ProgramFiles%\\First\\;%SystemRoot%\\system32;C:\\Tools\\;;C:\\New"));
    EXPECT_EQ(MachineValue(name), MachineValue(twin));
    EXPECT_EQ(UserValue(name + L"_NEW"), StringValue(REG_EXPAND_SZ, L"%SystemRoot%\\Tool"));
    EXPECT_EQ(UserValue(name + L"_NEW"), UserValue(twin + L"_NEW"));
    EXPECT_EQ(UserValue(name + L"_SAME").type, static_cast<DWORD>(REG_NONE));
    EXPECT_EQ(UserValue(name + L"_CHANGED"), StringValue(REG_SZ, L"changed since"));
    EXPECT_EQ(MachineValue(name + L"_MACHINE").type, static_cast<DWORD>(REG_NONE));
    EXPECT_EQ(UserValue(name + L"_MACHINE"), StringValue(REG_SZ, L"user's own"));
    EXPECT_EQ(MachineValue(name + L"_BOTH").type, static_cast<DWORD>(REG_NONE));
    EXPECT_EQ(UserValue(name + L"_BOTH").type, static_cast<DWORD>(REG_NONE));
  }
  std::wstring name, twin;
  Variables variables;
};

// The library's answer for a value of support::ValuesInBothViews, or "(missing)".
std::string LibraryRead(const support::ValuesInBothViews& values, const wchar_t* value, int view, bool expand) {
  wchar_t* text = nullptr;
  const HRESULT status = ReadRegistryValue(HKEY_LOCAL_MACHINE, values.subkey.c_str(), value, view, expand, &text, nullptr);
  const std::string answer = SUCCEEDED(status) ? Narrow(text) : "(missing)";
  FreeString(&text);
  return answer;
}

// The reads of the scripts' mode "values" that succeed: the label, and what the library reads
// for it (a plug-in's "default" view is its own width's).
std::vector<std::pair<std::string, std::string>> ValuesTheLibraryReads(const support::ValuesInBothViews& values,
                                                                       int ownView) {
  return {{"text32", LibraryRead(values, L"text", 32, false)},
          {"text64", LibraryRead(values, L"text", 64, false)},
          {"textdefault", LibraryRead(values, L"text", ownView, false)},
          {"empty", LibraryRead(values, L"empty", 64, false)},
          {"expand", LibraryRead(values, L"expand", 64, false)},
          {"expanded", LibraryRead(values, L"expand", 64, true)},
          {"dword", LibraryRead(values, L"dword", 32, false)},
          {"qword", LibraryRead(values, L"qword", 64, false)}};
}

// The library's read, for C++ callers, still stops at 129 characters.
void ExpectTheLibrarysReadStillStopsShort(const ValuesOfEveryKind& values) {
  wchar_t library[131] = L"untouched";
  ReadRegistryString(HKEY_CURRENT_USER, values.subkey.c_str(), library, L"long");
  EXPECT_STREQ(library, L"");
}

// The folder a relative path of a script's would be made in: the installer's working folder,
// which is this test program's.
std::wstring RelativeDirectory() {
  wchar_t current[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, current);
  return std::wstring(current) + L"\\instutil-relative";
}

// The DACL entries of a path as this process reads them: "type flags mask sid" each.
std::vector<std::string> AccessEntries(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::vector<std::string> entries;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return {"unreadable"};
  }
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    GetAce(dacl, i, reinterpret_cast<void**>(&ace));
    wchar_t* sid = nullptr;
    ConvertSidToStringSidW(&ace->SidStart, &sid);
    entries.push_back(std::to_string(ace->Header.AceType) + " " + std::to_string(ace->Header.AceFlags) + " " +
                      std::to_string(ace->Mask) + " " + Narrow(sid != nullptr ? sid : L""));
    LocalFree(sid);
  }
  LocalFree(descriptor);
  return entries;
}

// The program that RunProgram runs in the plug-in tests (tests/helpers/decision_lines.cpp), of
// the installer's width, in a folder of its own: exit7.exe ends with exit code 7, the other
// (named for this test process, so that its processes are told from other tests') never ends.
struct DecisionPrograms {
  explicit DecisionPrograms(bool x86) {
    const std::wstring built = support::BuildProgram(x86 ? L"win32" : L"win64", L"decision_lines.exe");
    for (const std::wstring& program : {exit7(), hang()}) {
      EXPECT_TRUE(CopyFileW(built.c_str(), program.c_str(), FALSE)) << Narrow(program);
    }
  }
  std::wstring exit7() const { return dir / L"exit7.exe"; }
  std::wstring hang() const { return dir / (hangName + L".exe"); }
  // What each reports, as RunProgram hands it on: started with RunAsInvoker from its folder.
  std::vector<std::string> ExitLines() const { return Lines("exit7", "exit7: ending with 7"); }
  std::vector<std::string> HangLines() const {
    return Lines(Narrow(hangName), Narrow(hangName) + ": waiting for ever");
  }
  bool HangEnded() const { return support::ProcessesNamed(hangName + L".exe") == 0; }
  support::TempDir dir;
  const std::wstring hangName = UniqueName(L"hang");

 private:
  std::vector<std::string> Lines(const std::string& name, const std::string& last) const {
    return {name + ": __COMPAT_LAYER=RunAsInvoker", name + ": current folder=" + Narrow(dir.path()), last};
  }
};

// The lines of a text, without their line ends.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// True when the run of lines stands among the lines, together and in order.
bool HoldsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& run) {
  return std::search(lines.begin(), lines.end(), run.begin(), run.end()) != lines.end();
}

// ---- NSIS ----

class PluginNsis : public ::testing::TestWithParam<const wchar_t*> {
 protected:
  // Runs the test installer of the architecture in the mode, with the options; its results.
  Results RunScript(const std::wstring& mode, const std::wstring& options = L"") {
    support::FixedPathLock lock(support::kOutsideOwnFolders);  // $PLUGINSDIR, in the user's temp folder
    const std::wstring out = temp_ / (mode + L".txt");
    const std::wstring setup = HelperPath(std::wstring(L"plugin-test-nsis-") + GetParam() + L".exe");
    EXPECT_EQ(support::Run(L"\"" + setup + L"\" /S /OUT=" + out + L" /MODE=" + mode + L" " + options).exitCode, 0u);
    return ReadResults(out);
  }
  support::TempDir temp_;
};

TEST_P(PluginNsis, QueriesAnswerAsTheLibraryDoes) {
  LanguageFixture language;
  const std::wstring name = UniqueName(L"QUERY");
  Variables variables({name});
  ASSERT_EQ(SetEnvironmentVariablePersistent(name.c_str(), L"queried text", REG_SZ, 0), S_OK);
  const Results results = RunScript(L"queries", L"/NAME=" + name + L" /ROOT=" + language.tree.root());
  const auto expected = LibraryAnswers(language.tree.root(), name);
  EXPECT_EQ(expected.at("code"), "ja");  // from the installation's file
  for (const auto& [label, value] : expected) {
    SCOPED_TRACE(label);
    ASSERT_EQ(results.count(label), 1u);
    EXPECT_EQ(results.at(label).value, value);
    EXPECT_FALSE(results.at(label).flagged);
  }
}

TEST_P(PluginNsis, SetsAndDeletesPersistentVariablesAsTheLibraryDoes) {
  const std::wstring name = UniqueName(L"PLUG");
  Variables variables({name + L"_USER", name + L"_MACHINE", name + L"_LIBRARY"});
  const Results set = RunScript(L"set", L"/NAME=" + name + L" /VALUE=persisted");
  EXPECT_EQ(set.at("user").value, "ok");
  EXPECT_EQ(set.at("machine").value, "ok");
  EXPECT_EQ(UserValue(name + L"_USER"), StringValue(REG_SZ, L"persisted"));
  EXPECT_EQ(MachineValue(name + L"_MACHINE"), StringValue(REG_EXPAND_SZ, L"%SystemRoot%\\persisted"));
  // The library's own calls store the same types and bytes.
  ASSERT_EQ(SetEnvironmentVariablePersistent((name + L"_LIBRARY").c_str(), L"persisted", REG_SZ, 0), S_OK);
  EXPECT_EQ(UserValue(name + L"_LIBRARY"), UserValue(name + L"_USER"));
  ASSERT_EQ(SetEnvironmentVariablePersistent((name + L"_LIBRARY").c_str(), L"%SystemRoot%\\persisted",
                                             REG_EXPAND_SZ, 1), S_OK);
  EXPECT_EQ(MachineValue(name + L"_LIBRARY"), MachineValue(name + L"_MACHINE"));
  // A program the installer starts afterwards has the string value in its environment.
  EXPECT_EQ(support::ReadBytes(temp_ / L"set.txt.env").substr(0, 11), "[persisted]");

  const Results deleted = RunScript(L"delete", L"/NAME=" + name);
  EXPECT_EQ(deleted.at("user").value, "ok");
  EXPECT_EQ(deleted.at("machine").value, "ok");
  EXPECT_EQ(UserValue(name + L"_USER").type, static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(MachineValue(name + L"_MACHINE").type, static_cast<DWORD>(REG_NONE));
}

TEST_P(PluginNsis, EndsTheProcessesOfTheNameAndCountsThem) {
  Victims victims;
  const Results results = RunScript(L"terminate", L"/PATTERN=" + victims.name);
  EXPECT_EQ(results.at("ended").value, "2");
  EXPECT_FALSE(results.at("ended").flagged);
  EXPECT_TRUE(victims.Ended());
}

TEST_P(PluginNsis, CreatesAnOpenAccessDirectoryOnceAndNoParents) {
  const std::wstring open = temp_ / L"open";
  const Results results = RunScript(L"directory", L"/DIR=" + open);
  EXPECT_EQ(results.at("created").value, "1");
  EXPECT_EQ(results.at("again").value, "0");
  EXPECT_FALSE(results.at("again").flagged);
  EXPECT_TRUE(results.at("orphan").flagged);
  EXPECT_NE(results.at("orphan").value.find("Path: "), std::string::npos) << results.at("orphan").value;
  EXPECT_FALSE(support::Exists(open + L"\\missing"));
  const std::wstring library = temp_ / L"library";
  CreateOpenAccessDirectory(library.c_str());
  EXPECT_EQ(AccessEntries(open), AccessEntries(library));
}

TEST_P(PluginNsis, WritesTheUsersLanguageSettingAsTheLibraryDoes) {
  OwnAppData appData;
  const Results results = RunScript(L"language", L"/INDEX=2");
  EXPECT_EQ(results.at("write").value, "ok");
  const std::string written = support::ReadBytes(appData.languageFile());
  EXPECT_EQ(written, "lang=fr");
  WriteLanguageSetting(2, true);
  EXPECT_EQ(support::ReadBytes(appData.languageFile()), written);
}

// Every refusal sets the error flag and names the argument; a missing argument is one; a result
// longer than the installer's strings (1024 characters) is cut to 1023 and flagged, and the
// next command runs normally.
TEST_P(PluginNsis, RefusalsSetTheErrorFlagAndNameTheArgument) {
  const std::wstring name = UniqueName(L"REFUSED");
  Variables variables({name});
  const Results results = RunScript(L"errors", L"/NAME=" + name);
  const struct {
    const char* label;
    const char* begins;
  } kCases[] = {{"fewer", "Scope: missing"},       {"root", "Root: 'HKXX'"},   {"scope", "Scope: 'everyone'"},
                {"type", "Type: 'REG_DWORD'"},     {"index", "Index: '4'"},   {"pattern", "Pattern: empty"},
                {"long", "1023"},
                {"setequals", "Name: 'ADV=B' holds '='"}, {"setequalsonly", "Name: '=' holds '='"},
                {"deleteequals", "Name: 'ADV=B' holds '='"}, {"deleteequalsonly", "Name: '=' holds '='"},
                {"settingempty", "InstallRoot: empty"},
                {"settingrooted", "InstallRoot: '\\commonfiles' is not a full path"},
                {"resolverelative", "InstallRoot: 'languages' is not a full path"},
                {"directoryrelative", "Path: 'instutil-relative' is not a full path"}};
  for (const auto& refusal : kCases) {
    SCOPED_TRACE(refusal.label);
    ASSERT_EQ(results.count(refusal.label), 1u);
    EXPECT_TRUE(results.at(refusal.label).flagged);
    EXPECT_EQ(results.at(refusal.label).value.rfind(refusal.begins, 0), 0u) << results.at(refusal.label).value;
  }
  EXPECT_FALSE(results.at("after").flagged);
  EXPECT_EQ(UserValue(name).type, static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(UserValue(L"ADV=B").type, static_cast<DWORD>(REG_NONE));
  EXPECT_FALSE(support::Exists(RelativeDirectory()));
}

// ".exe" and "e" name no program; the installer's own name (less ".exe"), the name of the test
// program that started it and a service of Windows are refused, ending nothing and naming the
// process; the control, the victims' name as an author writes it, ends them.
TEST_P(PluginNsis, EndsTheNamedProgramOnlyNeverTheInstallersOwnOrWindowsProcesses) {
  Victims victims;
  const int services = support::ProcessesNamed(L"services.exe");
  ASSERT_GT(services, 0);
  const std::string installer = "plugin-test-nsis-" + Narrow(GetParam()) + ".exe";
  const Results results = RunScript(L"processes", L"/NAME=" + TestProgramName() + L" /PATTERN=" +
                                                      AsAuthorsWriteIt(victims.name));
  const struct {
    const char* label;
    std::string names;  // the refused process, or empty for none matched
  } kCases[] = {{"dotexe", ""}, {"e", ""}, {"self", installer}, {"ancestor", Narrow(TestProgramName())},
                {"system", "services.exe"}};
  for (const auto& pattern : kCases) {
    SCOPED_TRACE(pattern.label);
    ASSERT_EQ(results.count(pattern.label), 1u);
    const Result& result = results.at(pattern.label);
    if (pattern.names.empty()) {
      EXPECT_EQ(result.value, "0");
      EXPECT_FALSE(result.flagged);
      continue;
    }
    EXPECT_TRUE(result.flagged);
    EXPECT_NE(result.value.find("' names " + pattern.names + " (process "), std::string::npos) << result.value;
    EXPECT_NE(result.value.find("nothing was ended"), std::string::npos) << result.value;
  }
  EXPECT_EQ(results.at("ended").value, "2");
  EXPECT_TRUE(victims.Ended());
  EXPECT_EQ(support::ProcessesNamed(L"services.exe"), services);
}

// The command counts the program's processes, closes the one that closes, ends the one that stays
// at the limit, and counts none left, as the library's own calls do; the installer's own name,
// a limit longer than ten minutes and an empty name are refused, setting the error flag.
TEST_P(PluginNsis, ClosesTheProgramEndsWhatStaysAndCountsAsTheLibraryDoes) {
  ClosingProbes probes;
  const Results results = RunScript(L"close", L"/PATTERN=" + AsAuthorsWriteIt(probes.name) + L" /TIMEOUT=" +
                                                  std::to_wstring(kClosingLimit));
  for (const char* label : {"counted", "closed", "after"}) {
    ASSERT_EQ(results.count(label), 1u) << label;
    EXPECT_FALSE(results.at(label).flagged) << label;
  }
  EXPECT_EQ(results.at("counted").value + " " + results.at("closed").value, LibraryClosing());
  EXPECT_EQ(results.at("closed").value, "closed=1 ended=1 failed=0");
  EXPECT_EQ(results.at("after").value, "0");
  EXPECT_TRUE(probes.BothAskedToClose()) << probes.closes.Received() << probes.ignores.Received();
  EXPECT_TRUE(probes.Ended());
  const std::string installer = "plugin-test-nsis-" + Narrow(GetParam()) + ".exe";
  const struct {
    const char* label;
    std::string contains;
  } kRefusals[] = {{"self", "' names " + installer + " (process "},
                   {"timeout", "TimeoutMs: '600001' is not 0 to 600000 milliseconds"},
                   {"countempty", "ImageName: empty"}};
  for (const auto& refusal : kRefusals) {
    SCOPED_TRACE(refusal.label);
    ASSERT_EQ(results.count(refusal.label), 1u);
    EXPECT_TRUE(results.at(refusal.label).flagged);
    EXPECT_NE(results.at(refusal.label).value.find(refusal.contains), std::string::npos) << results.at(refusal.label).value;
  }
}

TEST_P(PluginNsis, ReadsStringValuesWholeAndRefusesValuesOfOtherTypes) {
  const std::wstring name = UniqueName(L"REGISTRY");
  const ValuesOfEveryKind values(name);
  const Results results = RunScript(L"registry", L"/NAME=" + name);
  for (const auto& value : kNonStringValues) {
    SCOPED_TRACE(value.label);
    ASSERT_EQ(results.count(value.label), 1u);
    EXPECT_TRUE(results.at(value.label).flagged);
    EXPECT_EQ(results.at(value.label).value, "ValueName: '" + std::string(value.label) + "' is " + value.type + ", not a string");
  }
  EXPECT_EQ(results.at("long").value, Narrow(values.longText));
  for (const char* absent : {"long", "missing", "nokey"}) EXPECT_FALSE(results.at(absent).flagged) << absent;
  EXPECT_EQ(results.at("missing").value, "");
  EXPECT_EQ(results.at("nokey").value, "");
  ExpectTheLibrarysReadStillStopsShort(values);
}

// Each list edit as the library makes it, the value's type and other entries kept; a refused
// entry or position sets the error flag and names it; the conditional deletion leaves a value
// changed since; the machine's deletion leaves the user's own value unless asked for both.
TEST_P(PluginNsis, EditsListsAndDeletesOnlyWhatTheInstallSetAsTheLibraryDoes) {
  const ListVariables lists;
  const Results results = RunScript(L"lists", L"/NAME=" + lists.name + L" /VALUE=installed");
  const struct {
    const char* label;
    const char* value;
    bool flagged;
  } kCases[] = {{"addlast", "added", false}, {"addfirst", "added", false}, {"present", "present", false},
                {"remove", "removed", false}, {"absent", "absent", false},
                {"separator", "Entry: 'C:\\A;B' holds ';', which separates the list's entries", true},
                {"position", "Position: 'middle' is neither first nor last", true}, {"created", "added", false},
                {"same", "deleted", false}, {"changed", "kept", false}, {"machine", "ok", false},
                {"both", "ok", false}};
  for (const auto& call : kCases) {
    SCOPED_TRACE(call.label);
    ASSERT_EQ(results.count(call.label), 1u);
    EXPECT_EQ(results.at(call.label).value, call.value);
    EXPECT_EQ(results.at(call.label).flagged, call.flagged);
  }
  lists.ExpectEditedAsTheLibraryDoes();
}

// Every kind of value in both views as the library reads it; a missing key or value sets the
// error flag with "missing", which an empty value does not.
TEST_P(PluginNsis, ReadsValuesOfEachTypeInEitherViewAndTellsMissingFromEmpty) {
  const support::ValuesInBothViews values(UniqueName(L"NSISVIEWS"));
  const Results results = RunScript(L"values", L"/NAME=" + values.subkey.substr(9));
  for (const auto& [label, expected] : ValuesTheLibraryReads(values, std::wstring(GetParam()) == L"x86" ? 32 : 64)) {
    SCOPED_TRACE(label);
    ASSERT_EQ(results.count(label), 1u);
    EXPECT_EQ(results.at(label).value, expected);
    EXPECT_FALSE(results.at(label).flagged);
  }
  EXPECT_EQ(results.at("empty").value, "");
  for (const char* missing : {"missing", "nokey", "only64in32"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(results.at(missing).value, "missing");
    EXPECT_TRUE(results.at(missing).flagged);
  }
  EXPECT_EQ(results.at("binary").value, "ValueName: 'binary' is REG_BINARY, neither text nor a number");
  EXPECT_TRUE(results.at("binary").flagged);
  EXPECT_EQ(results.at("view").value, "View: '48' is neither 32, 64 nor default");
  EXPECT_TRUE(results.at("view").flagged);
}

// The results' lines that name a DLL planted in the host's folder for the plug-in which a process
// loaded ("loaded <mark>").
std::vector<std::string> LoadedInPluginFolder(const Results& results) {
  std::vector<std::string> loaded;
  for (const auto& [label, result] : results) {
    if (label.rfind("loaded ", 0) == 0) loaded.push_back(label.substr(7));
  }
  return loaded;
}

// DLLs that Windows loads on demand, planted beside a copy of a host's test installer and, by the
// installer's own script (/PLANT=1), in the folder it extracts the plug-in to, with Wine told to
// search as Windows does (the program's folder first). Each host's start-up loads uxtheme from
// beside itself under Wine, and a load by name from the plug-in's folder alone (the mode
// "control") finds the copy there: the controls that the copies are found. The commands load none
// of them. `silent` is the host's switch for a run without a window.
void ExpectNoPlantedDllLoaded(const std::wstring& installer, bool x86, const std::wstring& silent) {
  support::TempDir temp;
  const std::wstring name = UniqueName(L"PLANTED");
  Variables variables({name + L"_USER", name + L"_MACHINE"});
  const std::wstring setup = temp / L"setup.exe";
  ASSERT_TRUE(CopyFileW(installer.c_str(), setup.c_str(), FALSE));
  support::PlantedDlls planted(x86);
  ASSERT_TRUE(planted.PlantIn(temp.path()));
  const std::string control = Narrow(temp / L"uxtheme.dll");
  // Single-quoted words for the Linux shell that starts the loader.
  const std::wstring options = L"'/NAME=" + name + L"' /VALUE=v '/DIR=" + (temp / L"open") + L"' '/PATTERN=" + name +
                               L"' '/ROOT=" + temp.path() + L"'";
  auto run = [&](const std::wstring& mode) {
    support::FixedPathLock lock(support::kOutsideOwnFolders);  // the host's folders in the user's temp folder
    const std::wstring out = temp / (mode + L".txt");
    support::RunThroughWineLoader(setup, silent + L" /PLANT=1 '/OUT=" + out + L"' /MODE=" + mode + L" " + options,
                                  planted.environment());
    return ReadResults(out);
  };
  EXPECT_EQ(LoadedInPluginFolder(run(L"control")), std::vector<std::string>{"ntmarta.dll.loaded"})
      << "the control found no DLL planted in the plug-in's folder";
  EXPECT_EQ(planted.TakeLoaded(), std::vector<std::string>{control}) << "the control found no planted DLL";
  for (const wchar_t* mode : {L"queries", L"set", L"delete", L"terminate", L"directory", L"errors"}) {
    SCOPED_TRACE(Narrow(mode));
    const Results results = run(mode);
    EXPECT_FALSE(results.empty());
    EXPECT_EQ(LoadedInPluginFolder(results), std::vector<std::string>{});
    for (const std::string& dll : planted.TakeLoaded()) EXPECT_EQ(dll, control);
  }
}

// $PLUGINSDIR is where the installer extracts the plug-in before each call.
TEST_P(PluginNsis, LoadsNoDllPlantedBesideTheInstallerOrInItsPluginFolder) {
  ExpectNoPlantedDllLoaded(HelperPath(std::wstring(L"plugin-test-nsis-") + GetParam() + L".exe"),
                           std::wstring(GetParam()) == L"x86", L"/S");
}

// RunProgram passes the exit code on and appends each of the program's lines to the /LOG= file as
// UTF-8; a program still running at the limit is ended with an error, and a missing program, a
// relative path, a timeout that is no number and a relative log are refused; every call pops
// what it was given, and no more.
TEST_P(PluginNsis, RunProgramPassesTheExitCodeAndLogsTheProgramsLines) {
  const DecisionPrograms programs(std::wstring(GetParam()) == L"x86");
  const std::wstring log = temp_ / L"program.log";
  const Results results =
      RunScript(L"program", L"/PROGRAM=" + programs.exit7() + L" /PATTERN=" + programs.hang() + L" /LOG=" + log);
  ASSERT_EQ(results.count("exit"), 1u);
  EXPECT_EQ(results.at("exit").value, "7");
  EXPECT_FALSE(results.at("exit").flagged);
  const std::vector<std::string> lines = TextLines(support::ReadBytes(log));
  EXPECT_TRUE(HoldsInOrder(lines, programs.ExitLines())) << support::ReadBytes(log);
  EXPECT_TRUE(HoldsInOrder(lines, programs.HangLines())) << support::ReadBytes(log);
  EXPECT_TRUE(programs.HangEnded());
  const std::map<std::string, std::string> kRefused = {
      {"hang", "'" + Narrow(programs.hang()) + "' did not end within 1500 ms and was ended"},
      {"missing", "Path: '" + Narrow(programs.exit7() + L".missing.exe") + "' does not exist"},
      {"relative", "Path: 'hang.exe' is not a full path (a drive letter and a backslash, or \\\\server\\share)"},
      {"timeout", "/TIMEOUT: 'soon' is not 1 to 86400000 milliseconds"},
      {"log", "/LOG: 'relative.log' is not a full path (a drive letter and a backslash, or \\\\server\\share)"}};
  for (const auto& [label, message] : kRefused) {
    SCOPED_TRACE(label);
    ASSERT_EQ(results.count(label), 1u);
    EXPECT_EQ(results.at(label).value, message);
    EXPECT_TRUE(results.at(label).flagged);
  }
  ASSERT_EQ(results.count("stack"), 1u);
  EXPECT_EQ(results.at("stack").value, "below the calls");

  // Not silent, each line goes into the installer's details view, as DetailPrint adds one.
  support::FixedPathLock lock(support::kOutsideOwnFolders);
  const std::wstring out = temp_ / L"details.txt";
  const std::wstring setup = HelperPath(std::wstring(L"plugin-test-nsis-") + GetParam() + L".exe");
  EXPECT_EQ(support::Run(L"\"" + setup + L"\" /OUT=" + out + L" /MODE=details /PROGRAM=" + programs.exit7()).exitCode, 0u);
  const Results details = ReadResults(out);
  ASSERT_EQ(details.count("exit"), 1u);
  EXPECT_EQ(details.at("exit").value, "7");
  ASSERT_EQ(details.count("details"), 1u);
  EXPECT_EQ(details.at("details").value, std::to_string(programs.ExitLines().size()));
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginNsis, ::testing::Values(L"x86", L"amd64"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) { return Narrow(info.param); });

// ---- Inno Setup ----

// The test setup (32-bit, as every Inno Setup setup is), which the fixture's test builds.
Results RunInnoScript(const support::TempDir& temp, const std::wstring& mode, const std::wstring& options = L"") {
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // Setup's folders in the user's temp folder
  const std::wstring out = temp / (mode + L".txt");
  support::Run(L"\"" + HelperPath(L"plugin-test-inno.exe") + L"\" /VERYSILENT /SUPPRESSMSGBOXES /OUT=" + out +
               L" /MODE=" + mode + L" " + options);
  return ReadResults(out);
}

TEST(PluginInno, QueriesAnswerAsTheLibraryDoesAndASmallBufferGetsTheSize) {
  support::TempDir temp;
  LanguageFixture language;
  const std::wstring name = UniqueName(L"QUERY");
  Variables variables({name});
  ASSERT_EQ(SetEnvironmentVariablePersistent(name.c_str(), L"queried text", REG_SZ, 0), S_OK);
  const Results results = RunInnoScript(temp, L"queries", L"/NAME=" + name + L" /ROOT=" + language.tree.root());
  for (const auto& [label, value] : LibraryAnswers(language.tree.root(), name)) {
    SCOPED_TRACE(label);
    ASSERT_EQ(results.count(label), 1u);
    EXPECT_EQ(results.at(label).value, value);
  }
  EXPECT_EQ(results.at("registrystatus").value, "0");
  // "queried text" needs 13 characters; the 2-character buffer keeps what it held.
  EXPECT_EQ(results.at("small").value, "13:xx");
}

// InstutilRunProgram passes the exit code on and writes each of the program's lines into Setup's
// log; a program still running at the limit is ended with ERROR_TIMEOUT, a missing program and a
// relative path are refused.
TEST(PluginInno, RunProgramPassesTheExitCodeAndLogsTheProgramsLines) {
  support::TempDir temp;
  const DecisionPrograms programs(true);
  const std::wstring log = temp / L"setup.log";
  const Results results = RunInnoScript(temp, L"program", L"/PROGRAM=" + programs.exit7() + L" /PATTERN=" +
                                                              programs.hang() + L" /LOG=" + log);
  const std::map<std::string, HRESULT> kResults = {{"exit", 7},
                                                   {"hang", HRESULT_FROM_WIN32(ERROR_TIMEOUT)},
                                                   {"missing", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                                                   {"relative", E_INVALIDARG}};
  for (const auto& [label, value] : kResults) {
    SCOPED_TRACE(label);
    ASSERT_EQ(results.count(label), 1u);
    EXPECT_EQ(results.at(label).value, std::to_string(static_cast<int>(value)));
  }
  // Setup's log lines: a time stamp, three blanks, the text.
  std::vector<std::string> lines;
  for (const std::string& line : TextLines(support::ReadBytes(log))) {
    const size_t text = line.find("   ");
    lines.push_back(text == std::string::npos ? line : line.substr(text + 3));
  }
  EXPECT_TRUE(HoldsInOrder(lines, programs.ExitLines())) << support::ReadBytes(log);
  EXPECT_TRUE(HoldsInOrder(lines, programs.HangLines())) << support::ReadBytes(log);
  EXPECT_TRUE(programs.HangEnded());
}

TEST(PluginInno, ChangesTheMachineAsTheLibraryDoes) {
  support::TempDir temp;
  const std::wstring name = UniqueName(L"PLUG");
  Variables variables({name + L"_USER", name + L"_MACHINE"});
  const Results set = RunInnoScript(temp, L"set", L"/NAME=" + name + L" /VALUE=persisted");
  EXPECT_EQ(set.at("user").value, "0");
  EXPECT_EQ(set.at("machine").value, "0");
  EXPECT_EQ(UserValue(name + L"_USER"), StringValue(REG_SZ, L"persisted"));
  EXPECT_EQ(MachineValue(name + L"_MACHINE"), StringValue(REG_EXPAND_SZ, L"%SystemRoot%\\persisted"));
  const Results deleted = RunInnoScript(temp, L"delete", L"/NAME=" + name);
  EXPECT_EQ(deleted.at("user").value, "0");
  EXPECT_EQ(deleted.at("machine").value, "0");
  EXPECT_EQ(UserValue(name + L"_USER").type, static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(MachineValue(name + L"_MACHINE").type, static_cast<DWORD>(REG_NONE));

  Victims victims;
  EXPECT_EQ(RunInnoScript(temp, L"terminate", L"/PATTERN=" + victims.name).at("ended").value, "2");
  EXPECT_TRUE(victims.Ended());

  const std::wstring open = temp / L"open";
  const Results directory = RunInnoScript(temp, L"directory", L"/DIR=" + open);
  EXPECT_EQ(directory.at("created").value, "0");  // S_OK
  EXPECT_EQ(directory.at("again").value, "1");    // S_FALSE: it was there
  EXPECT_EQ(directory.at("orphan").value, kInvalidArgument);
  EXPECT_TRUE(support::Exists(open));

  OwnAppData appData;
  EXPECT_EQ(RunInnoScript(temp, L"language", L"/INDEX=3").at("write").value, "0");
  EXPECT_EQ(support::ReadBytes(appData.languageFile()), "lang=ja");
}

TEST(PluginInno, RefusedArgumentsReturnInvalidArgument) {
  support::TempDir temp;
  const std::wstring name = UniqueName(L"REFUSED");
  Variables variables({name});
  const Results results = RunInnoScript(temp, L"errors", L"/NAME=" + name);
  for (const char* label : {"root", "scope", "type", "index", "write", "pattern", "setequals", "setequalsonly",
                            "deleteequals", "deleteequalsonly", "settingempty", "settingrooted", "resolverelative",
                            "directoryrelative"}) {
    SCOPED_TRACE(label);
    ASSERT_EQ(results.count(label), 1u);
    EXPECT_EQ(results.at(label).value, kInvalidArgument);
  }
  EXPECT_EQ(UserValue(name).type, static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(UserValue(L"ADV=B").type, static_cast<DWORD>(REG_NONE));
  EXPECT_FALSE(support::Exists(RelativeDirectory()));
}

// As for NSIS; the setup's code runs in <name>.tmp, which its loader <name>.exe started.
TEST(PluginInno, EndsTheNamedProgramOnlyNeverTheSetupsOwnOrWindowsProcesses) {
  support::TempDir temp;
  Victims victims;
  const int services = support::ProcessesNamed(L"services.exe");
  ASSERT_GT(services, 0);
  const Results results = RunInnoScript(temp, L"processes", L"/NAME=" + TestProgramName() + L" /PATTERN=" +
                                                                AsAuthorsWriteIt(victims.name));
  const std::string refused = std::to_string(static_cast<int>(E_ACCESSDENIED));
  const struct {
    const char* label;
    std::string result;
  } kCases[] = {{"dotexe", "0"}, {"e", "0"}, {"self", refused}, {"loader", refused}, {"ancestor", refused},
                {"system", refused}, {"ended", "2"}};
  for (const auto& pattern : kCases) {
    SCOPED_TRACE(pattern.label);
    ASSERT_EQ(results.count(pattern.label), 1u);
    EXPECT_EQ(results.at(pattern.label).value, pattern.result);
  }
  EXPECT_TRUE(victims.Ended());
  EXPECT_EQ(support::ProcessesNamed(L"services.exe"), services);
}

// As for NSIS; the counts come through the three var parameters, the status as the result (each
// count 0 where the name is refused).
TEST(PluginInno, ClosesTheProgramEndsWhatStaysAndCountsAsTheLibraryDoes) {
  support::TempDir temp;
  ClosingProbes probes;
  const Results results = RunInnoScript(temp, L"close", L"/PATTERN=" + AsAuthorsWriteIt(probes.name) + L" /TIMEOUT=" +
                                                            std::to_wstring(kClosingLimit));
  const std::string refused = std::to_string(static_cast<int>(E_ACCESSDENIED));
  const struct {
    const char* label;
    std::string result;
  } kCases[] = {{"counted", "2"},
                {"closed", "0 1 1 0"},
                {"after", "0"},
                {"self", refused + " 0 0 0"},
                {"timeout", kInvalidArgument + " 0 0 0"},
                {"countempty", kInvalidArgument}};
  for (const auto& call : kCases) {
    SCOPED_TRACE(call.label);
    ASSERT_EQ(results.count(call.label), 1u);
    EXPECT_EQ(results.at(call.label).value, call.result);
  }
  EXPECT_TRUE(probes.BothAskedToClose()) << probes.closes.Received() << probes.ignores.Received();
  EXPECT_TRUE(probes.Ended());
  EXPECT_EQ(LibraryClosing(), "2 closed=1 ended=1 failed=0");
}

TEST(PluginInno, ReadsStringValuesWholeAndRefusesValuesOfOtherTypes) {
  support::TempDir temp;
  const std::wstring name = UniqueName(L"REGISTRY");
  const ValuesOfEveryKind values(name);
  const Results results = RunInnoScript(temp, L"registry", L"/NAME=" + name);
  for (const auto& value : kNonStringValues) {
    SCOPED_TRACE(value.label);
    ASSERT_EQ(results.count(value.label), 1u);
    EXPECT_EQ(results.at(value.label).value, std::to_string(static_cast<int>(HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE))));
  }
  EXPECT_EQ(results.at("long").value, "0:" + Narrow(values.longText));
  EXPECT_EQ(results.at("longsize").value, std::to_string(values.longText.size() + 1));
  EXPECT_EQ(results.at("missing").value, "0:");
  ExpectTheLibrarysReadStillStopsShort(values);
}

TEST(PluginInno, EditsListsAndDeletesOnlyWhatTheInstallSetAsTheLibraryDoes) {
  support::TempDir temp;
  const ListVariables lists;
  const Results results = RunInnoScript(temp, L"lists", L"/NAME=" + lists.name + L" /VALUE=installed");
  const struct {
    const char* label;
    std::string status;
  } kCases[] = {{"addlast", "0"}, {"addfirst", "0"}, {"present", "1"}, {"remove", "0"}, {"absent", "1"},
                {"separator", kInvalidArgument}, {"position", kInvalidArgument}, {"created", "0"},
                {"same", "0"}, {"changed", "1"}, {"machine", "0"}, {"both", "0"}};
  for (const auto& call : kCases) {
    SCOPED_TRACE(call.label);
    ASSERT_EQ(results.count(call.label), 1u);
    EXPECT_EQ(results.at(call.label).value, call.status);
  }
  lists.ExpectEditedAsTheLibraryDoes();
}

// "status:text" for each read; the size query takes a value of any length.
TEST(PluginInno, ReadsValuesOfEachTypeInEitherViewAndTellsMissingFromEmpty) {
  support::TempDir temp;
  const support::ValuesInBothViews values(UniqueName(L"INNOVIEWS"));
  const Results results = RunInnoScript(temp, L"values", L"/NAME=" + values.subkey.substr(9));
  for (const auto& [label, expected] : ValuesTheLibraryReads(values, 32)) {
    SCOPED_TRACE(label);
    ASSERT_EQ(results.count(label), 1u);
    EXPECT_EQ(results.at(label).value, "0:" + expected);
  }
  EXPECT_EQ(results.at("long").value, "0:" + Narrow(values.longText));
  EXPECT_EQ(results.at("longsize").value, std::to_string(values.longText.size() + 1));
  const std::string missing = std::to_string(static_cast<int>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
  for (const char* label : {"missing", "nokey", "only64in32"}) EXPECT_EQ(results.at(label).value, missing) << label;
  EXPECT_EQ(results.at("binary").value, std::to_string(static_cast<int>(HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE))));
  EXPECT_EQ(results.at("view").value, kInvalidArgument);
}

// {tmp} is where Setup extracts the plug-in, and it has loaded the plug-in from there by the time
// the script starts: the plug-in's own imports are the binary test's to check (KnownDLLs only),
// what its calls load afterwards is this test's.
TEST(PluginInno, LoadsNoDllPlantedBesideTheSetupOrInItsTemporaryFolder) {
  ExpectNoPlantedDllLoaded(HelperPath(L"plugin-test-inno.exe"), true, L"/VERYSILENT /SUPPRESSMSGBOXES");
}

// Installed, the setup leaves the DLL in {app}; its uninstaller calls the uninstall-time forms
// from there, unloads the DLL and removes it with the rest.
TEST(PluginInno, TheUninstallerCallsTheInstalledCopyAndRemovesIt) {
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // the test setup's fixed folder
  support::TempDir temp;
  const std::wstring name = UniqueName(L"UNINSTALLED");
  Variables variables({name});
  ASSERT_EQ(SetEnvironmentVariablePersistent(name.c_str(), L"to go", REG_SZ, 0), S_OK);
  const std::wstring app = support::SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\InstutilPluginTest";
  struct Remove {
    ~Remove() { support::DeleteTree(app); }
    std::wstring app;
  } remove{app};
  RunInnoScript(temp, L"install", L"/NAME=" + name);
  ASSERT_TRUE(support::Exists(app + L"\\instutil.dll"));
  EXPECT_EQ(support::Run(L"\"" + app + L"\\unins000.exe\" /VERYSILENT /SUPPRESSMSGBOXES").exitCode, 0u);
  for (int i = 0; i < 300 && support::Exists(app); ++i) Sleep(100);
  EXPECT_FALSE(support::Exists(app));
  const Results results = ReadResults(temp / L"install.txt.uninstall");
  EXPECT_EQ(results.at("admin").value, std::to_string(IsUserAdministrator()));
  EXPECT_EQ(results.at("delete").value, "0");
  EXPECT_EQ(UserValue(name).type, static_cast<DWORD>(REG_NONE));
}

// At uninstall time the uninstaller loads the installed copy from {app}: DLLs planted there after
// the install, before the uninstaller starts, are loaded by none of its calls, and a load by name
// from {app} alone (the control, after the calls) finds the copy there. The uninstaller's first
// process, started from {app}, loads uxtheme from there under Wine, as Setup does from its own
// folder, before it hands on to its copy, which makes the calls.
TEST(PluginInno, TheUninstallerLoadsNoDllPlantedBesideTheInstalledCopy) {
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // the test setup's fixed folder
  support::TempDir temp;
  const std::wstring name = UniqueName(L"UNINSTALLED");
  Variables variables({name});
  const std::wstring app = support::SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\InstutilPluginTest";
  struct Remove {
    ~Remove() { support::DeleteTree(app); }
    std::wstring app;
  } remove{app};
  RunInnoScript(temp, L"install", L"/NAME=" + name + L" /PLANTED=1");
  ASSERT_TRUE(support::Exists(app + L"\\instutil.dll"));
  support::PlantedDlls planted(true);
  ASSERT_TRUE(planted.PlantIn(app));
  support::RunThroughWineLoader(app + L"\\unins000.exe", L"/VERYSILENT /SUPPRESSMSGBOXES", planted.environment());
  // The uninstaller's copy of itself goes on after the uninstaller returns, to its own program.
  for (int i = 0; i < 300 && support::Exists(app + L"\\unins000.exe"); ++i) Sleep(100);
  EXPECT_FALSE(support::Exists(app + L"\\instutil.dll"));
  const Results results = ReadResults(temp / L"install.txt.uninstall");
  EXPECT_EQ(results.at("delete").value, "0");
  EXPECT_EQ(LoadedInPluginFolder(results), std::vector<std::string>{"uxtheme.dll.loaded"});
  EXPECT_EQ(planted.TakeLoaded(), (std::vector<std::string>{Narrow(app + L"\\uxtheme.dll"), Narrow(app + L"\\ntmarta.dll")}))
      << "the control found no DLL planted in {app}";
}

// ---- Windows Installer ----

// Where the changing actions keep their records for the rollbacks (release/README.md), in the
// registry of the account the actions run as: under Wine, the installing user's.
const wchar_t kRollbackRecords[] = L"Software\\ORBEX instutil rollback records";

// Every key and value name below a key of HKEY_CURRENT_USER, the key itself as "\"; empty when
// there is no such key.
std::set<std::wstring> KeyTree(const std::wstring& path) {
  std::set<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  names.insert(L"\\");
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    DWORD length = 256;
    if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.insert(std::wstring(L"\\") + name + L"=");
  }
  std::vector<std::wstring> subkeys;
  for (DWORD index = 0;; ++index) {
    DWORD length = 256;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.push_back(name);
  }
  RegCloseKey(key);
  for (const std::wstring& subkey : subkeys) {
    for (const std::wstring& below : KeyTree(path + L"\\" + subkey)) names.insert(L"\\" + subkey + below);
  }
  return names;
}

// What the library's actions may leave in the registry: its records, and anything below the
// vendor's key, which they must neither make nor leave.
std::set<std::wstring> LibraryKeys() {
  std::set<std::wstring> keys;
  for (const std::wstring& name : KeyTree(L"Software\\ORBEX")) keys.insert(L"ORBEX" + name);
  for (const std::wstring& name : KeyTree(kRollbackRecords)) keys.insert(L"records" + name);
  return keys;
}

// Deletes the records' key when the holder goes, for a test whose rollback or commit did not take
// them all (the registry forgets a volatile key only when the session ends).
struct RecordsRemoval {
  ~RecordsRemoval() { RegDeleteTreeW(HKEY_CURRENT_USER, kRollbackRecords); }
};

class PluginMsi : public ::testing::TestWithParam<const wchar_t*> {
 protected:
  std::wstring Package() const { return HelperPath(std::wstring(L"plugin-test-") + GetParam() + L".msi"); }
  // The install's exit code; its log in `log`.
  // Windows Installer runs one installation at a time, and the package installs into a fixed
  // folder: the tests take turns with every other installer test.
  support::FixedPathLock turn_{support::kOutsideOwnFolders};
  const RecordsRemoval records_;
  DWORD Install(const std::wstring& properties, std::string* log) {
    const std::wstring logFile = temp_ / L"install.log";
    DeleteFileW(logFile.c_str());
    DWORD code = support::Run(L"msiexec /i \"" + Package() + L"\" /qn /l*v \"" + logFile + L"\" " + properties).exitCode;
    *log = support::ReadBytes(logFile);
    return code;
  }
  // Wine's msiexec forgets the properties of the install: the uninstall is given them again.
  std::wstring UninstallCommand(const std::wstring& properties) const {
    return L"msiexec /x \"" + Package() + L"\" /qn " + properties;
  }
  support::TempDir temp_;
};

// Runs the uninstall when the holder goes, for a test that stopped before its own.
struct UninstallAtEnd {
  ~UninstallAtEnd() { support::Run(command); }
  std::wstring command;
};

// The lines of the log that an action of the DLL wrote, in order: their text after
// "instutil <name>: ".
std::vector<std::string> LogLines(const std::string& log, const std::string& action) {
  const std::string mark = "instutil " + action + ": ";
  std::vector<std::string> lines;
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at)) {
    at += mark.size();
    lines.push_back(log.substr(at, log.find_first_of("\r\n", at) - at));
  }
  return lines;
}

// The first of them.
std::string LogLine(const std::string& log, const std::string& action) {
  const std::vector<std::string> lines = LogLines(log, action);
  return lines.empty() ? "(none)" : lines.front();
}

TEST_P(PluginMsi, ActionsAnswerChangeAndUndoAsTheLibraryDoes) {
  LanguageFixture language;
  const std::wstring name = UniqueName(L"MSIPLUG");
  Variables variables({name});
  const std::wstring open = temp_ / L"open";
  const std::wstring uninstall = UninstallCommand(L"VARNAME=" + name + L" VARSCOPE=user");
  const UninstallAtEnd leftover{uninstall};
  const std::set<std::wstring> keys = LibraryKeys();
  Victims victims;
  const auto expected = LibraryAnswers(language.tree.root(), L"no such variable");
  std::string log;
  ASSERT_EQ(Install(L"QUERIES=1 INSTUTIL_VALUENAME=" + name + L" INSTUTIL_INSTALLROOT=\"" + language.tree.root() +
                        L"\" INSTUTIL_PATTERN=" + victims.name + L" VARNAME=" + name +
                        L" VARVALUE=installed VARSCOPE=user OPENDIR=\"" + open + L"\" LANGINDEX=1",
                    &log),
            0u);
  const std::map<std::string, std::string> kQueries = {
      {"IsUserAdministrator", "admin"},     {"ResolveLanguageIndex", "index"}, {"GetLanguageSetting", "setting"},
      {"ClassifyWindowsVersion", "version"}, {"IsProcessor64Bit", "processor"}, {"GetServicePackText", "servicepack"}};
  for (const auto& [action, label] : kQueries) {
    SCOPED_TRACE(action);
    EXPECT_EQ(LogLine(log, action), expected.at(label));
  }
  EXPECT_EQ(LogLine(log, "GetLanguageCode"), "fr");  // INSTUTIL_INDEX 2, before LANGINDEX takes its place
  // The Schedule actions ran the user's own changes as the user (the AsUser forms).
  EXPECT_EQ(LogLine(log, "SetEnvironmentVariablePersistentSchedule"),
            "scheduled InstutilSetEnvironmentVariablePersistentAsUserRollback, "
            "InstutilSetEnvironmentVariablePersistentAsUser and InstutilDiscardRollbackRecordsAsUser");
  EXPECT_EQ(LogLine(log, "WriteLanguageSettingSchedule"),
            "scheduled InstutilWriteLanguageSettingAsUserRollback, InstutilWriteLanguageSettingAsUser and "
            "InstutilDiscardRollbackRecordsAsUser");
  EXPECT_EQ(LogLine(log, "BroadcastEnvironmentChange"), "sent");
  EXPECT_EQ(LogLine(log, "TerminateProcessesByName"), "2");
  EXPECT_TRUE(victims.Ended());
  EXPECT_EQ(LogLine(log, "SetEnvironmentVariablePersistent"), "ok");
  EXPECT_EQ(UserValue(name), StringValue(REG_SZ, L"installed"));
  EXPECT_EQ(LogLine(log, "CreateOpenAccessDirectory"), "1");
  EXPECT_TRUE(support::Exists(open));
  EXPECT_EQ(support::ReadBytes(language.appData.languageFile()), "lang=de");
  // The commit action took the records, and nothing of the library's is left.
  EXPECT_EQ(LogLine(log, "DiscardRollbackRecords"), "done");
  EXPECT_EQ(LibraryKeys(), keys);

  const std::wstring uninstallLog = temp_ / L"uninstall.log";
  ASSERT_EQ(support::Run(uninstall + L" /l*v \"" + uninstallLog + L"\"").exitCode, 0u);
  log = support::ReadBytes(uninstallLog);
  EXPECT_EQ(LogLine(log, "DeleteEnvironmentVariableSchedule"),
            "scheduled InstutilDeleteEnvironmentVariableAsUserRollback, InstutilDeleteEnvironmentVariableAsUser and "
            "InstutilDiscardRollbackRecordsAsUser");
  EXPECT_EQ(LogLine(log, "DeleteEnvironmentVariable"), "ok");
  EXPECT_EQ(UserValue(name).type, static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(LibraryKeys(), keys);
}

// A deferred action whose CustomActionData lacks a key fails the install with a log line naming
// it; the rollback puts back the variable's previous value, removes the directory it created
// and restores the user's language file. The failed action's own rollback, given the same data,
// refuses them too, and says so without failing: the rollbacks before it still run.
TEST_P(PluginMsi, AMissingKeyFailsTheInstallAndTheRollbackPutsBackWhatWasThere) {
  OwnAppData appData;
  support::MakeDirectories(appData.languageFile().substr(0, appData.languageFile().rfind(L'\\')));
  support::WriteBytes(appData.languageFile(), "lang=ja");
  const std::wstring name = UniqueName(L"MSIROLLBACK");
  Variables variables({name});
  ASSERT_EQ(SetEnvironmentVariablePersistent(name.c_str(), L"%previous%", REG_EXPAND_SZ, 0), S_OK);
  const Stored previous = UserValue(name);
  const std::wstring open = temp_ / L"open";
  const std::set<std::wstring> keys = LibraryKeys();
  std::string log;
  EXPECT_EQ(Install(L"VARNAME=" + name + L" VARVALUE=installed VARSCOPE=user OPENDIR=\"" + open +
                        L"\" LANGINDEX=2 FAIL=1",
                    &log),
            static_cast<DWORD>(ERROR_INSTALL_FAILURE));
  EXPECT_EQ(LogLines(log, "DeleteEnvironmentVariable"),
            (std::vector<std::string>{"refused: CustomActionData: Scope missing",
                                      "rollback: nothing to undo: the action refused its data (CustomActionData: "
                                      "Scope missing)"}));
  EXPECT_EQ(UserValue(name), previous);
  EXPECT_FALSE(support::Exists(open));
  EXPECT_EQ(support::ReadBytes(appData.languageFile()), "lang=ja");
  EXPECT_NE(log.find("rollback: put back " + Narrow(name)), std::string::npos);
  EXPECT_EQ(LibraryKeys(), keys);
}

// A Schedule action writes each property into the data as it is, the open argument's last: a ";"
// in another would end it there, and the rest would be read as more keys (here the value's), so
// the action refuses it, naming the property, and the install fails before anything changed.
TEST_P(PluginMsi, AScheduleActionRefusesAPropertyThatWouldEndEarlyInItsData) {
  const std::wstring name = UniqueName(L"MSISPLIT");
  Variables variables({name});
  const UninstallAtEnd leftover{UninstallCommand(L"VARNAME=" + name + L" VARSCOPE=user")};
  const std::set<std::wstring> keys = LibraryKeys();
  std::string log;
  EXPECT_EQ(Install(L"VARNAME=" + name + L" VARVALUE=v VARSCOPE=\"user;Value=injected\"", &log),
            static_cast<DWORD>(ERROR_INSTALL_FAILURE));
  EXPECT_EQ(LogLine(log, "SetEnvironmentVariablePersistentSchedule"),
            "refused: INSTUTIL_SCOPE: 'user;Value=injected' holds ';', which would end it in the deferred action's data");
  EXPECT_EQ(LogLine(log, "SetEnvironmentVariablePersistent"), "(none)");
  EXPECT_EQ(UserValue(name).type, static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(LibraryKeys(), keys);
}

// The variable's previous value comes back as it was stored, whatever its type and bytes, in
// either scope: the rollback writes the bytes it recorded, not a string up to its first NUL.
TEST_P(PluginMsi, TheRollbackPutsBackThePreviousValueByteForByte) {
  const std::wstring name = UniqueName(L"MSIBYTES");
  Variables variables({name});
  const BYTE binary[] = {0x01, 0x00, 0xFF, 0x7F, 0x00, 0x42};
  // The Schedule action runs a user-scope change as the user, a machine one as the system account.
  const std::string asUser = "scheduled InstutilSetEnvironmentVariablePersistentAsUserRollback, "
                             "InstutilSetEnvironmentVariablePersistentAsUser and InstutilDiscardRollbackRecordsAsUser";
  const std::string asSystem = "scheduled InstutilSetEnvironmentVariablePersistentRollback, "
                               "InstutilSetEnvironmentVariablePersistent and InstutilDiscardRollbackRecords";
  const struct {
    const char* label;
    const wchar_t* scope;
    HKEY root;
    const wchar_t* subkey;
    Stored previous;
    const std::string& scheduled;
  } kCases[] = {
      {"a list of two strings (10 bytes)", L"user", HKEY_CURRENT_USER, kUserEnvironment,
       Characters(REG_MULTI_SZ, std::wstring(L"a\0b\0\0", 5)), asUser},
      {"a string with a NUL inside", L"machine", HKEY_LOCAL_MACHINE, kMachineEnvironment,
       Characters(REG_SZ, std::wstring(L"before\0after\0", 13)), asSystem},
      {"bytes", L"user", HKEY_CURRENT_USER, kUserEnvironment,
       {REG_BINARY, std::string(reinterpret_cast<const char*>(binary), sizeof(binary))}, asUser},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.label);
    WriteValue(testCase.root, testCase.subkey, name, testCase.previous);
    std::string log;
    EXPECT_EQ(Install(L"VARNAME=" + name + L" VARVALUE=installed VARSCOPE=" + testCase.scope + L" FAIL=1", &log),
              static_cast<DWORD>(ERROR_INSTALL_FAILURE));
    EXPECT_EQ(LogLine(log, "SetEnvironmentVariablePersistentSchedule"), testCase.scheduled);
    EXPECT_EQ(LogLine(log, "SetEnvironmentVariablePersistent"), "ok");  // the value was replaced
    EXPECT_EQ(ReadValue(testCase.root, testCase.subkey, name), testCase.previous);
  }
}

// Two actions with the same data keep a record each: the rollback, from the last action back,
// puts back what each found, and so the value from before the first.
TEST_P(PluginMsi, TwoActionsWithTheSameDataAreEachUndoneFromTheirOwnRecord) {
  const std::wstring name = UniqueName(L"MSITWICE");
  Variables variables({name});
  ASSERT_EQ(SetEnvironmentVariablePersistent(name.c_str(), L"orig", REG_SZ, 0), S_OK);
  std::string log;
  EXPECT_EQ(Install(L"VARNAME=" + name + L" VARVALUE=A VARSCOPE=user TWICE=1 FAIL=1", &log),
            static_cast<DWORD>(ERROR_INSTALL_FAILURE));
  const std::string undone = "rollback: put back " + Narrow(name) + " as it was";
  EXPECT_EQ(LogLines(log, "SetEnvironmentVariablePersistent"), (std::vector<std::string>{"ok", "ok", undone, undone}));
  EXPECT_EQ(UserValue(name), StringValue(REG_SZ, L"orig"));
}

// A rollback action that cannot undo all says so and ends with success: a failing one stops the
// rest of the rollback (Wine's msiexec: "Execution of script 2 halted"), and the earlier actions
// would stay. Here the directory the action made holds another program's file by then.
TEST_P(PluginMsi, ARollbackThatCannotUndoAllLetsTheEarlierActionsBeUndone) {
  const std::wstring name = UniqueName(L"MSIHALT");
  Variables variables({name});
  ASSERT_EQ(SetEnvironmentVariablePersistent(name.c_str(), L"%previous%", REG_EXPAND_SZ, 0), S_OK);
  const Stored previous = UserValue(name);
  const std::wstring open = temp_ / L"open";
  std::string log;
  EXPECT_EQ(Install(L"VARNAME=" + name + L" VARVALUE=installed VARSCOPE=user OPENDIR=\"" + open + L"\" FILLDIR=1 FAIL=1",
                    &log),
            static_cast<DWORD>(ERROR_INSTALL_FAILURE));
  EXPECT_TRUE(support::Exists(open + L"\\kept.txt"));
  EXPECT_EQ(LogLines(log, "CreateOpenAccessDirectory"),
            (std::vector<std::string>{"1", "rollback incomplete: left " + Narrow(open) +
                                               ", which the action made: it is not empty"}));
  EXPECT_EQ(UserValue(name), previous);
}

// The language file's rollback also removes the folders the action made for it, up to APPDATA.
TEST_P(PluginMsi, TheLanguageRollbackRemovesTheFoldersTheActionMade) {
  OwnAppData appData;
  const std::wstring name = UniqueName(L"MSIFOLDERS");
  Variables variables({name});
  std::string log;
  EXPECT_EQ(Install(L"VARNAME=" + name + L" VARVALUE=v VARSCOPE=user LANGINDEX=2 FAIL=1", &log),
            static_cast<DWORD>(ERROR_INSTALL_FAILURE));
  EXPECT_EQ(LogLine(log, "WriteLanguageSetting"), "ok");
  EXPECT_FALSE(support::Exists(appData.path() + L"\\Orbex"));
  EXPECT_TRUE(support::Exists(appData.path()));  // which was there before
}

// A query changes nothing: ResolveLanguageIndex with Write=1 would rewrite the user's language
// file with no rollback to put it back, so the action refuses before it writes.
TEST_P(PluginMsi, ResolveLanguageIndexRefusesToWriteTheLanguageFile) {
  OwnAppData appData;
  support::MakeDirectories(appData.languageFile().substr(0, appData.languageFile().rfind(L'\\')));
  support::WriteBytes(appData.languageFile(), "lang=xx");
  std::string log;
  EXPECT_EQ(Install(L"QUERIES=1 INSTUTIL_WRITE=1 INSTUTIL_VALUENAME=none INSTUTIL_INSTALLROOT=\"" + temp_.path() + L"\"",
                    &log),
            static_cast<DWORD>(ERROR_INSTALL_FAILURE));
  EXPECT_EQ(LogLine(log, "ResolveLanguageIndex"),
            "refused: Write=1 rewrites the user's language file, which a query cannot undo");
  EXPECT_EQ(support::ReadBytes(appData.languageFile()), "lang=xx");
  // The library's own call with the flag does rewrite this file.
  ResolveLanguageIndex(true, temp_.path().c_str());
  EXPECT_NE(support::ReadBytes(appData.languageFile()), "lang=xx");
}

// A value may hold any text: ";" and "=" (an install folder "C:\A;B=C\", a connection string),
// and 20,000 characters (an environment value may have 32,767), its action's record too; also in
// the data's order of earlier releases, the value before the type and scope. A directory's path
// is the whole of its action's data.
TEST_P(PluginMsi, ActionDataCarryAnyValueWhole) {
  const std::wstring name = UniqueName(L"MSIVALUE");
  Variables variables({name});
  const std::wstring open = temp_ / L"A;B=C";
  const struct {
    const char* label;
    std::wstring value;
    std::wstring options;
  } kCases[] = {
      {"a folder with ';' and '='", L"C:\\A;B=C\\", L" OPENDIR=\"" + open + L"\""},
      {"a connection string", L"Server=s;Database=d", L""},
      {"a connection string, in the earlier order", L"Server=s;Database=d", L" OLDORDER=1"},
      {"20,000 characters", std::wstring(20000, L'v'), L""},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.label);
    const std::wstring properties = L"VARNAME=" + name + L" VARSCOPE=user";
    const UninstallAtEnd leftover{UninstallCommand(properties)};
    std::string log;
    ASSERT_EQ(Install(properties + L" VARVALUE=" + testCase.value + testCase.options, &log), 0u)
        << LogLine(log, "SetEnvironmentVariablePersistent");
    EXPECT_EQ(UserValue(name), StringValue(REG_SZ, testCase.value));
  }
  EXPECT_TRUE(support::Exists(open));
}

// The install adds the entry to the machine's list, keeping its type and other entries, and the
// reads log what the library reads (a missing value leaves the result unset and sets the missing
// flag: the read after it names the value "after" followed by both); the uninstall takes out that entry only, so
// the list is as it was, and deletes the user's variable that still holds the value.
TEST_P(PluginMsi, ActionsEditListsReadValuesAndDeleteOnlyWhatTheInstallSet) {
  const std::wstring name = UniqueName(L"MSILIST");
  Variables variables({name, name + L"_IF"});
  const support::ValuesInBothViews values(UniqueName(L"MSIVIEWS"));
  const Stored before = StringValue(REG_EXPAND_SZ, support::kPathLikeList);
  WriteValue(HKEY_LOCAL_MACHINE, kMachineEnvironment, name, before);
  WriteValue(HKEY_CURRENT_USER, kUserEnvironment, name + L"_IF", StringValue(REG_SZ, L"installed"));
  const std::wstring properties = L"LISTNAME=" + name + L" LISTENTRY=C:\\New\\ IFNAME=" + name + L"_IF IFVALUE=installed";
  const UninstallAtEnd leftover{UninstallCommand(properties)};
  std::string log;
  ASSERT_EQ(Install(properties + L" REGKEY=" + values.subkey.substr(9), &log), 0u);
  EXPECT_EQ(LogLine(log, "AddToEnvironmentList"), "added");
  EXPECT_EQ(MachineValue(name), StringValue(REG_EXPAND_SZ, std::wstring(support::kPathLikeList) + L";C:\\New\\"));
  const int ownView = std::wstring(GetParam()) == L"x86" ? 32 : 64;
  wchar_t expanded[MAX_PATH] = L"";
  ExpandEnvironmentStringsW(L"%SystemRoot%\\tool", expanded, MAX_PATH);
  EXPECT_EQ(LogLines(log, "ReadRegistryValue"),
            (std::vector<std::string>{LibraryRead(values, L"text", 32, false), LibraryRead(values, L"text", 64, false),
                                      LibraryRead(values, L"empty", ownView, false),
                                      LibraryRead(values, L"dword", 32, false), Narrow(expanded),
                                      "failed: ValueName: 'binary' is REG_BINARY, neither text nor a number",
                                      "missing: INSTUTIL_RESULT left unset", "unset, missing"}));
  ASSERT_EQ(support::Run(UninstallCommand(properties)).exitCode, 0u);
  EXPECT_EQ(MachineValue(name), before);
  EXPECT_EQ(UserValue(name + L"_IF").type, static_cast<DWORD>(REG_NONE));
}

// A failed install puts the list back byte for byte, as it was stored: here with characters
// after its terminator, which the edit's rewrite of the value leaves out.
TEST_P(PluginMsi, AFailedInstallPutsTheListBackExactly) {
  const std::wstring name = UniqueName(L"MSILISTBACK");
  Variables variables({name, name + L"_VAR"});
  const Stored before =
      Characters(REG_EXPAND_SZ, std::wstring(support::kPathLikeList) + L'\0' + L"left behind" + L'\0');
  WriteValue(HKEY_LOCAL_MACHINE, kMachineEnvironment, name, before);
  std::string log;
  EXPECT_EQ(Install(L"LISTNAME=" + name + L" LISTENTRY=%ProgramFiles%\\Tool VARNAME=" + name +
                        L"_VAR VARVALUE=v VARSCOPE=user FAIL=1",
                    &log),
            static_cast<DWORD>(ERROR_INSTALL_FAILURE));
  EXPECT_EQ(LogLines(log, "AddToEnvironmentList"),
            (std::vector<std::string>{"added", "rollback: put back " + Narrow(name) + " as it was"}));
  EXPECT_EQ(MachineValue(name), before);
}

// Without the commit action the records stay, in a volatile key, which the registry forgets when
// the account's session ends: the key refuses a lasting subkey, as a volatile key does, and takes
// a volatile one. The vendor's key stays as it was.
TEST_P(PluginMsi, WithoutTheCommitActionTheRecordsLastOnlyTheSession) {
  const std::wstring name = UniqueName(L"MSINOCOMMIT");
  Variables variables({name});
  const std::set<std::wstring> vendorKeys = KeyTree(L"Software\\ORBEX");
  const std::wstring properties = L"VARNAME=" + name + L" VARSCOPE=user";
  const UninstallAtEnd leftover{UninstallCommand(properties)};
  std::string log;
  ASSERT_EQ(Install(properties + L" VARVALUE=v NOCOMMIT=1", &log), 0u);
  EXPECT_EQ(LogLine(log, "DiscardRollbackRecords"), "(none)");
  EXPECT_NE(KeyTree(kRollbackRecords), std::set<std::wstring>{});
  for (const DWORD option : {REG_OPTION_NON_VOLATILE, REG_OPTION_VOLATILE}) {
    SCOPED_TRACE(option == REG_OPTION_VOLATILE ? "volatile" : "lasting");
    HKEY probe = nullptr;
    const std::wstring path = std::wstring(kRollbackRecords) + L"\\probe";
    const LSTATUS created =
        RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, option, KEY_READ, nullptr, &probe, nullptr);
    if (created == ERROR_SUCCESS) {
      RegCloseKey(probe);
      RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
    }
    EXPECT_EQ(created, option == REG_OPTION_VOLATILE ? ERROR_SUCCESS : ERROR_CHILD_MUST_BE_VOLATILE);
  }
  EXPECT_EQ(KeyTree(L"Software\\ORBEX"), vendorKeys);
}

// An APPDATA longer than MAX_PATH: the library writes the user's language file there all the
// same, so the rollback must have captured that file, and puts it back.
TEST_P(PluginMsi, TheRollbackPutsBackTheLanguageFileUnderAnAppDataLongerThanMaxPath) {
  OwnAppData appData(std::wstring(230, L'a'));
  ASSERT_GT(appData.path().size(), static_cast<size_t>(MAX_PATH));
  support::MakeDirectories(appData.languageFile().substr(0, appData.languageFile().rfind(L'\\')));
  support::WriteBytes(appData.languageFile(), "lang=ja");
  const std::wstring name = UniqueName(L"MSILONGAPPDATA");
  Variables variables({name});
  std::string log;
  EXPECT_EQ(Install(L"VARNAME=" + name + L" VARVALUE=installed VARSCOPE=user LANGINDEX=2 FAIL=1", &log),
            static_cast<DWORD>(ERROR_INSTALL_FAILURE));
  // The action's own line comes first, its rollback's last.
  const size_t rollback = log.rfind("instutil WriteLanguageSetting: ");
  ASSERT_NE(rollback, std::string::npos);
  const std::string line = LogLine(log.substr(rollback), "WriteLanguageSetting");
  EXPECT_EQ(line.rfind("rollback: put back " + Narrow(appData.languageFile()) + " as it was;", 0), 0u) << line;
  EXPECT_EQ(support::ReadBytes(appData.languageFile()), "lang=ja");
}

// Each refused argument fails its action with a line naming it (the package passes over those
// failures, so that one install shows them all): ".exe" and "e" name no program, the installer's
// host and a service of Windows are refused, and the control, the victims' name as an author
// writes it, ends them; values of other types are refused and a long one is read whole; relative
// install roots and directories and names holding "=" are refused, changing nothing.
TEST_P(PluginMsi, RefusedArgumentsFailTheirActionsAndChangeNothing) {
  const std::wstring name = UniqueName(L"MSIHOSTILE");
  const ValuesOfEveryKind values(name);
  Victims victims;
  const int services = support::ProcessesNamed(L"services.exe");
  ASSERT_GT(services, 0);
  const UninstallAtEnd leftover{L"msiexec /x \"" + Package() + L"\" /qn"};
  const std::set<std::wstring> libraryKeys = LibraryKeys();
  std::string log;
  ASSERT_EQ(Install(L"HOSTILE=1 HOSTILE_KEY=" + name + L" VICTIM=" + AsAuthorsWriteIt(victims.name), &log), 0u);

  const std::vector<std::string> ended = LogLines(log, "TerminateProcessesByName");
  ASSERT_EQ(ended.size(), 5u) << log;
  EXPECT_EQ(ended[0], "0");  // .exe
  EXPECT_EQ(ended[1], "0");  // e
  EXPECT_EQ(ended[2].rfind("failed: Pattern: 'msiexec' names msiexec.exe (process ", 0), 0u) << ended[2];
  EXPECT_EQ(ended[3].rfind("failed: Pattern: 'services.exe' names services.exe (process ", 0), 0u) << ended[3];
  EXPECT_EQ(ended[4], "2");
  EXPECT_TRUE(victims.Ended());
  EXPECT_EQ(support::ProcessesNamed(L"services.exe"), services);

  const std::vector<std::string> read = LogLines(log, "ReadRegistryString");
  ASSERT_EQ(read.size(), 5u) << log;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kNonStringValues[i].label);
    EXPECT_EQ(read[i], "failed: ValueName: '" + std::string(kNonStringValues[i].label) + "' is " +
                           kNonStringValues[i].type + ", not a string");
  }
  EXPECT_EQ(read[3], Narrow(values.longText));
  EXPECT_EQ(read[4], "");  // missing

  const std::string relativeRoot = "failed: InstallRoot: 'languages' is not a full path";
  EXPECT_EQ(LogLine(log, "GetLanguageSetting").rfind(relativeRoot, 0), 0u) << LogLine(log, "GetLanguageSetting");
  EXPECT_EQ(LogLine(log, "ResolveLanguageIndex").rfind(relativeRoot, 0), 0u) << LogLine(log, "ResolveLanguageIndex");
  EXPECT_EQ(LogLine(log, "CreateOpenAccessDirectory").rfind("failed: Path: 'instutil-relative' is not a full path", 0), 0u)
      << LogLine(log, "CreateOpenAccessDirectory");
  EXPECT_FALSE(support::Exists(support::SpecialFolder(CSIDL_SYSTEM) + L"\\instutil-relative"));
  EXPECT_FALSE(support::Exists(RelativeDirectory()));
  EXPECT_EQ(LogLines(log, "SetEnvironmentVariablePersistent"),
            (std::vector<std::string>{"failed: Name: 'ADV=B' holds '=', which ends a variable's name",
                                      "failed: Name: '=' holds '=', which ends a variable's name"}));
  EXPECT_EQ(LogLine(log, "DeleteEnvironmentVariable"), "failed: Name: 'ADV=B' holds '=', which ends a variable's name");
  EXPECT_EQ(UserValue(L"ADV=B").type, static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(LibraryKeys(), libraryKeys);
}

// A deferred action naming the installer's host fails the install, ending nothing: the variable
// set before it is put back and the product is not installed.
TEST_P(PluginMsi, APatternNamingTheInstallerFailsTheInstallAndTheRollbackPutsBackWhatWasThere) {
  const std::wstring name = UniqueName(L"MSIKILL");
  Variables variables({name});
  const UninstallAtEnd leftover{L"msiexec /x \"" + Package() + L"\" /qn"};
  const std::set<std::wstring> libraryKeys = LibraryKeys();
  std::string log;
  EXPECT_EQ(Install(L"VARNAME=" + name + L" VARVALUE=installed VARSCOPE=user KILLPATTERN=msiexec.exe", &log),
            static_cast<DWORD>(ERROR_INSTALL_FAILURE));
  EXPECT_EQ(LogLine(log, "TerminateProcessesByName").rfind("failed: Pattern: 'msiexec.exe' names msiexec.exe (process ", 0), 0u)
      << LogLine(log, "TerminateProcessesByName");
  EXPECT_EQ(LogLine(log, "SetEnvironmentVariablePersistent"), "ok");  // the control: it was set
  EXPECT_EQ(UserValue(name).type, static_cast<DWORD>(REG_NONE));
  EXPECT_NE(log.find("rollback: put back " + Narrow(name)), std::string::npos);
  EXPECT_TRUE(support::InstalledProgramsEntries(HKEY_LOCAL_MACHINE, L"instutil plug-in test").empty());
  EXPECT_EQ(LibraryKeys(), libraryKeys);
}

// The immediate actions count the program's processes, close the one that closes, end the one
// that stays at the limit, and count none left, as the library's own calls do; the installer's
// own name fails its action (passed over here), naming msiexec.
TEST_P(PluginMsi, ClosesTheProgramEndsWhatStaysAndCountsAsTheLibraryDoes) {
  ClosingProbes probes;
  const UninstallAtEnd leftover{L"msiexec /x \"" + Package() + L"\" /qn"};
  std::string log;
  ASSERT_EQ(Install(L"CLOSENAME=" + AsAuthorsWriteIt(probes.name) + L" CLOSETIMEOUT=" + std::to_wstring(kClosingLimit),
                    &log),
            0u);
  const std::vector<std::string> counted = LogLines(log, "CountProcessesByName");
  const std::vector<std::string> closed = LogLines(log, "CloseProcessesByName");
  ASSERT_EQ(counted.size(), 2u) << log;
  ASSERT_EQ(closed.size(), 2u) << log;
  EXPECT_EQ(counted[0] + " " + closed[0], LibraryClosing());
  EXPECT_EQ(closed[0], "closed=1 ended=1 failed=0");
  EXPECT_EQ(counted[1], "0");
  EXPECT_EQ(closed[1].rfind("failed: ImageName: 'msiexec' names msiexec.exe (process ", 0), 0u) << closed[1];
  EXPECT_TRUE(probes.BothAskedToClose()) << probes.closes.Received() << probes.ignores.Received();
  EXPECT_TRUE(probes.Ended());
  EXPECT_EQ(support::Run(L"msiexec /x \"" + Package() + L"\" /qn").exitCode, 0u);
}

// The package copied into a folder of its own with the DLLs that Windows loads on demand beside
// it, installed and removed from there through msiexec: the custom actions, which the
// custom-action host of the package's width runs from the copy of the DLL that msiexec writes
// to a temporary file, load none of them. Nothing of msiexec searches the package's folder
// under Wine; the control, a program of the same width that loads DLLs on demand, run from that
// folder, shows that the copies are found where a search does look.
TEST_P(PluginMsi, LoadsNoDllPlantedBesideThePackage) {
  const bool x86 = std::wstring(GetParam()) == L"x86";
  const std::wstring name = UniqueName(L"MSIPLANTED");
  Variables variables({name});
  const std::wstring package = temp_ / L"package.msi";
  ASSERT_TRUE(CopyFileW(Package().c_str(), package.c_str(), FALSE));
  support::PlantedDlls planted(x86);
  ASSERT_TRUE(planted.PlantIn(temp_.path()));
  const std::wstring control = temp_ / L"control.exe";
  ASSERT_TRUE(CopyFileW(HelperPath(x86 ? L"unrestricted_shortcut32.exe" : L"unrestricted_shortcut.exe").c_str(),
                        control.c_str(), FALSE));
  support::RunThroughWineLoader(control, L"'" + (temp_ / L"control.lnk") + L"'", planted.environment());
  ASSERT_FALSE(planted.TakeLoaded().empty()) << "the control loaded no planted DLL";

  const std::wstring msiexec = support::SpecialFolder(CSIDL_SYSTEM) + L"\\msiexec.exe";
  const std::wstring uninstall = L"/x '" + package + L"' /qn VARNAME=" + name + L" VARSCOPE=user";
  const UninstallAtEnd leftover{L"msiexec /x \"" + package + L"\" /qn VARNAME=" + name + L" VARSCOPE=user"};
  const std::wstring logFile = temp_ / L"install.log";
  EXPECT_EQ(support::RunThroughWineLoader(msiexec,
                                          L"/i '" + package + L"' /qn /l*v '" + logFile + L"' QUERIES=1 INSTUTIL_VALUENAME=" +
                                              name + L" 'INSTUTIL_INSTALLROOT=" + temp_.path() + L"' INSTUTIL_PATTERN=" +
                                              name + L" VARNAME=" + name + L" VARVALUE=v VARSCOPE=user 'OPENDIR=" +
                                              (temp_ / L"open") + L"'",
                                          planted.environment()),
            0u);
  const std::string log = support::ReadBytes(logFile);
  for (const char* action : {"IsUserAdministrator", "GetServicePackText", "TerminateProcessesByName",
                             "SetEnvironmentVariablePersistent", "CreateOpenAccessDirectory"}) {
    EXPECT_NE(LogLine(log, action), "(none)") << action;
  }
  for (const std::string& loaded : planted.TakeLoaded()) ADD_FAILURE() << "loaded: " << loaded;
  EXPECT_EQ(support::RunThroughWineLoader(msiexec, uninstall, planted.environment()), 0u);
  EXPECT_EQ(UserValue(name).type, static_cast<DWORD>(REG_NONE));
  for (const std::string& loaded : planted.TakeLoaded()) ADD_FAILURE() << "loaded by the uninstall: " << loaded;
}

// RunProgram, immediate and deferred, writes each of the program's lines into the log as it comes
// and then its exit code; a missing program, a program still running at its limit and a limit
// that is no number fail their actions, naming why.
TEST_P(PluginMsi, RunProgramLogsTheProgramsLinesAndItsExitCode) {
  const DecisionPrograms programs(std::wstring(GetParam()) == L"x86");
  const UninstallAtEnd leftover{UninstallCommand(L"")};
  std::string log;
  ASSERT_EQ(Install(L"INSTUTIL_PATH=\"" + programs.exit7() + L"\" PROGRAM=\"" + programs.exit7() + L"\" HANG=\"" +
                        programs.hang() + L"\"",
                    &log),
            0u);
  std::vector<std::string> expected = programs.ExitLines();
  expected.push_back("7");
  const std::vector<std::string> once = expected;
  expected.insert(expected.end(), once.begin(), once.end());
  expected.push_back("failed: Path: '" + Narrow(programs.exit7()) + ".missing.exe' does not exist");
  for (const std::string& line : programs.HangLines()) expected.push_back(line);
  expected.push_back("failed: '" + Narrow(programs.hang()) + "' did not end within 1500 ms and was ended");
  expected.push_back("refused: CustomActionData: Timeout: 'soon' is not 1 to 86400000 milliseconds");
  EXPECT_EQ(LogLines(log, "RunProgram"), expected);
  EXPECT_TRUE(programs.HangEnded());
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginMsi, ::testing::Values(L"x86", L"x64"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) { return Narrow(info.param); });

// ---- The binaries ----

struct Binary {
  const char* name;       // the test's name for it
  const wchar_t* build;   // win32 or win64
  const wchar_t* path;    // below the build's bin folder
  const char* objdump;    // the architecture's objdump
  std::vector<std::string> exports;
};

// The operations' names, as the table has them: the NSIS plug-in's commands and the Inno Setup
// DLL's functions.
std::vector<std::string> OperationNames() {
  std::vector<std::string> names;
  for (const instutil_plugins::Operation& operation : instutil_plugins::Operations()) names.push_back(operation.name);
  std::sort(names.begin(), names.end());
  return names;
}

// The custom actions' entries: one per operation, a rollback and a scheduling entry for each that
// changes the machine, the commit action and the broadcast.
std::vector<std::string> MsiEntries() {
  std::vector<std::string> entries = OperationNames();
  for (const instutil_plugins::Operation& operation : instutil_plugins::Operations()) {
    if (!operation.changesMachine) continue;
    entries.push_back(std::string(operation.name) + "Rollback");
    entries.push_back(std::string(operation.name) + "Schedule");
  }
  entries.push_back("DiscardRollbackRecords");
  entries.push_back("BroadcastEnvironmentChange");
  std::sort(entries.begin(), entries.end());
  return entries;
}

class PluginBinary : public ::testing::TestWithParam<Binary> {};

// A path on the prefix's drive C: or on Z: (the Linux root), as a Linux shell word.
std::wstring LinuxWord(const std::wstring& windowsPath) {
  if (_wcsnicmp(windowsPath.c_str(), L"Z:\\", 3) != 0) return support::LinuxPathWord(windowsPath);
  std::wstring linux = windowsPath.substr(2);
  for (wchar_t& c : linux) {
    if (c == L'\\') c = L'/';
  }
  return L"\"" + linux + L"\"";
}

// The export names that objdump -p lists for a PE file, which Windows Installer and Inno Setup
// look entries up by (Wine's msiexec takes a missing entry for a success).
std::vector<std::string> ExportNames(const Binary& binary, const support::TempDir& temp) {
  const std::wstring out = temp / L"dump.txt";
  const std::wstring command = Widen(binary.objdump) + L" -p " +
                               LinuxWord(support::BuildProgram(binary.build, binary.path)) + L" > " + LinuxWord(out);
  EXPECT_EQ(support::RunLinuxCommand(command), 0u);
  const std::string text = support::ReadBytes(out);
  std::vector<std::string> exports;
  size_t table = text.find("[Ordinal/Name Pointer] Table");
  for (size_t at = text.find('\n', table); table != std::string::npos && at != std::string::npos;) {
    size_t end = text.find('\n', at + 1);
    std::string line = text.substr(at + 1, end - at - 1);
    size_t bracket = line.find("] ");
    if (bracket == std::string::npos) break;
    exports.push_back(line.substr(bracket + 2));
    at = end;
  }
  return exports;
}

// The plug-in test's per-machine package as Windows Installer reads its CustomAction table: the
// changes of the user's own run impersonated (no 0x800), as the user, in the script (0x400), the
// rollbacks (0x100) and the commit (0x200) with the types the build's msibuild step set; the
// system account's forms are not impersonated; the Schedule actions and the broadcast run at once.
TEST_P(PluginMsi, ThePerMachinePackageRunsTheUsersOwnChangesAsTheUser) {
  const std::wstring out = temp_ / L"CustomAction.idt";
  ASSERT_EQ(support::RunLinuxCommand(L"msiinfo export " + LinuxWord(Package()) + L" CustomAction > " + LinuxWord(out)),
            0u);
  std::map<std::string, unsigned long> types;
  const std::string table = support::ReadBytes(out);
  for (size_t at = 0; at < table.size();) {
    const size_t end = std::min(table.find('\n', at), table.size());
    const std::string row = table.substr(at, end - at);
    const size_t tab = row.find('\t');
    if (tab != std::string::npos) types[row.substr(0, tab)] = strtoul(row.c_str() + tab + 1, nullptr, 10);
    at = end + 1;
  }
  const struct {
    const char* action;
    unsigned long type;
  } kActions[] = {
      {"InstutilSetEnvironmentVariablePersistentAsUser", 1025},
      {"InstutilSetEnvironmentVariablePersistentAsUserRollback", 1281},
      {"InstutilDeleteEnvironmentVariableAsUser", 1025},
      {"InstutilDeleteEnvironmentVariableAsUserRollback", 1281},
      {"InstutilWriteLanguageSettingAsUser", 1025},
      {"InstutilWriteLanguageSettingAsUserRollback", 1281},
      {"InstutilDiscardRollbackRecordsAsUser", 1537},
      {"SetEnvironmentAgainAsUser", 1025},
      {"SetEnvironmentAgainAsUserRollback", 1281},
      {"InstutilSetEnvironmentVariablePersistent", 3073},
      {"InstutilSetEnvironmentVariablePersistentRollback", 3329},
      {"InstutilCreateOpenAccessDirectory", 3073},
      {"InstutilDiscardRollbackRecords", 3585},
  };
  for (const auto& expected : kActions) {
    SCOPED_TRACE(expected.action);
    ASSERT_EQ(types.count(expected.action), 1u);
    EXPECT_EQ(types.at(expected.action), expected.type);
  }
  for (const char* immediate : {"InstutilSetEnvironmentVariablePersistentSchedule", "InstutilDeleteEnvironmentVariableSchedule",
                                "InstutilWriteLanguageSettingSchedule", "InstutilBroadcastEnvironmentChange"}) {
    SCOPED_TRACE(immediate);
    EXPECT_EQ(types.at(immediate) & 0x400u, 0u);
  }
}

// Each DLL exports exactly its tool's entries, carries the programs' mitigations and imports
// (KnownDLLs only, none delay-loaded, so that none can come from a planted copy beside the
// installer or the plug-in), and has a version block.
TEST_P(PluginBinary, ExportsItsToolsEntriesOnlyAndImportsOnlyKnownDlls) {
  const Binary& binary = GetParam();
  support::TempDir temp;
  EXPECT_EQ(ExportNames(binary, temp), binary.exports);
  const std::wstring path = support::BuildProgram(binary.build, binary.path);
  support::ExpectHardenedImage(path, std::wstring(binary.build) == L"win64", false);
  DWORD ignored = 0;
  EXPECT_GT(GetFileVersionInfoSizeW(path.c_str(), &ignored), 0u) << "no version block";
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, PluginBinary,
    ::testing::Values(Binary{"nsis_x86", L"win32", L"plugins\\nsis\\x86-unicode\\instutil.dll", "i686-w64-mingw32-objdump", OperationNames()},
                      Binary{"nsis_amd64", L"win64", L"plugins\\nsis\\amd64-unicode\\instutil.dll", "x86_64-w64-mingw32-objdump", OperationNames()},
                      Binary{"inno_x86", L"win32", L"plugins\\inno\\instutil.dll", "i686-w64-mingw32-objdump", OperationNames()},
                      Binary{"msi_x86", L"win32", L"plugins\\msi\\instutil_msi.dll", "i686-w64-mingw32-objdump", MsiEntries()},
                      Binary{"msi_x64", L"win64", L"plugins\\msi\\instutil_msi.dll", "x86_64-w64-mingw32-objdump", MsiEntries()}),
    [](const ::testing::TestParamInfo<Binary>& info) { return std::string(info.param.name); });

// ---- Which account a change may run as ----

// A well-known account's SID, in a buffer of its own.
std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = SECURITY_MAX_SID_SIZE;
  EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid.data(), &size));
  return sid;
}

// A change of the account's own (a user-scope variable, the language file) is refused as
// LocalSystem on behalf of another installing user, which is what Windows Installer makes of an
// action not impersonated in an elevated install; Wine runs every action as the user, so only
// the check itself shows it.
TEST(PluginTable, ChangesOfTheAccountsOwnAreRefusedAsTheSystemAccountForAnotherUser) {
  using instutil_plugins::OperationId;
  const std::vector<BYTE> system = WellKnownSid(WinLocalSystemSid);
  const std::vector<BYTE> service = WellKnownSid(WinLocalServiceSid);
  const std::wstring user = L"S-1-5-21-1004336348-1177238915-682003330-1001";
  const struct {
    const char* name;
    OperationId operation;
    instutil_plugins::Arguments arguments;
    const std::vector<BYTE>& account;
    std::wstring installingUser;
    bool refused;
  } kCases[] = {
      {"user variable as the system", OperationId::SetEnvironmentVariablePersistent, {L"N", L"v", L"REG_SZ", L"user"}, system, user, true},
      {"user variable, installer unknown", OperationId::SetEnvironmentVariablePersistent, {L"N", L"v", L"REG_SZ", L"user"}, system, L"", true},
      {"user variable for the system itself", OperationId::SetEnvironmentVariablePersistent, {L"N", L"v", L"REG_SZ", L"user"}, system, L"S-1-5-18", false},
      {"user variable as another account", OperationId::SetEnvironmentVariablePersistent, {L"N", L"v", L"REG_SZ", L"user"}, service, user, false},
      {"machine variable as the system", OperationId::SetEnvironmentVariablePersistent, {L"N", L"v", L"REG_SZ", L"machine"}, system, user, false},
      {"user deletion as the system", OperationId::DeleteEnvironmentVariable, {L"N", L"user"}, system, user, true},
      {"machine deletion as the system", OperationId::DeleteEnvironmentVariable, {L"N", L"machine"}, system, user, false},
      {"language file as the system", OperationId::WriteLanguageSetting, {L"1"}, system, user, true},
      {"open directory as the system", OperationId::CreateOpenAccessDirectory, {L"C:\\x"}, system, user, false},
      {"query as the system", OperationId::IsUserAdministrator, {}, system, user, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const wchar_t* why = instutil_plugins::ChangesTheSystemAccountsInstead(
        instutil_plugins::OperationOf(c.operation), c.arguments, const_cast<BYTE*>(c.account.data()), c.installingUser);
    EXPECT_EQ(why != nullptr, c.refused) << (why != nullptr ? Narrow(why) : "");
  }
}

// ---- The declaration files against the table ----

// A declaration file of the sources, as its lines.
std::vector<std::string> SourceLines(const std::wstring& relative) {
  const std::string text = support::ReadBytes(support::WindowsPathOfLinux(Widen(INSTUTIL_SOURCE_DIR) + L"/" + relative));
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The word that follows `mark` in the line (letters, digits and "_"), or "" where there is none.
std::string WordAfter(const std::string& line, const std::string& mark) {
  const size_t at = line.find(mark);
  if (at == std::string::npos) return "";
  size_t end = at + mark.size();
  while (end < line.size() && (isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
  return line.substr(at + mark.size(), end - at - mark.size());
}

std::string Upper(const std::wstring& text) {
  std::string upper = Narrow(text);
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return upper;
}

// Every word of the line that begins with the prefix, prefix included, in order.
std::vector<std::string> WordsWith(const std::string& line, const std::string& prefix) {
  std::vector<std::string> words;
  for (size_t at = line.find(prefix); at != std::string::npos; at = line.find(prefix, at + prefix.size())) {
    words.push_back(prefix + WordAfter(line.substr(at), prefix));
  }
  return words;
}

// The keys of a data comment "<!-- Key=...;Key=... -->", in order.
std::vector<std::string> DataKeys(const std::string& comment) {
  const size_t from = comment.find("<!-- ") + 5;
  const std::string text = comment.substr(from, comment.find(" -->") - from);
  std::vector<std::string> keys;
  for (size_t at = 0; at < text.size();) {
    const size_t next = std::min(text.find(';', at), text.size());
    keys.push_back(text.substr(at, text.find('=', at) - at));
    at = next + 1;
  }
  return keys;
}

// The NSIS include, the Inno Setup include and the Windows Installer include name every operation
// of the plug-ins' table and nothing else, with the table's arguments: a macro per operation that
// calls its command; a setup-time and an uninstall-time function per operation; a custom action
// per operation, immediate for a query (its comment naming the INSTUTIL_ properties) and deferred
// with its rollback for a change (its comment naming the data's keys, the one that takes the
// rest of the data last), with its immediate scheduling entry (naming the properties) and, for a
// change of the account's own, impersonated AsUser forms; the commit action and the broadcast.
TEST(PluginTable, DeclarationFilesNameItsOperationsAndOnlyThose) {
  std::map<std::string, const instutil_plugins::Operation*> table;
  for (const instutil_plugins::Operation& operation : instutil_plugins::Operations()) table[operation.name] = &operation;
  const auto arguments = [&](const std::string& name, const std::string& prefix) {
    std::vector<std::string> upper;
    for (const wchar_t* argument : table.at(name)->arguments) upper.push_back(prefix + Upper(argument));
    return upper;
  };

  std::set<std::string> macros, commands;
  for (const std::string& line : SourceLines(L"plugins/nsis/instutil.nsh")) {
    const std::string command = WordAfter(line, "instutil::");
    if (!command.empty() && line.find("; ") != 0) commands.insert(command);
    const std::string macro = WordAfter(line, "!macro instutil_");
    if (macro.empty()) continue;
    SCOPED_TRACE(macro);
    macros.insert(macro);
    std::vector<std::string> expected = table.count(macro) != 0 ? arguments(macro, "") : std::vector<std::string>{};
    expected.push_back("RESULT");
    std::vector<std::string> parameters;
    std::istringstream words(line.substr(line.find(macro) + macro.size()));
    for (std::string word; words >> word;) parameters.push_back(word);
    EXPECT_EQ(parameters, expected);
  }
  std::set<std::string> names;
  for (const auto& entry : table) names.insert(entry.first);
  EXPECT_EQ(macros, names) << "the .nsh's macros";
  EXPECT_EQ(commands, names) << "the .nsh's commands";

  std::set<std::string> setupFunctions, uninstallFunctions;
  for (const std::string& line : SourceLines(L"plugins/inno/instutil.iss")) {
    const std::string function = WordAfter(line, "external '");
    if (line.find("@files:") != std::string::npos) setupFunctions.insert(function);
    if (line.find("@{app}") != std::string::npos) uninstallFunctions.insert(function);
  }
  EXPECT_EQ(setupFunctions, names) << "the .iss's setup-time functions";
  EXPECT_EQ(uninstallFunctions, names) << "the .iss's uninstall-time functions";

  std::map<std::string, std::set<std::string>> modes;  // each DllEntry's Execute values
  std::set<std::string> asUser;                         // the operations with AsUser forms
  std::string comment;
  for (const std::string& line : SourceLines(L"plugins/msi/instutil.wxi")) {
    if (line.find("<!--") != std::string::npos && line.find("-->") != std::string::npos) comment = line;
    const std::string entry = WordAfter(line, "DllEntry=\"");
    if (entry.empty()) continue;
    SCOPED_TRACE(entry);
    const std::string mode = WordAfter(line, "Execute=\"");
    modes[entry].insert(mode);
    const std::string id = WordAfter(line, "Id=\"Instutil");
    if (id == entry + "AsUser" && table.count(entry) != 0) {
      asUser.insert(entry);
      EXPECT_NE(line.find("Impersonate=\"yes\""), std::string::npos);
    }
    // A scheduling entry reads the properties of its operation's immediate form.
    const std::string scheduled = entry.size() > 8 && entry.compare(entry.size() - 8, 8, "Schedule") == 0
                                      ? entry.substr(0, entry.size() - 8)
                                      : entry;
    if (table.count(scheduled) == 0 || mode == "rollback" || id == entry + "AsUser") continue;
    const instutil_plugins::Operation& operation = *table.at(scheduled);
    if (mode == "immediate") {
      EXPECT_EQ(WordsWith(comment, "INSTUTIL_"), arguments(scheduled, "INSTUTIL_"));
    } else {
      std::vector<std::string> keys = DataKeys(comment);
      ASSERT_FALSE(keys.empty());
      EXPECT_EQ(keys.back(), Narrow(operation.arguments[operation.openArgument])) << "the key that takes the rest";
      std::sort(keys.begin(), keys.end());
      std::vector<std::string> expected;
      for (const wchar_t* argument : operation.arguments) expected.push_back(Narrow(argument));
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(keys, expected);
    }
  }
  std::map<std::string, std::set<std::string>> expected = {{"DiscardRollbackRecords", {"commit"}},
                                                           {"BroadcastEnvironmentChange", {"immediate"}}};
  std::set<std::string> changesOfTheAccount;
  for (const auto& [name, operation] : table) {
    // A program runs in either mode, without a rollback.
    if (operation->runProgram != nullptr) {
      expected[name] = {"immediate", "deferred"};
      continue;
    }
    if (!operation->changesMachine) {
      expected[name] = {"immediate"};
      continue;
    }
    expected[name] = {"deferred"};
    expected[name + "Rollback"] = {"rollback"};
    expected[name + "Schedule"] = {"immediate"};
    if (operation->changesAccountWith != nullptr) changesOfTheAccount.insert(name);
  }
  // Ending processes has a deferred form too, for an action inside the script.
  expected["TerminateProcessesByName"].insert("deferred");
  // The Schedule form runs the impersonated forms of a change of the account's own.
  EXPECT_EQ(asUser, changesOfTheAccount) << "the .wxi's AsUser actions";
  EXPECT_EQ(modes, expected) << "the .wxi's custom actions and their Execute";
}

}  // namespace
