// Wide strings, paths and buffers.
#include "internal.h"

#include <shlwapi.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <cwctype>

using namespace instutil_detail;

wchar_t* ConcatStrings(unsigned int count, ...) {
  va_list args;
  va_start(args, count);
  size_t total = 0;
  for (unsigned int i = 0; i < count; ++i) {
    const wchar_t* part = va_arg(args, const wchar_t*);
    if (part != nullptr) total += wcslen(part);
  }
  va_end(args);

  wchar_t* result = new wchar_t[total + 1];
  size_t at = 0;
  va_start(args, count);
  for (unsigned int i = 0; i < count; ++i) {
    const wchar_t* part = va_arg(args, const wchar_t*);
    if (part == nullptr) continue;
    size_t length = wcslen(part);
    wmemcpy(result + at, part, length);
    at += length;
  }
  va_end(args);
  result[total] = L'\0';
  return result;
}

void FreeString(wchar_t** string) {
  if (*string == nullptr) return;
  delete[] *string;
  *string = nullptr;
}

void FreeString(char** bytes) {
  if (*bytes == nullptr) return;
  delete[] *bytes;
  *bytes = nullptr;
}

int StripLastPathComponent(wchar_t* path) {
  PathRemoveBackslashW(path);
  wchar_t* lastSeparator = wcsrchr(path, L'\\');
  if (lastSeparator == nullptr) return 0;
  lastSeparator[1] = L'\0';
  return 1;
}

void StripPathComponents(const wchar_t* source, wchar_t* destination) {
  wcscpy(destination, source);
  for (int level = 0; level < 5; ++level) {
    StripLastPathComponent(destination);
    PathRemoveBackslashW(destination);
  }
}

namespace instutil_detail {

unsigned int CopyIfFits(const wchar_t* value, wchar_t* buffer, unsigned int size) {
  size_t needed = wcslen(value) + 1;
  if (buffer == nullptr || size < needed) return static_cast<unsigned int>(needed);
  wmemcpy(buffer, value, needed);
  return 0;
}

unsigned int FetchProgramPath(wchar_t* buffer) {
  DWORD length = GetModuleFileNameW(nullptr, buffer, kProgramPathSize);
  // A full buffer means the platform cut the path: an install root taken from a cut path
  // would name the wrong folder, so it counts as no path at all.
  if (length == 0 || length >= kProgramPathSize) {
    buffer[0] = L'\0';
    return 0;
  }
  return length;
}

namespace {

bool SameLetters(const wchar_t* begin, const wchar_t* end, const wchar_t* upper) {
  for (const wchar_t* at = begin; at != end; ++at, ++upper) {
    if (*upper == L'\0' || towupper(*at) != *upper) return false;
  }
  return *upper == L'\0';
}

// Win32 maps a component whose text before its first dot, less trailing blanks, is a DOS device
// name to that device, whatever follows the dot: "nul .txt" is the null device.
bool IsDeviceName(const wchar_t* begin, const wchar_t* end) {
  const wchar_t* stem = begin;
  while (stem != end && *stem != L'.') ++stem;
  while (stem != begin && stem[-1] == L' ') --stem;
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (SameLetters(begin, stem, device)) return true;
  }
  if (stem - begin != 4) return false;
  if (!SameLetters(begin, begin + 3, L"COM") && !SameLetters(begin, begin + 3, L"LPT")) return false;
  wchar_t number = begin[3];
  return (number >= L'0' && number <= L'9') || number == L'\u00B9' || number == L'\u00B2' ||
         number == L'\u00B3';
}

// A component is checked as Win32 resolves it: it drops trailing dots and blanks, so ".. "
// would act as "..", a colon or slash would change what the path names, and a device name
// names a device instead of a file.
bool IsSafeComponent(const wchar_t* begin, const wchar_t* end) {
  size_t length = static_cast<size_t>(end - begin);
  if (length == 0) return false;
  if (end[-1] == L'.' || end[-1] == L' ') return false;  // also covers "." and ".."
  for (const wchar_t* at = begin; at != end; ++at) {
    if (*at < 0x20 || wcschr(L"<>:\"/\\|?*", *at) != nullptr) return false;
  }
  return !IsDeviceName(begin, end);
}

}  // namespace

bool IsSafePathName(const wchar_t* name) {
  if (name == nullptr) return false;
  if (*name == L'\0') return true;  // an empty name or revision adds nothing to the path
  return IsSafeComponent(name, name + wcslen(name));
}

bool IsSafeFolder(const wchar_t* folder) {
  if (folder == nullptr) return false;
  // The folder is appended to the programs folder without a separator of its own, so anything
  // but a leading backslash would name a sibling of the programs folder.
  if (*folder != L'\0' && *folder != L'\\') return false;
  const wchar_t* begin = folder;
  while (*begin != L'\0') {
    const wchar_t* end = begin;
    while (*end != L'\0' && *end != L'\\') ++end;
    if (end != begin && !IsSafeComponent(begin, end)) return false;
    begin = (*end == L'\\') ? end + 1 : end;
  }
  return true;
}

bool HasFolderComponent(const wchar_t* folder) {
  for (const wchar_t* at = folder; *at != L'\0'; ++at) {
    if (*at != L'\\') return true;
  }
  return false;
}

bool FitsPlatformPath(const wchar_t* path) {
  return wcslen(CollapseSeparators(path).get()) < MAX_PATH;
}

bool FitsPlatformDirectory(const wchar_t* path) {
  OwnedString directory = CollapseSeparators(path);
  size_t length = wcslen(directory.get());
  if (length > 0 && directory[length - 1] == L'\\') --length;
  return length < kDirectoryPathLimit;
}

OwnedString CollapseSeparators(const wchar_t* path) {
  OwnedString result(ConcatStrings(1, path));
  wchar_t* out = result.get();
  const wchar_t* in = path;
  if (in[0] == L'\\' && in[1] == L'\\') {
    *out++ = *in++;
    *out++ = *in++;
  }
  const wchar_t* const kept = out;
  for (; *in != L'\0'; ++in) {
    if (*in == L'\\' && out != kept && out[-1] == L'\\') continue;
    *out++ = *in;
  }
  *out = L'\0';
  return result;
}

std::wstring ReadFirstWord(const wchar_t* path, size_t longest) {
  std::wstring word;
  FILE* file = _wfopen(path, L"r");
  if (file == nullptr) return word;
  int byte = fgetc(file);
  while (byte != EOF && isspace(byte)) byte = fgetc(file);
  while (byte != EOF && !isspace(byte) && word.size() <= longest) {
    word.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
    byte = fgetc(file);
  }
  fclose(file);
  return word;
}

}  // namespace instutil_detail

namespace {

// The length of the component at `path` (up to the next backslash or the end).
size_t ComponentLength(const wchar_t* path) { return wcscspn(path, L"\\"); }

// The number of characters of the path's root, its trailing backslash included: "C:\",
// "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\", "\\.\device\". What lies within it
// is no folder of an installation.
size_t RootLength(const wchar_t* path) {
  size_t at = 0;
  size_t shareComponents = 0;
  if (wcsncmp(path, L"\\\\?\\", 4) == 0 || wcsncmp(path, L"\\\\.\\", 4) == 0) {
    at = 4;
    if (_wcsnicmp(path + at, L"UNC\\", 4) == 0) {
      at += 4;
      shareComponents = 2;
    } else {
      shareComponents = 1;  // a drive ("C:") or a device or volume name
    }
  } else if (wcsncmp(path, L"\\\\", 2) == 0) {
    at = 2;
    shareComponents = 2;  // server and share
  } else if (path[0] != L'\0' && path[1] == L':') {
    return path[2] == L'\\' ? 3 : 2;
  }
  for (size_t i = 0; i < shareComponents; ++i) {
    at += ComponentLength(path + at);
    if (path[at] == L'\\') ++at;
  }
  return at;
}

}  // namespace

unsigned int GetInstallRoot(wchar_t* buffer, unsigned int size) {
  OwnedString programPath(new wchar_t[kProgramPathSize]);
  unsigned int needed = FetchProgramPath(programPath.get()) + 1;
  // The root is cut down inside the caller's buffer, so it needs room for the whole path.
  if (buffer == nullptr || size < needed) return needed;
  buffer[0] = L'\0';
  StripPathComponents(programPath.get(), buffer);
  // A program fewer than five folders below a drive's or a share's root would make the whole
  // drive, a share's server or another share the installation: any user can create
  // "C:\commonfiles" on Windows, and with it choose the release information and the program the
  // shortcuts start. A program path without a root (Wine reports some so) would make a root
  // relative to the current directory. The install root is then unknown, as for a cut path.
  size_t rootLength = RootLength(programPath.get());
  if (rootLength == 0 || wcslen(buffer) <= rootLength) buffer[0] = L'\0';
  return 0;
}

unsigned int GetModulePath(wchar_t* buffer, unsigned int size) {
  OwnedString programPath(new wchar_t[kProgramPathSize]);
  FetchProgramPath(programPath.get());
  return CopyIfFits(programPath.get(), buffer, size);
}

namespace instutil_detail {

void CreateMissingFolders(const wchar_t* path, OwnedString* outermostCreated) {
  OwnedString parent(ConcatStrings(1, path));
  StripLastPathComponent(parent.get());
  if (wcscmp(parent.get(), path) != 0) CreateMissingFolders(parent.get(), outermostCreated);
  if (CreateDirectoryW(path, nullptr) && outermostCreated != nullptr && *outermostCreated == nullptr) {
    outermostCreated->reset(ConcatStrings(1, path));
  }
}

void RemoveCreatedFolders(const wchar_t* path, const wchar_t* outermost) {
  OwnedString current(ConcatStrings(1, path));
  OwnedString last(ConcatStrings(1, outermost));
  PathRemoveBackslashW(last.get());
  for (;;) {
    PathRemoveBackslashW(current.get());
    // Only an empty folder goes: one that another process filled meanwhile stays, with those
    // above it.
    if (!RemoveDirectoryW(current.get())) return;
    if (lstrcmpiW(current.get(), last.get()) == 0 || !StripLastPathComponent(current.get())) return;
  }
}

DWORD ClearReadOnly(const wchar_t* path) {
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return INVALID_FILE_ATTRIBUTES;
  }
  if (!SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY)) return INVALID_FILE_ATTRIBUTES;
  return attributes;
}

void RestoreAttributes(const wchar_t* path, DWORD attributes) {
  if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(path, attributes);
}

}  // namespace instutil_detail

int CreateDirectoryChain(const wchar_t* path) {
  CreateMissingFolders(path, nullptr);
  return 0;
}

int PathExists(const wchar_t* path) {
  struct _stat status;
  return _wstat(path, &status) == 0 ? 1 : 0;
}

int EnsureDirectory(const wchar_t* path) {
  if (PathExists(path)) return 1;
  return CreateDirectoryW(path, nullptr);
}
