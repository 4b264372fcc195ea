// The test support's own promises about processes: a start that Wine reports as failed with
// ERROR_INTERNAL_ERROR is tried once more only when nothing of it is left, and is then counted;
// what such a start left is ended, and the test fails instead of running it twice. A run ends with
// the last process its command started, and what outlives the run's limit is ended and named; a
// windowed program's run ends with the program.
#include <instutil/instutil.h>
#include <windows.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "support.h"

namespace {

decltype(&CreateProcessW) realCreateProcess = nullptr;
// How the replaced CreateProcessW behaves.
enum class Start {
  kFailsFirst,               // the first start fails, having started nothing
  kFailsFirstAfterStarting,  // the first start fails, but the process was started
  kStartsAnotherDebuggee,    // every start also starts another debuggee of the calling thread
};
Start behaviour = Start::kFailsFirst;
// Whose start it is: support::Run's, support::RunAsDebuggee's, support::Started's, or the
// library's own through support::StartTriedOnceMore.
enum class Starter { kRun, kDebuggee, kStarted, kLibrary };
int starts = 0;
DWORD leftProcessId = 0;

// The real CreateProcessW for a start that the replacement makes itself; returns the id of the
// process it made (0 for none). Wine's own start failure (1359) meets these starts too, now and
// then after the process was made: the id is then that of the child process that appeared, and a
// start that made none is made once more.
DWORD RealStart(const std::function<BOOL()>& start, const PROCESS_INFORMATION& information) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::set<DWORD> earlier = support::ChildProcesses();
    if (start()) return information.dwProcessId;
    if (GetLastError() != ERROR_INTERNAL_ERROR) return 0;
    for (int look = 0; look < 20; ++look) {  // a child still being set up shows a little later
      for (DWORD child : support::ChildProcesses()) {
        if (earlier.count(child) == 0) return child;
      }
      Sleep(50);
    }
  }
  return 0;
}

// Wine's CreateProcessW as it now and then behaves; the starts that succeed are real.
BOOL WINAPI WineLikeStart(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                          LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                          LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information) {
  auto real = [&]() {
    return realCreateProcess(application, commandLine, process, thread, inherit, flags, environment,
                             directory, startup, information);
  };
  if (++starts == 1 && behaviour != Start::kStartsAnotherDebuggee) {
    if (behaviour == Start::kFailsFirstAfterStarting) {
      leftProcessId = RealStart(real, *information);
      if (information->hThread != nullptr) CloseHandle(information->hThread);
      if (information->hProcess != nullptr) CloseHandle(information->hProcess);
      *information = {};  // as a failed start leaves it
    }
    SetLastError(ERROR_INTERNAL_ERROR);
    return FALSE;
  }
  if (behaviour == Start::kStartsAnotherDebuggee) {
    std::wstring line = L"\"" + support::HelperPath(L"proc_helper.exe") + L"\" sleep 60000";
    STARTUPINFOW other = {};
    other.cb = sizeof(other);
    PROCESS_INFORMATION started = {};
    leftProcessId = RealStart(
        [&] {
          return realCreateProcess(nullptr, &line[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS | DETACHED_PROCESS,
                                   nullptr, nullptr, &other, &started);
        },
        started);
    if (started.hThread != nullptr) CloseHandle(started.hThread);
    if (started.hProcess != nullptr) CloseHandle(started.hProcess);
    // Its first event taken here, it waits on its next one, which the debuggee's run receives.
    DEBUG_EVENT event = {};
    if (leftProcessId != 0 && WaitForDebugEvent(&event, 10000)) {
      if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) CloseHandle(event.u.CreateProcessInfo.hFile);
      ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
    }
  }
  return real();
}

// Points the harness's count of retried starts at a file of the test's own for the holder's
// lifetime, so that the suite's count holds only real Wine failures.
class OwnRetryCount {
 public:
  OwnRetryCount() {
    wchar_t previous[1024] = L"";
    had_ = GetEnvironmentVariableW(kVariable, previous, 1024) > 0;
    previous_ = previous;
    // Beside the prefix, not in /tmp, which other clones' tests share with the same process IDs.
    wchar_t prefix[1024] = L"";
    GetEnvironmentVariableW(L"WINEPREFIX", prefix, 1024);
    const std::wstring file = std::wstring(prefix) + L"." + support::UniqueName(L"retries");
    SetEnvironmentVariableW(kVariable, file.c_str());
    path_ = support::WindowsPathOfLinux(file);
  }
  ~OwnRetryCount() {
    SetEnvironmentVariableW(kVariable, had_ ? previous_.c_str() : nullptr);
    DeleteFileW(path_.c_str());
  }
  OwnRetryCount(const OwnRetryCount&) = delete;
  OwnRetryCount& operator=(const OwnRetryCount&) = delete;
  const std::wstring& path() const { return path_; }

 private:
  static constexpr const wchar_t* kVariable = L"INSTUTIL_START_RETRIES";
  std::wstring path_;
  std::wstring previous_;
  bool had_ = false;
};

bool StillRuns(DWORD processId) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (process == nullptr) return false;
  bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return runs;
}

}  // namespace

TEST(TestHarness, AFailedStartIsTriedOnceMoreOnlyWhenNothingOfItIsLeft) {
  const std::wstring helper = L"\"" + support::HelperPath(L"proc_helper.exe") + L"\" ";
  const struct {
    const char* what;
    Starter by;
    Start behaviour;
    const char* failure;  // the one failure the harness reports, or none
  } cases[] = {
      {"a failed start of nothing", Starter::kRun, Start::kFailsFirst, nullptr},
      {"a failed start of a debuggee", Starter::kDebuggee, Start::kFailsFirst, nullptr},
      {"a failed start of a process not waited for", Starter::kStarted, Start::kFailsFirst, nullptr},
      {"a failed start of the library's", Starter::kLibrary, Start::kFailsFirst, nullptr},
      {"a failed start that left its process", Starter::kRun, Start::kFailsFirstAfterStarting,
       "behind (ended now): not tried again"},
      {"a failed start that left its debuggee", Starter::kDebuggee, Start::kFailsFirstAfterStarting,
       "behind (ended now): not tried again"},
      {"a failed start that left a process not waited for", Starter::kStarted, Start::kFailsFirstAfterStarting,
       "behind (ended now): not tried again"},
      {"a failed start of the library's that left its process", Starter::kLibrary, Start::kFailsFirstAfterStarting,
       "behind (ended now): not tried again"},
      {"a debuggee beside another one", Starter::kDebuggee, Start::kStartsAnotherDebuggee, "(not the debuggee) while"},
  };
  for (const auto& start : cases) {
    SCOPED_TRACE(start.what);
    OwnRetryCount retries;
    support::ImportReplacement wineLike("kernel32.dll", "CreateProcessW", reinterpret_cast<void*>(&WineLikeStart));
    wineLike.StoreOriginal(&realCreateProcess);
    behaviour = start.behaviour;
    starts = 0;
    leftProcessId = 0;
    const support::TempDir temp;
    const std::wstring ran = temp / L"ran";
    auto run = [&]() -> DWORD {
      std::wstring line = helper + L"sleep 300";
      if (start.by == Starter::kDebuggee) return support::RunAsDebuggee(line).exitCode;
      if (start.by == Starter::kRun) return support::Run(line).exitCode;
      // A process that, let run, writes a file at once.
      if (start.by == Starter::kStarted) return support::Started(helper + L"report \"" + ran + L"\" 0").Wait();
      bool started = support::StartTriedOnceMore(support::Narrow(line), false,
                                                 [&] { return RunHiddenAndWait(&line[0]) != -1; });
      return started ? 0u : 0xFFFFFFFFu;
    };

    if (start.failure == nullptr) {
      EXPECT_EQ(run(), 0u);
      EXPECT_EQ(starts, 2);
      EXPECT_NE(support::ReadBytes(retries.path()).find("ERROR_INTERNAL_ERROR"), std::string::npos);
      continue;
    }
    // What was left would run for a minute: it is ended, and nothing is started again.
    DWORD exitCode = 0;
    EXPECT_NONFATAL_FAILURE(exitCode = run(), start.failure);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(exitCode, behaviour == Start::kStartsAnotherDebuggee ? 0u : 0xFFFFFFFFu);
    ASSERT_NE(leftProcessId, 0u);
    EXPECT_FALSE(StillRuns(leftProcessId)) << "process " << leftProcessId << " still runs";
    EXPECT_FALSE(support::Exists(ran)) << "the process left behind ran before it was ended";
    EXPECT_FALSE(support::Exists(retries.path())) << support::ReadBytes(retries.path());
  }
}

// A run ends with the last process that its command started, not with the command's own: what
// such a process does after the command has ended happens before the test goes on, and one that
// outlives the time limit is ended and fails the test.
TEST(TestHarness, ARunEndsWithTheLastProcessItStarted) {
  support::TempDir temp;
  const std::wstring file = temp / L"held";
  support::WriteBytes(file, "");
  const std::wstring leaves = L"cmd /c start \"\" \"" + support::HelperPath(L"proc_helper.exe") + L"\" ";
  const ULONGLONG started = GetTickCount64();
  EXPECT_EQ(support::Run(leaves + L"hold \"" + file + L"\" writer 1500").exitCode, 0u);
  const ULONGLONG firstRun = GetTickCount64() - started;
  EXPECT_GE(firstRun, 1500u) << "the run ended before the process it started";
  EXPECT_FALSE(support::Exists(file + L".held")) << "the started process still held the file";

  // A limit well past the whole first run, so that cmd's own run, slow on a busy machine or through
  // an emulator, ends inside it and only the started process outlives it.
  const DWORD limit = 10 + static_cast<DWORD>(2 * firstRun / 1000);
  DWORD exitCode = 1;
  EXPECT_NONFATAL_FAILURE(
      exitCode = support::Run(leaves + L"hold \"" + file + L"\" writer 60000", nullptr, limit).exitCode,
      "a process it started did not end within " + std::to_string(limit) + " s");
  EXPECT_EQ(exitCode, 0u);
  HANDLE unshared = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(unshared, INVALID_HANDLE_VALUE) << "the started process still holds the file";
  if (unshared != INVALID_HANDLE_VALUE) CloseHandle(unshared);
  DeleteFileW((file + L".held").c_str());
}

// A windowed program's run ends with the program. Under Wine, a program that asks for the desktop
// window while Wine's desktop process is not running starts that process as its own child, inside
// the run's job, where it stays for as long as another process (the test's own) is on the desktop:
// the run would end only at its limit. The test command's Wine server keeps its desktop for its
// whole life (scripts/wine-server); tests/harness/check-desktop runs this test where nothing else
// has been on the desktop for longer than Wine takes to close it. Windows starts no desktop for a
// program.
TEST(TestHarness, AWindowedProgramsRunEndsWithIt) {
  EXPECT_EQ(support::Run(L"rundll32.exe user32.dll,GetDesktopWindow", nullptr, 30).exitCode, 0u);
}

// What makes a hanging program (an emulated 32-bit one, say) a failure instead of a stuck run.
TEST(TestHarness, EndsAProcessThatOutlivesItsLimitAndNamesIt) {
  support::TempDir temp;
  std::wstring hanging = support::CopyHelper(temp, support::UniqueName(L"hanging") + L".exe");
  std::wstring exeName = support::LastPathPart(hanging);
  ULONGLONG start = GetTickCount64();
  EXPECT_NONFATAL_FAILURE(support::Run(L"\"" + hanging + L"\" sleep 60000", nullptr, 1),
                          support::Narrow(exeName) + "\" sleep 60000 did not end within 1 s (still running: ");
  EXPECT_LT(GetTickCount64() - start, 10000u);
  EXPECT_EQ(support::ProcessesNamed(exeName), 0);
}
