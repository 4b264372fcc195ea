// Test helper started by the process tests (GUI subsystem, no window):
//   proc_helper exit                  ends at once
//   proc_helper sleep MS              ends after MS milliseconds
//   proc_helper report FILE HANDLE    writes how it was started to FILE: its show-window flag
//                                     and whether HANDLE is the parent's inherited semaphore
//   proc_helper terminate-own-name    ends the processes named like itself; still alive after
//                                     it, exits with 10 plus the operation's result
//   proc_helper hold FILE HOW MS      holds FILE as another program would, for MS milliseconds
//                                     or until FILE.release appears (which it then deletes):
//                                     HOW is "exclusive" (no sharing) or "writer" (writing,
//                                     others may read); FILE.held exists while it holds it
#include <instutil/instutil.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return 2;
  std::wstring command = argv[1];
  if (command == L"sleep" && argc > 2) Sleep(static_cast<DWORD>(_wtoi(argv[2])));
  if (command == L"terminate-own-name") {
    wchar_t self[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const wchar_t* name = wcsrchr(self, L'\\') != nullptr ? wcsrchr(self, L'\\') + 1 : self;
    int result = TerminateProcessesByName(name);
    LocalFree(argv);
    return 10 + result;
  }
  if (command == L"hold" && argc > 4) {
    std::wstring how = argv[3];
    DWORD access = how == L"exclusive" ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    DWORD share = how == L"exclusive" ? 0 : FILE_SHARE_READ;
    HANDLE file = CreateFileW(argv[2], access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    std::wstring held = std::wstring(argv[2]) + L".held";
    CloseHandle(CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::wstring release = std::wstring(argv[2]) + L".release";
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(_wtoi(argv[4]));
    while (GetTickCount64() < until && GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(20);
    CloseHandle(file);
    DeleteFileW(release.c_str());
    DeleteFileW(held.c_str());
  }
  if (command == L"report" && argc > 3) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    GetStartupInfoW(&startup);
    // The parent's semaphore holds exactly 7: any other object behind the number says no.
    HANDLE semaphore = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(_wcstoui64(argv[3], nullptr, 10)));
    LONG previous = -1;
    bool inherited = ReleaseSemaphore(semaphore, 1, &previous) && previous == 7;
    FILE* out = _wfopen(argv[2], L"w");
    if (out == nullptr) return 3;
    fprintf(out, "flags=%lu show=%u inherited=%d", static_cast<unsigned long>(startup.dwFlags),
            static_cast<unsigned>(startup.wShowWindow), inherited ? 1 : 0);
    fclose(out);
  }
  LocalFree(argv);
  return 0;
}
