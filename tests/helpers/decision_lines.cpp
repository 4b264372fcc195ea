// A program that RunProgram runs in the tests, with no arguments (as RunProgram starts every
// program): it reports, as the shortcut programs report their decisions, the compatibility layer
// it was started with and its current folder, then ends as its file name says: one holding
// "hang" never ends, one ending in digits ends with that exit code, any other with 0. The tests
// copy it under the name they need.
#include <windows.h>

#include <cwctype>
#include <string>

namespace {

void Report(const std::wstring& name, const std::wstring& text) { OutputDebugStringW((name + L": " + text).c_str()); }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t self[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring name = self;
  name = name.substr(name.find_last_of(L'\\') + 1);
  if (name.size() > 4) name.resize(name.size() - 4);  // ".exe"
  wchar_t layer[512] = L"";
  const DWORD layerLength = GetEnvironmentVariableW(L"__COMPAT_LAYER", layer, 512);
  Report(name, std::wstring(L"__COMPAT_LAYER=") + (layerLength > 0 ? layer : L"(not set)"));
  wchar_t folder[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, folder);
  Report(name, std::wstring(L"current folder=") + folder);
  if (name.find(L"hang") != std::wstring::npos) {
    Report(name, L"waiting for ever");
    Sleep(INFINITE);
  }
  size_t digits = name.size();
  while (digits > 0 && iswdigit(name[digits - 1])) --digits;
  const int exitCode = digits < name.size() ? _wtoi(name.c_str() + digits) : 0;
  Report(name, L"ending with " + std::to_wstring(exitCode));
  return exitCode;
}
