#include <instutil/instutil.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using support::CopyHelper;
using support::ProcessesNamed;
using support::TempDir;
using support::UniqueName;

namespace {

std::vector<wchar_t> Line(const std::wstring& text) {
  std::vector<wchar_t> line(text.begin(), text.end());
  line.push_back(L'\0');
  return line;
}

// A start that the library makes, tried once more where Wine fails it as the harness's own starts
// are (support::StartTriedOnceMore).
bool StartedByTheLibrary(const std::vector<wchar_t>& line, const std::function<bool()>& start) {
  return support::StartTriedOnceMore(support::Narrow(line.data()), false, start);
}

ULONGLONG Milliseconds() { return GetTickCount64(); }

// Whether SeDebugPrivilege is held in this process's token, and whether it is enabled.
struct DebugPrivilege {
  bool held = false;
  bool enabled = false;
};
DebugPrivilege DebugPrivilegeNow() {
  DebugPrivilege state;
  HANDLE token = nullptr;
  LUID debug = {};
  if (!LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &debug) ||
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return state;
  }
  union {
    TOKEN_PRIVILEGES privileges;
    BYTE bytes[4096];
  } held;
  DWORD size = 0;
  if (GetTokenInformation(token, TokenPrivileges, &held, sizeof(held), &size)) {
    for (DWORD i = 0; i < held.privileges.PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& privilege = held.privileges.Privileges[i];
      if (privilege.Luid.LowPart != debug.LowPart || privilege.Luid.HighPart != debug.HighPart) continue;
      state.held = true;
      state.enabled = (privilege.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
  }
  CloseHandle(token);
  return state;
}

// The library's process opens, and how many of them it made with SeDebugPrivilege enabled.
decltype(&OpenProcess) realOpenProcess = nullptr;
int opens = 0;
int opensWithDebugPrivilege = 0;
HANDLE WINAPI OpenProcessNoted(DWORD access, BOOL inherit, DWORD id) {
  ++opens;
  if (DebugPrivilegeNow().enabled) ++opensWithDebugPrivilege;
  return realOpenProcess(access, inherit, id);
}

// Closes, from a thread of its own, every visible top-level window of this process that
// appears while it lives.
class BoxCloser {
 public:
  BoxCloser() : thread_(CreateThread(nullptr, 0, &BoxCloser::Run, this, 0, nullptr)) {}
  ~BoxCloser() {
    InterlockedExchange(&stop_, 1);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  static int closed;

 private:
  static BOOL CALLBACK Close(HWND window, LPARAM) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && IsWindowVisible(window)) {
      PostMessageW(window, WM_CLOSE, 0, 0);
      ++closed;
    }
    return TRUE;
  }
  static DWORD WINAPI Run(void* self) {
    while (!static_cast<BoxCloser*>(self)->stop_) {
      EnumWindows(&BoxCloser::Close, 0);
      Sleep(50);
    }
    return 0;
  }
  volatile LONG stop_ = 0;
  HANDLE thread_;
};
int BoxCloser::closed = 0;

// Waits until the helper has written its report, then returns it.
std::string Report(const std::wstring& file) {
  for (int i = 0; i < 200 && support::ReadBytes(file).empty(); ++i) Sleep(25);
  return support::ReadBytes(file);
}

}  // namespace

TEST(TerminateProcessesByName, EndsMatchingProcessesButNeverTheCaller) {
  TempDir temp;
  std::wstring name = UniqueName(L"victim");
  std::wstring lower = CopyHelper(temp, name + L".exe");
  std::wstring second = CopyHelper(temp, L"x" + name + L"-2.exe");
  std::wstring upper = CopyHelper(temp, L"UPPER-" + UniqueName(L"VICTIM") + L".exe");
  support::Started victims[] = {support::Started(L"\"" + lower + L"\" sleep 60000"),
                                support::Started(L"\"" + second + L"\" sleep 60000"),
                                support::Started(L"\"" + upper + L"\" sleep 60000")};

  EXPECT_EQ(TerminateProcessesByName(name.c_str()), 1);
  EXPECT_EQ(WaitForSingleObject(victims[0].process(), 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(victims[1].process(), 5000), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  GetExitCodeProcess(victims[0].process(), &exitCode);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(WaitForSingleObject(victims[2].process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));  // other case

  EXPECT_EQ(TerminateProcessesByName(UniqueName(L"nothing-matches").c_str()), 1);

  TerminateProcess(victims[2].process(), 0);
}

TEST(TerminateProcessesByName, NeverEndsTheCallerEvenWhenItsNameMatches) {
  // A copy of its own, so that no other process has the name it passes.
  TempDir temp;
  std::wstring caller = CopyHelper(temp, UniqueName(L"caller") + L".exe");
  support::ProcessResult run = support::Run(L"\"" + caller + L"\" terminate-own-name");
  EXPECT_EQ(run.exitCode, 11u);  // alive after the call, which returned 1
}

namespace {

BOOL WINAPI TerminationFails(HANDLE, UINT) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}
HANDLE WINAPI OpeningFails(DWORD, BOOL, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

}  // namespace

TEST(TerminateProcessesByName, ReportsAFailedTerminationButNotAProcessItCannotOpen) {
  TempDir temp;
  std::wstring name = UniqueName(L"guarded");
  support::Started victim(L"\"" + CopyHelper(temp, name + L".exe") + L"\" sleep 60000");
  {
    support::ImportReplacement failing("kernel32.dll", "TerminateProcess",
                                       reinterpret_cast<void*>(&TerminationFails));
    EXPECT_EQ(TerminateProcessesByName(name.c_str()), 0);
  }
  {
    support::ImportReplacement closed("kernel32.dll", "OpenProcess",
                                      reinterpret_cast<void*>(&OpeningFails));
    EXPECT_EQ(TerminateProcessesByName(name.c_str()), 1);
  }
  EXPECT_EQ(WaitForSingleObject(victim.process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));  // still running
  TerminateProcess(victim.process(), 0);
}

namespace {

// What the library hands to CreateProcessW, recorded before the real call.
struct StartRequest {
  bool named = false;
  BOOL inherit = FALSE;
  DWORD flags = 0, size = 0, startFlags = 0;
  WORD show = 0;
  bool desktopNull = false;
  std::wstring desktop;
};
StartRequest lastStart;
decltype(&CreateProcessW) realCreateProcess = nullptr;

BOOL WINAPI RecordingCreateProcess(LPCWSTR application, LPWSTR commandLine,
                                   LPSECURITY_ATTRIBUTES process, LPSECURITY_ATTRIBUTES thread,
                                   BOOL inherit, DWORD flags, LPVOID environment,
                                   LPCWSTR directory, LPSTARTUPINFOW startup,
                                   LPPROCESS_INFORMATION information) {
  lastStart = StartRequest();
  lastStart.named = application != nullptr;
  lastStart.inherit = inherit;
  lastStart.flags = flags;
  lastStart.size = startup->cb;
  lastStart.startFlags = startup->dwFlags;
  lastStart.show = startup->wShowWindow;
  lastStart.desktopNull = startup->lpDesktop == nullptr;
  if (startup->lpDesktop != nullptr) lastStart.desktop = startup->lpDesktop;
  return realCreateProcess(application, commandLine, process, thread, inherit, flags, environment,
                           directory, startup, information);
}

}  // namespace

TEST(ProcessStarters, HandTheirFlagsAndStartUpRecordToThePlatform) {
  TempDir temp;
  std::wstring quick = CopyHelper(temp, UniqueName(L"quick") + L".exe");
  support::ImportReplacement recording("kernel32.dll", "CreateProcessW",
                                       reinterpret_cast<void*>(&RecordingCreateProcess));
  recording.StoreOriginal(&realCreateProcess);

  std::vector<wchar_t> line = Line(L"\"" + quick + L"\" exit");
  RunProcessWithTimeout(quick.c_str(), line.data(), SW_SHOWMINIMIZED, 1);
  EXPECT_TRUE(lastStart.named);
  EXPECT_FALSE(lastStart.inherit);
  EXPECT_EQ(lastStart.flags, static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(lastStart.size, sizeof(STARTUPINFOW));
  EXPECT_EQ(lastStart.startFlags, static_cast<DWORD>(STARTF_USESHOWWINDOW));
  EXPECT_EQ(lastStart.show, SW_SHOWMINIMIZED);
  EXPECT_FALSE(lastStart.desktopNull);
  EXPECT_EQ(lastStart.desktop, L"");

  const struct {
    int (*start)(wchar_t*);
    DWORD flags;
  } hidden[] = {{&RunHiddenAndWait, 0}, {&StartHidden, CREATE_NEW_PROCESS_GROUP}};
  for (const auto& h : hidden) {
    line = Line(L"\"" + quick + L"\" exit");
    EXPECT_NE(h.start(line.data()), -1);
    EXPECT_FALSE(lastStart.named);
    EXPECT_TRUE(lastStart.inherit);
    EXPECT_EQ(lastStart.flags, h.flags);
    EXPECT_EQ(lastStart.size, sizeof(STARTUPINFOW));
    EXPECT_EQ(lastStart.startFlags, static_cast<DWORD>(STARTF_USESHOWWINDOW));
    EXPECT_EQ(lastStart.show, SW_HIDE);
    EXPECT_TRUE(lastStart.desktopNull);
  }
}

namespace {

// The library's one-second pause, replaced: counted, and for a watched program also counted when
// that program had already ended; a real pause only where the test needs the real time to pass.
int pauses = 0;
int pausesAfterItsEnd = 0;
std::wstring watched;
bool realPauses = false;
VOID WINAPI CountedPause(DWORD milliseconds) {
  ++pauses;
  if (!watched.empty() && ProcessesNamed(watched) == 0) ++pausesAfterItsEnd;
  if (realPauses) {
    ::SleepEx(milliseconds, FALSE);
  } else {
    ::SwitchToThread();
  }
}

}  // namespace

// Counted in pauses rather than milliseconds, so that a loaded machine or an emulator, where a
// start alone can take seconds, changes nothing.
TEST(RunProcessWithTimeout, WaitsPollingAndGivesUpAfterThirtyPauses) {
  TempDir temp;
  std::wstring sleeper = CopyHelper(temp, UniqueName(L"sleeper") + L".exe");
  std::wstring exeName = support::LastPathPart(sleeper);
  support::ImportReplacement counted("kernel32.dll", "Sleep", reinterpret_cast<void*>(&CountedPause));

  // Wait mode 1 returns at once and leaves the program running; a program that does not start
  // is never waited for.
  pauses = 0;
  std::vector<wchar_t> line = Line(L"\"" + sleeper + L"\" sleep 60000");
  EXPECT_EQ(RunProcessWithTimeout(nullptr, line.data(), SW_HIDE, 1), 0);
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(ProcessesNamed(exeName), 1);  // left running
  TerminateProcessesByName(exeName.c_str());
  for (int mode : {0, 1}) {
    pauses = 0;
    std::vector<wchar_t> missing = Line(L"\"" + (temp / L"missing.exe") + L"\"");
    EXPECT_EQ(RunProcessWithTimeout(nullptr, missing.data(), SW_HIDE, mode), 0);
    EXPECT_EQ(pauses, 0) << mode;
  }

  // A process that ends at once, with real pauses: its end is read before each pause, so the
  // call returns after the first pause that began once the end was seen, or the one after it
  // when the process ended between the reading and the pause.
  realPauses = true;
  watched = exeName;
  pauses = 0;
  pausesAfterItsEnd = 0;
  std::vector<wchar_t> quick = Line(L"\"" + sleeper + L"\" exit");
  EXPECT_EQ(RunProcessWithTimeout(sleeper.c_str(), quick.data(), SW_HIDE, 0), 0);
  EXPECT_GE(pauses, 1);
  EXPECT_GE(pausesAfterItsEnd, 1);
  EXPECT_LE(pausesAfterItsEnd, 2) << pauses << " pauses in all";
  watched.clear();
  realPauses = false;

  // The limit, at no cost of half a minute: every wait mode but 1 waits.
  for (int mode : {0, 2, -1}) {
    pauses = 0;
    std::vector<wchar_t> endless = Line(L"\"" + sleeper + L"\" sleep 60000");
    EXPECT_EQ(RunProcessWithTimeout(nullptr, endless.data(), SW_HIDE, mode), 0);
    EXPECT_EQ(pauses, 30) << mode;
    for (int i = 0; i < 100 && ProcessesNamed(exeName) > 0; ++i) ::SwitchToThread();
    EXPECT_EQ(ProcessesNamed(exeName), 0) << mode;  // terminated at the limit
  }
}

TEST(ProcessStarters, ShowModeAndHandleInheritanceReachTheChild) {
  TempDir temp;
  std::wstring reporter = CopyHelper(temp, UniqueName(L"reporter") + L".exe");
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  HANDLE semaphore = CreateSemaphoreW(&inheritable, 7, 100, nullptr);
  auto commandLine = [&](const std::wstring& report) {
    return L"\"" + reporter + L"\" report \"" + report + L"\" " +
           std::to_wstring(reinterpret_cast<ULONG_PTR>(semaphore));
  };
  auto resetCount = [&] {
    while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) {}
    ReleaseSemaphore(semaphore, 7, nullptr);
  };

  std::wstring timed = temp / L"timed.txt";
  std::vector<wchar_t> line = Line(commandLine(timed));
  RunProcessWithTimeout(nullptr, line.data(), SW_SHOWMINIMIZED, 0);
  EXPECT_EQ(Report(timed), "flags=1 show=2 inherited=0");

  resetCount();
  std::wstring hidden = temp / L"hidden.txt";
  line = Line(commandLine(hidden));
  EXPECT_TRUE(StartedByTheLibrary(line, [&] { return RunHiddenAndWait(line.data()) != -1; }));
  EXPECT_EQ(support::ReadBytes(hidden), "flags=1 show=0 inherited=1");  // waited for it

  resetCount();
  std::wstring started = temp / L"started.txt";
  line = Line(commandLine(started));
  EXPECT_TRUE(StartedByTheLibrary(line, [&] { return StartHidden(line.data()) != -1; }));
  EXPECT_EQ(Report(started), "flags=1 show=0 inherited=1");
  CloseHandle(semaphore);
}

TEST(ProcessStarters, HiddenStartersReportMissingProgramsAndStartHiddenDoesNotWait) {
  TempDir temp;
  std::vector<wchar_t> missing = Line(L"\"" + (temp / L"missing.exe") + L"\" x");
  EXPECT_EQ(RunHiddenAndWait(missing.data()), -1);
  EXPECT_EQ(StartHidden(missing.data()), -1);

  std::wstring sleeper = CopyHelper(temp, UniqueName(L"hidden-sleeper") + L".exe");
  std::wstring exeName = support::LastPathPart(sleeper);
  std::vector<wchar_t> line = Line(L"\"" + sleeper + L"\" sleep 60000");
  int closed = -1;
  ULONGLONG took = 0;  // by the start itself, not the harness's look for what a failed one left
  EXPECT_TRUE(StartedByTheLibrary(line, [&] {
    ULONGLONG start = Milliseconds();
    closed = StartHidden(line.data());
    took = Milliseconds() - start;
    return closed != -1;
  }));
  EXPECT_EQ(closed, TRUE);  // the result of closing the handle of the process it started
  EXPECT_LT(took, 30000u) << "waited for a program that sleeps a minute";
  EXPECT_EQ(ProcessesNamed(exeName), 1);
  TerminateProcessesByName(exeName.c_str());
}

TEST(ShellStarters, RunAndWaitWaitsOpenDoesNot) {
  TempDir temp;
  std::wstring sleeper = CopyHelper(temp, UniqueName(L"shell-sleeper") + L".exe");
  std::wstring exeName = support::LastPathPart(sleeper);

  ULONGLONG start = Milliseconds();
  EXPECT_NE(ShellRunAndWait(sleeper.c_str(), L"sleep 1500", SW_SHOWNORMAL), FALSE);
  EXPECT_GE(Milliseconds() - start, 1400u);
  EXPECT_EQ(ProcessesNamed(exeName), 0);

  {
    // The shell reports the failure in a box of its own, closed here as a user would.
    BoxCloser closer;
    start = Milliseconds();
    EXPECT_EQ(ShellRunAndWait((temp / L"no such program.exe").c_str(), nullptr, SW_SHOWNORMAL), FALSE);
    EXPECT_LT(Milliseconds() - start, 30000u);
  }
  EXPECT_GE(BoxCloser::closed, 1);

  start = Milliseconds();
  EXPECT_NE(ShellOpen(sleeper.c_str(), L"sleep 60000", SW_SHOWNORMAL), FALSE);
  EXPECT_LT(Milliseconds() - start, 30000u) << "waited for a program that sleeps a minute";
  for (int i = 0; i < 100 && ProcessesNamed(exeName) == 0; ++i) Sleep(20);
  EXPECT_EQ(ProcessesNamed(exeName), 1);
  TerminateProcessesByName(exeName.c_str());
}

// An administrator's SeDebugPrivilege, held and disabled, is enabled while the call opens the
// processes, so that other users' and sessions' copies open too, and disabled again after it.
TEST(TerminateProcessesByImageName, EnablesTheDebugPrivilegeForTheCallOnly) {
  const DebugPrivilege before = DebugPrivilegeNow();
  ASSERT_TRUE(before.held) << "this test runs as an administrator, whose token holds SeDebugPrivilege";
  ASSERT_FALSE(before.enabled) << "an administrator's token holds it disabled";
  TempDir temp;
  const std::wstring name = UniqueName(L"victim") + L".exe";
  support::Started victim(L"\"" + CopyHelper(temp, name) + L"\" sleep 3600000");
  opens = opensWithDebugPrivilege = 0;
  support::ImportReplacement noted("kernel32.dll", "OpenProcess", reinterpret_cast<void*>(&OpenProcessNoted));
  noted.StoreOriginal(&realOpenProcess);

  unsigned int ended = 0;
  EXPECT_EQ(TerminateProcessesByImageName(name.c_str(), &ended, nullptr), S_OK);
  EXPECT_EQ(ended, 1u);
  EXPECT_GT(opens, 0);
  EXPECT_EQ(opensWithDebugPrivilege, opens);
  EXPECT_FALSE(DebugPrivilegeNow().enabled) << "left enabled";
  EXPECT_EQ(WaitForSingleObject(victim.process(), 10000), WAIT_OBJECT_0);
}

namespace {

// The image name of this test program: the caller of every library call here.
std::wstring OwnImageName() {
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return support::LastPathPart(path);
}

}  // namespace

// Under one name: a program that closes at WM_CLOSE, one that ignores it, and one with a hidden
// window only, which gets the session's end. The first and third end by themselves within the
// limit; the second gets its WM_CLOSE and is ended when the limit has passed.
TEST(CloseProcessesByName, ClosesThoseThatCloseAndEndsTheRestAtTheLimit) {
  TempDir temp;
  const std::wstring name = UniqueName(L"drawing") + L".exe";
  support::WindowProbe closes(temp, name, L"closes");
  support::WindowProbe ignores(temp, name, L"ignores");
  support::WindowProbe hidden(temp, name, L"hidden");
  const DWORD limit = 3000;
  ProcessesClosed counts = {9, 9, 9};
  ProcessLeftRunning left = {};
  const ULONGLONG started = Milliseconds();
  EXPECT_EQ(CloseProcessesByName(name.c_str(), limit, &counts, &left), S_OK);
  const ULONGLONG took = Milliseconds() - started;
  EXPECT_EQ(counts.closed, 2u);
  EXPECT_EQ(counts.ended, 1u);
  EXPECT_EQ(counts.failed, 0u);
  EXPECT_EQ(left.reason, ProcessRefusal::kNone);
  EXPECT_GE(took, limit - limit / 10) << "the one that stayed was ended before the limit";
  EXPECT_EQ(closes.Received(), "WM_CLOSE\n");
  EXPECT_EQ(ignores.Received(), "WM_CLOSE\n");
  EXPECT_EQ(hidden.Received(), "WM_QUERYENDSESSION 1\nWM_ENDSESSION 1 1\n");  // ENDSESSION_CLOSEAPP
  for (const support::WindowProbe* probe : {&closes, &ignores, &hidden}) EXPECT_TRUE(probe->EndedWithin(10000));
}

// A process still running at the limit that cannot be terminated counts as failed, and is named.
TEST(CloseProcessesByName, CountsAndNamesAProcessItCouldNotEnd) {
  TempDir temp;
  const std::wstring name = UniqueName(L"stubborn") + L".exe";
  support::WindowProbe ignores(temp, name, L"ignores");
  ProcessesClosed counts = {};
  ProcessLeftRunning left = {};
  {
    support::ImportReplacement failing("kernel32.dll", "TerminateProcess", reinterpret_cast<void*>(&TerminationFails));
    EXPECT_EQ(CloseProcessesByName(name.c_str(), 0, &counts, &left), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(counts.closed + counts.ended, 0u);
  EXPECT_EQ(counts.failed, 1u);
  EXPECT_EQ(left.reason, ProcessRefusal::kNotEnded);
  EXPECT_EQ(support::Narrow(left.imageName), support::Narrow(name));
  EXPECT_FALSE(ignores.EndedWithin(0));
}

// Names that are refused ask nothing and end nothing: the caller's own, one that names no file, a
// service of Windows, and a program in the Windows folder beside a probe of the same name
// elsewhere (the probe gets no message).
TEST(CloseProcessesByName, RefusesTheCallersAndWindowsProcessesAskingNone) {
  const int services = ProcessesNamed(L"services.exe");
  ASSERT_GT(services, 0);
  ProcessesClosed counts = {9, 9, 9};
  ProcessLeftRunning left = {};
  EXPECT_EQ(CloseProcessesByName(OwnImageName().c_str(), 0, &counts, &left), E_ACCESSDENIED);
  EXPECT_EQ(left.reason, ProcessRefusal::kCallerOrAncestor);
  EXPECT_EQ(left.processId, GetCurrentProcessId());
  EXPECT_EQ(counts.closed + counts.ended + counts.failed, 0u);
  EXPECT_EQ(CloseProcessesByName(L"services", 0, &counts, &left), E_ACCESSDENIED);
  EXPECT_EQ(left.reason, ProcessRefusal::kSystemProcess);
  EXPECT_EQ(ProcessesNamed(L"services.exe"), services);
  for (const wchar_t* invalid : {L"", L"folder\\program.exe", L"C:/program.exe"}) {
    EXPECT_EQ(CloseProcessesByName(invalid, 0, &counts, &left), E_INVALIDARG) << support::Narrow(invalid);
  }

  wchar_t windows[MAX_PATH] = L"";
  ASSERT_GT(GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
  const std::wstring name = UniqueName(L"windowsfolder") + L".exe";
  const std::wstring inWindows = std::wstring(windows) + L"\\" + name;
  struct Removal {
    ~Removal() { DeleteFileW(path.c_str()); }
    std::wstring path;
  } removal{inWindows};
  TempDir temp;
  ASSERT_TRUE(CopyFileW(support::HelperPath(L"window_probe.exe").c_str(), inWindows.c_str(), FALSE));
  support::Started windowsProgram(L"\"" + inWindows + L"\" ignores \"" + (temp / L"windows.txt") + L"\"");
  struct Ending {
    ~Ending() { TerminateProcess(started.process(), 0); }
    support::Started& started;
  } ending{windowsProgram};
  support::WindowProbe probe(temp, name, L"closes");
  for (int i = 0; i < 3000 && !support::Exists(temp / L"windows.txt.ready"); ++i) Sleep(20);
  EXPECT_EQ(CloseProcessesByName(name.c_str(), 0, &counts, &left), E_ACCESSDENIED);
  EXPECT_EQ(left.reason, ProcessRefusal::kSystemProcess);
  EXPECT_EQ(counts.closed + counts.ended + counts.failed, 0u);
  EXPECT_EQ(probe.Received(), "");
  EXPECT_FALSE(probe.EndedWithin(0));
}

// Counting finds every process of the name as CloseProcessesByName names them, asks and ends
// none, and refuses nothing but names that name no file.
TEST(CountProcessesByName, FindsTheProgramsProcessesAndLeavesThemAlone) {
  TempDir temp;
  const std::wstring name = UniqueName(L"counted");
  support::WindowProbe shown(temp, name + L".exe", L"closes");
  support::WindowProbe hidden(temp, name + L".exe", L"hidden");
  std::wstring upper = name;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  unsigned int count = 9;
  for (const std::wstring& written : {name, name + L".exe", upper + L".EXE"}) {
    EXPECT_EQ(CountProcessesByName(written.c_str(), &count), S_OK);
    EXPECT_EQ(count, 2u) << support::Narrow(written);
  }
  EXPECT_EQ(CountProcessesByName((name + L".ex").c_str(), &count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(CountProcessesByName(OwnImageName().c_str(), &count), S_OK);
  EXPECT_GE(count, 1u);
  EXPECT_EQ(CountProcessesByName(L"", &count), E_INVALIDARG);
  EXPECT_EQ(CountProcessesByName(L"a\\b", &count), E_INVALIDARG);
  EXPECT_EQ(shown.Received(), "");
  EXPECT_EQ(hidden.Received(), "");
  EXPECT_FALSE(shown.EndedWithin(0));
  EXPECT_FALSE(hidden.EndedWithin(0));
}

namespace {

// A copy of the program that RunProgram's tests run (tests/helpers/decision_lines.cpp) in the
// folder, named so that it ends as the test needs: "...hang" never ends, "...exitN" ends with N.
std::wstring DecisionProgram(const TempDir& dir, const std::wstring& name) {
  const std::wstring copy = dir / (name + L".exe");
  EXPECT_TRUE(CopyFileW(support::HelperPath(L"decision_lines.exe").c_str(), copy.c_str(), FALSE));
  return copy;
}

struct ProgramRun {
  HRESULT status = E_FAIL;
  DWORD exitCode = 0xFFFFFFFF;
  std::vector<std::string> lines;
};

// RunProgram, its start tried once more where Wine fails it as the harness's own starts are.
ProgramRun RunProgramTriedOnceMore(const wchar_t* program, DWORD timeout) {
  ProgramRun run;
  const auto collect = [](const wchar_t* line, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(support::Narrow(line));
  };
  support::StartTriedOnceMore(program != nullptr ? support::Narrow(program) : "(null)", true, [&] {
    run.lines.clear();
    run.status = RunProgram(program, timeout, collect, &run.lines, &run.exitCode);
    if (run.status != HRESULT_FROM_WIN32(ERROR_INTERNAL_ERROR)) return true;
    SetLastError(ERROR_INTERNAL_ERROR);
    return false;
  });
  return run;
}

// Puts the caller's __COMPAT_LAYER back as it was when the holder goes.
class CompatibilityLayerKept {
 public:
  CompatibilityLayerKept() {
    wchar_t value[512] = L"";
    present_ = GetEnvironmentVariableW(L"__COMPAT_LAYER", value, 512) > 0;
    value_ = value;
  }
  ~CompatibilityLayerKept() { SetEnvironmentVariableW(L"__COMPAT_LAYER", present_ ? value_.c_str() : nullptr); }
  CompatibilityLayerKept(const CompatibilityLayerKept&) = delete;
  CompatibilityLayerKept& operator=(const CompatibilityLayerKept&) = delete;

 private:
  bool present_ = false;
  std::wstring value_;
};

}  // namespace

// The program runs from its own folder with RunAsInvoker added to the caller's compatibility
// layers (once), its lines come as it reports them, its exit code comes back, and the caller's
// own environment stays as it was.
TEST(RunProgram, HandsOnTheLinesAndExitCodeAndAddsRunAsInvokerOnce) {
  TempDir dir;
  const CompatibilityLayerKept kept;
  const std::wstring program = DecisionProgram(dir, L"exit7");
  const struct {
    const wchar_t* before;  // the caller's __COMPAT_LAYER; null: not set
    const char* child;
  } cases[] = {
      {nullptr, "RunAsInvoker"},
      {L"WinXPSp3", "WinXPSp3 RunAsInvoker"},
      {L"RunAsInvoker WinXPSp3", "RunAsInvoker WinXPSp3"},
      {L"WinXPSp3 runasinvoker", "WinXPSp3 runasinvoker"},
  };
  for (const auto& layers : cases) {
    SCOPED_TRACE(layers.child);
    ASSERT_TRUE(SetEnvironmentVariableW(L"__COMPAT_LAYER", layers.before) || layers.before == nullptr);
    const ProgramRun run = RunProgramTriedOnceMore(program.c_str(), 30000);
    EXPECT_EQ(run.status, S_OK);
    EXPECT_EQ(run.exitCode, 7u);
    const std::vector<std::string> expected = {"exit7: __COMPAT_LAYER=" + std::string(layers.child),
                                               "exit7: current folder=" + support::Narrow(dir.path()),
                                               "exit7: ending with 7"};
    EXPECT_EQ(run.lines, expected);
    wchar_t after[512] = L"";
    GetEnvironmentVariableW(L"__COMPAT_LAYER", after, 512);
    EXPECT_EQ(std::wstring(after), std::wstring(layers.before != nullptr ? layers.before : L""));
  }
}

// A program still running at the limit is ended: the call fails with ERROR_TIMEOUT, after the
// lines it reported, and leaves no process behind.
TEST(RunProgram, EndsAProgramThatRunsPastTheLimit) {
  TempDir dir;
  const std::wstring name = UniqueName(L"hang");
  const std::wstring program = DecisionProgram(dir, name);
  const ULONGLONG start = Milliseconds();
  const ProgramRun run = RunProgramTriedOnceMore(program.c_str(), 1500);
  const ULONGLONG took = Milliseconds() - start;
  EXPECT_EQ(run.status, HRESULT_FROM_WIN32(ERROR_TIMEOUT));
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines.back(), support::Narrow(name) + ": waiting for ever");
  EXPECT_GE(took, 1500u);
  EXPECT_LT(took, 20000u);
  EXPECT_EQ(ProcessesNamed(name + L".exe"), 0);
}

// Nothing is started for a path that is not full, a missing program, or what is no program.
TEST(RunProgram, RefusesWhatItCannotRunAndStartsNothing) {
  TempDir dir;
  support::WriteBytes(dir / L"notes.bat", "@echo a batch file, which only a shell runs\r\n");
  const std::wstring relative = L"exit3.exe";
  DecisionProgram(dir, L"exit3");
  const struct {
    std::wstring program;
    HRESULT status;
  } cases[] = {
      {dir / L"missing.exe", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {dir / L"missing\\exit3.exe", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      {dir / L"notes.bat", HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
      {dir.path(), HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
      {relative, E_INVALIDARG},
      {dir.path().substr(2) + L"\\exit3.exe", E_INVALIDARG},  // rooted, without its drive
      {L"", E_INVALIDARG},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(support::Narrow(refused.program));
    const ProgramRun run = RunProgramTriedOnceMore(refused.program.c_str(), 30000);
    EXPECT_EQ(run.status, refused.status);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(run.lines.empty());
  }
  DWORD exitCode = 1;
  EXPECT_EQ(RunProgram(nullptr, 30000, nullptr, nullptr, &exitCode), E_INVALIDARG);
  EXPECT_EQ(exitCode, 0u);
}
