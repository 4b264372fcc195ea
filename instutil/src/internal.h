// Helpers shared by the library's sources; not part of the public interface.
#ifndef INSTUTIL_INTERNAL_H
#define INSTUTIL_INTERNAL_H

#include <instutil/instutil.h>

#include <memory>
#include <string>

namespace instutil_detail {

// An owned wide string from new[], released on scope exit.
using OwnedString = std::unique_ptr<wchar_t[]>;

// The fixed buffer the program path is fetched into, terminator included.
constexpr unsigned int kProgramPathSize = 520;

// The size query: returns 0 after copying `value` when `size` holds it, else the size needed.
unsigned int CopyIfFits(const wchar_t* value, wchar_t* buffer, unsigned int size);

// Runs a size query (ask, allocate, fill) and returns the filled string; asks again while the
// answer grew between the two calls.
template <typename Query>
OwnedString QueryString(Query query) {
  unsigned int size = query(nullptr, 0);
  for (;;) {
    if (size == 0) size = 1;
    OwnedString buffer(new wchar_t[size]);
    buffer[0] = L'\0';
    unsigned int needed = query(buffer.get(), size);
    if (needed == 0 || needed <= size) return buffer;
    size = needed;
  }
}

// Fetches the running program's path into `buffer` (kProgramPathSize characters) and returns
// its length; a path the platform could not report whole gives the empty string and 0.
unsigned int FetchProgramPath(wchar_t* buffer);

// The file's first white-space-delimited word, each byte one character; empty when the file
// does not open. Reading stops one character past `longest`: a longer word comes back with
// longest + 1 characters, so that a file without white space is never read whole.
std::wstring ReadFirstWord(const wchar_t* path, size_t longest);

// Path safety for values that end up inside the programs folder. A name is one path component;
// a folder is a list of components separated by backslashes, where empty components (from
// doubled backslashes) are harmless.
bool IsSafePathName(const wchar_t* name);
bool IsSafeFolder(const wchar_t* folder);
// True when the folder names at least one real component, so that it cannot mean the base itself.
bool HasFolderComponent(const wchar_t* folder);

// True when the path, its repeated separators made one, is shorter than MAX_PATH: the longest
// path that programs which are not long-path aware can create, open and remove on Windows (Wine
// accepts longer ones in some places and refuses them in others).
bool FitsPlatformPath(const wchar_t* path);

// Creates every missing level of the directory path, outermost first; `outermostCreated`, when
// not null, receives the outermost folder this call created itself (left null when none).
void CreateMissingFolders(const wchar_t* path, OwnedString* outermostCreated);
// Removes the directory path and its parents up to `outermost`, innermost first, each only
// while it is empty: undoes CreateMissingFolders.
void RemoveCreatedFolders(const wchar_t* path, const wchar_t* outermost);

// Makes the file at the path writable, so that the library can replace or delete its own file
// that was marked read-only; never a directory. Returns the attributes it had, for
// RestoreAttributes, or INVALID_FILE_ATTRIBUTES when it changed nothing.
DWORD ClearReadOnly(const wchar_t* path);
// Gives the file back the attributes ClearReadOnly returned; nothing for INVALID_FILE_ATTRIBUTES.
void RestoreAttributes(const wchar_t* path, DWORD attributes);

// Windows creates no directory whose path has this many characters or more: MAX_PATH less room
// for an 8.3 file name.
constexpr size_t kDirectoryPathLimit = MAX_PATH - 12;
// True when the directory path, its repeated separators made one and a trailing one left out,
// has fewer than MAX_PATH - 12 (248) characters: Windows creates no longer directory, so a
// longer chain would be made in part and removed in part.
bool FitsPlatformDirectory(const wchar_t* path);

// A copy of the path with runs of backslashes made one (a leading "\\\\" of a share kept): the
// file system reads them as one separator, but the shell refuses some paths that hold them.
OwnedString CollapseSeparators(const wchar_t* path);

// How a whole-file read ended: read, not read (missing and not creatable, a directory, no
// access), or kept from being read by another process for longer than the reader waits.
enum class FileRead { kRead, kFailed, kBusy };
// Reads the file whole into a new zero-terminated buffer (null when it did not open or was
// busy), created empty when missing; tries again for a while when another process holds it.
FileRead ReadFileContents(const wchar_t* path, char** contents);
// The shortcut revision of the shared or the module's release information file (empty when
// there is none); false, with nothing to go by, when another process keeps the file busy.
bool ReadShortcutRevisionUnlessBusy(OwnedString* revision);
bool ReadModuleShortcutRevisionUnlessBusy(OwnedString* revision);

// The revision of the "FixedRevision" shortcut operations.
constexpr wchar_t kFixedRevision[] = L"18.1";

// programs folder + folder, or null when the folder is unsafe (see IsSafeFolder), the programs
// folder unknown or the folder path too long: the same base for creating and removing. When
// null, `refusal` (if given) receives the rule that refused it, for the decision reports.
OwnedString ProgramsSubpath(const wchar_t* folder, const wchar_t** refusal = nullptr);
// The shortcut file path GetShortcutFilePath gives, or null and the rule that refuses it.
OwnedString ShortcutPathOrRefusal(const wchar_t* folder, const wchar_t* name,
                                  const wchar_t* revision, const wchar_t** refusal);

// Releases a COM interface on scope exit.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (ptr_ != nullptr) ptr_->Release();
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T** out() { return &ptr_; }
  void** outVoid() { return reinterpret_cast<void**>(&ptr_); }

 private:
  T* ptr_ = nullptr;
};

// Closes a kernel handle on scope exit.
class HandleRef {
 public:
  explicit HandleRef(HANDLE handle = nullptr) : handle_(handle) {}
  HandleRef(const HandleRef&) = delete;
  HandleRef& operator=(const HandleRef&) = delete;
  ~HandleRef() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }

 private:
  HANDLE handle_;
};

// Closes a registry key on scope exit.
class KeyRef {
 public:
  KeyRef() = default;
  KeyRef(const KeyRef&) = delete;
  KeyRef& operator=(const KeyRef&) = delete;
  ~KeyRef() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY get() const { return key_; }
  HKEY* out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

// Frees a security identifier from AllocateAndInitializeSid on scope exit.
struct SidRef {
  SidRef() = default;
  SidRef(const SidRef&) = delete;
  SidRef& operator=(const SidRef&) = delete;
  ~SidRef() {
    if (sid != nullptr) FreeSid(sid);
  }
  PSID sid = nullptr;
};

// Frees LocalAlloc memory on scope exit.
struct LocalRef {
  LocalRef() = default;
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  ~LocalRef() {
    if (memory != nullptr) LocalFree(memory);
  }
  HLOCAL memory = nullptr;
};

}  // namespace instutil_detail

#endif
