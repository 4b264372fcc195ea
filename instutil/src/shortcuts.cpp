// Start-menu shortcut creation.
#include "internal.h"

#include <objbase.h>
#include <objidl.h>
#include <oleauto.h>
#include <shlobj.h>
#include <shlwapi.h>

using namespace instutil_detail;

namespace {

constexpr unsigned int kSpecialFolderSize = 261;

int CreateWithRevision(const wchar_t* targetDirectory, const wchar_t* targetFile,
                       const wchar_t* arguments, const wchar_t* iconPath,
                       const wchar_t* workingDirectory, const wchar_t* folder, const wchar_t* name,
                       const wchar_t* description, int showCommand,
                       unsigned int (*readRevision)(wchar_t*, unsigned int)) {
  OwnedString revision = QueryString(readRevision);
  return CreateStartMenuShortcut(targetDirectory, targetFile, arguments, iconPath,
                                 workingDirectory, folder, name, description, showCommand,
                                 revision.get());
}

}  // namespace

unsigned int GetProgramsFolder(wchar_t* buffer, unsigned int size) {
  if (buffer != nullptr && size > 0) buffer[0] = L'\0';
  int csidl = IsUserAdministrator() ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS;
  OwnedString folder(new wchar_t[kSpecialFolderSize]);
  if (!SHGetSpecialFolderPathW(nullptr, folder.get(), csidl, FALSE)) folder[0] = L'\0';
  return CopyIfFits(folder.get(), buffer, size);
}

namespace instutil_detail {

OwnedString ProgramsSubpath(const wchar_t* folder) {
  if (!IsSafeFolder(folder)) return nullptr;
  OwnedString programs = QueryString(GetProgramsFolder);
  // Without a programs folder the path would start at the root of the current drive.
  if (programs[0] == L'\0') return nullptr;
  OwnedString path(ConcatStrings(2, programs.get(), folder));
  if (!FitsPlatformPath(path.get())) return nullptr;
  return path;
}

}  // namespace instutil_detail

wchar_t* GetShortcutFilePath(const wchar_t* folder, const wchar_t* name, const wchar_t* revision) {
  if (!IsSafePathName(name) || !IsSafePathName(revision)) return nullptr;
  bool hasRevision = revision[0] != L'\0';
  // The file name is a device only when the name already is one: "NUL" gives "NUL.lnk".
  OwnedString fileName(ConcatStrings(4, name, hasRevision ? L" " : nullptr,
                                     hasRevision ? revision : nullptr, L".lnk"));
  OwnedString base = ProgramsSubpath(folder);
  if (base == nullptr) return nullptr;
  wchar_t* path = ConcatStrings(3, base.get(), L"\\", fileName.get());
  if (!FitsPlatformPath(path)) FreeString(&path);
  return path;
}

HRESULT CreateShortcut(const wchar_t* shortcutPath, const wchar_t* target, const wchar_t* arguments,
                       const wchar_t* workingDirectory, const wchar_t* description,
                       const wchar_t* iconPath, int iconIndex, int showCommand) {
  // Stays initialised for the rest of the thread's life, as the callers' single apartment.
  CoInitialize(nullptr);

  OwnedString path = CollapseSeparators(shortcutPath);
  OwnedString folder(ConcatStrings(1, path.get()));
  StripLastPathComponent(folder.get());
  PathRemoveBackslashW(folder.get());
  CreateDirectoryChain(folder.get());

  ComRef<IShellLinkW> link;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IShellLinkW, link.outVoid());
  if (FAILED(result)) return result;
  link->SetPath(target);
  link->SetArguments(arguments);
  link->SetWorkingDirectory(workingDirectory);
  link->SetDescription(description);
  link->SetIconLocation(iconPath, iconIndex);
  link->SetShowCmd(showCommand);

  ComRef<IPersistFile> file;
  result = link->QueryInterface(IID_IPersistFile, file.outVoid());
  if (FAILED(result)) return result;
  BSTR savePath = SysAllocString(path.get());
  result = file->Save(savePath, TRUE);
  SysFreeString(savePath);
  return FAILED(result) ? result : S_OK;
}

int CreateStartMenuShortcut(const wchar_t* targetDirectory, const wchar_t* targetFile,
                            const wchar_t* arguments, const wchar_t* iconPath,
                            const wchar_t* workingDirectory, const wchar_t* folder,
                            const wchar_t* name, const wchar_t* description, int showCommand,
                            const wchar_t* revision) {
  OwnedString shortcutPath(GetShortcutFilePath(folder, name, revision));
  if (shortcutPath == nullptr) return 0;
  OwnedString target(ConcatStrings(4, L"\"", targetDirectory, targetFile, L"\""));
  CreateShortcut(shortcutPath.get(), target.get(), arguments, workingDirectory, description,
                 iconPath, 0, showCommand);
  return 0;
}

int CreateStartMenuShortcutFixedRevision(const wchar_t* targetDirectory, const wchar_t* targetFile,
                                         const wchar_t* arguments, const wchar_t* iconPath,
                                         const wchar_t* workingDirectory, const wchar_t* folder,
                                         const wchar_t* name, const wchar_t* description,
                                         int showCommand) {
  return CreateStartMenuShortcut(targetDirectory, targetFile, arguments, iconPath,
                                 workingDirectory, folder, name, description, showCommand,
                                 kFixedRevision);
}

int CreateStartMenuShortcutReleaseRevision(const wchar_t* targetDirectory,
                                           const wchar_t* targetFile, const wchar_t* arguments,
                                           const wchar_t* iconPath,
                                           const wchar_t* workingDirectory, const wchar_t* folder,
                                           const wchar_t* name, const wchar_t* description,
                                           int showCommand) {
  return CreateWithRevision(targetDirectory, targetFile, arguments, iconPath, workingDirectory,
                            folder, name, description, showCommand, ReadShortcutRevisionSized);
}

int CreateStartMenuShortcutModuleRevision(const wchar_t* targetDirectory,
                                          const wchar_t* targetFile, const wchar_t* arguments,
                                          const wchar_t* iconPath,
                                          const wchar_t* workingDirectory, const wchar_t* folder,
                                          const wchar_t* name, const wchar_t* description,
                                          int showCommand) {
  return CreateWithRevision(targetDirectory, targetFile, arguments, iconPath, workingDirectory,
                            folder, name, description, showCommand, ReadModuleShortcutRevisionSized);
}
