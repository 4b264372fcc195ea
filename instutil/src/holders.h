// The holders of what the library and its plug-ins obtain from the platform, so that it is
// released on every path: one shape for every kind of handle (the handle and the function that
// closes it), and the owned strings of the library's interface. Private to the library and its
// plug-ins; not part of the public interface.
#ifndef INSTUTIL_HOLDERS_H
#define INSTUTIL_HOLDERS_H

#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <memory>

namespace instutil_detail {

// An owned wide string from new[] (as ConcatStrings and the library's other strings are made),
// released on scope exit as FreeString would.
using OwnedString = std::unique_ptr<wchar_t[]>;

// Owns one handle and closes it with `CloseFunction` when the holder goes. A null handle is none,
// and so is INVALID_HANDLE_VALUE, which the platform gives for a file, a search or a snapshot
// that did not open: neither is a handle of any kind, and neither is closed.
template <typename Handle, auto CloseFunction>
class UniqueHandle {
 public:
  explicit UniqueHandle(Handle handle = nullptr) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() {
    if (handle_ != nullptr && handle_ != reinterpret_cast<Handle>(INVALID_HANDLE_VALUE)) CloseFunction(handle_);
  }
  Handle get() const { return handle_; }
  Handle operator->() const { return handle_; }
  // Where a function that opens the handle stores it; the holder holds none before.
  Handle* out() { return &handle_; }
  void** outVoid() { return reinterpret_cast<void**>(&handle_); }
  // Closes the held handle now and returns what the close function says, for a caller to whom a
  // failed close matters (a written file, a process's end).
  auto Close() {
    auto result = CloseFunction(handle_);
    handle_ = nullptr;
    return result;
  }

 private:
  Handle handle_;
};

// The close function of a COM interface.
template <typename Interface>
ULONG ReleaseInterface(Interface* object) {
  return object->Release();
}

// A kernel object: a file, process, thread, token or snapshot.
using HandleRef = UniqueHandle<HANDLE, CloseHandle>;
// A search of FindFirstFileW.
using SearchRef = UniqueHandle<HANDLE, FindClose>;
using KeyRef = UniqueHandle<HKEY, RegCloseKey>;
// A security identifier from AllocateAndInitializeSid.
using SidRef = UniqueHandle<PSID, FreeSid>;
// Memory from LocalAlloc, or that the platform allocated with it for the caller.
using LocalRef = UniqueHandle<HLOCAL, LocalFree>;
// A stream of the runtime library (_wfopen).
using StreamRef = UniqueHandle<FILE*, fclose>;
using BstrRef = UniqueHandle<BSTR, SysFreeString>;
template <typename Interface>
using ComRef = UniqueHandle<Interface*, ReleaseInterface<Interface>>;

}  // namespace instutil_detail

#endif
