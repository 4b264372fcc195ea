// Message boxes and dialog texts from string tables.
#include "internal.h"

#include <shlwapi.h>

#include <string>

using namespace instutil_detail;

namespace {

constexpr UINT kInformationStyle = MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST;
// The string tables' texts are loaded into a fixed buffer of 4160 characters, terminator
// included, as the interface has always done: a longer stored text is cut after 4159 characters
// (bytes of its UTF-8 form), where callers of these operations have always seen it end.
constexpr int kLoadBufferSize = 4160;
constexpr UINT kWesternCodePage = 1252;

// The decoded string in a new buffer of the size LoadResourceText asks for.
OwnedString LoadDecoded(int base, HINSTANCE module, int offset) {
  int size = LoadResourceText(base, module, offset, nullptr, 0);
  OwnedString text(new wchar_t[size]);
  text[0] = L'\0';
  LoadResourceText(base, module, offset, text.get(), size);
  return text;
}

}  // namespace

int ShowInformation(const wchar_t* text) {
  return MessageBoxW(nullptr, text, L"INFORMATION", kInformationStyle);
}

void ShowSystemErrorMessage(DWORD error) {
  LocalRef text;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                     FORMAT_MESSAGE_FROM_SYSTEM,
                 nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                 reinterpret_cast<wchar_t*>(text.out()), 0, nullptr);
  ShowInformation(text.get() != nullptr ? static_cast<const wchar_t*>(text.get()) : L"");
}

BOOL SetDialogItemText(const wchar_t* text, HINSTANCE, HWND dialog, int item) {
  return SetWindowTextW(GetDlgItem(dialog, item), text);
}

int LoadResourceText(int base, HINSTANCE module, int offset, wchar_t* buffer, int size) {
  OwnedString stored(new wchar_t[kLoadBufferSize]);
  int length = LoadStringW(module, static_cast<UINT>(base + offset), stored.get(), kLoadBufferSize);
  if (length <= 0) stored[0] = L'\0';
  int characters = (length > 0 ? length : 0) + 1;  // the terminator is converted with the text
  // The stored characters are the code page 1252 forms of the UTF-8 bytes.
  int byteCount = WideCharToMultiByte(kWesternCodePage, 0, stored.get(), characters, nullptr, 0,
                                      nullptr, nullptr);
  std::unique_ptr<char[]> bytes(new char[byteCount + 1]);
  WideCharToMultiByte(kWesternCodePage, 0, stored.get(), characters, bytes.get(), byteCount,
                      nullptr, nullptr);
  // Decoded with its zero byte, as Windows ends the text. Wine's decoder lets an invalid
  // sequence at the end of the input swallow that zero byte, so a missing terminator is added.
  int decoded = MultiByteToWideChar(CP_UTF8, 0, bytes.get(), byteCount, nullptr, 0);
  OwnedString text(new wchar_t[decoded + 1]);
  MultiByteToWideChar(CP_UTF8, 0, bytes.get(), byteCount, text.get(), decoded);
  if (decoded == 0 || text[decoded - 1] != L'\0') text[decoded++] = L'\0';
  // The platform only counts when the size is 0, with a buffer or without.
  if (size == 0) return decoded + 1;
  if (buffer == nullptr || size < decoded) return 1;
  wmemcpy(buffer, text.get(), decoded);
  return decoded + 1;
}

void SetDialogItemResourceText(int base, HINSTANCE module, HWND dialog, int item, int offset) {
  OwnedString text = LoadDecoded(base, module, offset);
  SetWindowTextW(GetDlgItem(dialog, item), text.get());
}

void SetWindowResourceText(int base, HINSTANCE module, HWND window, int offset) {
  OwnedString text = LoadDecoded(base, module, offset);
  SetWindowTextW(window, text.get());
}
