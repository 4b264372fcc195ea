// The path-safety rules for names, revisions and folders that end up inside the Start menu's
// programs folder: plain names only, and paths short enough for Windows to create whole.
#include "internal.h"

#include <cwchar>
#include <algorithm>
#include <cwctype>

namespace instutil_detail {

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

bool IsFullPath(const std::wstring& path) {
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
      path[1] == L':' && separator(path[2])) {
    return true;
  }
  if (path.size() < 5 || !separator(path[0]) || !separator(path[1])) return false;
  // A server name (not the "." or "?" of device and extended paths), a separator, a share name.
  const size_t serverEnd = std::find_if(path.begin() + 2, path.end(), separator) - path.begin();
  const std::wstring server = path.substr(2, serverEnd - 2);
  return !server.empty() && server != L"." && server != L"?" && serverEnd + 1 < path.size() &&
         !separator(path[serverEnd + 1]);
}

}  // namespace instutil_detail
