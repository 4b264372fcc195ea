// Start-menu shortcut and folder removal.
#include "internal.h"

#include <objbase.h>
#include <oleauto.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>

using namespace instutil_detail;

namespace {

constexpr unsigned int kSubfolderPathSize = 520;
constexpr HRESULT kFilesRemain = 0x50;  // ERROR_FILE_EXISTS as a plain positive number

// An item identifier list, freed through the shell's allocator once it is known.
class ItemIdList {
 public:
  explicit ItemIdList(IMalloc* const& allocator) : allocator_(allocator) {}
  ItemIdList(const ItemIdList&) = delete;
  ItemIdList& operator=(const ItemIdList&) = delete;
  ~ItemIdList() {
    if (list_ == nullptr) return;
    if (allocator_ != nullptr) {
      allocator_->Free(list_);
    } else {
      CoTaskMemFree(list_);
    }
  }
  LPITEMIDLIST get() const { return list_; }
  LPITEMIDLIST* out() { return &list_; }

 private:
  IMalloc* const& allocator_;
  LPITEMIDLIST list_ = nullptr;
};

int DeleteWithRevision(const wchar_t* folder, const wchar_t* name,
                       bool (*readRevision)(OwnedString*)) {
  // Without the revision of a busy release file, the name would be another installation's.
  OwnedString revision;
  if (!readRevision(&revision)) {
    ReportDecision(3, L"deleted no shortcut \"", name, L"\": another program keeps the release file busy");
    return 0;
  }
  return DeleteStartMenuShortcut(folder, name, revision.get());
}

// Removes the Start-menu folder when it holds no files, and reports what became of it.
void RemoveAndReport(const wchar_t* path) {
  HRESULT result = RemoveFolderIfNoFiles(path);
  OwnedString shown = CollapseSeparators(path);
  PathRemoveBackslashW(shown.get());
  if (result == kFilesRemain) {
    ReportDecision(3, L"kept folder \"", shown.get(), L"\": it holds files");
  } else if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
    ReportDecision(3, SUCCEEDED(result) ? L"removed folder \"" : L"no folder to remove at \"",
                   shown.get(), L"\"");
  } else {
    ReportDecision(3, L"could not remove folder \"", shown.get(), L"\"");
  }
}

}  // namespace

HRESULT DeleteShortcutFile(const wchar_t* path) {
  OwnedString quoted(ConcatStrings(3, L"\"", path, L"\""));
  // The library's own shortcut goes even when it was marked read-only.
  DWORD readOnly = ClearReadOnly(path);
  BOOL deleted = DeleteFileW(path);
  if (!deleted) RestoreAttributes(path, readOnly);
  BOOL quotedDeleted = DeleteFileW(quoted.get());
  return (deleted || quotedDeleted) ? S_OK : E_FAIL;
}

HRESULT RemoveFolderIfNoFiles(const wchar_t* path) {
  OwnedString folderPath = CollapseSeparators(path);
  if (!PathFileExistsW(folderPath.get())) return E_FAIL;
  CoInitialize(nullptr);

  {
    ComRef<IShellFolder> desktopInstance;
    HRESULT created = CoCreateInstance(CLSID_ShellDesktop, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IShellFolder, desktopInstance.outVoid());
    if (FAILED(created)) return created;
  }

  // Declared first so that it outlives every identifier list it frees.
  ComRef<IMalloc> allocator;
  ItemIdList folderItem(*allocator.out());
  ItemIdList firstFile(*allocator.out());
  ComRef<IShellFolder> folder;
  ComRef<IEnumIDList> files;
  {
    ComRef<IShellFolder> desktop;
    HRESULT result = SHGetDesktopFolder(desktop.out());
    if (FAILED(result)) return result;
    BSTR displayName = SysAllocString(folderPath.get());
    ULONG attributes = SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
    result = desktop->ParseDisplayName(nullptr, nullptr, displayName, nullptr, folderItem.out(),
                                       &attributes);
    SysFreeString(displayName);
    if (FAILED(result)) return result;
    result = desktop->BindToObject(folderItem.get(), nullptr, IID_IShellFolder, folder.outVoid());
    if (FAILED(result)) return result;
  }
  HRESULT result = SHGetMalloc(allocator.out());
  if (FAILED(result)) return result;
  // File items only: subfolders and hidden items do not keep a folder.
  result = folder->EnumObjects(nullptr, SHCONTF_NONFOLDERS, files.out());
  if (FAILED(result)) return result;
  HRESULT next = S_FALSE;
  if (files.get() != nullptr) {
    ULONG fetched = 0;
    next = files->Next(1, firstFile.out(), &fetched);
  }
  if (next != S_FALSE) return kFilesRemain;
  _wrmdir(folderPath.get());
  return S_OK;
}

int RemoveProgramsSubfolder(const wchar_t* name) {
  // The name is appended behind a backslash; empty, it would name the programs folder itself.
  OwnedString asFolder(ConcatStrings(2, L"\\", name));
  if (!HasFolderComponent(name)) {
    ReportDecision(1, L"removed no product folder: the name is empty");
    return 0;
  }
  if (!IsSafeFolder(asFolder.get())) {
    ReportDecision(3, L"refused to remove product folder \"", name, L"\": the name must hold only plain file names");
    return 0;
  }
  int csidl = IsUserAdministrator() ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS;
  OwnedString path(new wchar_t[kSubfolderPathSize]);
  if (!SHGetSpecialFolderPathW(nullptr, path.get(), csidl, FALSE) || path[0] == L'\0') {
    ReportDecision(1, L"removed no product folder: the Start menu's programs folder is unknown");
    return 0;
  }
  bool fits = wcslen(path.get()) + wcslen(asFolder.get()) < kSubfolderPathSize;
  if (fits) {
    wcscat(path.get(), asFolder.get());
    fits = FitsPlatformDirectory(path.get());
  }
  if (!fits) {
    ReportDecision(3, L"refused to remove product folder \"", name,
                   L"\": the folder path would have 248 characters or more");
    return 0;
  }
  RemoveAndReport(path.get());
  return 0;
}

int DeleteStartMenuShortcut(const wchar_t* folder, const wchar_t* name, const wchar_t* revision) {
  const wchar_t* refusal = nullptr;
  OwnedString path = ShortcutPathOrRefusal(folder, name, revision, &refusal);
  if (path == nullptr) {
    ReportDecision(8, L"refused to delete shortcut \"", name, L"\" (revision \"", revision,
                   L"\", folder \"", folder, L"\"): ", refusal);
    return 0;
  }
  bool existed = PathFileExistsW(path.get()) != FALSE;
  OwnedString shown = CollapseSeparators(path.get());
  if (SUCCEEDED(DeleteShortcutFile(path.get()))) {
    ReportDecision(3, L"deleted shortcut \"", shown.get(), L"\"");
  } else {
    ReportDecision(3, existed ? L"could not delete shortcut \"" : L"no shortcut to delete at \"",
                   shown.get(), L"\"");
  }
  return 0;
}

int DeleteStartMenuShortcutReleaseRevision(const wchar_t* folder, const wchar_t* name) {
  return DeleteWithRevision(folder, name, ReadShortcutRevisionUnlessBusy);
}

int DeleteStartMenuShortcutFixedRevision(const wchar_t* folder, const wchar_t* name) {
  return DeleteStartMenuShortcut(folder, name, kFixedRevision);
}

int DeleteStartMenuShortcutNoRevision(const wchar_t* folder, const wchar_t* name) {
  return DeleteStartMenuShortcut(folder, name, L"");
}

int DeleteStartMenuShortcutModuleRevision(const wchar_t* folder, const wchar_t* name) {
  return DeleteWithRevision(folder, name, ReadModuleShortcutRevisionUnlessBusy);
}

int RemoveStartMenuFolder(const wchar_t* folder) {
  if (!HasFolderComponent(folder)) {
    ReportDecision(1, L"removed no folder: the folder names none below the programs folder");
    return 0;
  }
  const wchar_t* refusal = nullptr;
  OwnedString path = ProgramsSubpath(folder, &refusal);
  if (path == nullptr) {
    ReportDecision(4, L"refused to remove folder \"", folder, L"\": ", refusal);
    return 0;
  }
  RemoveAndReport(path.get());
  return 0;
}
