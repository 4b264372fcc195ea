// Copies its argument into an eight-byte stack buffer, overrunning it when the argument is
// longer: built with the project's flags, the stack protector must end the process before the
// function returns. Prints "returned" when it does return.
#include <cstdio>
#include <cstring>
#include <string>

namespace {

__attribute__((noinline)) void CopyIntoSmallBuffer(const std::string& text) {
  char buffer[8];
  // A length known only at run time, so that the compiler neither refuses nor trims the copy.
  std::memcpy(buffer, text.data(), text.size() + 1);
  std::printf("copied %.7s\n", buffer);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string text;
  for (const wchar_t* at = argc > 1 ? argv[1] : L""; *at != L'\0'; ++at) {
    text.push_back(static_cast<char>(*at));
  }
  CopyIntoSmallBuffer(text);
  std::printf("returned\n");
  std::fflush(stdout);
  return 0;
}
