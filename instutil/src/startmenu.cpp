// The Start menu's paths: the programs folder chosen for the user, the folders and shortcut
// files below it, and the rules that refuse a path. Creation, removal and the reports build on
// them, so that all three name the same places.
#include "internal.h"

#include <shlobj.h>

using namespace instutil_detail;

namespace {

// SHGetSpecialFolderPathW writes up to MAX_PATH characters, terminator included, into a buffer
// it takes to be at least that long; one to spare.
constexpr unsigned int kSpecialFolderSize = MAX_PATH + 1;

}  // namespace

namespace instutil_detail {

OwnedString ChosenProgramsFolder(bool* allUsers) {
  bool administrator = IsUserAdministrator() != 0;
  if (allUsers != nullptr) *allUsers = administrator;
  OwnedString folder(new wchar_t[kSpecialFolderSize]);
  if (!SHGetSpecialFolderPathW(nullptr, folder.get(), administrator ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS,
                               FALSE)) {
    folder[0] = L'\0';
  }
  return folder;
}

OwnedString ProgramsSubpath(const wchar_t* folder, PathRefusal* refusal) {
  *refusal = PathRefusal::kNone;
  if (!IsSafeFolder(folder)) {
    *refusal = PathRefusal::kUnsafeFolder;
    return nullptr;
  }
  OwnedString programs = ChosenProgramsFolder(nullptr);
  // Without a programs folder the path would start at the root of the current drive.
  if (programs[0] == L'\0') {
    *refusal = PathRefusal::kNoProgramsFolder;
    return nullptr;
  }
  OwnedString path = Concat({programs.get(), folder});
  if (!FitsPlatformDirectory(path.get())) {
    *refusal = PathRefusal::kFolderTooLong;
    return nullptr;
  }
  return path;
}

OwnedString ShortcutPathOrRefusal(const wchar_t* folder, const wchar_t* name,
                                  const wchar_t* revision, PathRefusal* refusal) {
  *refusal = PathRefusal::kNone;
  if (!IsSafePathName(name)) {
    *refusal = PathRefusal::kUnsafeName;
    return nullptr;
  }
  if (!IsSafePathName(revision)) {
    *refusal = PathRefusal::kUnsafeRevision;
    return nullptr;
  }
  bool hasRevision = revision[0] != L'\0';
  // The file name is a device only when the name already is one: "NUL" gives "NUL.lnk".
  OwnedString fileName = Concat({name, hasRevision ? L" " : nullptr, hasRevision ? revision : nullptr, L".lnk"});
  OwnedString base = ProgramsSubpath(folder, refusal);
  if (base == nullptr) return nullptr;
  OwnedString path = Concat({base.get(), L"\\", fileName.get()});
  if (!FitsPlatformPath(path.get())) {
    *refusal = PathRefusal::kShortcutTooLong;
    return nullptr;
  }
  return path;
}

}  // namespace instutil_detail

unsigned int GetProgramsFolder(wchar_t* buffer, unsigned int size) {
  if (buffer != nullptr && size > 0) buffer[0] = L'\0';
  return CopyIfFits(ChosenProgramsFolder(nullptr).get(), buffer, size);
}

wchar_t* GetShortcutFilePath(const wchar_t* folder, const wchar_t* name, const wchar_t* revision) {
  PathRefusal refusal = PathRefusal::kNone;
  return ShortcutPathOrRefusal(folder, name, revision, &refusal).release();
}
