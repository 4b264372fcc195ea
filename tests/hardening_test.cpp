// What keeps the programs from being steered: the DLL search they start with, the exploit
// mitigations of their images, and the stack protector.
#include <instutil/instutil.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support.h"

using support::BuildProgram;
using support::Exists;
using support::HelperPath;
using support::Narrow;
using support::UniqueName;

namespace {

bool IsWin32(const std::wstring& build) { return build == L"win32"; }

class PlantedDlls : public ::testing::TestWithParam<const wchar_t*> {};

}  // namespace

// Each program, copied into a folder that also holds DLLs named like those loaded on demand, with
// Wine told to search the program's folder first as Windows does, loads none of them and still
// makes both shortcuts and removes them. A control that makes the same shell calls without the
// narrowed search must load a planted DLL: otherwise the override would show nothing.
TEST_P(PlantedDlls, TheProgramsLoadNoneOfThemAControlDoes) {
  const bool win32 = IsWin32(GetParam());
  const support::Installation installation(UniqueName(L"planted"), "18.1", GetParam());
  const support::InstallTree& tree = installation.tree;
  const std::wstring product = installation.product(CSIDL_COMMON_PROGRAMS);
  const std::wstring control =
      tree.InstallFrom(HelperPath(win32 ? L"unrestricted_shortcut32.exe" : L"unrestricted_shortcut.exe"));
  support::PlantedDlls planted(win32);
  ASSERT_TRUE(planted.PlantIn(tree.programDir()));
  auto run = [&](const std::wstring& program, const std::wstring& arguments) {
    return support::RunThroughWineLoader(program, arguments, planted.environment());
  };

  run(control, L"'" + tree.root() + L"\\control.lnk'");
  ASSERT_FALSE(planted.TakeLoaded().empty()) << "the control loaded no planted DLL";

  EXPECT_EQ(run(installation.add, L"--ignored /arguments"), 0u);
  support::ExpectClientShortcuts(tree.root(), product, L"18.1");
  EXPECT_EQ(run(installation.remove, L"--ignored /arguments"), 0u);
  EXPECT_FALSE(Exists(product));
  for (const std::string& loaded : planted.TakeLoaded()) ADD_FAILURE() << "loaded: " << loaded;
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

namespace {

class ProgramImage : public ::testing::TestWithParam<std::pair<const wchar_t*, const wchar_t*>> {};

}  // namespace

// Each program asks for every mitigation (address randomisation with its relocations, no
// executable data, Terminal Server awareness, on x86_64 high-entropy addresses), links the stack
// protector's handler, and imports only KnownDLLs, none of them delay-loaded.
TEST_P(ProgramImage, AsksForTheMitigationsAndImportsOnlyKnownDlls) {
  support::ExpectHardenedImage(BuildProgram(GetParam().first, GetParam().second), !IsWin32(GetParam().first), true);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, ProgramImage,
    ::testing::Values(std::make_pair(L"win64", L"add_shortcuts.exe"), std::make_pair(L"win32", L"add_shortcuts.exe"),
                      std::make_pair(L"win64", L"remove_shortcuts.exe"),
                      std::make_pair(L"win32", L"remove_shortcuts.exe"),
                      std::make_pair(L"win64", L"show_decisions.exe"), std::make_pair(L"win32", L"show_decisions.exe")),
    [](const ::testing::TestParamInfo<std::pair<const wchar_t*, const wchar_t*>>& info) {
      std::string name = Narrow(info.param.first) + "_" + Narrow(info.param.second);
      return name.substr(0, name.find('.'));
    });

INSTANTIATE_TEST_SUITE_P(Builds, PlantedDlls, ::testing::Values(L"win64", L"win32"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                           return Narrow(info.param);
                         });
