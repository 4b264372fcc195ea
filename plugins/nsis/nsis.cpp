// The NSIS plug-in: every export is a command instutil::<operation> that pops the operation's
// arguments in the order the script wrote them and pushes one result. On failure the result is
// the message naming what was wrong and the error flag is set, for IfErrors.
#include <windows.h>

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

}  // namespace

// One command per operation of the list.
#define INSTUTIL_NSIS_COMMAND(name, kind)                                                                      \
  extern "C" __declspec(dllexport) void __cdecl name(HWND, int stringSize, wchar_t*, StackEntry** stack,    \
                                                      ExtraParameters* extra) {                              \
    try {                                                                                                    \
      RunFromStack(instutil_plugins::OperationId::name, stringSize, stack, extra);                           \
    } catch (...) {                                                                                          \
      if (extra != nullptr && extra->exec_flags != nullptr) extra->exec_flags->exec_error = 1;               \
    }                                                                                                        \
  }
INSTUTIL_OPERATIONS(INSTUTIL_NSIS_COMMAND)
#undef INSTUTIL_NSIS_COMMAND
