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

// A copy of the path with runs of backslashes made one (a leading "\\\\" of a share kept): the
// file system reads them as one separator, but the shell refuses some paths that hold them.
OwnedString CollapseSeparators(const wchar_t* path);

// The revision of the "FixedRevision" shortcut operations.
constexpr wchar_t kFixedRevision[] = L"18.1";

// programs folder + folder, or null when the folder is unsafe (see IsSafeFolder) or the
// programs folder unknown: the same base for creating and removing.
OwnedString ProgramsSubpath(const wchar_t* folder);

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
