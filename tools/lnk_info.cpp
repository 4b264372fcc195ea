// lnk_info FILE.lnk...: prints the properties of each shortcut file, for the demo.
#include <windows.h>

#include <cstdio>
#include <string>

#include "shortcut_reader.h"

namespace {

void Line(const char* label, const std::wstring& value) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, &utf8[0], bytes, nullptr, nullptr);
  printf("  %-18s [%s]\n", label, utf8.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) printf("\n");
    ShortcutProperties shortcut = ReadShortcutFile(argv[i]);
    Line("shortcut", argv[i]);
    if (!shortcut.loaded) {
      printf("  (cannot be read)\n");
      status = 1;
      continue;
    }
    Line("target", shortcut.target);
    Line("arguments", shortcut.arguments);
    Line("working directory", shortcut.workingDirectory);
    Line("description", shortcut.description);
    Line("icon", (shortcut.iconPath.empty() ? L"(none)" : shortcut.iconPath) + L", index " +
                     std::to_wstring(shortcut.iconIndex));
    printf("  %-18s %d%s\n", "show command", shortcut.showCommand,
           shortcut.showCommand == SW_SHOWNORMAL ? " (SW_SHOWNORMAL)" : "");
  }
  return status;
}
