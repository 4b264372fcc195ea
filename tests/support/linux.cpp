// Test support: Linux commands and Wine's own loader, from a test process.
#include "support.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "debuggee.h"

using instutil_detail::QuotedArgument;

namespace support {

DWORD RunLinuxCommand(const std::wstring& command, DWORD seconds) {
  // Wine starts a Linux program from a Windows one, but gives no exit code and no wait for it:
  // the shell writes the command's status to a file of its own when it is done. The file is in
  // the prefix's temporary folder, not in /tmp, which the tests of other clones share: their
  // process IDs, counted by their own Wine servers, are this one's too.
  wchar_t temp[MAX_PATH] = L"";
  GetTempPathW(MAX_PATH, temp);
  const std::wstring statusFile = temp + UniqueName(L"linux-status");
  const std::wstring part = LinuxPathWord(statusFile + L".part");
  DeleteFileW(statusFile.c_str());
  const std::wstring script =
      L"(" + command + L"); echo $? >" + part + L"; mv " + part + L" " + LinuxPathWord(statusFile);
  Run(L"Z:\\bin\\sh -c " + QuotedArgument(script));
  ULONGLONG deadline = GetTickCount64() + seconds * 1000ull;
  while (!Exists(statusFile)) {
    if (GetTickCount64() > deadline) {
      ADD_FAILURE() << Narrow(command) << " did not end within " << seconds << " s";
      return 0xFFFFFFFF;
    }
    Sleep(50);
  }
  std::string code = ReadBytes(statusFile);
  DeleteFileW(statusFile.c_str());
  return static_cast<DWORD>(strtoul(code.c_str(), nullptr, 10));
}

std::wstring WindowsPathOfLinux(const std::wstring& linuxPath) {
  std::wstring path = L"Z:" + linuxPath;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

std::wstring LinuxPathWord(const std::wstring& windowsPath) {
  EXPECT_EQ(_wcsnicmp(windowsPath.c_str(), L"C:\\", 3), 0) << Narrow(windowsPath);
  std::wstring path = L"\"$WINEPREFIX/drive_c/";
  for (wchar_t c : windowsPath.substr(3)) {
    if (c == L'"' || c == L'$' || c == L'`') path += L'\\';
    path += c == L'\\' ? L'/' : c;
  }
  return path + L"\"";
}

DWORD RunThroughWineLoader(const std::wstring& program, const std::wstring& arguments,
                           const std::wstring& environment, DWORD seconds) {
  // The loader of the program's own architecture: Wine's 64-bit loader, handing an i386 program
  // on to the 32-bit one, crashes on program paths longer than MAX_PATH.
  std::string image = ReadBytes(program);
  WORD machine = 0;
  LONG header = 0;
  if (image.size() >= 0x40) memcpy(&header, image.data() + 0x3C, sizeof(header));
  if (header > 0 && image.size() >= static_cast<size_t>(header) + 6) {
    memcpy(&machine, image.data() + header + 4, sizeof(machine));
  }
  const wchar_t* loader = machine == IMAGE_FILE_MACHINE_I386 ? L"/usr/lib/wine/wine" : L"/usr/lib/wine/wine64";
  return RunLinuxCommand(environment + L" " + loader + L" '" + program + L"' " + arguments, seconds);
}

}  // namespace support
