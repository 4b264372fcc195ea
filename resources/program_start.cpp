// The process entry of the programs. Installers start them elevated, often from a folder the
// user can write (a download or temporary folder), where a planted DLL named like one that the
// shell, COM or the C runtime loads on demand (uxtheme, dwmapi, version, bcrypt ...) would run
// with the installer's rights. So the DLL search is narrowed to the system folder here, before
// the C runtime starts: its start-up, the stack protector's set-up among it, already loads DLLs
// before wWinMain runs. Every static import is a KnownDLL, which Windows never takes from the
// program's folder.
#include <windows.h>

// This runs before the stack protector's guard is set up, so it carries no guard of its own.
// The entry's symbol has no platform decoration, so that the linker finds it by one name on
// both architectures (MSVC's /ENTRY takes the undecorated name itself).
// The C runtime's own entry, which calls wWinMain, is named wWinMainCRTStartup by MSVC; mingw's
// wide start-up code keeps the name WinMainCRTStartup. A console program's, which calls wmain,
// is wmainCRTStartup and mainCRTStartup.
#if defined(_MSC_VER)
#define INSTUTIL_NO_STACK_GUARD __declspec(safebuffers)
#define INSTUTIL_ENTRY_SYMBOL
#if defined(INSTUTIL_CONSOLE_PROGRAM)
#define INSTUTIL_RUNTIME_START wmainCRTStartup
#else
#define INSTUTIL_RUNTIME_START wWinMainCRTStartup
#endif
#else
#define INSTUTIL_NO_STACK_GUARD __attribute__((no_stack_protector))
#define INSTUTIL_ENTRY_SYMBOL __asm__("instutil_program_start")
#if defined(INSTUTIL_CONSOLE_PROGRAM)
#define INSTUTIL_RUNTIME_START mainCRTStartup
#else
#define INSTUTIL_RUNTIME_START WinMainCRTStartup
#endif
#endif

extern "C" int INSTUTIL_RUNTIME_START(void);

namespace {

INSTUTIL_NO_STACK_GUARD void RestrictDllSearch() {
  // Windows Vista, and Windows 7 without update KB2533623, lack SetDefaultDllDirectories. There
  // only the current directory leaves the search (SetDllDirectoryW below) and the program's own
  // folder still comes first, so the programs must be started from the installed copy, in a
  // folder that only administrators can write, as the installer examples do.
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  if (setDefaultDllDirectories != nullptr) setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryW(L"");
}

}  // namespace

extern "C" INSTUTIL_NO_STACK_GUARD int InstutilProgramStart(void) INSTUTIL_ENTRY_SYMBOL;

extern "C" int InstutilProgramStart(void) {
  RestrictDllSearch();
  return INSTUTIL_RUNTIME_START();
}
