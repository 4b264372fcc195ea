// Reads a shell link file back, for the tests and the demo.
#ifndef INSTUTIL_SHORTCUT_READER_H
#define INSTUTIL_SHORTCUT_READER_H

#include <string>

struct ShortcutProperties {
  bool loaded = false;
  std::wstring target, arguments, workingDirectory, description, iconPath;
  int iconIndex = -1;
  int showCommand = -1;
};

// The six properties the library sets, through IShellLinkW and IPersistFile::Load.
ShortcutProperties ReadShortcutFile(const std::wstring& path);

#endif
