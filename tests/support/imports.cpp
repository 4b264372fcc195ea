// Test support: replacing a function the test program imports.
#include "support.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace support {

ImportReplacement::ImportReplacement(const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
  for (; descriptor->Name != 0; ++descriptor) {
    if (lstrcmpiA(reinterpret_cast<char*>(base + descriptor->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<char*>(byName->Name), function) != 0) continue;
      slot_ = reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  if (slot_ == nullptr) {
    ADD_FAILURE() << "the test program does not import " << dll << "!" << function;
    return;
  }
  DWORD protection = 0;
  VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &protection);
  original_ = *slot_;
  *slot_ = replacement;
  VirtualProtect(slot_, sizeof(void*), protection, &protection);
}

ImportReplacement::~ImportReplacement() {
  if (slot_ == nullptr) return;
  DWORD protection = 0;
  VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &protection);
  *slot_ = original_;
  VirtualProtect(slot_, sizeof(void*), protection, &protection);
}

namespace {

int charactersRead = 0;
decltype(&fgetc) realFgetc = nullptr;
int __cdecl CountedFgetc(FILE* file) {
  ++charactersRead;
  return realFgetc(file);
}

}  // namespace

CountedReads::CountedReads()
    : replaced_("msvcrt.dll", "fgetc", reinterpret_cast<void*>(&CountedFgetc)) {
  replaced_.StoreOriginal(&realFgetc);
  charactersRead = 0;
}

int CountedReads::count() const { return charactersRead; }

}  // namespace support
