#include "shortcut_reader.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

namespace {

// The ShowCommand field of the shell link header, read from the file itself: Wine's link
// object does not keep it when it loads a file.
int ShowCommandFromHeader(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  int showCommand = -1;
  DWORD read = 0;
  if (SetFilePointer(file, 0x3C, nullptr, FILE_BEGIN) == 0x3C &&
      (!ReadFile(file, &showCommand, sizeof(showCommand), &read, nullptr) || read != sizeof(showCommand))) {
    showCommand = -1;
  }
  CloseHandle(file);
  return showCommand;
}

}  // namespace

ShortcutProperties ReadShortcutFile(const std::wstring& path) {
  ShortcutProperties shortcut;
  CoInitialize(nullptr);
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return shortcut;
  }
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
      shortcut.loaded = true;
      wchar_t text[1024];
      if (link->GetPath(text, 1024, nullptr, SLGP_RAWPATH) == S_OK) shortcut.target = text;
      if (SUCCEEDED(link->GetArguments(text, 1024))) shortcut.arguments = text;
      if (SUCCEEDED(link->GetWorkingDirectory(text, 1024))) shortcut.workingDirectory = text;
      if (SUCCEEDED(link->GetDescription(text, 1024))) shortcut.description = text;
      if (SUCCEEDED(link->GetIconLocation(text, 1024, &shortcut.iconIndex))) shortcut.iconPath = text;
      shortcut.showCommand = ShowCommandFromHeader(path);
    }
    file->Release();
  }
  link->Release();
  return shortcut;
}
