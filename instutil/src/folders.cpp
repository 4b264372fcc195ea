// Folder creation and its undo, and the read-only mark of the library's own files.
#include "internal.h"

#include <shlwapi.h>
#include <sys/stat.h>

#include <cwchar>

using namespace instutil_detail;

namespace instutil_detail {

void CreateMissingFolders(const wchar_t* path, OwnedString* outermostCreated) {
  OwnedString parent = Concat({path});
  StripLastPathComponent(parent.get());
  if (wcscmp(parent.get(), path) != 0) CreateMissingFolders(parent.get(), outermostCreated);
  if (CreateDirectoryW(path, nullptr) && outermostCreated != nullptr && *outermostCreated == nullptr) {
    *outermostCreated = Concat({path});
  }
}

void RemoveCreatedFolders(const wchar_t* path, const wchar_t* outermost) {
  OwnedString current = Concat({path});
  OwnedString last = Concat({outermost});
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
