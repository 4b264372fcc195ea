// Wide strings and paths: joining and cutting them, the size query, and the program's own path
// and the install root taken from it.
#include "internal.h"

#include <shlwapi.h>

#include <cstdarg>
#include <cwchar>
#include <vector>

using namespace instutil_detail;

namespace {

// The one join behind ConcatStrings, ReportDecision and Concat.
OwnedString Joined(const wchar_t* const* begin, const wchar_t* const* end) {
  size_t total = 0;
  for (const wchar_t* const* part = begin; part != end; ++part) {
    if (*part != nullptr) total += wcslen(*part);
  }
  OwnedString result(new wchar_t[total + 1]);
  size_t at = 0;
  for (const wchar_t* const* part = begin; part != end; ++part) {
    if (*part == nullptr) continue;
    size_t length = wcslen(*part);
    wmemcpy(result.get() + at, *part, length);
    at += length;
  }
  result[total] = L'\0';
  return result;
}

}  // namespace

wchar_t* ConcatStrings(unsigned int count, ...) {
  va_list parts;
  va_start(parts, count);
  OwnedString result = ConcatCounted(count, parts);
  va_end(parts);
  return result.release();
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

OwnedString Concat(std::initializer_list<const wchar_t*> parts) { return Joined(parts.begin(), parts.end()); }

OwnedString ConcatCounted(unsigned int count, va_list parts) {
  std::vector<const wchar_t*> read(count);
  for (const wchar_t*& part : read) part = va_arg(parts, const wchar_t*);
  return Joined(read.data(), read.data() + read.size());
}

unsigned int CopyIfFits(const wchar_t* value, wchar_t* buffer, unsigned int size) {
  size_t needed = wcslen(value) + 1;
  if (buffer == nullptr || size < needed) return static_cast<unsigned int>(needed);
  wmemcpy(buffer, value, needed);
  return 0;
}

OwnedString CollapseSeparators(const wchar_t* path) {
  OwnedString result = Concat({path});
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

}  // namespace instutil_detail

namespace {

// The fixed buffer the program path is fetched into, terminator included: twice MAX_PATH, so
// that a program started through a longer path (a "\\?\" path on Windows, any path on Wine)
// is seen whole, or else known to be cut.
constexpr unsigned int kProgramPathSize = 2 * MAX_PATH;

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
  OwnedString programPath = QueryString(GetModulePath);
  unsigned int needed = static_cast<unsigned int>(wcslen(programPath.get())) + 1;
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
  DWORD length = GetModuleFileNameW(nullptr, programPath.get(), kProgramPathSize);
  // A full buffer means the platform cut the path: an install root taken from a cut path
  // would name the wrong folder, so it counts as no path at all.
  if (length == 0 || length >= kProgramPathSize) programPath[0] = L'\0';
  return CopyIfFits(programPath.get(), buffer, size);
}
