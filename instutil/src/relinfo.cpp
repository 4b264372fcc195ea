// Release information: relinfo.xml values, the release number and the media label.
#include "internal.h"

#include <climits>
#include <cstring>
#include <cwchar>

using namespace instutil_detail;

namespace {

const char kFolderNameKey[] = "startMenuFolderName";
const char kRevisionKey[] = "startMenuShortcutAppendRevision";
const wchar_t kReleaseNumber[] = L"182";
// Far beyond any volume label, which Windows keeps to 32 characters.
constexpr size_t kLongestMediaLabel = 1024;

// Finds the key's value in zero-terminated contents: the bytes between the first two double
// quotes from the key's first occurrence on. Returns false when there is none.
bool FindValue(const char* contents, const char* key, const char** value, size_t* length) {
  const char* found = strstr(contents, key);
  if (found == nullptr) return false;
  const char* open = strchr(found, '"');
  if (open == nullptr) return false;
  const char* close = strchr(open + 1, '"');
  if (close == nullptr) return false;
  *value = open + 1;
  *length = static_cast<size_t>(close - open - 1);
  return true;
}

// Reads the key from the file. Returns the size needed (bytes of the value plus one, or 1 when
// there is none) and converts the value into the buffer only when `capacity` holds that size.
unsigned int ReadReleaseValue(const wchar_t* file, const char* key, wchar_t* buffer,
                              unsigned int capacity) {
  if (buffer != nullptr && capacity > 0) buffer[0] = L'\0';
  if (file == nullptr) return 1;
  char* contents = nullptr;
  ReadWholeFile(file, &contents);
  unsigned int needed = 1;
  const char* value = nullptr;
  size_t length = 0;
  if (contents != nullptr && FindValue(contents, key, &value, &length)) {
    needed = static_cast<unsigned int>(length + 1);
    if (buffer != nullptr && capacity >= needed && length > 0) {
      int converted = MultiByteToWideChar(CP_UTF8, 0, value, static_cast<int>(length), buffer,
                                          static_cast<int>(length));
      buffer[converted] = L'\0';
    }
  }
  FreeString(&contents);
  return needed;
}

// install root + "\commonfiles\globalsettings\relinfo.xml", or null when the program's own
// path is unknown (a path from the empty root would point at the current drive's root).
OwnedString SharedReleaseFile() {
  OwnedString root = QueryString(GetInstallRoot);
  if (root[0] == L'\0') return nullptr;
  return OwnedString(ConcatStrings(2, root.get(), L"\\commonfiles\\globalsettings\\relinfo.xml"));
}

// The relinfo.xml beside the running program, or null when its path is unknown.
OwnedString ModuleReleaseFile() {
  OwnedString programPath(new wchar_t[kProgramPathSize]);
  if (FetchProgramPath(programPath.get()) == 0) return nullptr;
  StripLastPathComponent(programPath.get());
  return OwnedString(ConcatStrings(2, programPath.get(), L"relinfo.xml"));
}

wchar_t* Target(wchar_t** buffer) { return buffer != nullptr ? *buffer : nullptr; }

}  // namespace

int ReadWholeFile(const wchar_t* path, char** contents) {
  HandleRef file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return 0;
  DWORD size = SetFilePointer(file.get(), 0, nullptr, FILE_END);
  if (size == INVALID_SET_FILE_POINTER) size = 0;
  *contents = new char[static_cast<size_t>(size) + 1];
  SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
  int result = 1;
  DWORD total = 0;
  while (total < size) {
    DWORD read = 0;
    if (!ReadFile(file.get(), *contents + total, size - total, &read, nullptr)) {
      result = 0;
      break;
    }
    if (read == 0) break;
    total += read;
  }
  (*contents)[total] = '\0';
  return result;
}

unsigned int ReadStartMenuFolderName(wchar_t** buffer) {
  return ReadReleaseValue(SharedReleaseFile().get(), kFolderNameKey, Target(buffer), UINT_MAX);
}

unsigned int ReadShortcutRevision(wchar_t** buffer) {
  return ReadReleaseValue(SharedReleaseFile().get(), kRevisionKey, Target(buffer), UINT_MAX);
}

unsigned int ReadModuleShortcutRevision(wchar_t** buffer) {
  return ReadReleaseValue(ModuleReleaseFile().get(), kRevisionKey, Target(buffer), UINT_MAX);
}

unsigned int ReadStartMenuFolderNameSized(wchar_t* buffer, unsigned int size) {
  return ReadReleaseValue(SharedReleaseFile().get(), kFolderNameKey, buffer, size);
}

unsigned int ReadShortcutRevisionSized(wchar_t* buffer, unsigned int size) {
  return ReadReleaseValue(SharedReleaseFile().get(), kRevisionKey, buffer, size);
}

unsigned int ReadModuleShortcutRevisionSized(wchar_t* buffer, unsigned int size) {
  return ReadReleaseValue(ModuleReleaseFile().get(), kRevisionKey, buffer, size);
}

unsigned int GetReleaseNumber(wchar_t* buffer, unsigned int size) {
  OwnedString number(ConcatStrings(1, kReleaseNumber));
  return CopyIfFits(number.get(), buffer, size);
}

unsigned int GetVersionFolderName(wchar_t* buffer, unsigned int size) {
  OwnedString name(ConcatStrings(2, L"v", kReleaseNumber));
  return CopyIfFits(name.get(), buffer, size);
}

unsigned int ReadMediaLabel(const wchar_t* directory, wchar_t* buffer, unsigned int size) {
  OwnedString release = QueryString(GetReleaseNumber);
  OwnedString markerFile(ConcatStrings(4, directory, L"\\", release.get(), L"-1.dvd"));
  std::wstring label = ReadFirstWord(markerFile.get(), kLongestMediaLabel);
  // A longer first word is no label of an installation medium: it counts as no label.
  if (label.size() > kLongestMediaLabel) label.clear();
  return CopyIfFits(label.c_str(), buffer, size);
}
