#include <instutil/instutil.h>

#include <windows.h>
#include <winver.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <ostream>
#include <vector>

#include "support.h"

namespace {

#pragma pack(push, 2)
struct GroupIconEntry {
  BYTE width, height, colorCount, reserved;
  WORD planes, bitCount;
  DWORD bytesInRes;
  WORD id;
};
struct GroupIconHeader {
  WORD reserved, type, count;
};
#pragma pack(pop)

const LANGID kEnglishUs = 1033;

std::wstring ProgramPath(const std::wstring& build, const std::wstring& program) {
  return support::BuildProgram(build, program);
}

// The subsystem from the executable's own headers.
WORD Subsystem(const std::wstring& path) {
  std::string image = support::ReadBytes(path);
  if (image.size() < sizeof(IMAGE_DOS_HEADER)) return 0;
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
  const char* nt = image.data() + dos->e_lfanew;
  auto* file = reinterpret_cast<const IMAGE_FILE_HEADER*>(nt + 4);
  const char* optional = nt + 4 + sizeof(IMAGE_FILE_HEADER);
  // The Subsystem field lies at the same offset in the 32- and 64-bit optional headers.
  (void)file;
  return *reinterpret_cast<const WORD*>(optional + offsetof(IMAGE_OPTIONAL_HEADER32, Subsystem));
}

std::string Resource(HMODULE module, const wchar_t* type, const wchar_t* name, LANGID language) {
  HRSRC found = FindResourceExW(module, type, name, language);
  if (found == nullptr) return std::string();
  HGLOBAL loaded = LoadResource(module, found);
  return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
}

}  // namespace

struct BuiltProgram {
  const wchar_t* build;
  const wchar_t* file;
};

void PrintTo(const BuiltProgram& program, std::ostream* out) {
  *out << support::Narrow(program.build) << "\\" << support::Narrow(program.file);
}

class ProgramResources : public ::testing::TestWithParam<BuiltProgram> {};

TEST_P(ProgramResources, GuiSubsystemManifestAndTenIcons) {
  std::wstring path = ProgramPath(GetParam().build, GetParam().file);
  ASSERT_TRUE(support::Exists(path)) << support::Narrow(path) << " (build the win32 preset first)";
  EXPECT_EQ(Subsystem(path), IMAGE_SUBSYSTEM_WINDOWS_GUI);

  HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << GetLastError();

  std::string manifest = Resource(module, RT_MANIFEST, MAKEINTRESOURCEW(1), kEnglishUs);
  EXPECT_NE(manifest.find("level=\"highestAvailable\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos);
  EXPECT_NE(manifest.find("{e2011457-1546-43c5-a5fe-008deee3d3f0}"), std::string::npos);
  EXPECT_NE(manifest.find("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"), std::string::npos);

  std::string group = Resource(module, RT_GROUP_ICON, L"IDI_MYICON", kEnglishUs);
  ASSERT_GE(group.size(), sizeof(GroupIconHeader));
  auto* header = reinterpret_cast<const GroupIconHeader*>(group.data());
  ASSERT_EQ(header->count, 10);
  ASSERT_EQ(group.size(), sizeof(GroupIconHeader) + 10 * sizeof(GroupIconEntry));
  auto* entries = reinterpret_cast<const GroupIconEntry*>(group.data() + sizeof(GroupIconHeader));

  std::multiset<std::pair<int, int>> images;  // (pixels, bits per pixel)
  for (int i = 0; i < header->count; ++i) {
    int pixels = entries[i].width == 0 ? 256 : entries[i].width;
    images.insert({pixels, entries[i].bitCount});
    std::string image = Resource(module, RT_ICON, MAKEINTRESOURCEW(entries[i].id), kEnglishUs);
    ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
    auto* bitmap = reinterpret_cast<const BITMAPINFOHEADER*>(image.data());
    EXPECT_EQ(bitmap->biWidth, pixels);
    EXPECT_EQ(bitmap->biHeight, 2 * pixels);
    EXPECT_EQ(bitmap->biBitCount, entries[i].bitCount);
  }
  const std::multiset<std::pair<int, int>> expected = {
      {32, 4},   {16, 4},  {48, 8},  {32, 8},  {16, 8},
      {256, 32}, {64, 32}, {48, 32}, {32, 32}, {16, 32},
  };
  EXPECT_EQ(images, expected);
  FreeLibrary(module);
}

namespace {

// A text of the program's version block, in its one translation (US English, Unicode).
std::wstring VersionText(const std::vector<BYTE>& block, const wchar_t* name) {
  wchar_t* text = nullptr;
  UINT length = 0;
  std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&text), &length)) {
    return L"<missing>";
  }
  return std::wstring(text, length > 0 && text[length - 1] == L'\0' ? length - 1 : length);
}

}  // namespace

TEST_P(ProgramResources, VersionBlockCarriesTheProjectVersion) {
  std::wstring path = ProgramPath(GetParam().build, GetParam().file);
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u) << support::Narrow(path) << " has no version block";
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const DWORD high = MAKELONG(INSTUTIL_VERSION_MINOR, INSTUTIL_VERSION_MAJOR);
  const DWORD low = MAKELONG(0, INSTUTIL_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  std::wstring file = GetParam().file;
  std::wstring stem = file.substr(0, file.find(L'.'));
  const std::wstring version = support::Widen(INSTUTIL_VERSION_STRING);
  EXPECT_EQ(VersionText(block, L"FileVersion"), version);
  EXPECT_EQ(VersionText(block, L"ProductVersion"), version);
  EXPECT_EQ(VersionText(block, L"CompanyName"), L"ORBEX, Inc.");
  EXPECT_EQ(VersionText(block, L"InternalName"), stem);
  EXPECT_EQ(VersionText(block, L"OriginalFilename"), file);
  for (const wchar_t* name : {L"FileDescription", L"ProductName", L"LegalCopyright"}) {
    std::wstring text = VersionText(block, name);
    EXPECT_FALSE(text.empty() || text == L"<missing>") << support::Narrow(name);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, ProgramResources,
    ::testing::Values(BuiltProgram{L"win64", L"add_shortcuts.exe"},
                      BuiltProgram{L"win32", L"add_shortcuts.exe"},
                      BuiltProgram{L"win64", L"remove_shortcuts.exe"},
                      BuiltProgram{L"win32", L"remove_shortcuts.exe"}),
    [](const ::testing::TestParamInfo<BuiltProgram>& info) {
      std::string name = support::Narrow(std::wstring(info.param.build) + L"_" + info.param.file);
      return name.substr(0, name.find('.'));
    });
