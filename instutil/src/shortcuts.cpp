// Start-menu shortcut creation: the shell link files, written where the Start-menu paths say.
#include "internal.h"

#include <objbase.h>
#include <objidl.h>
#include <oleauto.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <string>

using namespace instutil_detail;

namespace {

int CreateWithRevision(const wchar_t* targetDirectory, const wchar_t* targetFile,
                       const wchar_t* arguments, const wchar_t* iconPath,
                       const wchar_t* workingDirectory, const wchar_t* folder, const wchar_t* name,
                       const wchar_t* description, int showCommand,
                       bool (*readRevision)(OwnedString*)) {
  // A release file that another process keeps busy gives no revision to go by: a shortcut named
  // without one would be another installation's.
  OwnedString revision;
  if (!readRevision(&revision)) {
    ReportBusyReleaseFile(ShortcutAction::kCreate, name);
    return 0;
  }
  return CreateStartMenuShortcut(targetDirectory, targetFile, arguments, iconPath,
                                 workingDirectory, folder, name, description, showCommand,
                                 revision.get());
}

HRESULT LastError() { return HRESULT_FROM_WIN32(GetLastError()); }

// The shell link's bytes, as IPersistFile would write them, serialised in memory first so that
// the file can be checked for being written whole.
HRESULT SerializeLink(IShellLinkW* link, std::string* bytes) {
  ComRef<IPersistStream> persist;
  HRESULT result = link->QueryInterface(IID_IPersistStream, persist.outVoid());
  if (FAILED(result)) return result;
  ComRef<IStream> stream;
  result = CreateStreamOnHGlobal(nullptr, TRUE, stream.out());
  if (FAILED(result)) return result;
  result = persist->Save(stream.get(), TRUE);
  if (FAILED(result)) return result;
  ULARGE_INTEGER size = {};
  LARGE_INTEGER start = {};
  result = stream->Seek(start, STREAM_SEEK_CUR, &size);
  if (FAILED(result)) return result;
  HGLOBAL memory = nullptr;
  result = GetHGlobalFromStream(stream.get(), &memory);
  if (FAILED(result)) return result;
  const char* data = static_cast<const char*>(GlobalLock(memory));
  if (data == nullptr) return LastError();
  bytes->assign(data, static_cast<size_t>(size.QuadPart));
  GlobalUnlock(memory);
  return S_OK;
}

// Writes the bytes to a new file in the folder under a short name no other file has, and
// returns that name; the file is flushed and closed, and deleted again if any step failed.
HRESULT WriteNewFileIn(const wchar_t* folder, const std::string& bytes, OwnedString* written) {
  // Short enough that the name fits wherever a shortcut may lie (folders stay below 248
  // characters), and tried afresh when another file already has it.
  DWORD seed = GetCurrentProcessId() * 7919u + GetTickCount();
  for (DWORD attempt = 0; attempt < 64; ++attempt) {
    wchar_t name[16];
    swprintf(name, 16, L"\\~%06lX.tmp", static_cast<unsigned long>((seed + attempt) & 0xFFFFFF));
    OwnedString path = Concat({folder, name});
    HandleRef file(CreateFileW(path.get(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return LastError();
    }
    DWORD count = 0;
    BOOL whole = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) &&
                 count == bytes.size() && FlushFileBuffers(file.get());
    // A short write without an error code is a full disk all the same.
    HRESULT result = whole ? S_OK : (GetLastError() != ERROR_SUCCESS ? LastError()
                                                                    : HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    if (!file.Close() && whole) result = LastError();
    if (FAILED(result)) {
      DeleteFileW(path.get());
      return result;
    }
    *written = std::move(path);
    return S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
}

// Writes the bytes to the path whole or not at all: a new file beside it is moved over it only
// once it is complete, so that a full disk leaves the earlier file (or none), never a cut one.
HRESULT ReplaceFileWhole(const wchar_t* path, const wchar_t* folder, const std::string& bytes) {
  OwnedString written;
  HRESULT result = WriteNewFileIn(folder, bytes, &written);
  if (FAILED(result)) return result;
  // Our own earlier shortcut is replaced even when it was marked read-only.
  DWORD readOnly = ClearReadOnly(path);
  if (!MoveFileExW(written.get(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    result = LastError();
    RestoreAttributes(path, readOnly);
    DeleteFileW(written.get());
  }
  return result;
}

}  // namespace

HRESULT CreateShortcut(const wchar_t* shortcutPath, const wchar_t* target, const wchar_t* arguments,
                       const wchar_t* workingDirectory, const wchar_t* description,
                       const wchar_t* iconPath, int iconIndex, int showCommand) {
  // Stays initialised for the rest of the thread's life, as the callers' single apartment.
  CoInitialize(nullptr);

  OwnedString path = CollapseSeparators(shortcutPath);
  OwnedString folder = Concat({path.get()});
  StripLastPathComponent(folder.get());
  PathRemoveBackslashW(folder.get());
  OwnedString createdFolder;
  CreateMissingFolders(folder.get(), &createdFolder);

  HRESULT result = S_OK;
  {
    ComRef<IShellLinkW> link;
    result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              link.outVoid());
    // A property the link refuses fails the call: saved without it, the shortcut would start
    // nothing, or not what the caller asked for.
    if (SUCCEEDED(result)) result = link->SetPath(target);
    if (SUCCEEDED(result)) result = link->SetArguments(arguments);
    if (SUCCEEDED(result)) result = link->SetWorkingDirectory(workingDirectory);
    if (SUCCEEDED(result)) result = link->SetDescription(description);
    if (SUCCEEDED(result)) result = link->SetIconLocation(iconPath, iconIndex);
    if (SUCCEEDED(result)) result = link->SetShowCmd(showCommand);
    std::string bytes;
    if (SUCCEEDED(result)) result = SerializeLink(link.get(), &bytes);
    if (SUCCEEDED(result)) result = ReplaceFileWhole(path.get(), folder.get(), bytes);
  }
  // No shortcut, so the folders made for it would be left empty in the Start menu.
  if (FAILED(result) && createdFolder != nullptr) RemoveCreatedFolders(folder.get(), createdFolder.get());
  return FAILED(result) ? result : S_OK;
}

int CreateStartMenuShortcut(const wchar_t* targetDirectory, const wchar_t* targetFile,
                            const wchar_t* arguments, const wchar_t* iconPath,
                            const wchar_t* workingDirectory, const wchar_t* folder,
                            const wchar_t* name, const wchar_t* description, int showCommand,
                            const wchar_t* revision) {
  PathRefusal refusal = PathRefusal::kNone;
  OwnedString shortcutPath = ShortcutPathOrRefusal(folder, name, revision, &refusal);
  if (shortcutPath == nullptr) {
    ReportRefusedShortcut(ShortcutAction::kCreate, name, revision, folder, refusal);
    return 0;
  }
  OwnedString target = Concat({L"\"", targetDirectory, targetFile, L"\""});
  bool existed = PathFileExistsW(shortcutPath.get()) != FALSE;
  OwnedString shown = CollapseSeparators(shortcutPath.get());
  HRESULT result = CreateShortcut(shortcutPath.get(), target.get(), arguments, workingDirectory,
                                  description, iconPath, 0, showCommand);
  ReportShortcutWrite(shown.get(), existed, result);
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
                            folder, name, description, showCommand, ReadShortcutRevisionUnlessBusy);
}

int CreateStartMenuShortcutModuleRevision(const wchar_t* targetDirectory,
                                          const wchar_t* targetFile, const wchar_t* arguments,
                                          const wchar_t* iconPath,
                                          const wchar_t* workingDirectory, const wchar_t* folder,
                                          const wchar_t* name, const wchar_t* description,
                                          int showCommand) {
  return CreateWithRevision(targetDirectory, targetFile, arguments, iconPath, workingDirectory,
                            folder, name, description, showCommand,
                            ReadModuleShortcutRevisionUnlessBusy);
}
