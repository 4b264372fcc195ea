// Release information and the files it is read from: whole-file and first-word reading,
// relinfo.xml values, the release number and the media label.
#include "internal.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

using namespace instutil_detail;

namespace {

const char kFolderNameKey[] = "startMenuFolderName";
const char kRevisionKey[] = "startMenuShortcutAppendRevision";
const wchar_t kReleaseNumber[] = L"182";
// Far beyond any volume label, which Windows keeps to 32 characters.
constexpr size_t kLongestMediaLabel = 1024;
// How long a reader waits for a file that another process holds (an installer writing it, a
// virus scanner), and how long it pauses between attempts.
constexpr ULONGLONG kBusyWaitMilliseconds = 2000;
constexpr DWORD kBusyPauseMilliseconds = 50;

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

// Converts the UTF-8 value of `length` bytes into `buffer`, which holds length + 1 characters
// (UTF-8 never takes fewer bytes than UTF-16 takes characters).
void ConvertValue(const char* value, size_t length, wchar_t* buffer) {
  int converted = length == 0 ? 0
                              : MultiByteToWideChar(CP_UTF8, 0, value, static_cast<int>(length),
                                                    buffer, static_cast<int>(length));
  buffer[converted] = L'\0';
}

// Reads the key from the file. Returns the size needed (bytes of the value plus one, or 1 when
// there is none) and converts the value into the buffer only when `capacity` holds that size.
unsigned int ReadReleaseValue(const wchar_t* file, const char* key, wchar_t* buffer,
                              unsigned int capacity) {
  if (buffer != nullptr && capacity > 0) buffer[0] = L'\0';
  if (file == nullptr) return 1;
  char* contents = nullptr;
  ReadFileContents(file, &contents);
  unsigned int needed = 1;
  const char* value = nullptr;
  size_t length = 0;
  if (contents != nullptr && FindValue(contents, key, &value, &length)) {
    needed = static_cast<unsigned int>(length + 1);
    if (buffer != nullptr && capacity >= needed) ConvertValue(value, length, buffer);
  }
  FreeString(&contents);
  return needed;
}

// The relinfo.xml beside the running program, or null when its path is unknown.
OwnedString ModuleReleaseFile() {
  OwnedString programPath = QueryString(GetModulePath);
  if (programPath[0] == L'\0') return nullptr;
  StripLastPathComponent(programPath.get());
  return Concat({programPath.get(), L"relinfo.xml"});
}

// True when the error says that another process holds the file (open without sharing, or a
// locked range), which passes once that process is done with it.
bool HeldByAnotherProcess(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// One attempt at reading the file whole, created empty when it is missing. Opened with every
// sharing mode, so that a writer that lets others read does not keep the reader out.
FileRead ReadFileOnce(const wchar_t* path, char** contents) {
  HandleRef file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return HeldByAnotherProcess(GetLastError()) ? FileRead::kBusy : FileRead::kFailed;
  }
  DWORD size = SetFilePointer(file.get(), 0, nullptr, FILE_END);
  if (size == INVALID_SET_FILE_POINTER) size = 0;
  *contents = new char[static_cast<size_t>(size) + 1];
  SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
  FileRead result = FileRead::kRead;
  DWORD total = 0;
  while (total < size) {
    DWORD read = 0;
    if (!ReadFile(file.get(), *contents + total, size - total, &read, nullptr)) {
      result = HeldByAnotherProcess(GetLastError()) ? FileRead::kBusy : FileRead::kFailed;
      break;
    }
    if (read == 0) break;
    total += read;
  }
  (*contents)[total] = '\0';
  // What was read past a locked range is no value to go by.
  if (result == FileRead::kBusy) FreeString(contents);
  return result;
}

// The revision in the file, whole, from one reading; false when another process held the file.
bool ReadRevisionUnlessBusy(const wchar_t* file, OwnedString* revision) {
  *revision = Concat({L""});
  if (file == nullptr) return true;
  char* contents = nullptr;
  FileRead result = ReadFileContents(file, &contents);
  const char* value = nullptr;
  size_t length = 0;
  if (contents != nullptr && FindValue(contents, kRevisionKey, &value, &length)) {
    revision->reset(new wchar_t[length + 1]);
    ConvertValue(value, length, revision->get());
  }
  FreeString(&contents);
  return result != FileRead::kBusy;
}

wchar_t* Target(wchar_t** buffer) { return buffer != nullptr ? *buffer : nullptr; }

}  // namespace

namespace instutil_detail {

// install root + "\commonfiles\globalsettings\relinfo.xml", or null when the program's own
// path is unknown (a path from the empty root would point at the current drive's root).
OwnedString SharedReleaseFile() {
  OwnedString root = QueryString(GetInstallRoot);
  if (root[0] == L'\0') return nullptr;
  return Concat({root.get(), L"\\commonfiles\\globalsettings\\relinfo.xml"});
}

FileRead ReadFileContents(const wchar_t* path, char** contents) {
  ULONGLONG deadline = GetTickCount64() + kBusyWaitMilliseconds;
  for (;;) {
    FileRead result = ReadFileOnce(path, contents);
    if (result != FileRead::kBusy || GetTickCount64() >= deadline) return result;
    Sleep(kBusyPauseMilliseconds);
  }
}

std::wstring ReadFirstWord(const wchar_t* path, size_t longest) {
  std::wstring word;
  StreamRef file(_wfopen(path, L"r"));
  if (file.get() == nullptr) return word;
  int byte = fgetc(file.get());
  while (byte != EOF && isspace(byte)) byte = fgetc(file.get());
  while (byte != EOF && !isspace(byte) && word.size() <= longest) {
    word.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
    byte = fgetc(file.get());
  }
  return word;
}

std::vector<std::wstring> KeysWithoutQuotedValue() {
  std::vector<std::wstring> keys;
  OwnedString file = SharedReleaseFile();
  if (file == nullptr) return keys;
  char* contents = nullptr;
  ReadFileContents(file.get(), &contents);
  if (contents != nullptr) {
    for (const char* key : {kFolderNameKey, kRevisionKey}) {
      const char* value = nullptr;
      size_t length = 0;
      if (strstr(contents, key) != nullptr && !FindValue(contents, key, &value, &length)) {
        keys.emplace_back(key, key + strlen(key));
      }
    }
  }
  FreeString(&contents);
  return keys;
}

bool ReadShortcutRevisionUnlessBusy(OwnedString* revision) {
  return ReadRevisionUnlessBusy(SharedReleaseFile().get(), revision);
}

bool ReadModuleShortcutRevisionUnlessBusy(OwnedString* revision) {
  return ReadRevisionUnlessBusy(ModuleReleaseFile().get(), revision);
}

}  // namespace instutil_detail

int ReadWholeFile(const wchar_t* path, char** contents) {
  return ReadFileContents(path, contents) == FileRead::kRead ? 1 : 0;
}

int CanReadReleaseInformation() {
  OwnedString file = SharedReleaseFile();
  if (file == nullptr) return 1;
  char* contents = nullptr;
  FileRead result = ReadFileContents(file.get(), &contents);
  FreeString(&contents);
  return result == FileRead::kBusy ? 0 : 1;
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
  OwnedString number = Concat({kReleaseNumber});
  return CopyIfFits(number.get(), buffer, size);
}

unsigned int GetVersionFolderName(wchar_t* buffer, unsigned int size) {
  OwnedString name = Concat({L"v", kReleaseNumber});
  return CopyIfFits(name.get(), buffer, size);
}

unsigned int ReadMediaLabel(const wchar_t* directory, wchar_t* buffer, unsigned int size) {
  OwnedString release = QueryString(GetReleaseNumber);
  OwnedString markerFile = Concat({directory, L"\\", release.get(), L"-1.dvd"});
  std::wstring label = ReadFirstWord(markerFile.get(), kLongestMediaLabel);
  // A longer first word is no label of an installation medium: it counts as no label.
  if (label.size() > kLongestMediaLabel) label.clear();
  return CopyIfFits(label.c_str(), buffer, size);
}
