// The NSIS plug-in: every export is a command instutil::<operation> that pops the operation's
// arguments in the order the script wrote them and pushes one result. On failure the result is
// the message naming what was wrong and the error flag is set, for IfErrors. A command that runs
// a program takes options before its arguments, as NSIS's own plug-ins do (/LOG=<file>,
// /TIMEOUT=<ms>), and shows each line the program reports in the details view.
#include <windows.h>

#include <commctrl.h>

#include <string>

#include "holders.h"
#include "operations.h"

namespace {

// The plug-in interface's layouts, as NSIS documents them for its Unicode builds: a stack entry
// is a link and string_size characters; the extra parameters begin with the address of the
// execution flags, whose third member is the error flag.
struct StackEntry {
  StackEntry* next;
  wchar_t text[1];
};

struct ExecutionFlags {
  int autoclose;
  int all_user_var;
  int exec_error;
};

struct ExtraParameters {
  ExecutionFlags* exec_flags;
};

class Call {
 public:
  Call(int stringSize, StackEntry** stack, ExtraParameters* extra)
      : size_(stringSize > 0 ? static_cast<size_t>(stringSize) : 0), stack_(stack), extra_(extra) {}

  bool Pop(std::wstring* text) {
    if (stack_ == nullptr || *stack_ == nullptr || size_ == 0) return false;
    StackEntry* top = *stack_;
    text->assign(top->text, wcsnlen(top->text, size_));
    *stack_ = top->next;
    GlobalFree(top);
    return true;
  }

  // Pushes the text, cut to what a variable holds (string_size less the terminator); a cut
  // result is a failure.
  bool Push(const std::wstring& text) {
    if (stack_ == nullptr || size_ == 0) return false;
    auto* entry = static_cast<StackEntry*>(GlobalAlloc(GPTR, sizeof(StackEntry) + size_ * sizeof(wchar_t)));
    if (entry == nullptr) return false;
    const size_t length = text.size() < size_ ? text.size() : size_ - 1;
    wmemcpy(entry->text, text.data(), length);
    entry->text[length] = L'\0';
    entry->next = *stack_;
    *stack_ = entry;
    return length == text.size();
  }

  void SetError() {
    if (extra_ != nullptr && extra_->exec_flags != nullptr) extra_->exec_flags->exec_error = 1;
  }

 private:
  size_t size_;
  StackEntry** stack_;
  ExtraParameters* extra_;
};

void RunFromStack(instutil_plugins::OperationId id, int stringSize, StackEntry** stack, ExtraParameters* extra) {
  Call call(stringSize, stack, extra);
  const instutil_plugins::Operation& operation = instutil_plugins::OperationOf(id);
  instutil_plugins::Arguments arguments;
  for (std::wstring argument; arguments.size() < operation.arguments.size() && call.Pop(&argument);) {
    arguments.push_back(argument);
  }
  const instutil_plugins::Outcome outcome = instutil_plugins::Run(operation, arguments);
  const bool whole = call.Push(outcome.text);
  if (outcome.failed() || !whole) call.SetError();
}

// The installer's details view, where DetailPrint writes: the list view (control 1016) of the
// page inside the installer's window; null without one (a silent install, a window of another
// kind).
HWND DetailsView(HWND parent) {
  HWND page = parent != nullptr ? FindWindowExW(parent, nullptr, L"#32770", nullptr) : nullptr;
  HWND list = page != nullptr ? GetDlgItem(page, 1016) : nullptr;
  wchar_t kind[32] = L"";
  return list != nullptr && GetClassNameW(list, kind, 32) > 0 && wcscmp(kind, WC_LISTVIEWW) == 0 ? list : nullptr;
}

// A line at the end of the details view, scrolled into sight, as DetailPrint adds it.
void AddDetail(HWND list, const std::wstring& line) {
  LVITEMW item = {};
  item.mask = LVIF_TEXT;
  item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<wchar_t*>(line.c_str());
  const LRESULT added = SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  if (added >= 0) SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(added), FALSE);
}

// The /LOG= file, to which each line is appended as UTF-8 with CRLF (created when missing, shared
// for reading and writing so that the script may read it while the program runs).
class LogFile {
 public:
  bool Open(const std::wstring& path) {
    *file_.out() = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_.get() != INVALID_HANDLE_VALUE;
  }
  void Append(const std::wstring& line) const {
    if (file_.get() == nullptr || file_.get() == INVALID_HANDLE_VALUE) return;
    const std::wstring text = line + L"\r\n";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    if (size <= 0) return;
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }

 private:
  instutil_detail::HandleRef file_;
};

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.compare(0, wcslen(prefix), prefix) == 0; }

// instutil::RunProgram [/LOG=<file>] [/TIMEOUT=<ms>] <program>: pops the options and then the
// program, whatever it finds wrong (so that the stack stays as the script left it below the
// call), runs it and pushes its exit code.
void RunProgramFromStack(instutil_plugins::OperationId id, HWND parent, int stringSize, StackEntry** stack,
                         ExtraParameters* extra) {
  Call call(stringSize, stack, extra);
  const instutil_plugins::Operation& operation = instutil_plugins::OperationOf(id);
  std::wstring logPath, timeoutText, entry;
  bool logGiven = false, timeoutGiven = false;
  instutil_plugins::Arguments arguments;
  while (arguments.size() < operation.arguments.size() && call.Pop(&entry)) {
    if (StartsWith(entry, L"/LOG=")) {
      logPath = entry.substr(5);
      logGiven = true;
    } else if (StartsWith(entry, L"/TIMEOUT=")) {
      timeoutText = entry.substr(9);
      timeoutGiven = true;
    } else {
      arguments.push_back(entry);
    }
  }
  instutil_plugins::Outcome outcome;
  DWORD timeout = instutil_plugins::kProgramTimeout;
  LogFile log;
  if (timeoutGiven &&
      !instutil_plugins::ParseMilliseconds(timeoutText, 1, instutil_plugins::kLongestProgramRun, &timeout)) {
    outcome = instutil_plugins::Refused(L"/TIMEOUT",
                                        instutil_plugins::NotMilliseconds(timeoutText, 1, instutil_plugins::kLongestProgramRun));
  } else if (!logGiven || !instutil_plugins::RefuseUnlessFullPath(L"/LOG", logPath, &outcome)) {
    if (logGiven && !log.Open(logPath)) {
      outcome = instutil_plugins::Outcome{HRESULT_FROM_WIN32(GetLastError()),
                                          L"/LOG: '" + logPath + L"' could not be opened (error " +
                                              std::to_wstring(GetLastError()) + L")"};
    } else {
      const HWND details = DetailsView(parent);
      outcome = instutil_plugins::Run(operation, arguments, timeout, [&](const std::wstring& line) {
        if (details != nullptr) AddDetail(details, line);
        log.Append(line);
      });
    }
  }
  const bool whole = call.Push(outcome.text);
  if (outcome.failed() || !whole) call.SetError();
}

}  // namespace

// One command per operation of the list: the generic one, and for a program its own.
#define INSTUTIL_NSIS_BODY_QUERY(name) RunFromStack(instutil_plugins::OperationId::name, stringSize, stack, extra)
#define INSTUTIL_NSIS_BODY_CHANGE(name) INSTUTIL_NSIS_BODY_QUERY(name)
#define INSTUTIL_NSIS_BODY_PROGRAM(name) \
  RunProgramFromStack(instutil_plugins::OperationId::name, parent, stringSize, stack, extra)
#define INSTUTIL_NSIS_COMMAND(name, kind)                                                                       \
  extern "C" __declspec(dllexport) void __cdecl name(HWND parent, int stringSize, wchar_t*, StackEntry** stack, \
                                                      ExtraParameters* extra) {                                 \
    (void)parent;                                                                                               \
    try {                                                                                                       \
      INSTUTIL_NSIS_BODY_##kind(name);                                                                          \
    } catch (...) {                                                                                             \
      if (extra != nullptr && extra->exec_flags != nullptr) extra->exec_flags->exec_error = 1;                  \
    }                                                                                                           \
  }
INSTUTIL_OPERATIONS(INSTUTIL_NSIS_COMMAND)
#undef INSTUTIL_NSIS_COMMAND
