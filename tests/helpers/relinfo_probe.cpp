// Test helper: run five levels below a test's install root, it reports what the library reads
// there on standard output as UTF-8, one "name=value" line per result.
#include <instutil/instutil.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

void Print(const char* name, const std::wstring& value) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, value.c_str(), static_cast<int>(value.size()),
                                  nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value.c_str(), static_cast<int>(value.size()), &utf8[0], bytes,
                      nullptr, nullptr);
  printf("%s=%s\n", name, utf8.c_str());
}

void PrintNumber(const char* name, unsigned int value) { printf("%s=%u\n", name, value); }

// The unsized readers' own sequence: ask, allocate that much, read with the pointer's address.
void Reader(unsigned int (*read)(wchar_t**)) {
  unsigned int size = read(nullptr);
  wchar_t* value = new wchar_t[size];
  unsigned int filled = read(&value);
  PrintNumber("size", size);
  PrintNumber("filled", filled);
  Print("value", value);
  FreeString(&value);
}

// The sized reader, with the file replaced by `grown` between the size query and the fill.
void SizedAfterGrowth(const wchar_t* relinfo, const wchar_t* grown) {
  unsigned int size = ReadStartMenuFolderNameSized(nullptr, 0);
  if (grown != nullptr) CopyFileW(grown, relinfo, FALSE);
  wchar_t* value = new wchar_t[size + 1];
  value[size] = L'#';  // the character behind the buffer must survive
  unsigned int filled = ReadStartMenuFolderNameSized(value, size);
  PrintNumber("size", size);
  PrintNumber("filled", filled);
  Print("value", value);
  PrintNumber("guard", value[size] == L'#' ? 1 : 0);
  FreeString(&value);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring command = argv[1];
  if (command == L"paths") {
    unsigned int rootSize = GetInstallRoot(nullptr, 0);
    wchar_t* root = new wchar_t[rootSize];
    PrintNumber("rootFilled", GetInstallRoot(root, rootSize));
    PrintNumber("rootSize", rootSize);
    Print("root", root);
    FreeString(&root);
    unsigned int pathSize = GetModulePath(nullptr, 0);
    PrintNumber("modulePathSize", pathSize);
  } else if (command == L"folder") {
    Reader(ReadStartMenuFolderName);
  } else if (command == L"revision") {
    Reader(ReadShortcutRevision);
  } else if (command == L"module-revision") {
    Reader(ReadModuleShortcutRevision);
  } else if (command == L"folder-sized") {
    SizedAfterGrowth(argc > 2 ? argv[2] : nullptr, argc > 3 ? argv[3] : nullptr);
  } else {
    return 2;
  }
  return 0;
}
