// What keeps the programs from being steered: the DLL search they start with, the exploit
// mitigations of their images, and the stack protector.
#include <instutil/instutil.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support.h"

using support::BuildProgram;
using support::Exists;
using support::HelperPath;
using support::Narrow;
using support::SpecialFolder;
using support::UniqueName;

namespace {

bool IsWin32(const std::wstring& build) { return build == L"win32"; }

// DLLs that the shell link object, COM and the stack protector's set-up load on demand, none of
// them a KnownDLL on Windows. Wine's own user32 imports version.dll and loads imm32.dll while
// the process is being loaded, before any code of the program runs; on Windows, user32 is a
// KnownDLL, whose dependencies come from the system folder. Planted, those two would stop every
// process here, whatever it does, so they are left out.
const wchar_t* const kPlanted[] = {L"uxtheme", L"bcrypt", L"crypt32", L"rsaenh", L"dwmapi", L"propsys"};

// The markers that planted DLLs left in the folder.
std::vector<std::wstring> Markers(const std::wstring& folder) {
  std::vector<std::wstring> found;
  for (const wchar_t* name : kPlanted) {
    std::wstring marker = folder + L"\\" + name + L".dll.loaded";
    if (Exists(marker)) found.push_back(marker);
  }
  return found;
}

class PlantedDlls : public ::testing::TestWithParam<const wchar_t*> {};

}  // namespace

// Each program, copied into a folder that also holds DLLs named like those loaded on demand, with
// Wine told to search the program's folder first as Windows does, loads none of them and still
// makes both shortcuts and removes them. A control that makes the same shell calls without the
// narrowed search must load a planted DLL: otherwise the override would show nothing.
TEST_P(PlantedDlls, TheProgramsLoadNoneOfThemAControlDoes) {
  const bool win32 = IsWin32(GetParam());
  const DWORD seconds = win32 ? 900 : 50;
  support::InstallTree tree;
  const std::wstring folderName = UniqueName(L"planted");
  const std::wstring product = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + folderName;
  tree.WriteRelinfo(support::ReleaseInfoXml(folderName, "18.1"));
  const std::wstring add = tree.InstallFrom(BuildProgram(GetParam(), L"add_shortcuts.exe"));
  const std::wstring remove = tree.InstallFrom(BuildProgram(GetParam(), L"remove_shortcuts.exe"));
  const std::wstring control =
      tree.InstallFrom(HelperPath(win32 ? L"unrestricted_shortcut32.exe" : L"unrestricted_shortcut.exe"));
  const std::wstring marker = HelperPath(win32 ? L"planted_marker32.dll" : L"planted_marker.dll");
  std::wstring names;
  for (const wchar_t* name : kPlanted) {
    std::wstring planted = tree.programDir() + L"\\" + name + L".dll";
    ASSERT_TRUE(CopyFileW(marker.c_str(), planted.c_str(), FALSE)) << Narrow(planted);
    names += (names.empty() ? L"" : L",") + std::wstring(name);
  }
  // Wine takes a process's DLL overrides from its Linux environment: the runs start there.
  const std::wstring searchProgramFolderFirst =
      L"WINEDLLOVERRIDES='winemenubuilder.exe=d;" + names + L"=n,b'";
  auto run = [&](const std::wstring& program, const std::wstring& arguments) {
    return support::RunThroughWineLoader(program, arguments, searchProgramFolderFirst, seconds);
  };

  run(control, L"'" + tree.root() + L"\\control.lnk'");
  ASSERT_FALSE(Markers(tree.programDir()).empty()) << "the control loaded no planted DLL";
  for (const std::wstring& found : Markers(tree.programDir())) DeleteFileW(found.c_str());

  EXPECT_EQ(run(add, L"--ignored /arguments"), 0u);
  support::ExpectClientShortcuts(tree.root(), product, L"18.1");
  EXPECT_EQ(run(remove, L"--ignored /arguments"), 0u);
  EXPECT_FALSE(Exists(product));
  for (const std::wstring& found : Markers(tree.programDir())) ADD_FAILURE() << "loaded: " << Narrow(found);
  support::DeleteTree(product);
}

// Built with the programs' flags, a function that overruns a stack buffer never returns: the
// stack protector's handler writes its report to the console (CONOUT$, which no test reads) and
// ends the process with an illegal instruction.
TEST(StackProtector, AnOverrunEndsTheProcessBeforeTheFunctionReturns) {
  const std::wstring program = L"\"" + HelperPath(L"stack_overrun.exe") + L"\" ";
  support::DebuggedResult fits = support::RunAsDebuggee(program + L"1234567");
  EXPECT_EQ(fits.exitCode, 0u);
  EXPECT_EQ(fits.unhandledException, 0u);
  EXPECT_NE(fits.output.find("returned"), std::string::npos) << fits.output;

  support::DebuggedResult overrun = support::RunAsDebuggee(program + std::wstring(64, L'x'));
  EXPECT_EQ(overrun.output.find("returned"), std::string::npos) << overrun.output;
  EXPECT_EQ(overrun.unhandledException, static_cast<DWORD>(EXCEPTION_ILLEGAL_INSTRUCTION));
  EXPECT_EQ(overrun.exitCode, static_cast<DWORD>(EXCEPTION_ILLEGAL_INSTRUCTION));
}

INSTANTIATE_TEST_SUITE_P(Builds, PlantedDlls, ::testing::Values(L"win64", L"win32"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                           return Narrow(info.param);
                         });
