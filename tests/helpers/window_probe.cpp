// Test helper for the closing of programs (GUI subsystem, one top-level window of its own):
//   window_probe closes FILE   shows its window; at WM_CLOSE writes "WM_CLOSE" to FILE and ends,
//                              as a program with nothing to save does
//   window_probe ignores FILE  shows its window; at WM_CLOSE writes "WM_CLOSE" and goes on, as a
//                              program that keeps asking whether to save does
//   window_probe hidden FILE   keeps its window hidden; writes "WM_QUERYENDSESSION <lParam>" and
//                              "WM_ENDSESSION <wParam> <lParam>" when they come, and ends after a
//                              WM_ENDSESSION that says the session ends, as a tray program does
// Each line ends with a line feed. FILE.ready appears once the window exists, before the first
// message is read: a message sent or posted after it is seen.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::wstring marker;
bool closes = false;

void Note(const char* line) {
  HANDLE file = CreateFileW(marker.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
  WriteFile(file, "\n", 1, &written, nullptr);
  CloseHandle(file);
}

LRESULT CALLBACK Receive(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  char line[64];
  switch (message) {
    case WM_CLOSE:
      Note("WM_CLOSE");
      if (!closes) return 0;
      break;
    case WM_QUERYENDSESSION:
      snprintf(line, sizeof(line), "WM_QUERYENDSESSION %lu", static_cast<unsigned long>(lParam));
      Note(line);
      return TRUE;
    case WM_ENDSESSION:
      snprintf(line, sizeof(line), "WM_ENDSESSION %u %lu", static_cast<unsigned>(wParam), static_cast<unsigned long>(lParam));
      Note(line);
      if (wParam) PostQuitMessage(0);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return 2;
  const std::wstring mode = argv[1];
  marker = argv[2];
  LocalFree(argv);
  closes = mode == L"closes";
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = &Receive;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"instutil window probe";
  if (RegisterClassW(&windowClass) == 0) return 3;
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"window probe", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 200, 100, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 4;
  if (mode != L"hidden") ShowWindow(window, SW_SHOW);
  const std::wstring ready = marker + L".ready";
  CloseHandle(CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
