#include "debuggee.h"

std::wstring QuotedArgument(const std::wstring& text) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');  // before the closing quote
  return quoted + L"\"";
}

bool ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info, std::wstring* text) {
  const size_t length = info.nDebugStringLength;
  SIZE_T read = 0;
  if (info.fUnicode) {
    text->assign(length, L'\0');
    if (length > 0 &&
        !ReadProcessMemory(process, info.lpDebugStringData, &(*text)[0], length * sizeof(wchar_t), &read)) {
      return false;
    }
    text->resize(read / sizeof(wchar_t));
  } else {
    std::string bytes(length, '\0');
    if (length > 0 && !ReadProcessMemory(process, info.lpDebugStringData, &bytes[0], length, &read)) return false;
    bytes.resize(read);
    int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    text->assign(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &(*text)[0], size);
  }
  size_t end = text->find(L'\0');
  if (end != std::wstring::npos) text->resize(end);
  while (!text->empty() && (text->back() == L'\n' || text->back() == L'\r')) text->pop_back();
  return true;
}

void CloseEventFiles(const DEBUG_EVENT& event) {
  if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && event.u.CreateProcessInfo.hFile != nullptr) {
    CloseHandle(event.u.CreateProcessInfo.hFile);
  }
  if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && event.u.LoadDll.hFile != nullptr) {
    CloseHandle(event.u.LoadDll.hFile);
  }
}
