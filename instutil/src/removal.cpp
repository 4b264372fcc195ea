// Start-menu shortcut and folder removal.
#include "internal.h"

#include <objbase.h>
#include <oleauto.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>

using namespace instutil_detail;

namespace {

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
    ReportBusyReleaseFile(ShortcutAction::kDelete, name);
    return 0;
  }
  return DeleteStartMenuShortcut(folder, name, revision.get());
}

// True when the directory still has an entry other than "." and "..": a subfolder or a hidden
// item, which the shell's listing of file items does not show.
bool HoldsEntries(const wchar_t* path) {
  OwnedString pattern = Concat({path, L"\\*"});
  WIN32_FIND_DATAW entry;
  SearchRef search(FindFirstFileW(pattern.get(), &entry));
  if (search.get() == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    found = wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0;
  } while (!found && FindNextFileW(search.get(), &entry));
  return found;
}

// Removes the Start-menu folder when it holds no files, and reports and returns what became of it.
FolderOutcome RemoveAndReport(const wchar_t* path) {
  HRESULT result = RemoveFolderIfNoFiles(path);
  OwnedString shown = CollapseSeparators(path);
  PathRemoveBackslashW(shown.get());
  FolderOutcome outcome = FolderOutcome::kFailed;
  if (result == kFilesRemain) {
    outcome = FolderOutcome::kKept;
  } else if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
    outcome = SUCCEEDED(result) ? FolderOutcome::kRemoved : FolderOutcome::kAbsent;
  } else if (SUCCEEDED(result) && HoldsEntries(shown.get())) {
    outcome = FolderOutcome::kKeptForEntries;
  }
  ReportFolderRemoval(shown.get(), outcome);
  return outcome;
}

// Cuts a folder name to its parent's ("Acme\Designer 5" to "Acme"); false when no component is
// left, so that the programs folder itself is never reached.
bool CutToParent(wchar_t* name) {
  size_t length = wcslen(name);
  while (length > 0 && name[length - 1] == L'\\') --length;
  while (length > 0 && name[length - 1] != L'\\') --length;
  while (length > 0 && name[length - 1] == L'\\') --length;
  name[length] = L'\0';
  return HasFolderComponent(name);
}

}  // namespace

HRESULT DeleteShortcutFile(const wchar_t* path) {
  OwnedString quoted = Concat({L"\"", path, L"\""});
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

  // The shell's desktop folder must be creatable as a COM object in this thread: when it is not
  // (its class unregistered, COM unusable), that error is the result, before any parsing. The
  // instance itself is not needed; SHGetDesktopFolder below gives the one that is used.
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
    BstrRef displayName(SysAllocString(folderPath.get()));
    ULONG attributes = SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
    result = desktop->ParseDisplayName(nullptr, nullptr, displayName.get(), nullptr, folderItem.out(),
                                       &attributes);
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
  PathRefusal refusal = PathRefusal::kNoFolderComponent;
  OwnedString asFolder = Concat({L"\\", name});
  OwnedString path = HasFolderComponent(name) ? ProgramsSubpath(asFolder.get(), &refusal) : nullptr;
  if (path == nullptr) {
    ReportRefusedProductFolder(name, refusal);
    return 0;
  }
  FolderOutcome outcome = RemoveAndReport(path.get());
  // A nested name ("Acme\Designer 5") made its parents below the programs folder too: each goes
  // once the folder below it is gone and it holds no files itself. A parent passes the same path
  // rules as the name it is cut from, and the programs folder itself is never tried.
  OwnedString parent = Concat({name});
  while ((outcome == FolderOutcome::kRemoved || outcome == FolderOutcome::kAbsent) &&
         CutToParent(parent.get())) {
    OwnedString parentFolder = Concat({L"\\", parent.get()});
    OwnedString parentPath = ProgramsSubpath(parentFolder.get(), &refusal);
    if (parentPath == nullptr) break;
    outcome = RemoveAndReport(parentPath.get());
  }
  return 0;
}

int DeleteStartMenuShortcut(const wchar_t* folder, const wchar_t* name, const wchar_t* revision) {
  PathRefusal refusal = PathRefusal::kNone;
  OwnedString path = ShortcutPathOrRefusal(folder, name, revision, &refusal);
  if (path == nullptr) {
    ReportRefusedShortcut(ShortcutAction::kDelete, name, revision, folder, refusal);
    return 0;
  }
  bool existed = PathFileExistsW(path.get()) != FALSE;
  OwnedString shown = CollapseSeparators(path.get());
  ReportShortcutDeletion(shown.get(), existed, SUCCEEDED(DeleteShortcutFile(path.get())));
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
  PathRefusal refusal = PathRefusal::kNoFolderComponent;
  OwnedString path = HasFolderComponent(folder) ? ProgramsSubpath(folder, &refusal) : nullptr;
  if (path == nullptr) {
    ReportRefusedFolder(folder, refusal);
    return 0;
  }
  RemoveAndReport(path.get());
  return 0;
}
