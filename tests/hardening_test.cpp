// What keeps the programs from being steered: the DLL search they start with, the exploit
// mitigations of their images, and the stack protector.
#include <instutil/instutil.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstring>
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
  const support::Installation installation(UniqueName(L"planted"), "18.1", GetParam());
  const support::InstallTree& tree = installation.tree;
  const std::wstring product = installation.product(CSIDL_COMMON_PROGRAMS);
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
    return support::RunThroughWineLoader(program, arguments, searchProgramFolderFirst);
  };

  run(control, L"'" + tree.root() + L"\\control.lnk'");
  ASSERT_FALSE(Markers(tree.programDir()).empty()) << "the control loaded no planted DLL";
  for (const std::wstring& found : Markers(tree.programDir())) DeleteFileW(found.c_str());

  EXPECT_EQ(run(installation.add, L"--ignored /arguments"), 0u);
  support::ExpectClientShortcuts(tree.root(), product, L"18.1");
  EXPECT_EQ(run(installation.remove, L"--ignored /arguments"), 0u);
  EXPECT_FALSE(Exists(product));
  for (const std::wstring& found : Markers(tree.programDir())) ADD_FAILURE() << "loaded: " << Narrow(found);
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

// The parts of a PE image's headers that the mitigations live in, read from the file.
struct ImageHeaders {
  bool valid = false;
  bool pe32Plus = false;
  WORD characteristics = 0;
  WORD dllCharacteristics = 0;
  std::vector<IMAGE_DATA_DIRECTORY> directories;
  std::vector<IMAGE_SECTION_HEADER> sections;
  std::vector<std::string> importedDlls;
};

template <typename T>
bool ReadAt(const std::string& bytes, size_t offset, T* value) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(value, bytes.data() + offset, sizeof(T));
  return true;
}

ImageHeaders ReadImageHeaders(const std::string& bytes) {
  ImageHeaders image;
  IMAGE_DOS_HEADER dos = {};
  DWORD signature = 0;
  IMAGE_FILE_HEADER file = {};
  if (!ReadAt(bytes, 0, &dos) || !ReadAt(bytes, dos.e_lfanew, &signature) ||
      signature != IMAGE_NT_SIGNATURE || !ReadAt(bytes, dos.e_lfanew + 4, &file)) {
    return image;
  }
  size_t optional = dos.e_lfanew + 4 + sizeof(IMAGE_FILE_HEADER);
  WORD magic = 0;
  ReadAt(bytes, optional, &magic);
  image.pe32Plus = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  image.characteristics = file.Characteristics;
  DWORD directoryCount = 0;
  size_t directoriesAt = 0;
  if (image.pe32Plus) {
    IMAGE_OPTIONAL_HEADER64 header = {};
    if (!ReadAt(bytes, optional, &header)) return image;
    image.dllCharacteristics = header.DllCharacteristics;
    directoryCount = header.NumberOfRvaAndSizes;
    directoriesAt = optional + offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
  } else {
    IMAGE_OPTIONAL_HEADER32 header = {};
    if (!ReadAt(bytes, optional, &header)) return image;
    image.dllCharacteristics = header.DllCharacteristics;
    directoryCount = header.NumberOfRvaAndSizes;
    directoriesAt = optional + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
  }
  image.directories.resize(IMAGE_NUMBEROF_DIRECTORY_ENTRIES);
  for (DWORD i = 0; i < directoryCount && i < IMAGE_NUMBEROF_DIRECTORY_ENTRIES; ++i) {
    ReadAt(bytes, directoriesAt + i * sizeof(IMAGE_DATA_DIRECTORY), &image.directories[i]);
  }
  for (WORD i = 0; i < file.NumberOfSections; ++i) {
    IMAGE_SECTION_HEADER section = {};
    if (!ReadAt(bytes, optional + file.SizeOfOptionalHeader + i * sizeof(section), &section)) return image;
    image.sections.push_back(section);
  }
  auto fileOffset = [&](DWORD rva) -> size_t {
    for (const IMAGE_SECTION_HEADER& section : image.sections) {
      if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
        return rva - section.VirtualAddress + section.PointerToRawData;
      }
    }
    return bytes.size();
  };
  DWORD imports = image.directories[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  for (size_t at = fileOffset(imports);; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR descriptor = {};
    if (!ReadAt(bytes, at, &descriptor) || descriptor.Name == 0) break;
    size_t name = fileOffset(descriptor.Name);
    if (name >= bytes.size()) break;
    image.importedDlls.push_back(bytes.c_str() + name);
  }
  image.valid = true;
  return image;
}

// Windows' KnownDLLs (HKLM\System\CurrentControlSet\Control\Session Manager\KnownDLLs): a
// program's static import of one of them never comes from the program's folder.
bool IsKnownDll(std::string name) {
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (const char* known : {"advapi32.dll", "comdlg32.dll", "gdi32.dll", "imm32.dll", "kernel32.dll",
                            "msvcrt.dll", "ole32.dll", "oleaut32.dll", "rpcrt4.dll", "shell32.dll",
                            "shlwapi.dll", "user32.dll", "ws2_32.dll"}) {
    if (name == known) return true;
  }
  return false;
}

class ProgramImage : public ::testing::TestWithParam<std::pair<const wchar_t*, const wchar_t*>> {};

}  // namespace

// Each program asks for every mitigation (address randomisation with its relocations, no
// executable data, Terminal Server awareness, on x86_64 high-entropy addresses), links the stack
// protector's handler, and imports only KnownDLLs, none of them delay-loaded.
TEST_P(ProgramImage, AsksForTheMitigationsAndImportsOnlyKnownDlls) {
  const std::wstring path = BuildProgram(GetParam().first, GetParam().second);
  const std::string bytes = support::ReadBytes(path);
  ImageHeaders image = ReadImageHeaders(bytes);
  ASSERT_TRUE(image.valid) << Narrow(path);
  EXPECT_EQ(image.pe32Plus, !IsWin32(GetParam().first));
  EXPECT_TRUE(image.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
  EXPECT_TRUE(image.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT);
  EXPECT_TRUE(image.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE);
  EXPECT_EQ((image.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA) != 0, image.pe32Plus);
  EXPECT_FALSE(image.characteristics & IMAGE_FILE_RELOCS_STRIPPED);
  EXPECT_GT(image.directories[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0u);
  for (const IMAGE_SECTION_HEADER& section : image.sections) {
    std::string name(reinterpret_cast<const char*>(section.Name), strnlen(reinterpret_cast<const char*>(section.Name), 8));
    EXPECT_FALSE((section.Characteristics & IMAGE_SCN_MEM_WRITE) && (section.Characteristics & IMAGE_SCN_MEM_EXECUTE))
        << "writable and executable: " << name;
  }
  EXPECT_NE(bytes.find("*** stack smashing detected ***"), std::string::npos) << "no stack protector handler";
  EXPECT_FALSE(image.importedDlls.empty());
  for (const std::string& dll : image.importedDlls) EXPECT_TRUE(IsKnownDll(dll)) << dll;
  EXPECT_EQ(image.directories[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].Size, 0u);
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
