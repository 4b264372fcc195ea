// Test support: what a PE image's headers say of its mitigations and imports, read from the file.
#include "support.h"

#include <cctype>
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

namespace support {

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

}  // namespace

void ExpectHardenedImage(const std::wstring& path, bool pe32Plus, bool program) {
  const std::string bytes = ReadBytes(path);
  const ImageHeaders image = ReadImageHeaders(bytes);
  ASSERT_TRUE(image.valid) << Narrow(path);
  EXPECT_EQ(image.pe32Plus, pe32Plus);
  if (program) {
    EXPECT_TRUE(image.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE);
  }
  EXPECT_TRUE(image.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
  EXPECT_TRUE(image.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT);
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

}  // namespace support
