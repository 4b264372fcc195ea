// Test support: files and trees, names of the tests' own, the locks of fixed paths.
#include "support.h"

#include <shlobj.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace support {

std::wstring LastPathPart(const std::wstring& path) {
  size_t separator = path.find_last_of(L'\\');
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &narrow[0], length,
                      nullptr, nullptr);
  return narrow;
}

CurrentDirectoryScope::CurrentDirectoryScope(const std::wstring& path) {
  wchar_t previous[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, previous);
  previous_ = previous;
  EXPECT_TRUE(SetCurrentDirectoryW(path.c_str())) << Narrow(path);
}

CurrentDirectoryScope::~CurrentDirectoryScope() { SetCurrentDirectoryW(previous_.c_str()); }

TempDir::TempDir() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  static unsigned int counter = 0;
  for (;;) {
    wchar_t name[64];
    swprintf(name, 64, L"instutil-%lu-%u", GetCurrentProcessId(), ++counter);
    path_ = std::wstring(temp) + name;
    if (CreateDirectoryW(path_.c_str(), nullptr)) break;
  }
}

TempDir::~TempDir() { DeleteTree(path_); }

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  ASSERT_EQ(written, bytes.size());
}

std::string ReadBytes(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char chunk[4096];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0) bytes.append(chunk, read);
  CloseHandle(file);
  return bytes;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeDirectories(const std::wstring& path) {
  size_t at = path.find(L'\\', 3);
  while (at != std::wstring::npos) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    at = path.find(L'\\', at + 1);
  }
  CreateDirectoryW(path.c_str(), nullptr);
}

void DeleteTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
    return;
  }
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") DeleteTree(path + L"\\" + name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

std::set<std::wstring> ListTree(const std::wstring& root) {
  std::set<std::wstring> found;
  std::vector<std::wstring> pending{root};
  while (!pending.empty()) {
    std::wstring dir = pending.back();
    pending.pop_back();
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = dir + L"\\" + name;
      found.insert(full);
      bool isLink = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !isLink) pending.push_back(full);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  return found;
}

namespace {

// True when a component of the path is named by another process's TempDir ("instutil-PID-N")
// or UniqueName ("instutil-test-PID-...").
bool InAnotherTestsFolder(const std::wstring& path) {
  for (const wchar_t* prefix : {L"\\instutil-test-", L"\\instutil-"}) {
    for (size_t at = path.find(prefix); at != std::wstring::npos; at = path.find(prefix, at + 1)) {
      const wchar_t* digits = path.c_str() + at + wcslen(prefix);
      wchar_t* end = nullptr;
      unsigned long pid = wcstoul(digits, &end, 10);
      if (end != digits && *end == L'-' && pid != GetCurrentProcessId()) return true;
    }
  }
  return false;
}

}  // namespace

std::set<std::wstring> Appeared(const std::set<std::wstring>& before,
                                const std::set<std::wstring>& after) {
  std::set<std::wstring> appeared;
  for (const std::wstring& path : after) {
    if (before.count(path) == 0 && !InAnotherTestsFolder(path)) appeared.insert(path);
  }
  return appeared;
}


std::wstring SpecialFolder(int csidl) {
  wchar_t path[MAX_PATH] = L"";
  SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE);
  return path;
}

FixedPathLock::FixedPathLock(const std::wstring& path) {
  std::wstring name = L"instutil-test-lock-" + path;
  for (wchar_t& c : name) {
    if (c == L'\\') c = L'/';  // a backslash would name a kernel object namespace
  }
  CharUpperW(&name[0]);
  mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex_ == nullptr) {
    ADD_FAILURE() << "CreateMutexW failed: " << GetLastError();
    return;
  }
  WaitForSingleObject(mutex_, INFINITE);  // an abandoned lock is taken over as well
}

FixedPathLock::~FixedPathLock() {
  if (mutex_ == nullptr) return;
  ReleaseMutex(mutex_);
  CloseHandle(mutex_);
}

std::wstring FullPath(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::wstring();
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
  full.resize(length < size ? length : 0);
  return full;
}

std::wstring UniqueName(const std::wstring& part) {
  return L"instutil-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + part;
}

}  // namespace support
