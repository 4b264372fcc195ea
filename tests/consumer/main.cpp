// Calls a few operations through the installed header and prints what they give.
#include <instutil/instutil.h>

#include <cstdio>

int wmain() {
  wchar_t* joined = ConcatStrings(3, L"C:\\Example", L"\\", L"Product");
  wchar_t stripped[] = L"C:\\Example\\Product\\setup.exe";
  StripLastPathComponent(stripped);
  unsigned int folderSize = GetProgramsFolder(nullptr, 0);
  wchar_t* link = GetShortcutFilePath(L"\\Example", L"Tool", L"1.0");
  wprintf(L"joined=%ls\nstripped=%ls\nprograms=%u\nadministrator=%d\nlink=%ls\n", joined, stripped,
          folderSize > 1 ? 1u : 0u, IsUserAdministrator(), link != nullptr ? link : L"(none)");
  // The package leaves the project's own character set alone: without UNICODE, the generic
  // Windows names take narrow strings.
  wprintf(L"narrow=%d\n", lstrlen("abc"));
  wprintf(L"version=%d.%d.%d string=%hs\n", INSTUTIL_VERSION_MAJOR, INSTUTIL_VERSION_MINOR,
          INSTUTIL_VERSION_PATCH, INSTUTIL_VERSION_STRING);
  FreeString(&joined);
  FreeString(&link);
  return 0;
}
